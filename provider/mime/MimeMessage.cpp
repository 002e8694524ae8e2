#include "MimeMessage.h"

#include <cstring>

#include <gmime/gmime.h>
#include <QDateTime>
#include <QFile>
#include <QStringDecoder>
#include <functional>
#include <vector>

#include "OleDate.h"

namespace {

constexpr int kMaxMimeDepth = 32;
constexpr int kMaxMimeParts = 2000;
constexpr qsizetype kMaxHeaderBytes = 1024 * 1024;

// Owns a GObject reference.
template <typename T>
class GRef {
 public:
  explicit GRef(T* object = nullptr) : object_(object) {}
  ~GRef() {
    if (object_) g_object_unref(object_);
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

QString TakeGString(char* text) {
  if (!text) return {};
  QString result = QString::fromUtf8(text);
  g_free(text);
  return result;
}

QByteArray TakeGBytes(char* text) {
  if (!text) return {};
  QByteArray result(text);
  g_free(text);
  return result;
}

// The message with a leading mbox "From " line removed.
qsizetype StartOfHeaders(const QByteArray& message) {
  if (!message.startsWith("From ")) return 0;
  const qsizetype newline = message.indexOf('\n');
  return newline < 0 ? message.size() : newline + 1;
}

// Offset of the blank line ending the header block (its first byte), or -1.
qsizetype FindHeaderEnd(const QByteArray& message, qsizetype from, qsizetype* bodyOffset) {
  qsizetype lineStart = from;
  while (lineStart < message.size()) {
    const qsizetype newline = message.indexOf('\n', lineStart);
    const qsizetype lineEnd = newline < 0 ? message.size() : newline;
    const bool blank =
        lineEnd == lineStart || (lineEnd == lineStart + 1 && message[lineStart] == '\r');
    if (blank) {
      *bodyOffset = newline < 0 ? message.size() : newline + 1;
      return lineStart;
    }
    if (newline < 0) break;
    lineStart = newline + 1;
  }
  *bodyOffset = message.size();
  return -1;
}

QByteArray DecodeTransfer(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  GRef<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, stream.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
}

QString DecodeCharset(const QByteArray& bytes, const char* charset) {
  if (charset && *charset) {
    QStringDecoder decoder(charset);
    if (decoder.isValid()) {
      QString text = decoder.decode(bytes);
      if (!decoder.hasError()) return text;
    }
  }
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes);
}

QString TextOfPart(GMimePart* part) {
  if (GMIME_IS_TEXT_PART(part)) {
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    if (text) return TakeGString(text);
  }
  GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
  const char* charset = type ? g_mime_content_type_get_parameter(type, "charset") : nullptr;
  return DecodeCharset(DecodeTransfer(part), charset);
}

bool HasMimeType(GMimeObject* object, const char* type, const char* subtype) {
  GMimeContentType* contentType = g_mime_object_get_content_type(object);
  return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

QString MimeTypeOf(GMimeObject* object) {
  GMimeContentType* contentType = g_mime_object_get_content_type(object);
  return contentType ? TakeGString(g_mime_content_type_get_mime_type(contentType)) : QString();
}

// The bytes of a part as they stand in the message, before transfer decoding.
QByteArray RawContent(GMimeDataWrapper* content) {
  GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
  if (!raw) return {};
  GRef<GMimeStream> copy(g_mime_stream_mem_new());
  g_mime_stream_reset(raw);
  g_mime_stream_write_to_stream(raw, copy.get());
  g_mime_stream_reset(raw);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(copy.get()));
  return QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
}

bool IsSmimePart(GMimeObject* object) {
  return HasMimeType(object, "application", "pkcs7-mime") ||
         HasMimeType(object, "application", "x-pkcs7-mime");
}

bool IsPgpEncrypted(GMimeObject* object) {
  if (!HasMimeType(object, "multipart", "encrypted")) return false;
  const char* protocol =
      g_mime_content_type_get_parameter(g_mime_object_get_content_type(object), "protocol");
  return protocol && g_ascii_strcasecmp(protocol, "application/pgp-encrypted") == 0;
}

// An encrypted payload is ASCII; a stray byte in it reads as Latin-1 (as the quick reader
// reads it).
QString PayloadText(const QByteArray& bytes) {
  return QString::fromLatin1(bytes);
}

// The armoured block of a PGP/MIME message: its first application/octet-stream part.
std::optional<QString> PgpPayload(GMimeMultipart* encrypted) {
  const int count = g_mime_multipart_get_count(encrypted);
  for (int i = 0; i < count; ++i) {
    GMimeObject* part = g_mime_multipart_get_part(encrypted, i);
    if (GMIME_IS_PART(part) && HasMimeType(part, "application", "octet-stream"))
      return PayloadText(DecodeTransfer(GMIME_PART(part)));
  }
  return std::nullopt;
}

// An S/MIME part's base64 text as it stands in the message; content in another encoding is
// given as base64, so that it reads as text all the same.
QString SmimePayload(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64)
    return PayloadText(RawContent(content));
  return PayloadText(DecodeTransfer(part).toBase64());
}

// Walks the leaves of a MIME tree in order (parts and attached messages; an attached
// message is not entered), within the bounds every reader and writer keeps: nesting up to
// kMaxMimeDepth, kMaxMimeParts objects in all. `visit` gets each leaf with the multiparts
// above it, nearest last, and returns false to end the walk.
class MimeTreeWalk {
 public:
  using Parents = std::vector<GMimeMultipart*>;
  using Visit = std::function<bool(GMimeObject* leaf, const Parents& parents)>;

