/*
 * Splits mbox bytes into message parts, and turns one message into its mbox entry and back. Both
 * splitters find message starts the same way: a "From " at offset 0 or right after an empty line.
 * Each part's range runs up to the next start. SplitMboxDescriptor works on a descriptor in 4 MiB
 * blocks and adds an 8-byte SHA-1 digest to each part. Writing builds a "From " line with
 * MakeMboxFromLine and quotes the message with MboxEntryOf. Reading undoes the quoting with
 * MboxMessageOf, and MboxFromLineMsecs reads the time back from the "From " line.
 */
#include "MboxFormat.h"

#include <unistd.h>
#include <QCryptographicHash>
#include <QLocale>
#include <QTimeZone>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "VorError.h"

namespace {

bool StartsWith(const char* data, qint64 size, const char* prefix) {
  const qint64 length = qint64(std::strlen(prefix));
  return size >= length && std::memcmp(data, prefix, size_t(length)) == 0;
}

// Whether the line that ends with the '\n' at `at` is empty ("" or "\r").
bool EndsEmptyLine(const char* data, qint64 at) {
  // An `at` of 0 means the '\n' is the first byte of the data, so the line it ends is empty.
  if (at == 0) return true;
  if (data[at - 1] == '\n') return true;
  // Covers "\r\n\r\nFrom ": a lone '\r' on its line, at the very start or after a '\n'.
  return data[at - 1] == '\r' && (at == 1 || data[at - 2] == '\n');
}

// Offsets of the "From " lines that start messages.
std::vector<qint64> MessageStarts(const char* data, qint64 size) {
  std::vector<qint64> starts;
  // A start at offset 0 needs no empty line before it.
  if (StartsWith(data, size, "From ")) starts.push_back(0);
  static const char kNeedle[] = "\nFrom ";
  qint64 from = 0;
  while (from < size) {
    const void* hit = ::memmem(data + from, size_t(size - from), kNeedle, sizeof kNeedle - 1);
    if (!hit) break;
    const qint64 at = static_cast<const char*>(hit) - data;
    // A "From " after a line with text is message content, not a start: "a\nFrom x" stays one
    // message.
    if (EndsEmptyLine(data, at)) starts.push_back(at + 1);
    // Resuming one byte past the hit always moves forward and still finds a hit that begins on the
    // next byte.
    from = at + 1;
  }
  return starts;
}

bool OnlyLineEnds(const char* data, qint64 size) {
  for (qint64 i = 0; i < size; ++i)
    if (data[i] != '\n' && data[i] != '\r') return false;
  return true;
}

// Thunderbird marks a message it expunged without compacting the file with 0x0008 in its
// X-Mozilla-Status header.
bool IsExpunged(const char* data, qint64 size) {
  const char* end = data + size;
  // The first line is the "From " line and is skipped.
  const char* line = static_cast<const char*>(std::memchr(data, '\n', size_t(size)));
  while (line && ++line < end) {
    const char* next = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
    const qint64 length = (next ? next : end) - line;
    // Scanning stops at the empty line, so an X-Mozilla-Status in a body is never read.
    if (length == 0 || (length == 1 && line[0] == '\r')) return false;  // end of the headers
    constexpr char kHeader[] = "x-mozilla-status:";
    constexpr qint64 kHeaderLength = sizeof kHeader - 1;
    // The colon is part of the prefix, so "X-Mozilla-Status2:" does not match.
    if (length > kHeaderLength && qstrnicmp(line, kHeader, kHeaderLength) == 0) {
      bool ok = false;
      const uint flags =
          QByteArray(line + kHeaderLength, length - kHeaderLength).trimmed().toUInt(&ok, 16);
      // Only the first such header counts. Its value is hex: "0009" is 9, which has the 0x0008
      // bit, so the message is hidden. A value that does not parse means not expunged.
      return ok && (flags & 0x0008) != 0;
    }
    line = next;
  }
  return false;
}

// `gtCount` receives the number of leading '>', which may be zero, so the test is ^>*From .
bool IsQuotedFromLine(const QByteArray& bytes, qsizetype at, qsizetype* gtCount) {
  qsizetype i = at;
  while (i < bytes.size() && bytes[i] == '>') ++i;
  *gtCount = i - at;
  return bytes.mid(i, 5) == "From ";
}

QByteArray LineEndOf(const QByteArray& text) {
  const qsizetype newline = text.indexOf('\n');
  // A text whose first '\n' is at index 0, or that has no '\n', counts as "\n".
  return newline > 0 && text[newline - 1] == '\r' ? QByteArrayLiteral("\r\n")
                                                  : QByteArrayLiteral("\n");
}

// The address of the sender: Return-Path, else From, as a token without spaces.
QByteArray SenderAddress(const QByteArray& message) {
  const qsizetype headerEnd = [&] {
    // The headers end at whichever blank line comes first, LF or CRLF.
    const qsizetype lf = message.indexOf("\n\n"), crlf = message.indexOf("\r\n\r\n");
    if (lf < 0) return crlf < 0 ? message.size() : crlf;
    return crlf < 0 ? lf : std::min(lf, crlf);
  }();
  const QList<QByteArray> lines = message.left(headerEnd).split('\n');
  // Every header line is checked for Return-Path before From is tried, whatever their order.
  for (const char* name : {"return-path:", "from:"}) {
    for (const QByteArray& line : lines) {
      if (!line.toLower().startsWith(name)) continue;
      QByteArray value = line.mid(qsizetype(std::strlen(name))).trimmed();
      const qsizetype open = value.indexOf('<'), close = value.indexOf('>', open + 1);
      // "Name <a@b>" yields "a@b"; a value without brackets is kept whole.
      if (open >= 0 && close > open) value = value.mid(open + 1, close - open - 1);
      value = value.trimmed();
      // A value still holding whitespace, such as an unbracketed display name, is rejected and the
      // search goes on.
      if (!value.isEmpty() && !value.contains(' ') && !value.contains('\t') &&
          !value.contains('\r'))
        return value;
    }
  }
  return QByteArrayLiteral("MAILER-DAEMON");
}

int MonthOf(QByteArrayView token) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return 0;
  // Only the first three letters are compared, ignoring case, so "January" and "JAN" both give 1.
  for (int i = 0; i < 12; ++i)
    if (qstrnicmp(token.data(), kMonths[i], 3) == 0) return i + 1;
  return 0;
}

