#pragma once
// The exception log (error.log): a list of records, each one line
//   "[" time stamp "]" severity ">" title ">" description CR LF
// with every ">" of the title doubled. A line break inside a title or description is
// written as CR LF followed by a tab, so every record still starts its own line with "["
// and reading the file gives back the same records. Lines that are not records are kept
// as they are.
//
// Binding a file name loads the file's records; with automatic saving every added record
// reaches the file at once. The size limit is applied after every addition: walking from
// the newest record back, the records past the one at which the summed line lengths
// (characters, CR LF included) reach the limit are dropped. New records are appended to
// the file; the file is rewritten without the dropped records once they amount to
// kRewriteSlack characters, so it stays within the limit plus that slack.
#include <QString>
#include <deque>
#include <mutex>
#include <vector>

struct LogRecord {
  QString timeStamp;
  QString severity;
  QString title;
  QString description;
  bool raw = false;  // a line that was not a record: `title` holds it unchanged
  bool operator==(const LogRecord&) const = default;
};

class LogFile {
 public:
  static constexpr qsizetype kDefaultSizeLimit = 1048576;
  static constexpr qsizetype kRewriteSlack = 65536;

  QString FileName() const;
  void SetFileName(const QString& fileName);
  bool AutoSave() const { return autoSave_; }
  void SetAutoSave(bool on) { autoSave_ = on; }
  qsizetype SizeLimit() const { return sizeLimit_; }
  void SetSizeLimit(qsizetype limit) { sizeLimit_ = limit; }

  // Adds a record stamped with the current date and time, severity "Error".
  void Add(const QString& title, const QString& description = QString());
  // Adds the records one by one (the limit applied after each) and saves them together.
  void AddRecords(std::vector<LogRecord> records);
  std::vector<LogRecord> Records() const;
  // Rewrites the whole file; false when it could not be written.
  bool Save();

  static QString CurrentTimeStamp();
  static QString RecordText(const LogRecord& record);  // without the final CR LF
  static std::vector<LogRecord> ParseText(const QString& text);

 private:
  void Append(LogRecord record);
  void Trim();
  bool SaveLocked();
  bool AppendToFile(const QString& text);

  mutable std::mutex mutex_;
  QString fileName_;
  bool autoSave_ = false;
  qsizetype sizeLimit_ = kDefaultSizeLimit;
  std::deque<std::pair<LogRecord, qsizetype>> records_;  // record, line length with CR LF
  qsizetype totalLength_ = 0;
  qsizetype droppedSinceRewrite_ = 0;  // characters still in the file but no longer kept
  bool warned_ = false;
};