  static void Run(GMimeObject* top, const Visit& visit) {
    MimeTreeWalk walk(visit);
    walk.Step(top, 0);
  }

 private:
  explicit MimeTreeWalk(const Visit& visit) : visit_(visit) {}

  bool Step(GMimeObject* object, int depth) {
    if (!object || depth > kMaxMimeDepth) return true;
    if (++objects_ > kMaxMimeParts) return false;
    if (!GMIME_IS_MULTIPART(object)) return visit_(object, parents_);
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    parents_.push_back(multipart);
    bool going = true;
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count && going; ++i)
      going = Step(g_mime_multipart_get_part(multipart, i), depth + 1);
    parents_.pop_back();
    return going;
  }

  const Visit& visit_;
  Parents parents_;
  int objects_ = 0;
};

// A part that is a file rather than a body: one with a file name (Content-Disposition's
// filename or Content-Type's name), or one marked Content-Disposition: attachment.
bool IsAttachmentPart(GMimePart* part) {
  const char* fileName = g_mime_part_get_filename(part);
  return g_mime_part_is_attachment(part) || (fileName && *fileName);
}

// Whether a leaf can be the message's text/<subtype> body; the first such leaf is.
bool IsBodyCandidate(GMimeObject* leaf, const char* subtype) {
  return GMIME_IS_PART(leaf) && HasMimeType(leaf, "text", subtype) &&
         !IsAttachmentPart(GMIME_PART(leaf));
}

void CollectLeaf(MimeContent& content, GMimeObject* object) {
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    MimeAttachment attached;
    const char* subject = inner ? g_mime_message_get_subject(inner) : nullptr;
    attached.fileName = subject && *subject ? QString::fromUtf8(subject) + QStringLiteral(".eml")
                                            : QStringLiteral("message.eml");
    attached.mimeType = QStringLiteral("message/rfc822");
    attached.isAttachment = true;
    content.parts.push_back(std::move(attached));
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  GMimePart* part = GMIME_PART(object);
  if (!content.text && IsBodyCandidate(object, "plain")) {
    content.text = TextOfPart(part);
    return;
  }
  if (!content.html && IsBodyCandidate(object, "html")) {
    content.html = TextOfPart(part);
    return;
  }
  MimeAttachment attachment;
  const char* fileName = g_mime_part_get_filename(part);
  attachment.fileName = fileName ? QString::fromUtf8(fileName) : QString();
  const char* contentId = g_mime_object_get_content_id(object);
  attachment.contentId = contentId ? QString::fromUtf8(contentId) : QString();
  attachment.mimeType = MimeTypeOf(object);
  attachment.isAttachment = IsAttachmentPart(part);
  // An attached message sent base64 or quoted-printable encoded is a plain part to GMime,
  // but an attached message all the same.
  if (HasMimeType(object, "message", "rfc822")) {
    attachment.isAttachment = true;
    if (attachment.fileName.isEmpty()) attachment.fileName = QStringLiteral("message.eml");
  }
  attachment.data = DecodeTransfer(part);
  content.parts.push_back(std::move(attachment));
}

