#include "WarningLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <atomic>

namespace {

QString OneLine(QString message) {
  if (message.size() > WarningLog::kMaxMessageLength) {
    message.truncate(WarningLog::kMaxMessageLength);
    message += QStringLiteral("...");
  }
  for (QChar& c : message)
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
  return message.trimmed();
}

// The newer half of the file's text, starting after a line end; of a file far over the
// limit (written by something else), no more than half the limit.
QByteArray NewerHalf(const QByteArray& text) {
  const qsizetype from = std::max(text.size() / 2, text.size() - WarningLog::kSizeLimit / 2);
  const qsizetype lineEnd = text.indexOf('\n', from);
  return lineEnd < 0 ? QByteArray() : text.mid(lineEnd + 1);
}

}  // namespace

WarningLog::WarningLog(QString fileName) : fileName_(std::move(fileName)) {}

WarningLog::~WarningLog() {
  Flush();
}

QString WarningLog::LineText(const QDateTime& when, const QString& source, const QString& message) {
  return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral(" [") + source +
         QStringLiteral("] ") + message;
}

void WarningLog::Add(const QString& source, const QString& message) {
  AddAt(QDateTime::currentDateTime(), source, message);
}

void WarningLog::AddAt(const QDateTime& when, const QString& source, const QString& message) {
  const QString text = OneLine(message);
  const QString key = source + QLatin1Char('\n') + text;
  std::lock_guard lock(mutex_);
  const auto found = index_.constFind(key);
  if (found != index_.constEnd()) {
    Seen& seen = seen_[*found];
    ++seen.unwritten;
    if (seen.lastLine.secsTo(when) >= kRepeatInterval) WriteRepeats(seen, when);
    return;
  }
  if (static_cast<qsizetype>(seen_.size()) >= kMaxDistinct) {
    FlushLocked(when);
    seen_.clear();
    index_.clear();
  }
  index_.insert(key, seen_.size());
  seen_.push_back(Seen{source, text, when, 0});
  WriteLine(LineText(when, source, text));
}

void WarningLog::Flush(const QDateTime& when) {
  std::lock_guard lock(mutex_);
  FlushLocked(when);
}

void WarningLog::FlushLocked(const QDateTime& when) {
  for (Seen& seen : seen_) WriteRepeats(seen, when);
}

void WarningLog::WriteRepeats(Seen& seen, const QDateTime& when) {
  if (seen.unwritten == 0) return;
  WriteLine(
      LineText(when, seen.source,
               seen.message + QStringLiteral(" (repeated %1 more times)").arg(seen.unwritten)));
  seen.unwritten = 0;
  seen.lastLine = when;
}

// Nothing is reported when the file cannot be written: the report would be a warning too.
void WarningLog::WriteLine(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  QFile file(fileName_);
  if (file.exists() && file.size() + bytes.size() > kSizeLimit && file.open(QIODevice::ReadOnly)) {
    const QByteArray kept = NewerHalf(file.readAll());
    file.close();
    QSaveFile rewrite(fileName_);
    if (rewrite.open(QIODevice::WriteOnly)) {
      rewrite.write(kept);
      rewrite.commit();
    }
  }
  QDir().mkpath(QFileInfo(fileName_).absolutePath());
  if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write(bytes);
}

namespace {

// Never freed: Qt may still send messages while static objects are being destroyed.
std::atomic<WarningLog*> installedLog{nullptr};
QtMessageHandler previousHandler = nullptr;
thread_local bool insideHandler = false;

QString SourceOf(const QMessageLogContext& context) {
  if (!context.category || qstrcmp(context.category, "default") == 0) return QStringLiteral("qt");
  return QString::fromUtf8(context.category);
}

void WriteToWarningLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  WarningLog* log = installedLog.load();
  // Debug output is asked for by whoever turned it on; a message raised while writing the
  // log itself cannot go into it.
  if (!log || type == QtDebugMsg || insideHandler) {
    if (previousHandler) previousHandler(type, context, message);
    return;
  }
  insideHandler = true;
  log->Add(SourceOf(context), message);
  insideHandler = false;
  if (type == QtFatalMsg && previousHandler) previousHandler(type, context, message);
}

}  // namespace

void InstallWarningLog(const QString& fileName) {
  static std::mutex installing;
  std::lock_guard lock(installing);
  WarningLog* previous = installedLog.exchange(new WarningLog(fileName));
  if (previous) {
    // Kept alive, another thread may be writing to it right now; and kept reachable.
    static auto* retired = new std::vector<WarningLog*>;
    retired->push_back(previous);
    previous->Flush();
  } else {
    previousHandler = qInstallMessageHandler(WriteToWarningLog);
  }
}

void FlushWarningLog() {
  if (WarningLog* log = installedLog.load()) log->Flush();
}
