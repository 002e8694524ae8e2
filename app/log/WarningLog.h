#pragma once
// warnings.log: the warnings that Qt and the libraries under the provider (GLib, GMime,
// libical) would otherwise print on the terminal. One line per warning, UTF-8, LF:
//   yyyy-MM-dd HH:mm:ss.zzz [source] message
// The source is the Qt logging category ("qt" for uncategorised messages). Line breaks
// inside a message become blanks; a message is cut after kMaxMessageLength characters.
//
// A warning that came before (same source, same text) is counted instead of written again;
// its count goes out as
//   yyyy-MM-dd HH:mm:ss.zzz [source] message (repeated N more times)
// at the first repeat that comes kRepeatInterval or more after the warning's last line, and
// at Flush(). At most kMaxDistinct warnings are remembered: past that, the counts are
// written and the memory starts afresh.
//
// A line that would take the file past kSizeLimit bytes first has the older half of the
// file dropped (cut at a line end), so the file stays under the limit.
#include <QDateTime>
#include <QHash>
#include <QString>
#include <mutex>
#include <vector>

class WarningLog {
 public:
  static constexpr qint64 kSizeLimit = 1048576;
  static constexpr qint64 kRepeatInterval = 60;  // seconds
  static constexpr qsizetype kMaxMessageLength = 2000;
  static constexpr qsizetype kMaxDistinct = 1000;

  explicit WarningLog(QString fileName);
  ~WarningLog();  // writes the counts not yet written

  QString FileName() const { return fileName_; }
  void Add(const QString& source, const QString& message);
  void AddAt(const QDateTime& when, const QString& source, const QString& message);
  // Writes the repeat counts not yet written.
  void Flush(const QDateTime& when = QDateTime::currentDateTime());

  static QString LineText(const QDateTime& when, const QString& source, const QString& message);

 private:
  struct Seen {
    QString source;
    QString message;
    QDateTime lastLine;
    qint64 unwritten = 0;  // repeats since the last line
  };
  void WriteRepeats(Seen& seen, const QDateTime& when);
  void FlushLocked(const QDateTime& when);
  void WriteLine(const QString& line);

  std::mutex mutex_;
  const QString fileName_;
  std::vector<Seen> seen_;             // in the order first seen
  QHash<QString, std::size_t> index_;  // source and message -> position in seen_
};

// Makes warnings.log at `fileName` the end of every Qt message of this process but debug
// messages, which go on to the handler that was there before (the terminal, by default).
// GLib, GMime and libical warnings come in as Qt messages once the provider library is
// loaded. A fatal message is also passed on, so the reason is seen before the abort.
// Installing again switches to the new file.
void InstallWarningLog(const QString& fileName);
// Writes the repeat counts not yet written; nothing when no log is installed.
void FlushWarningLog();