GMimeMessage* ParseMessage(const QByteArray& message) {
  EnsureGMimeInitialized();
  GRef<GMimeStream> stream(
      g_mime_stream_mem_new_with_buffer(message.constData(), static_cast<size_t>(message.size())));
  GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  return g_mime_parser_construct_message(parser.get(), nullptr);
}

// The body leaves a reader takes: the first text/plain and the first text/html that are
// not attachments, the latter with the multiparts above it.
struct BodyLeaves {
  GMimeObject* text = nullptr;
  GMimeObject* html = nullptr;
  std::vector<GMimeMultipart*> htmlParents;
};

BodyLeaves FindBodyLeaves(GMimeObject* top) {
  BodyLeaves found;
  MimeTreeWalk::Run(top, [&found](GMimeObject* leaf, const std::vector<GMimeMultipart*>& parents) {
    if (!found.text && IsBodyCandidate(leaf, "plain")) {
      found.text = leaf;
    } else if (!found.html && IsBodyCandidate(leaf, "html")) {
      found.html = leaf;
      found.htmlParents = parents;
    }
    return !found.text || !found.html;
  });
  return found;
}

bool IsMultipartOf(GMimeObject* object, const char* subtype) {
  return object && GMIME_IS_MULTIPART(object) && HasMimeType(object, "multipart", subtype);
}

// Puts `first` and `second` into a new multipart/<subtype> that takes the place of
// `second` in `container`, or becomes the message's top part when there is no container.
void WrapWith(GMimeMessage* message, GMimeMultipart* container, const char* subtype,
              GMimeObject* first, GMimeObject* second) {
  GMimeMultipart* wrapper = g_mime_multipart_new_with_subtype(subtype);
  g_mime_multipart_add(wrapper, first);
  g_mime_multipart_add(wrapper, second);
  if (container) {
    const int at = g_mime_multipart_index_of(container, second);
    GMimeObject* replaced = g_mime_multipart_replace(container, at, GMIME_OBJECT(wrapper));
    if (replaced) g_object_unref(replaced);
  } else {
    g_mime_message_set_mime_part(message, GMIME_OBJECT(wrapper));
  }
  g_object_unref(wrapper);
}

// A text alternative for an HTML body: beside it in its multipart/alternative, else the
// HTML (with the multipart/related holding its inline images) and the text put into a new
// multipart/alternative in its place. The HTML itself is not touched.
void AddTextBeforeHtml(GMimeMessage* message, GMimeObject* text, const BodyLeaves& found) {
  GMimeObject* unit = found.html;
  auto parent = found.htmlParents.rbegin();
  while (parent != found.htmlParents.rend() && IsMultipartOf(GMIME_OBJECT(*parent), "related"))
    unit = GMIME_OBJECT(*parent++);
  GMimeMultipart* container = parent == found.htmlParents.rend() ? nullptr : *parent;
  if (container && IsMultipartOf(GMIME_OBJECT(container), "alternative")) {
    g_mime_multipart_insert(container, g_mime_multipart_index_of(container, unit), text);
    return;
  }
  WrapWith(message, container, "alternative", text, unit);
}

// A text body for a message with neither text nor HTML: first among the parts of a
// multipart/mixed or /alternative, else beside the whole content in a multipart/mixed.
void AddTextFirst(GMimeMessage* message, GMimeObject* text) {
  GMimeObject* top = g_mime_message_get_mime_part(message);
  if (!top) {
    g_mime_message_set_mime_part(message, text);
  } else if (IsMultipartOf(top, "mixed") || IsMultipartOf(top, "alternative")) {
    g_mime_multipart_insert(GMIME_MULTIPART(top), 0, text);
  } else {
    WrapWith(message, nullptr, "mixed", text, top);
  }
}

