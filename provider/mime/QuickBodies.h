#pragma once
// The text and HTML bodies of a message read straight from its bytes, without building a
// GMime tree: a search reads the body of every message, and most messages are plainly
// built. Only plain structures are read here: single parts and multiparts with a
// boundary, the transfer encodings 7bit, 8bit, binary, quoted-printable and base64, the
// charsets UTF-8, US-ASCII and ISO-8859-1. For anything else, or anything that looks
// broken, the answer is empty and the caller parses the message in full; where both
// answer, they answer the same.
//
// An encrypted message has no readable body, so its encrypted payload stands in as its
// text: the armoured block of a PGP/MIME message (multipart/encrypted with the protocol
// application/pgp-encrypted), the base64 text of an S/MIME part (application/pkcs7-mime or
// application/x-pkcs7-mime) as it stands in the file. Two copies of one message still read
// alike, two different messages do not.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

struct MimeBodies {
  std::optional<QString> text;
  std::optional<QString> html;
  // Whether the text is an encrypted payload (and so cannot be written back as a body).
  bool encrypted = false;
  // Whether any part counts as an attachment (a file, or an attached message). When there
  // is none, the attachment list is known to be empty without the full parse.
  bool hasAttachments = false;
  // The attachments' file names in the order of the parts, when they are plainly written
  // (else nothing, and the full parse names them).
  std::optional<QStringList> attachmentNames;
};

std::optional<MimeBodies> QuickBodies(const QByteArray& message);
