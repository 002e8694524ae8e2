/*
 * Reads and writes vCard content lines. SplitContentLines cuts the file into physical lines, joins
 * folded lines and quoted-printable soft line breaks, and parses each joined line into group,
 * name, parameters and still-encoded value; the line's original bytes are kept in raw.
 * ScanContentLines does the same joining without building ContentLine objects and hands each
 * line's end offset, name and value to a callback. DecodedValue, Unescape and SplitEscaped turn a
 * stored value into text. Escape and SetEscapedValue go the other way, and SetEscapedValue also
 * clears raw. Render returns raw whenever it is set, so only lines built or changed since parsing
 * are rebuilt and folded.
 */
#include "VCardLine.h"

#include <iconv.h>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

namespace vcard {
namespace {

// Octets per physical line in 3.0 and 4.0: the first line carries 75 octets of text, and each
// continuation carries 74 after its leading space.
constexpr int kFoldWidth = 75;  // octets per physical line, 3.0 and 4.0
// A quoted-printable line holds at most 75 characters of text before its '=' soft break, so with
// the '=' it stays within 76.
constexpr int kQuotedPrintableWidth = 76;

// The caller drops the leading blank of a continuation; an empty physical line never continues the
// one before.
bool IsFoldContinuation(QByteArrayView line) {
  return !line.isEmpty() && (line[0] == ' ' || line[0] == '\t');
}

// Strips every trailing CR and LF, so "A\r\r\n" gives "A".
QByteArrayView WithoutLineEnd(QByteArrayView physical) {
  qsizetype end = physical.size();
  while (end > 0 && (physical[end - 1] == '\n' || physical[end - 1] == '\r')) --end;
  return physical.first(end);
}

// Physical lines with their line ends, as views into the bytes: a line is copied only where
// it becomes part of a content line's text.
std::vector<QByteArrayView> PhysicalLines(const QByteArray& bytes) {
  // Each line keeps its '\n'; a last line without one is kept as it is. "A\r\nB" gives "A\r\n" and
  // "B", and empty bytes give no lines.
  std::vector<QByteArrayView> lines;
  qsizetype start = 0;
  while (start < bytes.size()) {
    qsizetype nl = bytes.indexOf('\n', start);
    qsizetype end = nl < 0 ? bytes.size() : nl + 1;
    lines.push_back(QByteArrayView(bytes).sliced(start, end - start));
    start = end;
  }
  return lines;
}

// Splits at separators that are not inside double quotes. Each part is taken whole, not
// built a byte at a time: every card's every line goes through here.
QList<QByteArray> SplitUnquoted(const QByteArray& text, char separator) {
  // Quotes stay in the parts. `TYPE="a;b";X=1` split at ';' gives `TYPE="a;b"` and `X=1`. There is
  // always at least one part, and a trailing separator adds an empty one.
  QList<QByteArray> parts;
  bool quoted = false;
  qsizetype start = 0;
  for (qsizetype at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted) {
      parts.append(text.mid(start, at - start));
      start = at + 1;
    }
  }
  parts.append(text.mid(start));
  return parts;
}

// Returns -1 when there is no unquoted colon; ParseHeader then leaves the line without a name.
qsizetype HeaderEnd(QByteArrayView text) {
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ':' && !quoted) return i;
  }
  return -1;
}

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool IsEncodingName(const QByteArray& upper) {
  return upper == "QUOTED-PRINTABLE" || upper == "BASE64" || upper == "B" || upper == "8BIT" ||
         upper == "7BIT";
}

// A bare word becomes ENCODING when it names an encoding, else TYPE: "WORK" gives TYPE=[WORK]. The
// value keeps its case. With '=', the name is uppercased and the values are split at unquoted
// commas and unquoted: `TYPE="home,work",cell` gives ["home,work", "cell"].
Param ParseParam(const QByteArray& text) {
  Param param;
  const qsizetype eq = text.indexOf('=');
  if (eq < 0) {  // a bare 2.1 parameter: WORK, QUOTED-PRINTABLE, BASE64
    const QByteArray upper = text.trimmed().toUpper();
    param.name = IsEncodingName(upper) ? QByteArray("ENCODING") : QByteArray("TYPE");
    param.values.append(text.trimmed());
    return param;
  }
  param.name = text.left(eq).trimmed().toUpper();
  for (QByteArray value : SplitUnquoted(text.mid(eq + 1), ',')) {
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
      value = value.mid(1, value.size() - 2);
    param.values.append(value);
  }
  return param;
}