QString DecodeEntity(const QString& entity) {
  static const QHash<QString, QString> named{
      {QStringLiteral("amp"), QStringLiteral("&")},
      {QStringLiteral("lt"), QStringLiteral("<")},
      {QStringLiteral("gt"), QStringLiteral(">")},
      {QStringLiteral("quot"), QStringLiteral("\"")},
      {QStringLiteral("apos"), QStringLiteral("'")},
      {QStringLiteral("nbsp"), QString(QChar(0xA0))},
      {QStringLiteral("copy"), QString(QChar(0xA9))},
      {QStringLiteral("reg"), QString(QChar(0xAE))},
  };
  if (entity.startsWith(QLatin1Char('#'))) {
    bool ok = false;
    const uint code = entity.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)
                          ? entity.mid(2).toUInt(&ok, 16)
                          : entity.mid(1).toUInt(&ok, 10);
    if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
      const char32_t c = code;
      return QString::fromUcs4(&c, 1);
    }
    return QStringLiteral("\uFFFD");
  }
  return named.value(entity.toLower(), QLatin1Char('&') + entity + QLatin1Char(';'));
}

}  // namespace

// GMime's tables are freed again when the process ends or this library is unloaded; an
// unload would otherwise lose them, as GMime goes with the library.
struct GMimeInUse {
  GMimeInUse() { g_mime_init(); }
  ~GMimeInUse() { g_mime_shutdown(); }
};

void EnsureGMimeInitialized() {
  static GMimeInUse inUse;
}

// Line by line in place: a copy of the block, its lines and their pieces cost more than the
// rest of reading a message's headers.
HeaderBlock HeaderBlock::Parse(const QByteArray& message) {
  HeaderBlock block;
  const qsizetype start = StartOfHeaders(message);
  qsizetype end = FindHeaderEnd(message, start, &block.bodyOffset_);
  if (end < 0) end = message.size();
  const QByteArrayView headers = QByteArrayView(message).sliced(start, end - start);
  for (qsizetype lineStart = 0; lineStart <= headers.size();) {
    const qsizetype newline = headers.indexOf('\n', lineStart);
    const qsizetype lineEnd = newline < 0 ? headers.size() : newline;
    QByteArrayView line = headers.sliced(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    if ((line[0] == ' ' || line[0] == '\t')) {
      if (!block.fields_.isEmpty()) {
        QByteArray& value = block.fields_.last().value;
        value += ' ';
        value += line.trimmed();
      }
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    block.fields_.append({line.first(colon).trimmed().toByteArray().toLower(),
                          line.sliced(colon + 1).trimmed().toByteArray()});
  }
  return block;
}

namespace {
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
}  // namespace

// Names are kept lower-cased: the wanted one is lowered as it is compared, without a copy.
std::optional<QByteArray> HeaderBlock::Raw(const char* name) const {
  const size_t size = std::strlen(name);
  for (const Field& field : fields_) {
    if (size_t(field.name.size()) != size) continue;
    const char* have = field.name.constData();
    size_t at = 0;
    while (at < size && have[at] == AsciiLower(name[at])) ++at;
    if (at == size) return field.value;
  }
  return std::nullopt;
}

QByteArray ReadHeaderBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes;
  while (bytes.size() < kMaxHeaderBytes) {
    const QByteArray chunk = file.read(16 * 1024);
    if (chunk.isEmpty()) break;
    const qsizetype searchFrom = std::max<qsizetype>(0, bytes.size() - 3);
    bytes += chunk;
    if (bytes.indexOf("\n\n", searchFrom) >= 0 || bytes.indexOf("\n\r\n", searchFrom) >= 0) break;
  }
  return bytes;
}

QString DecodeHeaderText(const QByteArray& raw) {
  EnsureGMimeInitialized();
  if (raw.isEmpty()) return {};
  char* decoded = g_mime_utils_header_decode_text(nullptr, raw.constData());
  return TakeGString(decoded).trimmed();
}

QList<Mailbox> ParseAddressList(const QByteArray& raw) {
  EnsureGMimeInitialized();
  QList<Mailbox> result;
  if (raw.trimmed().isEmpty()) return result;
  InternetAddressList* list = internet_address_list_parse(nullptr, raw.constData());
  if (!list) return result;
  std::function<void(InternetAddressList*, int)> collect = [&](InternetAddressList* from,
                                                               int depth) {
    const int count = internet_address_list_length(from);
    for (int i = 0; i < count && depth < 4; ++i) {
      InternetAddress* address = internet_address_list_get_address(from, i);
      if (INTERNET_ADDRESS_IS_GROUP(address)) {
        collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), depth + 1);
        continue;
      }
      Mailbox mailbox;
      const char* name = internet_address_get_name(address);
      mailbox.name = name ? QString::fromUtf8(name).trimmed() : QString();
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
      mailbox.address = addr ? QString::fromUtf8(addr) : QString();
      result.append(mailbox);
    }
  };
  collect(list, 0);
  g_object_unref(list);
  return result;
}

