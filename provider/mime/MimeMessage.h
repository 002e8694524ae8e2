#pragma once
// Reading and editing RFC 5322 / MIME messages with GMime 3. Reading is in two depths: the
// header block alone (cheap, enough for most properties), and the full MIME tree for
// bodies and attachments. Broken input never crashes: every routine answers what it can.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

#include "ItemDate.h"

void EnsureGMimeInitialized();

// The header block of a message, unfolded; names are matched without regard to case.
class HeaderBlock {
 public:
  // Parses the headers at the start of a message; a leading mbox "From " line is skipped.
  static HeaderBlock Parse(const QByteArray& message);
  // The raw value of the first header of that name (unfolded, undecoded).
  std::optional<QByteArray> Raw(const char* name) const;
  // The offset of the first byte after the blank line ending the headers.
  qsizetype BodyOffset() const { return bodyOffset_; }

 private:
  struct Field {
    QByteArray name;
    QByteArray value;
  };
  QList<Field> fields_;
  qsizetype bodyOffset_ = 0;
};

// Reads the header block of a message file (not the body); empty on a read error.
QByteArray ReadHeaderBytes(const QString& path);

struct Mailbox {
  QString name;
  QString address;
};

// RFC 2047 decoding of an unstructured header value, tolerant of raw 8-bit text.
QString DecodeHeaderText(const QByteArray& raw);
// The mailboxes of an address-list header (group members flattened).
QList<Mailbox> ParseAddressList(const QByteArray& raw);
// Display names (else addresses) joined by "; ".
QString DisplayAddressList(const QList<Mailbox>& mailboxes);
// The instant of a Date-style header; no date when it has none or is unreadable.
ItemDate ParseDateHeader(const QByteArray& raw);

// Header values ready for the file: encoded, folded, without the name.
QByteArray EncodeTextHeader(const char* name, const QString& value);
QByteArray EncodeAddressHeader(const char* name, const QString& value);
QByteArray EncodeMailboxHeader(const char* name, const Mailbox& mailbox);
QByteArray EncodeDateHeader(double oleDate);
// The message with every header of that name removed and, when value is set, one new
// header "Name: value" added at the end of the header block. The body stays byte for byte.
QByteArray ReplaceHeader(const QByteArray& message, const char* name,
                         const std::optional<QByteArray>& foldedValue);

struct MimeAttachment {
  QString fileName;
  QString contentId;
  QString mimeType;
  bool isAttachment = false;  // counted in Attachments (not only an inline part)
  QByteArray data;            // decoded content
};

struct MimeContent {
  // The first plain-text body; for an encrypted message its encrypted payload, when that
  // comes first (see QuickBodies.h).
  std::optional<QString> text;
  std::optional<QString> html;
  bool encrypted = false;  // the text is an encrypted payload
  std::vector<MimeAttachment> parts;
};

// Parses the whole MIME tree (nesting bounded).
MimeContent ParseMimeContent(const QByteArray& message);
// The message with its plain-text body set to text. The part written is the one readers
// take for the body (the first text/plain part that is not an attachment: no file name,
// no Content-Disposition: attachment), so a text file attached is never overwritten.
// Without one, a non-empty text is added as a part of its own: an alternative before the
// HTML body, which stays as it is, else the first part; an empty text then changes
// nothing. Other parts are kept.
QByteArray ReplaceTextBody(const QByteArray& message, const QString& text);

// Plain text from HTML (tags dropped, entities decoded, block elements as line breaks).
QString HtmlToText(const QString& html);
// HTML from plain text, every character escaped.
QString TextToHtml(const QString& text);
