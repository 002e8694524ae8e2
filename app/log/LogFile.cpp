/*
 * Keeps the records in a deque, each paired with its line length, so the running total can be
 * trimmed without rendering the records again. RecordText and ParseText are the two directions of
 * the line format. AddRecords, under mutex_, renders, appends and trims each record, then either
 * appends just the new text to the file or rewrites the file through SaveLocked. SetFileName loads
 * a file through the same Append path, but without Trim, so a file above the limit is cut at the
 * next addition.
 */
#include "LogFile.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <optional>

#include "OleDate.h"

namespace {

const QString kLineEnd = QStringLiteral("\r\n");
const QString kContinuation = QStringLiteral("\r\n\t");

// "a\nb" becomes "a", CR LF, tab, "b".
QString EscapeBreaks(QString text) {
  return text.replace(QLatin1Char('\n'), kContinuation);
}

// Parses one logical line (continuations already joined); nullopt when it is no record.
std::optional<LogRecord> ParseRecord(const QString& line) {
  if (!line.startsWith(QLatin1Char('['))) return std::nullopt;
  const qsizetype close = line.indexOf(QLatin1Char(']'));
  if (close < 0) return std::nullopt;
  // The time stamp ends at the first "]" and the severity at the next ">", so neither of them can
  // contain that character.
  const qsizetype severityEnd = line.indexOf(QLatin1Char('>'), close + 1);
  if (severityEnd < 0) return std::nullopt;
  LogRecord record;
  record.timeStamp = line.mid(1, close - 1);
  record.severity = line.mid(close + 1, severityEnd - close - 1);
  qsizetype i = severityEnd + 1;
  // "[t]Error>a>>b>desc" gives title "a>b" and description "desc": a doubled ">" is one character
  // of the title, and a single ">" ends it.
  for (; i < line.size(); ++i) {
    if (line.at(i) != QLatin1Char('>')) {
      record.title += line.at(i);
    } else if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('>')) {
      record.title += QLatin1Char('>');
      ++i;
    } else {
      break;
    }
  }
  if (i >= line.size()) return std::nullopt;  // the title's closing ">" is missing
  record.description = line.mid(i + 1);
  return record;
}

}  // namespace

QString LogFile::CurrentTimeStamp() {
  return FormatOleDate(ToOleDate(QDateTime::currentDateTime()));
}

QString LogFile::RecordText(const LogRecord& record) {
  if (record.raw) return record.title;
  QString title = record.title;
  // ">" is doubled before the line breaks are escaped.
  title.replace(QLatin1Char('>'), QStringLiteral(">>"));
  return QLatin1Char('[') + record.timeStamp + QLatin1Char(']') + record.severity +
         QLatin1Char('>') + EscapeBreaks(title) + QLatin1Char('>') +
         EscapeBreaks(record.description);
}

std::vector<LogRecord> LogFile::ParseText(const QString& text) {
  QStringList lines;
  for (QString physical : text.split(QLatin1Char('\n'))) {
    if (physical.endsWith(QLatin1Char('\r'))) physical.chop(1);
    // A line that starts with a tab continues the one before it, joined with "\n". A tab line at
    // the very start has nothing to join, so it becomes a line of its own.
    if (physical.startsWith(QLatin1Char('\t')) && !lines.isEmpty())
      lines.last() += QLatin1Char('\n') + physical.mid(1);
    else
      lines.append(physical);
  }
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // after the last CR LF
  std::vector<LogRecord> records;
  records.reserve(lines.size());
  for (const QString& line : lines) {
    // A line that does not parse is kept as a raw record and written back unchanged.
    if (auto record = ParseRecord(line)) {
      records.push_back(std::move(*record));
    } else {
      LogRecord raw;
      raw.raw = true;
      raw.title = line;
      records.push_back(std::move(raw));
    }
  }
  return records;
}

QString LogFile::FileName() const {
  std::lock_guard lock(mutex_);
  return fileName_;
}

void LogFile::SetFileName(const QString& fileName) {
  std::lock_guard lock(mutex_);
  fileName_ = fileName;
  records_.clear();
  totalLength_ = droppedSinceRewrite_ = 0;
  QFile file(fileName);
  // A file that cannot be opened leaves the list empty but keeps the name, so a later save creates
  // the file.
  if (!file.open(QIODevice::ReadOnly)) return;
  for (LogRecord& record : ParseText(QString::fromUtf8(file.readAll()))) Append(std::move(record));
  droppedSinceRewrite_ = 0;
}

void LogFile::Append(LogRecord record) {
  // The length is counted in UTF-16 units, the same measure as sizeLimit_, and it must match what
  // RecordText renders.
  const qsizetype length = RecordText(record).size() + kLineEnd.size();
  records_.emplace_back(std::move(record), length);
  totalLength_ += length;
}

void LogFile::Trim() {
  // Lengths 60, 50, 50 with limit 100: dropping 60 leaves 100, which is still at the limit, so 60
  // goes; dropping the next 50 would leave 50, so the loop stops. The newest record always stays,
  // even when it alone exceeds the limit.
  while (records_.size() > 1 && totalLength_ - records_.front().second >= sizeLimit_) {
    totalLength_ -= records_.front().second;
    droppedSinceRewrite_ += records_.front().second;
    records_.pop_front();
  }
}

void LogFile::Add(const QString& title, const QString& description) {
  AddRecords({LogRecord{CurrentTimeStamp(), QStringLiteral("Error"), title, description}});
}

void LogFile::AddRecords(std::vector<LogRecord> records) {
  std::lock_guard lock(mutex_);
  // appended holds every added record, including any that Trim dropped again; the counter makes
  // the next rewrite remove those.
  QString appended;
  for (LogRecord& record : records) {
    appended += RecordText(record) + kLineEnd;
    Append(std::move(record));
    Trim();
  }
  if (!autoSave_ || fileName_.isEmpty()) return;
  const bool saved = droppedSinceRewrite_ >= kRewriteSlack ? SaveLocked() : AppendToFile(appended);
  // Only the first failure is reported for this log.
  if (!saved && !warned_) {
    warned_ = true;
    qWarning("The log file %s cannot be written", qUtf8Printable(fileName_));
  }
}

bool LogFile::AppendToFile(const QString& text) {
  QFile file(fileName_);
  // Opening in append mode creates a missing file.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  const QByteArray data = text.toUtf8();
  return file.write(data) == data.size();
}

std::vector<LogRecord> LogFile::Records() const {
  std::lock_guard lock(mutex_);
  std::vector<LogRecord> result;
  result.reserve(records_.size());
  // The records are copied under the lock, so the caller gets them without holding it.
  for (const auto& entry : records_) result.push_back(entry.first);
  return result;
}

bool LogFile::Save() {
  std::lock_guard lock(mutex_);
  return SaveLocked();
}

bool LogFile::SaveLocked() {
  if (fileName_.isEmpty()) return false;
  QString text;
  // The text is reserved at totalLength_, which is exactly the length of the rendered file.
  text.reserve(totalLength_);
  for (const auto& entry : records_) text += RecordText(entry.first) + kLineEnd;
  QSaveFile file(fileName_);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(text.toUtf8());
  // On failure droppedSinceRewrite_ keeps its value, so the next addition tries the rewrite again.
  if (!file.commit()) return false;
  droppedSinceRewrite_ = 0;
  return true;
}