// "h:mm:ss" or "h:mm".
QTime ClockTime(QByteArrayView token) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  for (qsizetype at = 0;;) {
    qsizetype end = token.indexOf(':', at);
    const bool last = end < 0;
    if (last) end = token.size();
    bool ok = false;
    // Rejects a fourth field, an empty field and a field of three digits or more: "9:05:07"
    // passes, "9::07" and "123:00" do not.
    if (count == 3 || end == at || end - at > 2) return {};
    parts[count++] = token.sliced(at, end - at).toInt(&ok);
    if (!ok) return {};
    if (last) break;
    at = end + 1;
  }
  // Missing seconds stay 0; QTime rejects values out of range such as "25:00".
  return count >= 2 ? QTime(parts[0], parts[1], parts[2]) : QTime();
}

// "+hhmm" or "-hhmm" as seconds east of UTC.
std::optional<int> ZoneOffset(QByteArrayView token) {
  if (token.size() != 5 || (token[0] != '+' && token[0] != '-')) return std::nullopt;
  bool ok = false;
  const int value = token.sliced(1).toInt(&ok);
  if (!ok) return std::nullopt;
  // "-0130" reads 130 and gives -(1*3600 + 30*60) = -5400.
  const int seconds = (value / 100) * 3600 + (value % 100) * 60;
  return token[0] == '-' ? -seconds : seconds;
}

}  // namespace