QString DisplayAddressList(const QList<Mailbox>& mailboxes) {
  QStringList shown;
  for (const Mailbox& mailbox : mailboxes)
    shown << (mailbox.name.isEmpty() ? mailbox.address : mailbox.name);
  return shown.join(QStringLiteral("; "));
}

ItemDate ParseDateHeader(const QByteArray& raw) {
  EnsureGMimeInitialized();
  if (raw.trimmed().isEmpty()) return ItemDate::None();
  GDateTime* date = g_mime_utils_header_decode_date(raw.constData());
  if (!date) return ItemDate::None();
  const gint64 seconds = g_date_time_to_unix(date);
  const int microseconds = g_date_time_get_microsecond(date);
  g_date_time_unref(date);
  return ItemDate::Instant(seconds * 1000 + microseconds / 1000);
}

QByteArray EncodeTextHeader(const char* name, const QString& value) {
  EnsureGMimeInitialized();
  const QByteArray utf8 = value.toUtf8();
  QByteArray encoded =
      TakeGBytes(g_mime_utils_header_encode_text(nullptr, utf8.constData(), nullptr));
  const QByteArray line = QByteArray(name) + ": " + encoded.trimmed();
  // Folding at a run of blanks loses one of them once a reader unfolds the line, so a
  // line within the limit of the message format is written whole.
  constexpr qsizetype kMaxLineLength = 998;
  if (line.size() <= kMaxLineLength) return encoded.trimmed();
  QByteArray folded =
      TakeGBytes(g_mime_utils_unstructured_header_fold(nullptr, nullptr, line.constData()));
  if (folded.isEmpty()) folded = line;
  return folded.mid(qsizetype(qstrlen(name)) + 1).trimmed();
}

QByteArray EncodeAddressHeader(const char* name, const QString& value) {
  EnsureGMimeInitialized();
  // The program writes lists as it reads them, joined by "; ".
  QString asList = value;
  asList.replace(QLatin1Char(';'), QLatin1Char(','));
  const QByteArray utf8 = asList.toUtf8();
  InternetAddressList* list = internet_address_list_parse(nullptr, utf8.constData());
  if (!list || internet_address_list_length(list) == 0) {
    if (list) g_object_unref(list);
    return EncodeTextHeader(name, value);
  }
  QByteArray encoded = TakeGBytes(internet_address_list_to_string(list, nullptr, TRUE));
  g_object_unref(list);
  const QByteArray line = QByteArray(name) + ": " + encoded;
  QByteArray folded =
      TakeGBytes(g_mime_utils_structured_header_fold(nullptr, nullptr, line.constData()));
  if (folded.isEmpty()) folded = line;
  return folded.mid(qsizetype(qstrlen(name)) + 1).trimmed();
}

