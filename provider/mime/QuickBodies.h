#pragma once
// The text and HTML bodies of a message read straight from its bytes, without building a
// GMime tree: a search reads the body of every message, and most messages are plainly
// built. Only plain structures are read here: single parts and multiparts with a
// boundary, the transfer encodings 7bit, 8bit, binary, quoted-printable and base64, the
// charsets UTF-8, US-ASCII and ISO-8859-1. For anything else, or anything that looks
// broken, the answer is empty and the caller parses the message in full; where both
// answer, they answer the same.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

struct MimeBodies {
  std::optional<QString> text;
  std::optional<QString> html;
  // Whether any part counts as an attachment (a file, or an attached message). When there
  // is none, the attachment list is known to be empty without the full parse.
  bool hasAttachments = false;
  // The attachments' file names in the order of the parts, when they are plainly written
  // (else nothing, and the full parse names them).
  std::optional<QStringList> attachmentNames;
};

std::optional<MimeBodies> QuickBodies(const QByteArray& message);
