#include "QuickBodies.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxDepth = 32;
constexpr int kMaxParts = 2000;

// Any answer here that the full parser might give differently ends the quick read.
struct Unsupported {};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

QByteArrayView Trimmed(QByteArrayView text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.sliced(begin, end - begin);
}

bool EqualsIgnoringCase(QByteArrayView a, const char* b) {
  const qsizetype length = qsizetype(std::strlen(b));
  return a.size() == length && qstrnicmp(a.data(), b, size_t(length)) == 0;
}

qsizetype FindNewline(QByteArrayView text, qsizetype from) {
  if (from >= text.size()) return -1;
  const void* found = std::memchr(text.data() + from, '\n', size_t(text.size() - from));
  return found ? static_cast<const char*>(found) - text.data() : -1;
}

QByteArrayView WithoutCr(QByteArrayView line) {
  return line.endsWith('\r') ? line.chopped(1) : line;
}

// The three headers that shape a part, unfolded, and where its body starts.
struct PartHeaders {
  QByteArray contentType, encoding, disposition;
  qsizetype bodyOffset = 0;
};

bool IsFieldNameChar(char c) {
  return c >= 33 && c <= 126 && c != ':';
}

PartHeaders ScanHeaders(QByteArrayView part) {
  PartHeaders headers;
  bool seen[3] = {false, false, false};
  QByteArray* current = nullptr;
  bool anyField = false;
  qsizetype lineStart = 0;
  for (;;) {
    const qsizetype newline = FindNewline(part, lineStart);
    if (newline < 0) throw Unsupported{};  // headers without a body
    const QByteArrayView line = WithoutCr(part.sliced(lineStart, newline - lineStart));
    lineStart = newline + 1;
    if (line.isEmpty()) break;
    if (IsBlank(line[0])) {
      if (!anyField) throw Unsupported{};
      if (current) *current += ' ' + Trimmed(line).toByteArray();
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) throw Unsupported{};
    const QByteArrayView name = line.first(colon);
    for (const char c : name)
      if (!IsFieldNameChar(c)) throw Unsupported{};
    anyField = true;
    current = nullptr;
    static const char* const kNames[] = {"content-type", "content-transfer-encoding",
                                         "content-disposition"};
    QByteArray* const fields[] = {&headers.contentType, &headers.encoding, &headers.disposition};
    for (int i = 0; i < 3; ++i) {
      if (!EqualsIgnoringCase(name, kNames[i])) continue;
      if (seen[i]) throw Unsupported{};
      seen[i] = true;
      current = fields[i];
      *current = Trimmed(line.sliced(colon + 1)).toByteArray();
    }
  }
  // GMime reads a header's value as a C string: a NUL ends it there. Left to the full parse.
  for (const QByteArray* field : {&headers.contentType, &headers.encoding, &headers.disposition})
    if (field->contains('\0')) throw Unsupported{};
  headers.bodyOffset = lineStart;
  return headers;
}

bool IsTokenChar(char c) {
  return c > 32 && c < 127 && !std::strchr("()<>@,;:\\\"/[]?=", c);
}

// "type/subtype; name=value; name=\"quoted\"", or the disposition "type; name=value".
struct StructuredValue {
  QByteArray type, subtype;
  struct Entry {
    QByteArray name;  // in lower case
    QByteArray value;
    bool plain = true;
  };
  std::vector<Entry> parameters;

  const QByteArray* Parameter(const char* name, bool* plain = nullptr) const {
    for (const Entry& parameter : parameters) {
      if (parameter.name != name) continue;
      if (plain) *plain = parameter.plain;
      return &parameter.value;
    }
    return nullptr;
  }
};

QByteArray Token(QByteArrayView text) {
  const QByteArrayView trimmed = Trimmed(text);
  if (trimmed.isEmpty()) throw Unsupported{};
  for (const char c : trimmed)
    if (!IsTokenChar(c)) throw Unsupported{};
  return trimmed.toByteArray().toLower();
}