// Fills group, name and parameters from the text before the first unquoted colon.
void ParseHeader(ContentLine& line, const QByteArray& text) {
  // The group is everything before the last dot and keeps its case: "item1.X-ABLabel" gives group
  // "item1" and name "X-ABLABEL". A name with any other character leaves the line unparsed.
  const qsizetype colon = HeaderEnd(text);
  if (colon < 0) return;
  QList<QByteArray> parts = SplitUnquoted(text.left(colon), ';');
  QByteArray fullName = parts.takeFirst().trimmed();
  const qsizetype dot = fullName.lastIndexOf('.');
  QByteArray name = dot < 0 ? fullName : fullName.mid(dot + 1);
  if (name.isEmpty() || !std::all_of(name.begin(), name.end(), IsNameCharacter)) return;
  line.group = dot < 0 ? QByteArray() : fullName.left(dot);
  line.name = name.toUpper();
  for (const QByteArray& part : parts)
    if (!part.trimmed().isEmpty()) line.params.append(ParseParam(part));
  // The value is everything after the colon, untrimmed and still encoded and escaped.
  line.value = text.mid(colon + 1);
}

bool IsQuotedPrintable(const ContentLine& line) {
  const Param* encoding = line.FindParam("ENCODING");
  return encoding && !encoding->values.isEmpty() &&
         encoding->values.first().toUpper() == "QUOTED-PRINTABLE";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "=41" gives 'A'. An '=' not followed by two hex digits is kept as it is, and an '=' as the very
// last byte is dropped.
QByteArray DecodeQuotedPrintable(const QByteArray& encoded) {
  QByteArray out;
  out.reserve(encoded.size());
  for (qsizetype i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '=' && i + 2 < encoded.size() && HexDigit(encoded[i + 1]) >= 0 &&
        HexDigit(encoded[i + 2]) >= 0) {
      out.append(char(HexDigit(encoded[i + 1]) * 16 + HexDigit(encoded[i + 2])));
      i += 2;
    } else if (c == '=' && i + 1 == encoded.size()) {
      // a soft line break at the very end of the value
    } else {
      out.append(c);
    }
  }
  return out;
}

// Printable ASCII other than '=' stays as it is; every other byte becomes an uppercase triplet, so
// 'é' (UTF-8 C3 A9) gives "=C3=A9" and a tab gives "=09".
QByteArray EncodeQuotedPrintable(const QByteArray& bytes) {
  static const char hex[] = "0123456789ABCDEF";
  QByteArray out;
  for (unsigned char c : bytes) {
    if (c >= 33 && c <= 126 && c != '=') {
      out.append(char(c));
    } else if (c == ' ') {
      out.append("=20");  // blanks encoded too, so no line can end in one
    } else {
      out.append('=');
      out.append(hex[c >> 4]);
      out.append(hex[c & 15]);
    }
  }
  return out;
}

bool IsValidUtf8(const QByteArray& bytes) {
  // Stateless, so the whole input is judged in one call, and an error anywhere makes it invalid.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)decoder.decode(bytes);
  return !decoder.hasError();
}

// An unknown charset falls back to Latin-1. Output goes through a 4096-byte buffer: E2BIG only
// means the buffer is full, so the loop converts again. Any other error writes U+FFFD and skips
// one input byte.
QString DecodeWithIconv(const QByteArray& bytes, const QByteArray& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.constData());
  if (cd == iconv_t(-1)) return QString::fromLatin1(bytes);
  QByteArray out;
  QByteArray input = bytes;
  char* in = input.data();
  size_t inLeft = size_t(input.size());
  char buffer[4096];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, qsizetype(sizeof buffer - outLeft));
    if (rc == size_t(-1) && errno != E2BIG) {  // a byte the charset does not have
      out.append("\xEF\xBF\xBD");
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return QString::fromUtf8(out);
}