PartedFile SplitMboxFile(const char* data, qint64 size) {
  PartedFile file;
  file.keyEveryPart = true;
  const std::vector<qint64> starts = MessageStarts(data, size);
  const qint64 first = starts.empty() ? size : starts.front();
  // Only line ends may stand before the first message. An empty file has `first` 0, stays writable
  // and has no parts.
  if (!OnlyLineEnds(data, first)) file.writable = false;  // bytes that are no message
  for (size_t k = 0; k < starts.size(); ++k) {
    // The last part runs to the end of the data, so it takes any trailing bytes too.
    const qint64 end = k + 1 < starts.size() ? starts[k + 1] : size;
    FilePart part;
    part.ranges.push_back(ByteRange{starts[k], end});
    part.hidden = IsExpunged(data + starts[k], end - starts[k]);
    file.parts.push_back(std::move(part));
  }
  return file;
}

PartedFile SplitMboxFile(const QByteArray& bytes) {
  return SplitMboxFile(bytes.constData(), bytes.size());
}

namespace {

// The read block size. It is also the most bytes of a file's head checked before its first
// message.
constexpr qint64 kBlockBytes = 4 * 1024 * 1024;

// Reads exactly `size` bytes at `offset`, else throws.
void ReadAt(int fd, char* into, qint64 size, qint64 offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, into, size_t(size), offset);
    // An interrupted read is retried; a zero read before all bytes arrive means the file is
    // shorter than `size`.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw EVorError(QStringLiteral("The mbox file could not be read to its end"));
    into += got;
    size -= got;
    offset += got;
  }
}

// Offsets of the "From " lines that start messages, block by block. A block keeps the last
// bytes of the one before, so that a start across two blocks is seen, and seen once.
std::vector<qint64> MessageStartsIn(int fd, qint64 size) {
  // Eight bytes suffice. A '\n' whose "From " runs past the block lies at most five bytes before
  // its end, and EndsEmptyLine needs the two bytes before it.
  constexpr qint64 kCarry = 8;
  std::vector<qint64> starts;
  QByteArray buffer;
  qint64 scannedTo = 0;  // the first file offset of a '\n' not looked at yet
  for (qint64 pos = 0; pos < size;) {
    const qint64 length = std::min(kBlockBytes, size - pos);
    const QByteArray carry = buffer.right(kCarry);
    buffer.resize(carry.size() + length);
    std::memcpy(buffer.data(), carry.constData(), size_t(carry.size()));
    ReadAt(fd, buffer.data() + carry.size(), length, pos);
    // `base` is the file offset of buffer[0], so `base + at` is a file offset.
    const qint64 base = pos - carry.size();
    if (pos == 0 && buffer.startsWith("From ")) starts.push_back(0);
    for (qsizetype at = buffer.indexOf("\nFrom "); at >= 0;
         at = buffer.indexOf("\nFrom ", at + 1)) {
      // The carry shows some '\n' a second time. With a block ending at pos, a '\n' at pos-6 was
      // fully checked there and is skipped now; one at pos-5 was not, and is taken.
      if (base + at < scannedTo) continue;
      // Two bytes before the line end are in the buffer: the carry holds them.
      if (base + at == 0 || EndsEmptyLine(buffer.constData(), at)) starts.push_back(base + at + 1);
    }
    pos += length;
    scannedTo = pos - 5;  // a "\nFrom " that ends beyond the block is looked at with the next
  }
  return starts;
}

}  // namespace

PartedFile SplitMboxDescriptor(int fd, qint64 size) {
  PartedFile file;
  file.keyEveryPart = true;
  const std::vector<qint64> starts = MessageStartsIn(fd, size);
  const qint64 first = starts.empty() ? size : starts.front();
  // Up to one block of leading bytes is checked. More than kBlockBytes before the first message
  // makes the file read only without looking at those bytes.
  if (first > 0) {
    QByteArray head(std::min<qint64>(first, kBlockBytes), Qt::Uninitialized);
    ReadAt(fd, head.data(), head.size(), 0);
    if (first > head.size() || !OnlyLineEnds(head.constData(), head.size())) file.writable = false;
  }
  QByteArray block;
  for (size_t k = 0; k < starts.size(); ++k) {
    FilePart part;
    const qint64 end = k + 1 < starts.size() ? starts[k + 1] : size;
    part.ranges.push_back(ByteRange{starts[k], end});
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (qint64 at = starts[k]; at < end;) {
      const qint64 length = std::min(kBlockBytes, end - at);
      block.resize(length);
      ReadAt(fd, block.data(), length, at);
      // Only a part's first block is searched for the expunged flag.
      if (at == starts[k]) part.hidden = IsExpunged(block.constData(), length);
      hash.addData(block);
      at += length;
    }
    // The digest is the first 8 bytes of the SHA-1 of the part's whole range.
    part.digest = hash.result().left(8);
    file.parts.push_back(std::move(part));
  }
  return file;
}