QByteArray EncodeMailboxHeader(const char* name, const Mailbox& mailbox) {
  EnsureGMimeInitialized();
  const QByteArray displayName = mailbox.name.toUtf8();
  const QByteArray address = mailbox.address.toUtf8();
  InternetAddress* created = internet_address_mailbox_new(
      displayName.isEmpty() ? nullptr : displayName.constData(), address.constData());
  QByteArray encoded = TakeGBytes(internet_address_to_string(created, nullptr, TRUE));
  g_object_unref(created);
  const QByteArray line = QByteArray(name) + ": " + encoded;
  QByteArray folded =
      TakeGBytes(g_mime_utils_structured_header_fold(nullptr, nullptr, line.constData()));
  if (folded.isEmpty()) folded = line;
  return folded.mid(qsizetype(qstrlen(name)) + 1).trimmed();
}

QByteArray EncodeDateHeader(double oleDate) {
  EnsureGMimeInitialized();
  const QDateTime local = FromOleDate(oleDate);
  GDateTime* date = g_date_time_new_from_unix_local(local.toSecsSinceEpoch());
  if (!date) return {};
  QByteArray text = TakeGBytes(g_mime_utils_header_format_date(date));
  g_date_time_unref(date);
  return text;
}

QByteArray ReplaceHeader(const QByteArray& message, const char* name,
                         const std::optional<QByteArray>& foldedValue) {
  const qsizetype start = StartOfHeaders(message);
  qsizetype bodyOffset = 0;
  qsizetype end = FindHeaderEnd(message, start, &bodyOffset);
  const bool crlf = message.indexOf("\r\n") >= 0 &&
                    (message.indexOf('\n') == 0 || message[message.indexOf('\n') - 1] == '\r');
  const QByteArray eol = crlf ? "\r\n" : "\n";
  if (end < 0) end = message.size();
  const QByteArray wanted = QByteArray(name).toLower();
  QByteArray newLine;
  if (foldedValue) {
    QByteArray value = *foldedValue;
    value.replace("\r\n", "\n");
    if (crlf) value.replace("\n", "\r\n");
    newLine = QByteArray(name) + ": " + value + eol;
  }
  // The new header takes the place of the first old one, so the order stays.
  QByteArray headers;
  bool skipping = false;
  bool placed = false;
  qsizetype lineStart = start;
  while (lineStart < end) {
    qsizetype newline = message.indexOf('\n', lineStart);
    if (newline < 0 || newline >= end) newline = end - 1;
    QByteArray line = message.mid(lineStart, newline - lineStart + 1);
    lineStart = newline + 1;
    const bool continuation = !line.isEmpty() && (line[0] == ' ' || line[0] == '\t');
    if (!continuation) {
      const qsizetype colon = line.indexOf(':');
      skipping = colon > 0 && line.left(colon).trimmed().toLower() == wanted;
      if (skipping && !placed) {
        headers += newLine;
        placed = true;
      }
    }
    if (!line.endsWith('\n')) line += eol;
    if (!skipping) headers += line;
  }
  if (!placed) headers += newLine;
  const QByteArray body = message.mid(end);  // from the blank line on
  QByteArray result = message.left(start) + headers;
  result += body.isEmpty() ? eol : body;
  return result;
}

// An encrypted message's payload stands in for its text body, unless a text came first.
static void TakeEncryptedPayload(MimeContent& content, std::optional<QString> payload) {
  if (content.text || !payload) return;
  content.text = std::move(payload);
  content.encrypted = true;
}

MimeContent ParseMimeContent(const QByteArray& message) {
  MimeContent content;
  GRef<GMimeMessage> parsed(ParseMessage(message));
  if (!parsed) return content;
  MimeTreeWalk::Run(g_mime_message_get_mime_part(parsed.get()),
                    [&content](GMimeObject* leaf, const std::vector<GMimeMultipart*>& parents) {
                      for (GMimeMultipart* parent : parents)
                        if (IsPgpEncrypted(GMIME_OBJECT(parent)))
                          TakeEncryptedPayload(content, PgpPayload(parent));
                      if (GMIME_IS_PART(leaf) && IsSmimePart(leaf))
                        TakeEncryptedPayload(content, SmimePayload(GMIME_PART(leaf)));
                      CollectLeaf(content, leaf);
                      return true;
                    });
  return content;
}