// A named charset other than UTF-8 or ASCII goes to iconv; ASCII text that is not valid UTF-8 is
// read as Latin-1.
QString DecodeCharset(const QByteArray& bytes, const QByteArray& charset) {
  const QByteArray upper = charset.trimmed().toUpper();
  if (upper.isEmpty()) {
    // 3.0 and 4.0 are UTF-8; a 2.1 card without CHARSET is, in practice, UTF-8 or Latin-1.
    return IsValidUtf8(bytes) ? QString::fromUtf8(bytes) : DecodeWithIconv(bytes, "WINDOWS-1252");
  }
  if (upper == "UTF-8" || upper == "UTF8") return QString::fromUtf8(bytes);
  if (upper == "US-ASCII" || upper == "ASCII")
    return IsValidUtf8(bytes) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
  return DecodeWithIconv(bytes, upper);
}

bool NeedsQuotes(const QByteArray& value) {
  return value.contains(':') || value.contains(';') || value.contains(',') || value.contains(' ');
}

// In 2.1 every value is written as its own parameter, and TYPE values bare: TYPE=[HOME,VOICE]
// gives ";HOME;VOICE". In 3.0 and 4.0 a parameter's values are joined with commas, and a value
// with ':', ';', ',' or a blank is quoted.
QByteArray RenderParams(const ContentLine& line, Version version) {
  QByteArray out;
  for (const Param& param : line.params) {
    if (version == Version::V21) {
      for (const QByteArray& value : param.values) {
        out += ';';
        if (param.name != "TYPE") out += param.name + '=';
        out += value;
      }
      continue;
    }
    out += ';' + param.name + '=';
    QList<QByteArray> values;
    for (const QByteArray& value : param.values)
      values.append(NeedsQuotes(value) ? '"' + value + '"' : value);
    out += values.join(',');
  }
  return out;
}

// Length of the longest prefix of at most limit octets that does not cut a UTF-8 sequence.
qsizetype Utf8SafeCut(const QByteArray& text, qsizetype from, qsizetype limit) {
  // Backs off while the byte at the cut is a UTF-8 continuation byte (10xxxxxx). With 'é' (C3 A9)
  // at offsets 74 and 75 and a limit of 75, byte 75 is A9, so the cut is 74.
  qsizetype cut = std::min(limit, text.size() - from);
  while (cut > 0 && from + cut < text.size() && (uchar(text[from + cut]) & 0xC0) == 0x80) --cut;
  // If backing off reaches zero, the full limit is used even though it splits the sequence.
  return cut > 0 ? cut : std::min(limit, text.size() - from);
}

// Each segment after the first is preceded by the line end and a blank. Empty text gives just the
// line end.
QByteArray FoldLine(const QByteArray& text, const QByteArray& eol) {
  QByteArray out;
  qsizetype pos = 0;
  qsizetype width = kFoldWidth;
  while (pos < text.size()) {
    const qsizetype cut = Utf8SafeCut(text, pos, width);
    if (pos > 0) out += eol + ' ';
    out += text.mid(pos, cut);
    pos += cut;
    width = kFoldWidth - 1;
  }
  return out + eol;
}

// Soft line breaks that never split an "=XX" triplet, and only inside the value (from
// valueStart): a reader learns that the line is quoted-printable from its parameters, so a
// break among them would not be followed (a long header stays on one physical line).
QByteArray FoldQuotedPrintable(const QByteArray& text, qsizetype valueStart,
                               const QByteArray& eol) {
  // The column counts the header's bytes too. A break comes when the next unit would pass 75, so
  // an "=XX" triplet moves whole to the next line.
  QByteArray out;
  qsizetype column = 0;
  for (qsizetype i = 0; i < text.size();) {
    const bool inValue = i >= valueStart;
    const qsizetype unit = inValue && text[i] == '=' ? 3 : 1;
    if (inValue && column + unit > kQuotedPrintableWidth - 1) {
      out += '=' + eol;
      column = 0;
    }
    out += text.mid(i, unit);
    column += unit;
    i += unit;
  }
  return out + eol;
}

}  // namespace

// Names are compared exactly, so callers pass uppercase, as ParseParam stores them; the first
// match is returned.
const Param* ContentLine::FindParam(const QByteArray& upperName) const {
  for (const Param& param : params)
    if (param.name == upperName) return &param;
  return nullptr;
}

void ContentLine::RemoveParam(const QByteArray& upperName) {
  params.removeIf([&](const Param& p) { return p.name == upperName; });
}