QByteArray MboxSeparatorAfter(const QByteArray& tail) {
  // "abc" needs "\n\n", "abc\n" needs "\n", "ab\r\n" needs "\r\n" and "a\n\n" needs nothing. A
  // file that is a single line end needs nothing either.
  if (tail.isEmpty() || tail.endsWith("\n\n") || tail.endsWith("\r\n\r\n") || tail == "\n" ||
      tail == "\r\n")
    return {};
  if (tail.endsWith("\r\n")) return "\r\n";
  if (tail.endsWith('\n')) return "\n";
  return "\n\n";
}

QByteArray MboxEntryClosed(const QByteArray& entry) {
  return entry + MboxSeparatorAfter(entry.right(4));
}

bool MboxEntryHidden(const QByteArray& entry) {
  return IsExpunged(entry.constData(), entry.size());
}

QByteArray MboxFromLineOf(const QByteArray& entry) {
  const qsizetype newline = entry.indexOf('\n');
  return newline < 0 ? entry : entry.left(newline + 1);
}

QByteArray MboxMessageOf(const QByteArray& entry) {
  // Looked at in place, and copied once: every message an item reads goes through here.
  const qsizetype newline = entry.indexOf('\n');
  // An entry without a '\n' is only a "From " line and gives an empty message.
  const qsizetype start = newline < 0 ? entry.size() : newline + 1;
  QByteArrayView view(entry.constData() + start, entry.size() - start);
  if (view == "\n" || view == "\r\n") return {};
  // Drops the closing empty line but keeps the last line's own end: "x\r\n\r\n" becomes "x\r\n".
  if (view.endsWith("\r\n\r\n")) {
    view.chop(2);
  } else if (view.endsWith("\n\n")) {
    view.chop(1);
  }
  // glibc's memmem finds a short needle several times faster than a generic search.
  if (!::memmem(view.data(), size_t(view.size()), ">From ", 6)) return view.toByteArray();
  const QByteArray body = view.toByteArray();
  QByteArray unquoted;
  unquoted.reserve(body.size());
  qsizetype at = 0;
  while (at < body.size()) {
    qsizetype end = body.indexOf('\n', at);
    end = end < 0 ? body.size() : end + 1;
    qsizetype marks = 0;
    // Only lines with at least one '>' before "From " lose one: ">>From a" becomes ">From a",
    // while "From a" stays as it is.
    const bool quoted = IsQuotedFromLine(body, at, &marks) && marks > 0;
    unquoted.append(body.constData() + at + (quoted ? 1 : 0), end - at - (quoted ? 1 : 0));
    at = end;
  }
  return unquoted;
}

QByteArray MboxEntryOf(const QByteArray& fromLine, const QByteArray& message) {
  // The line end style follows the "From " line when it has one, else the message's first line.
  const QByteArray lineEnd = LineEndOf(fromLine.contains('\n') ? fromLine : message);
  QByteArray entry = fromLine;
  if (!entry.endsWith('\n')) entry += lineEnd;
  entry.reserve(entry.size() + message.size() + message.size() / 64 + 4);
  if (!message.contains("From ")) {
    entry += message;
  } else {
    qsizetype at = 0;
    while (at < message.size()) {
      qsizetype end = message.indexOf('\n', at);
      end = end < 0 ? message.size() : end + 1;
      qsizetype marks = 0;
      // Each line matching ^>*From gains one '>': "From x" becomes ">From x" and ">From x" becomes
      // ">>From x". MboxMessageOf undoes this.
      if (IsQuotedFromLine(message, at, &marks)) entry += '>';
      entry.append(message.constData() + at, end - at);
      at = end;
    }
  }
  // An empty message gets only the closing line end, which MboxMessageOf reads back as empty.
  if (!message.isEmpty() && !message.endsWith('\n')) entry += lineEnd;
  entry += lineEnd;
  return entry;
}