// A parameter's value, unquoted. `plain` tells whether an unquoted value was a proper token:
// mail programs write encoded words there ("name==?UTF-8?B?…?="), which read as some
// non-empty text, but a boundary must be exact.
QByteArray ParameterValue(QByteArrayView text, bool* plain) {
  const QByteArrayView trimmed = Trimmed(text);
  *plain = true;
  if (!trimmed.startsWith('"')) {
    if (trimmed.isEmpty()) throw Unsupported{};
    for (const char c : trimmed) {
      if (c == '"' || IsBlank(c) || static_cast<unsigned char>(c) < 32) throw Unsupported{};
      if (!IsTokenChar(c)) *plain = false;
    }
    return trimmed.toByteArray();
  }
  if (trimmed.size() < 2 || !trimmed.endsWith('"')) throw Unsupported{};
  QByteArray value;
  const QByteArrayView inner = trimmed.sliced(1, trimmed.size() - 2);
  for (qsizetype i = 0; i < inner.size(); ++i) {
    if (inner[i] == '"') throw Unsupported{};
    if (inner[i] == '\\') {
      if (++i == inner.size()) throw Unsupported{};
    }
    value += inner[i];
  }
  return value;
}

// Splits at the semicolons outside quoted strings; comments are not read here.
std::vector<QByteArrayView> SplitParameters(QByteArrayView text) {
  std::vector<QByteArrayView> pieces;
  bool quoted = false;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      throw Unsupported{};
    } else if (!quoted && c == ';') {
      pieces.push_back(text.sliced(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) throw Unsupported{};
  pieces.push_back(text.sliced(start));
  return pieces;
}

StructuredValue ParseStructured(QByteArrayView text, bool withSubtype) {
  StructuredValue result;
  const std::vector<QByteArrayView> pieces = SplitParameters(text);
  const QByteArrayView head = pieces.front();
  if (withSubtype) {
    const qsizetype slash = head.indexOf('/');
    if (slash < 0) throw Unsupported{};
    result.type = Token(head.first(slash));
    result.subtype = Token(head.sliced(slash + 1));
  } else {
    result.type = Token(head);
  }
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (Trimmed(pieces[i]).isEmpty()) continue;  // a trailing ";"
    const qsizetype equals = pieces[i].indexOf('=');
    if (equals < 0) throw Unsupported{};
    // Parameters continued or encoded by RFC 2231 ("name*") are left to the full parser.
    const QByteArray name = Token(pieces[i].first(equals));
    if (name.contains('*') || result.Parameter(name.constData())) throw Unsupported{};
    bool plain = true;
    QByteArray value = ParameterValue(pieces[i].sliced(equals + 1), &plain);
    result.parameters.push_back({name, std::move(value), plain});
  }
  return result;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

QByteArray DecodeQuotedPrintable(QByteArrayView text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || i + 1 == text.size()) {
      // Trailing blanks of a line are read differently by different decoders.
      qsizetype end = c == '\n' ? i : i + 1;
      if (c == '\n' && end > 0 && text[end - 1] == '\r') --end;
      if (end > 0 && IsBlank(text[end - 1])) throw Unsupported{};
    }
    if (c != '=') {
      out += c;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;  // a soft line break
      continue;
    }
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
      continue;
    }
    if (i + 2 >= text.size()) throw Unsupported{};
    const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) throw Unsupported{};
    out += char(high * 16 + low);
    i += 2;
  }
  return out;
}

QByteArray DecodeBase64(QByteArrayView text) {
  qsizetype symbols = 0, padding = 0;
  for (const char c : text) {
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (alphabet) {
      if (padding > 0) throw Unsupported{};  // data after the padding
      ++symbols;
    } else if (c == '=') {
      ++padding;
    } else if (!IsBlank(c) && c != '\n' && c != '\r') {
      throw Unsupported{};
    }
  }
  if (padding > 2 || (symbols + padding) % 4 != 0) throw Unsupported{};
  return QByteArray::fromBase64(text.toByteArray());
}

QByteArray DecodeTransfer(const QByteArray& encoding, QByteArrayView content) {
  if (encoding.isEmpty() || EqualsIgnoringCase(encoding, "7bit") ||
      EqualsIgnoringCase(encoding, "8bit") || EqualsIgnoringCase(encoding, "binary"))
    return content.toByteArray();
  if (EqualsIgnoringCase(encoding, "quoted-printable")) return DecodeQuotedPrintable(content);
  if (EqualsIgnoringCase(encoding, "base64")) return DecodeBase64(content);
  throw Unsupported{};
}

// The text as a C string holds it: up to its first NUL.
QByteArrayView UpToNul(const QByteArray& bytes) {
  return QByteArrayView(bytes.constData(), qstrnlen(bytes.constData(), size_t(bytes.size())));
}

// Text that is not valid UTF-8 is mended differently by different decoders.
QString DecodeUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(UpToNul(bytes));
  if (decoder.hasError()) throw Unsupported{};
  return text;
}