QByteArray ReplaceTextBody(const QByteArray& message, const QString& text) {
  GRef<GMimeMessage> parsed(ParseMessage(message));
  if (!parsed) return message;
  const BodyLeaves found = FindBodyLeaves(g_mime_message_get_mime_part(parsed.get()));
  const QByteArray utf8 = text.toUtf8();
  if (found.text) {
    // GMime gives every text/* part the text part's type.
    if (!GMIME_IS_TEXT_PART(found.text)) return message;
    g_mime_text_part_set_text(GMIME_TEXT_PART(found.text), utf8.constData());
  } else if (text.isEmpty()) {
    // No text part to empty, and an empty one added would hide the HTML from every reader
    // that takes the text first.
    return message;
  } else {
    GRef<GMimeTextPart> added(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_text(added.get(), utf8.constData());
    if (found.html)
      AddTextBeforeHtml(parsed.get(), GMIME_OBJECT(added.get()), found);
    else
      AddTextFirst(parsed.get(), GMIME_OBJECT(added.get()));
  }
  GRef<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(GMIME_OBJECT(parsed.get()), nullptr, out.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
}

namespace {

// Where a tag's name ends: at its first blank or '/' (the blanks of a regular expression's
// \s, which leaves out U+0085). A scan, not a regular expression: it runs once per tag.
qsizetype TagNameEnd(const QString& tag) {
  for (qsizetype i = 0; i < tag.size(); ++i) {
    const QChar c = tag[i];
    if (c == QLatin1Char('/') || (c.isSpace() && c != QChar(0x85))) return i;
  }
  return -1;
}

}  // namespace

QString HtmlToText(const QString& html) {
  QString text;
  text.reserve(html.size());
  qsizetype i = 0;
  const qsizetype n = html.size();
  while (i < n) {
    const QChar c = html[i];
    if (c == QLatin1Char('<') && html.mid(i, 4) == QLatin1String("<!--")) {
      const qsizetype endComment = html.indexOf(QStringLiteral("-->"), i + 4);
      if (endComment < 0) break;
      i = endComment + 3;
      continue;
    }
    if (c == QLatin1Char('<')) {
      const qsizetype close = html.indexOf(QLatin1Char('>'), i + 1);
      if (close < 0) break;
      const QString tag = html.mid(i + 1, close - i - 1).trimmed().toLower();
      const bool closing = tag.startsWith(QLatin1Char('/'));
      QString tagName = closing ? tag.mid(1) : tag;
      tagName = tagName.left(TagNameEnd(tagName));
      i = close + 1;
      if (!closing && (tagName == QLatin1String("script") || tagName == QLatin1String("style") ||
                       tagName == QLatin1String("head"))) {
        const qsizetype endTag =
            html.indexOf(QStringLiteral("</") + tagName, i, Qt::CaseInsensitive);
        if (endTag < 0) break;
        i = endTag;
        continue;
      }
      static const QStringList blocks{QStringLiteral("p"),  QStringLiteral("div"),
                                      QStringLiteral("tr"), QStringLiteral("li"),
                                      QStringLiteral("h1"), QStringLiteral("h2"),
                                      QStringLiteral("h3"), QStringLiteral("table")};
      if (tagName == QLatin1String("br")) {
        text += QLatin1Char('\n');
      } else if (blocks.contains(tagName) && !text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) {
        text += QLatin1Char('\n');
      }
      continue;
    }
    if (c == QLatin1Char('&')) {
      const qsizetype semicolon = html.indexOf(QLatin1Char(';'), i + 1);
      if (semicolon > i && semicolon - i <= 10) {
        text += DecodeEntity(html.mid(i + 1, semicolon - i - 1));
        i = semicolon + 1;
        continue;
      }
    }
    if (c.isSpace()) {
      if (!text.isEmpty() && !text.back().isSpace()) text += QLatin1Char(' ');
      ++i;
      continue;
    }
    text += c;
    ++i;
  }
  return text.trimmed();
}

QString TextToHtml(const QString& text) {
  QString escaped = text.toHtmlEscaped();
  escaped.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>\n"));
  return QStringLiteral("<html><body>") + escaped + QStringLiteral("</body></html>");
}