// Tokens are lowercased, lose an "x-" prefix and all hyphens and blanks, and are split again at
// commas that a quoted value kept. "TYPE=X-Home,WORK" gives "home" and "work", and a PREF
// parameter adds "pref".
QStringList ContentLine::TypeTokens() const {
  QStringList tokens;
  for (const Param& param : params) {
    if (param.name == "PREF") tokens.append(QStringLiteral("pref"));
    if (param.name != "TYPE") continue;
    for (const QByteArray& value : param.values) {
      for (const QByteArray& piece : value.split(',')) {
        QString token = QString::fromUtf8(piece).trimmed().toLower();
        if (token.startsWith(QLatin1String("x-"))) token = token.mid(2);
        token.remove(QLatin1Char('-')).remove(QLatin1Char(' '));
        if (!token.isEmpty()) tokens.append(token);
      }
    }
  }
  return tokens;
}

// Every byte of the input belongs to exactly one line's raw, so the lines' raw texts joined give
// the bytes back.
std::vector<ContentLine> SplitContentLines(const QByteArray& bytes) {
  const std::vector<QByteArrayView> physical = PhysicalLines(bytes);
  const qsizetype count = qsizetype(physical.size());
  std::vector<ContentLine> lines;
  qsizetype i = 0;
  while (i < count) {
    ContentLine line;
    QByteArray text = WithoutLineEnd(physical[i]).toByteArray();
    qsizetype next = i + 1;
    auto joinFolds = [&] {
      while (next < count && IsFoldContinuation(physical[next]))
        text += WithoutLineEnd(physical[next++]).sliced(1);
    };
    joinFolds();
    // The header is parsed first only to learn whether the line is quoted-printable. After soft
    // breaks are joined, the value has changed, so the line is reset and parsed again.
    ParseHeader(line, text);
    if (line.IsContentLine() && IsQuotedPrintable(line)) {
      // A trailing '=' is dropped, and the whole next physical line, blank-led or not, is appended
      // along with its own folds. "...:ab=" followed by "cd" gives "...:abcd".
      while (text.endsWith('=') && next < count) {
        text.chop(1);
        text += WithoutLineEnd(physical[next++]);
        joinFolds();
      }
      line = ContentLine();
      ParseHeader(line, text);
    }
    // The physical lines lie one after the other in the bytes: their span is the raw text.
    const qsizetype rawBegin = physical[i].data() - bytes.constData();
    const qsizetype rawEnd =
        physical[next - 1].data() + physical[next - 1].size() - bytes.constData();
    line.raw = bytes.mid(rawBegin, rawEnd - rawBegin);
    lines.push_back(std::move(line));
    i = next;
  }
  return lines;
}

namespace {

bool IsUpper(QByteArrayView text, QByteArrayView upper) {
  return text.compare(upper, Qt::CaseInsensitive) == 0;
}

// The next piece of `text` from `at` up to a separator outside double quotes (as
// SplitUnquoted cuts it, the quotes counted from the start of `text`); `at` moves past it.
QByteArrayView NextUnquoted(QByteArrayView text, char separator, qsizetype* at, bool* quoted) {
  const qsizetype start = *at;
  for (; *at < text.size(); ++*at) {
    const char c = text[*at];
    if (c == '"') *quoted = !*quoted;
    if (c == separator && !*quoted) return text.sliced(start, (*at)++ - start);
  }
  ++*at;  // past the end: the last piece
  return text.sliced(start);
}

// Whether the parameters of a header (the text before its colon, name first) mark the line
// quoted-printable, as the first ENCODING parameter that ParseParam makes of them tells.
bool HeaderIsQuotedPrintable(QByteArrayView head) {
  qsizetype at = 0;
  bool quoted = false;
  NextUnquoted(head, ';', &at, &quoted);  // the name
  while (at <= head.size()) {
    const QByteArrayView part = NextUnquoted(head, ';', &at, &quoted);
    const QByteArrayView trimmed = part.trimmed();
    if (trimmed.isEmpty()) continue;
    const qsizetype eq = part.indexOf('=');
    if (eq < 0) {  // a bare 2.1 parameter
      if (IsUpper(trimmed, "QUOTED-PRINTABLE")) return true;
      if (IsUpper(trimmed, "BASE64") || IsUpper(trimmed, "B") || IsUpper(trimmed, "8BIT") ||
          IsUpper(trimmed, "7BIT"))
        return false;
      continue;
    }
    if (!IsUpper(part.first(eq).trimmed(), "ENCODING")) continue;
    qsizetype valueAt = 0;
    bool valueQuoted = false;
    QByteArrayView value = NextUnquoted(part.sliced(eq + 1), ',', &valueAt, &valueQuoted).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
      value = value.sliced(1, value.size() - 2);
    return IsUpper(value, "QUOTED-PRINTABLE");
  }
  return false;
}

// The name of a content line's header as ParseHeader takes it (after its group), empty when
// the header names none.
QByteArrayView HeaderName(QByteArrayView head) {
  qsizetype at = 0;
  bool quoted = false;
  const QByteArrayView fullName = NextUnquoted(head, ';', &at, &quoted).trimmed();
  const qsizetype dot = fullName.lastIndexOf('.');
  const QByteArrayView name = dot < 0 ? fullName : fullName.sliced(dot + 1);
  if (name.isEmpty() || !std::all_of(name.begin(), name.end(), IsNameCharacter)) return {};
  return name;
}

}  // namespace