QString DecodeText(const QByteArray& bytes, const QByteArray* charset) {
  if (!charset || EqualsIgnoringCase(*charset, "utf-8")) return DecodeUtf8(bytes);
  if (EqualsIgnoringCase(*charset, "us-ascii")) {
    for (const char c : bytes)
      if (static_cast<unsigned char>(c) >= 0x80) throw Unsupported{};
    return DecodeUtf8(bytes);
  }
  if (EqualsIgnoringCase(*charset, "iso-8859-1")) return QString::fromLatin1(UpToNul(bytes));
  throw Unsupported{};
}

bool IsSmimeType(const StructuredValue& type) {
  return type.type == "application" &&
         (type.subtype == "pkcs7-mime" || type.subtype == "x-pkcs7-mime");
}

bool IsPgpEncrypted(const StructuredValue& type) {
  if (type.subtype != "encrypted") return false;
  const QByteArray* protocol = type.Parameter("protocol");
  if (!protocol) return false;
  if (protocol->contains("=?")) throw Unsupported{};  // an encoded word, decoded by the full parse
  return EqualsIgnoringCase(*protocol, "application/pgp-encrypted");
}

// An encrypted payload is ASCII; a stray byte in it reads as Latin-1, in the full parse too.
QString PayloadText(QByteArrayView bytes) {
  return QString::fromLatin1(bytes);
}

class BodyReader {
 public:
  explicit BodyReader(const QByteArray& message)
      : messageEnd_(message.constData() + message.size()) {}

  MimeBodies bodies;

  // Called once the walk is over.
  void Finish() {
    if (namesKnown_) bodies.attachmentNames = names_;
  }

  void Walk(QByteArrayView part, int depth) {
    if (depth > kMaxDepth || ++parts_ > kMaxParts) throw Unsupported{};
    const PartHeaders headers = ScanHeaders(part);
    const QByteArrayView body = part.sliced(headers.bodyOffset);
    StructuredValue type;
    if (headers.contentType.isEmpty()) {
      type.type = "text";
      type.subtype = "plain";
    } else {
      type = ParseStructured(headers.contentType, true);
    }
    if (type.type == "multipart") {
      WalkMultipart(type, body, depth);
    } else if (type.type == "message") {
      // An attached message is not read for bodies; other message parts differ by kind.
      if (type.subtype != "rfc822") throw Unsupported{};
      bodies.hasAttachments = true;
      namesKnown_ = false;  // named after the attached message's subject
    } else {
      ReadLeaf(headers, type, body);
    }
  }

 private:
  void WalkMultipart(const StructuredValue& type, QByteArrayView body, int depth) {
    if (type.subtype == "digest") throw Unsupported{};  // its parts default to messages
    bool plain = true;
    const QByteArray* boundary = type.Parameter("boundary", &plain);
    if (!boundary || boundary->isEmpty() || !plain) throw Unsupported{};
    const bool atMessageEnd = body.data() + body.size() == messageEnd_;
    const std::vector<QByteArrayView> children =
        SplitMultipart(body, "--" + *boundary, atMessageEnd);
    if (IsPgpEncrypted(type)) TakePgpPayload(children);
    for (const QByteArrayView child : children) Walk(child, depth + 1);
  }

  // The armoured block of a PGP/MIME message: its first application/octet-stream part.
  void TakePgpPayload(const std::vector<QByteArrayView>& children) {
    if (bodies.text) return;
    for (const QByteArrayView child : children) {
      const PartHeaders headers = ScanHeaders(child);
      if (headers.contentType.isEmpty()) continue;
      const StructuredValue type = ParseStructured(headers.contentType, true);
      if (type.type != "application" || type.subtype != "octet-stream") continue;
      bodies.text = PayloadText(DecodeTransfer(headers.encoding, child.sliced(headers.bodyOffset)));
      bodies.encrypted = true;
      return;
    }
  }

  // An S/MIME part's base64 text as it stands; other encodings are left to the full parse.
  void TakeSmimePayload(const PartHeaders& headers, QByteArrayView body) {
    if (bodies.text) return;
    if (!EqualsIgnoringCase(headers.encoding, "base64")) throw Unsupported{};
    bodies.text = PayloadText(body);
    bodies.encrypted = true;
  }