QByteArray MakeMboxFromLine(const QByteArray& message, const QDateTime& received) {
  // An invalid `received` falls back to the current time; the line is written in UTC either way.
  const QDateTime utc = (received.isValid() ? received : QDateTime::currentDateTimeUtc()).toUTC();
  // The C locale keeps weekday and month names in English whatever the user's locale.
  const QLocale c = QLocale::c();
  // The day is padded to two characters with a space, as asctime does: 5 becomes " 5".
  const QByteArray day = QByteArray::number(utc.date().day()).rightJustified(2, ' ');
  return "From " + SenderAddress(message) + ' ' +
         c.toString(utc, QStringLiteral("ddd MMM")).toLatin1() + ' ' + day + ' ' +
         c.toString(utc, QStringLiteral("hh:mm:ss yyyy")).toLatin1() + LineEndOf(message);
}

QDateTime MboxFromLineTime(const QByteArray& fromLine) {
  const std::optional<qint64> msecs = MboxFromLineMsecs(fromLine);
  return msecs ? QDateTime::fromMSecsSinceEpoch(*msecs, QTimeZone::utc()) : QDateTime();
}

std::optional<qint64> MboxFromLineMsecs(const QByteArray& fromLine) {
  // Words of the line, looked at in place: one is read per message of a search.
  std::vector<QByteArrayView> tokens;
  for (qsizetype at = 0; at < fromLine.size();) {
    while (at < fromLine.size() && std::isspace(uchar(fromLine[at]))) ++at;
    const qsizetype start = at;
    while (at < fromLine.size() && !std::isspace(uchar(fromLine[at]))) ++at;
    if (at > start) tokens.emplace_back(fromLine.constData() + start, at - start);
  }
  // "From", the address, then the date: weekday, month, day, time, [zone], year.
  for (size_t i = 2; i + 3 < tokens.size(); ++i) {
    const int month = MonthOf(tokens[i]);
    if (month == 0) continue;
    bool dayOk = false;
    const int day = tokens[i + 1].toInt(&dayOk);
    const QTime time = ClockTime(tokens[i + 2]);
    if (!dayOk || !time.isValid()) continue;
    int offset = 0;
    // Up to three tokens after the time are tried, so a zone may stand before or after the year.
    for (size_t j = i + 3; j < tokens.size() && j <= i + 5; ++j) {
      if (const auto zone = ZoneOffset(tokens[j])) {
        offset = *zone;
        continue;
      }
      bool yearOk = false;
      const int year = tokens[j].toInt(&yearOk);
      if (!yearOk || year < 1900 || year > 9999) continue;
      const QDate date(year, month, day);
      // An impossible date such as Feb 30 drops this month token, and the search moves on to the
      // next.
      if (!date.isValid()) break;
      constexpr qint64 kJulianDayOf1970 = 2440588;
      // Days since 1970 come from the Julian day number, times 86400, plus the seconds of the day,
      // minus the zone offset. "Jan 5 09:30:00 +0200 2024" gives 07:30 UTC.
      const qint64 seconds = (date.toJulianDay() - kJulianDayOf1970) * 86400 +
                             time.msecsSinceStartOfDay() / 1000 - offset;
      return seconds * 1000;
    }
  }
  return std::nullopt;
}

bool LooksLikeMbox(const QByteArray& head) {
  // An empty file counts as an mbox file with no messages.
  return head.isEmpty() || head.startsWith("From ");
}