// end is the offset just past the last physical line's line end. The name keeps the case it has in
// the file, and the value is still encoded. Name and value may point into a buffer that is reused
// for the next line, so they hold only during the callback. A line without a valid header gives
// empty name and value.
void ScanContentLines(
    const QByteArray& bytes,
    const std::function<void(qsizetype end, QByteArrayView name, QByteArrayView value)>& take) {
  const std::vector<QByteArrayView> physical = PhysicalLines(bytes);
  const qsizetype count = qsizetype(physical.size());
  QByteArray joined;
  qsizetype i = 0;
  while (i < count) {
    // The text is a view into the bytes until a fold or a soft line break joins lines.
    QByteArrayView text = WithoutLineEnd(physical[i]);
    bool isJoined = false;
    qsizetype next = i + 1;
    const auto append = [&](QByteArrayView more) {
      if (!isJoined) {
        joined = text.toByteArray();
        isJoined = true;
      }
      joined.append(more);
      text = joined;
    };
    const auto joinFolds = [&] {
      while (next < count && IsFoldContinuation(physical[next]))
        append(WithoutLineEnd(physical[next++]).sliced(1));
    };
    joinFolds();
    const qsizetype colon = HeaderEnd(text);
    QByteArrayView name = colon < 0 ? QByteArrayView() : HeaderName(text.first(colon));
    if (!name.isEmpty() && HeaderIsQuotedPrintable(text.first(colon))) {
      while (text.endsWith('=') && next < count) {
        // Copies the text into joined first, so the chop works on the buffer and not on the file's
        // bytes.
        append({});
        joined.chop(1);
        joined.append(WithoutLineEnd(physical[next++]));
        text = joined;
        joinFolds();
      }
      // The earlier view may point into joined as it was before it grew, so the name is taken
      // again from the current text.
      name = HeaderName(text.first(colon));  // the same name, in the text as joined now
    }
    const QByteArrayView last = physical[next - 1];
    take(last.data() + last.size() - bytes.constData(), name,
         name.isEmpty() ? QByteArrayView() : text.sliced(colon + 1));
    i = next;
  }
}

// Only the first ENCODING value counts: quoted-printable or base64 ("B" in 3.0) is undone, then
// the bytes are decoded in the first CHARSET value, or by DecodeCharset's guess when there is
// none.
QString DecodedValue(const ContentLine& line) {
  QByteArray bytes = line.value;
  const Param* encoding = line.FindParam("ENCODING");
  const QByteArray how = encoding && !encoding->values.isEmpty()
                             ? encoding->values.first().trimmed().toUpper()
                             : QByteArray();
  if (how == "QUOTED-PRINTABLE") {
    bytes = DecodeQuotedPrintable(bytes);
  } else if (how == "B" || how == "BASE64") {
    bytes = QByteArray::fromBase64(bytes.trimmed());
  }
  const Param* charset = line.FindParam("CHARSET");
  return DecodeCharset(
      bytes, charset && !charset->values.isEmpty() ? charset->values.first() : QByteArray());
}