  // The parts between the delimiter lines; the newline before a delimiter belongs to it.
  static std::vector<QByteArrayView> SplitMultipart(QByteArrayView body,
                                                    const QByteArray& delimiter,
                                                    bool atMessageEnd) {
    std::vector<QByteArrayView> parts;
    qsizetype partStart = -1;
    qsizetype lineStart = 0;
    while (lineStart <= body.size()) {
      const qsizetype newline = FindNewline(body, lineStart);
      const qsizetype lineEnd = newline < 0 ? body.size() : newline;
      const QByteArrayView line = WithoutCr(body.sliced(lineStart, lineEnd - lineStart));
      if (line.startsWith(delimiter)) {
        QByteArrayView rest = line.sliced(delimiter.size());
        const bool closing = rest.startsWith("--");
        if (closing) rest = rest.sliced(2);
        if (!Trimmed(rest).isEmpty()) throw Unsupported{};
        if (partStart >= 0) {
          qsizetype partEnd = std::max(partStart, lineStart - 1);
          if (partEnd > partStart && body[partEnd - 1] == '\r') --partEnd;
          parts.push_back(body.sliced(partStart, partEnd - partStart));
        }
        // A closing delimiter without a line end at the very end of the message is read
        // differently by different parsers; at the end of a part the line end was its parent's.
        if (newline < 0 && (!closing || atMessageEnd)) throw Unsupported{};
        if (closing) return parts;
        partStart = newline + 1;
      }
      if (newline < 0) break;
      lineStart = newline + 1;
    }
    throw Unsupported{};  // no closing delimiter
  }

  void ReadLeaf(const PartHeaders& headers, const StructuredValue& type, QByteArrayView body) {
    if (IsSmimeType(type)) TakeSmimePayload(headers, body);
    const std::optional<StructuredValue> disposition =
        headers.disposition.isEmpty()
            ? std::nullopt
            : std::optional<StructuredValue>(ParseStructured(headers.disposition, false));
    const QByteArray* fileName = disposition ? disposition->Parameter("filename") : nullptr;
    const QByteArray* name = type.Parameter("name");
    const bool attachment = (name && !name->isEmpty()) ||
                            (disposition && disposition->type == "attachment") ||
                            (fileName && !fileName->isEmpty());
    if (attachment) {
      bodies.hasAttachments = true;
      names_ << FileName(fileName ? fileName : name);
      return;
    }
    if (type.type != "text" || (type.subtype != "plain" && type.subtype != "html")) return;
    std::optional<QString>& slot = type.subtype == "plain" ? bodies.text : bodies.html;
    if (slot) return;
    slot = DecodeText(DecodeTransfer(headers.encoding, body), type.Parameter("charset"));
  }

  // The disposition's file name, else the type's name; encoded words are left to the full
  // parse, as are names in 8-bit text and names with control characters (GMime reads a
  // name as a C string: a NUL ends it there).
  QString FileName(const QByteArray* name) {
    if (!name) return {};
    for (const char c : *name)
      if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20)
        namesKnown_ = false;
    if (name->contains("=?")) namesKnown_ = false;
    return QString::fromLatin1(*name);
  }

  const char* messageEnd_;
  int parts_ = 0;
  QStringList names_;
  bool namesKnown_ = true;
};

// Every line ends alike: all with CR LF, or all with LF and no CR anywhere. Where they are
// mixed, parsers differ on how much of the line end before a boundary they take away.
// Looked at line by line with memchr: counting each kind of line end over the whole message
// took three passes of a byte at a time.
bool HasUniformLineEnds(const QByteArray& message) {
  const char* const begin = message.constData();
  const char* const end = begin + message.size();
  const auto next = [end](const char* from, char wanted) {
    return static_cast<const char*>(std::memchr(from, wanted, size_t(end - from)));
  };
  const char* cr = next(begin, '\r');
  if (!cr) return true;
  for (; cr; cr = next(cr + 1, '\r'))
    if (cr + 1 == end || cr[1] != '\n') return false;
  for (const char* lf = next(begin, '\n'); lf; lf = next(lf + 1, '\n'))
    if (lf == begin || lf[-1] != '\r') return false;
  return true;
}

}  // namespace

std::optional<MimeBodies> QuickBodies(const QByteArray& message) {
  // A leading mbox line, and mixed line ends, are left to the full parser.
  if (message.startsWith("From ") || !HasUniformLineEnds(message)) return std::nullopt;
  try {
    BodyReader reader(message);
    reader.Walk(message, 0);
    reader.Finish();
    return std::move(reader.bodies);
  } catch (const Unsupported&) {
    return std::nullopt;
  }
}