// Escapes stay in the parts, so each part still goes through Unescape. "Doe;John\;Jr;" split at
// ';' gives "Doe", "John\;Jr" and "".
QStringList SplitEscaped(const QString& escaped, QChar separator) {
  QStringList parts;
  QString current;
  for (qsizetype i = 0; i < escaped.size(); ++i) {
    const QChar c = escaped[i];
    if (c == QLatin1Char('\\') && i + 1 < escaped.size()) {
      current += c;
      current += escaped[++i];
    } else if (c == separator) {
      parts.append(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.append(current);
  return parts;
}

QString Unescape(const QString& escaped) {
  QString out;
  out.reserve(escaped.size());
  for (qsizetype i = 0; i < escaped.size(); ++i) {
    const QChar c = escaped[i];
    if (c != QLatin1Char('\\') || i + 1 == escaped.size()) {
      out += c;
      continue;
    }
    const QChar next = escaped[++i];
    if (next == QLatin1Char('n') || next == QLatin1Char('N')) {
      out += QLatin1Char('\n');
    } else if (next == QLatin1Char(',') || next == QLatin1Char(';') || next == QLatin1Char('\\') ||
               next == QLatin1Char(':') || next == QLatin1Char('"')) {
      out += next;
    } else {  // not an escape: keep the backslash
      out += c;
      out += next;
    }
  }
  // Quoted-printable 2.1 text carries real line breaks as CR LF.
  out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return out;
}

// In 2.1 commas stay bare and line breaks are written as CR LF, which makes SetEscapedValue choose
// quoted-printable. "a,b" plus a line break plus "c" gives "a\,b\nc" in 3.0.
QString Escape(const QString& text, Version version) {
  QString normalized = text;
  normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QString out;
  out.reserve(normalized.size() + 8);
  for (const QChar c : normalized) {
    if (c == QLatin1Char('\\') || c == QLatin1Char(';') ||
        (c == QLatin1Char(',') && version != Version::V21)) {
      out += QLatin1Char('\\');
      out += c;
    } else if (c == QLatin1Char('\n')) {
      out += version == Version::V21 ? QStringLiteral("\r\n") : QStringLiteral("\\n");
    } else if (c == QLatin1Char('\r')) {
      // a lone CR is dropped; line breaks are LF inside the program
    } else {
      out += c;
    }
  }
  return out;
}

// Clearing raw makes Render rebuild the line. Old ENCODING and CHARSET parameters are dropped
// because the value is replaced. In 2.1 any byte outside 32..126 brings CHARSET=UTF-8 and
// quoted-printable; 3.0 and 4.0 take the UTF-8 as it is.
void SetEscapedValue(ContentLine& line, const QString& escaped, Version version) {
  line.raw.clear();
  line.RemoveParam("ENCODING");
  line.RemoveParam("CHARSET");
  const QByteArray utf8 = escaped.toUtf8();
  const bool plainAscii = std::all_of(utf8.begin(), utf8.end(),
                                      [](char c) { return uchar(c) >= 32 && uchar(c) < 127; });
  if (version == Version::V21 && !plainAscii) {
    line.params.append(Param{"CHARSET", {"UTF-8"}});
    line.params.append(Param{"ENCODING", {"QUOTED-PRINTABLE"}});
    line.value = EncodeQuotedPrintable(utf8);
  } else {
    line.value = utf8;
  }
}

QByteArray Render(const ContentLine& line, Version version, const QByteArray& eol) {
  // Raw is set for every parsed line until it is changed, so untouched lines keep their exact
  // bytes and line ends.
  if (!line.raw.isEmpty()) return line.raw;
  QByteArray text = line.group.isEmpty() ? QByteArray() : line.group + '.';
  text += line.name + RenderParams(line, version) + ':';
  const qsizetype valueStart = text.size();
  text += line.value;
  // Quoted-printable lines use soft breaks in any version; other 2.1 lines are never folded.
  if (IsQuotedPrintable(line)) return FoldQuotedPrintable(text, valueStart, eol);
  if (version == Version::V21) return text + eol;
  return FoldLine(text, eol);
}

// In 2.1 each type is its own value, written later as a bare parameter; in 3.0 and 4.0 all types
// are joined into one comma-separated value, lowercased in 4.0. raw stays empty, so Render builds
// the line.
ContentLine MakeLine(const QByteArray& name, const QList<QByteArray>& types, Version version) {
  ContentLine line;
  line.name = name;
  line.depth = 1;
  if (!types.isEmpty()) {
    Param param{"TYPE", {}};
    for (const QByteArray& type : types) {
      const QByteArray written = version == Version::V40 ? type.toLower() : type;
      if (version == Version::V21)
        param.values.append(written);
      else if (param.values.isEmpty())
        param.values.append(written);
      else
        param.values.first() += ',' + written;
    }
    line.params.append(param);
  }
  return line;
}

}  // namespace vcard
