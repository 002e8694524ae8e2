#include "Journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

const QString kJournalName = QStringLiteral("removals.jsonl");
const QString kLockName = QStringLiteral("removals.lock");
const QString kKeptFolder = QStringLiteral("removals-kept");

QString ErrnoText() {
  return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray Native(const QString& path) {
  return QFile::encodeName(path);
}

void SyncDirectory(const QString& dir) {
  const int fd = ::open(Native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// False with errno set when the bytes could not all be written.
bool WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += written;
  }
  return true;
}

// Made right after the failed write: the reason is its errno.
EJournalError WriteError(const std::function<QString()>& path) {
  const QString reason = ErrnoText();
  return EJournalError(QStringLiteral("Cannot write %1: %2").arg(path(), reason));
}

// Opens a file of the journal for appending, the user's alone whatever it was before.
int OpenPrivate(const QString& path, int flags) {
  const int fd = ::open(Native(path).constData(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw EJournalError(QStringLiteral("Cannot open %1: %2").arg(path, ErrnoText()));
  struct stat info;
  if (::fstat(fd, &info) == 0 && (info.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  return fd;
}

// The time of a record, to the second with its offset from UTC. Made once per second: a
// large run records thousands of writes a second.
QString Now() {
  static qint64 madeFor = -1;
  static QString text;
  const qint64 second = QDateTime::currentSecsSinceEpoch();
  if (second != madeFor) {
    const QDateTime now = QDateTime::currentDateTime();
    text = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
    madeFor = second;
  }
  return text;
}

// One line of the journal, a JSON object written out directly: two lines per item of a
// large run, and building a JSON object for each cost more than writing it. Texts are UTF-8
// with the escapes JSON requires. The line grows in a std::string, whose appends are a
// copy each.
class TJsonLine {
 public:
  TJsonLine() {
    text_.reserve(1024);  // a record's line, mostly
    text_ += '{';
  }
  TJsonLine& Add(const char* key, const QString& value) {
    Key(key);
    AppendText(value);
    return *this;
  }
  // A name of this program's own (a state, a write), which needs no escape.
  TJsonLine& Add(const char* key, const char* value) {
    Key(key);
    text_ += '"';
    text_ += value;
    text_ += '"';
    return *this;
  }
  TJsonLine& Add(const char* key, int value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
  }
  TJsonLine& Add(const char* key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
    return *this;
  }
  TJsonLine& Add(const char* key, const QStringList& values) {
    Key(key);
    text_ += '[';
    for (qsizetype i = 0; i < values.size(); ++i) {
      if (i > 0) text_ += ',';
      AppendText(values[i]);
    }
    text_ += ']';
    return *this;
  }
  QByteArray Line() const {
    QByteArray line;
    line.reserve(qsizetype(text_.size()) + 2);
    line.append(text_.data(), qsizetype(text_.size()));
    line.append("}\n", 2);
    return line;
  }

 private:
  void Key(const char* key) {
    const size_t length = std::strlen(key);
    const bool comma = text_.size() > 1;
    const size_t at = text_.size();
    text_.resize(at + (comma ? 1 : 0) + length + 3);
    char* out = text_.data() + at;
    if (comma) *out++ = ',';
    *out++ = '"';
    std::memcpy(out, key, length);
    out += length;
    *out++ = '"';
    *out = ':';
  }
  static bool Plain(char16_t c) { return c >= 0x20 && c != '"' && c != '\\'; }

  // Most texts of a line (identifiers, paths, digests) are ASCII that needs no escape: they
  // go in as they are, checked and copied in one pass (eight units at a time where the
  // processor allows: a large run writes thousands of identifiers a second).
  void AppendText(const QString& value) {
    const char16_t* const chars = reinterpret_cast<const char16_t*>(value.constData());
    const qsizetype size = value.size();
    text_ += '"';
    const size_t at = text_.size();
    text_.resize(at + size_t(size));
    char* const out = text_.data() + at;
    qsizetype i = 0;
#ifdef __SSE2__
    for (; i + 8 <= size; i += 8) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
      // Compared as signed: a unit from 0x8000 up is below 0x20 too.
      const __m128i escaped =
          _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(units, _mm_set1_epi16(0x20)),
                                    _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7f))),
                       _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('"')),
                                    _mm_cmpeq_epi16(units, _mm_set1_epi16('\\'))));
      if (_mm_movemask_epi8(escaped) != 0) break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(units, units));
    }
#endif
    for (; i < size && chars[i] < 0x80 && Plain(chars[i]); ++i) out[i] = char(chars[i]);
    if (i < size) {
      text_.resize(at - 1);
      return AppendUtf8(value.toUtf8());
    }
    text_ += '"';
  }
  // Runs of bytes that need no escape go in at once.
  void AppendUtf8(const QByteArray& utf8) {
    static const char kHex[] = "0123456789abcdef";
    const char* const bytes = utf8.constData();
    text_ += '"';
    qsizetype at = 0;
    while (at < utf8.size()) {
      qsizetype end = at;
      while (end < utf8.size() && Plain(uchar(bytes[end]))) ++end;
      text_.append(bytes + at, size_t(end - at));
      if (end == utf8.size()) break;
      const uchar c = uchar(bytes[end]);
      if (c == '"' || c == '\\') {
        text_ += '\\';
        text_ += char(c);
      } else if (c == '\n') {
        text_ += "\\n";
      } else if (c == '\r') {
        text_ += "\\r";
      } else if (c == '\t') {
        text_ += "\\t";
      } else {
        text_ += "\\u00";
        text_ += kHex[c >> 4];
        text_ += kHex[c & 15];
      }
      at = end + 1;
    }
    text_ += '"';
  }

  std::string text_;
};

const char* WriteName(TJournalWrite write) {
  switch (write) {
    case TJournalWrite::Delete:
      return "delete";
    case TJournalWrite::Move:
      return "move";
    case TJournalWrite::Save:
      break;
  }
  return "save";
}

std::optional<TJournalWrite> WriteOfName(const QString& name) {
  if (name == QLatin1String("delete")) return TJournalWrite::Delete;
  if (name == QLatin1String("move")) return TJournalWrite::Move;
  if (name == QLatin1String("save")) return TJournalWrite::Save;
  return std::nullopt;
}

TJsonLine LineHead(const TJournalRecord& record, const char* state) {
  TJsonLine line;
  line.Add("version", kJournalVersion)
      .Add("run", record.run)
      .Add("seq", record.seq)
      .Add("state", state);
  return line;
}

QByteArray BeginLine(const TJournalRecord& record) {
  TJsonLine line = LineHead(record, "begun");
  line.Add("time", record.time.isEmpty() ? Now() : record.time)
      .Add("program", record.program)
      .Add("action", record.action)
      .Add("write", WriteName(record.write))
      .Add("kept", record.kept)
      .Add("entry_id", record.entryId)
      .Add("store_id", record.storeId)
      .Add("location", record.location)
      .Add("folder_id", record.folderId)
      .Add("folder", record.folderPath)
      .Add("subject", record.subject)
      .Add("digest", record.digest);
  if (!record.targetFolderId.isEmpty()) line.Add("target_folder_id", record.targetFolderId);
  if (!record.keptBytes.isEmpty()) line.Add("kept_bytes", record.keptBytes);
  if (!record.mergedFields.isEmpty()) line.Add("merged_fields", record.mergedFields);
  return line.Line();
}

QByteArray CompletionLine(const TJournalRecord& record) {
  const bool done = record.state == TJournalState::Done;
  TJsonLine line = LineHead(record, done ? "done" : "failed");
  if (done) {
    line.Add("entry_id_after", record.entryIdAfter)
        .Add("location_after", record.locationAfter)
        .Add("digest_after", record.digestAfter);
  } else {
    line.Add("error", record.error);
  }
  return line.Line();
}

QStringList StringsOf(const QJsonValue& value) {
  QStringList strings;
  for (const QJsonValue& each : value.toArray()) strings << each.toString();
  return strings;
}

std::optional<TJournalRecord> RecordOfBeginLine(const QJsonObject& line) {
  TJournalRecord record;
  const std::optional<TJournalWrite> write = WriteOfName(line.value("write").toString());
  record.entryId = line.value("entry_id").toString();
  if (!write || record.entryId.isEmpty()) return std::nullopt;
  record.write = *write;
  record.run = line.value("run").toString();
  record.seq = line.value("seq").toInt();
  record.time = line.value("time").toString();
  record.program = line.value("program").toString();
  record.action = line.value("action").toString();
  record.kept = line.value("kept").toBool();
  record.storeId = line.value("store_id").toString();
  record.location = line.value("location").toString();
  record.folderId = line.value("folder_id").toString();
  record.folderPath = line.value("folder").toString();
  record.subject = line.value("subject").toString();
  record.digest = line.value("digest").toString();
  record.targetFolderId = line.value("target_folder_id").toString();
  record.keptBytes = line.value("kept_bytes").toString();
  record.mergedFields = StringsOf(line.value("merged_fields"));
  return record;
}

// Adds one line to the runs read so far; false when the line is damaged.
class TJournalReader {
 public:
  bool Add(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    const QJsonObject line = document.object();
    const int version = line.value("version").toInt();
    if (version > kJournalVersion)
      throw EJournalError(
          QStringLiteral("The removal journal holds a record of a newer version (%1) of the "
                         "program; update Quillow to read it")
              .arg(version));
    const QString run = line.value("run").toString();
    const int seq = line.value("seq").toInt();
    if (version < 1 || run.isEmpty() || seq < 1) return false;
    const QString state = line.value("state").toString();
    if (state == QLatin1String("begun")) return AddBegin(line, run, seq);
    TJournalRecord* record = Find(run, seq);
    // The begin of a record may lie in a rotated journal that was dropped since.
    if (!record)
      return state == QLatin1String("done") || state == QLatin1String("failed") ||
             state == QLatin1String("undone");
    if (state == QLatin1String("done")) {
      record->state = TJournalState::Done;
      record->entryIdAfter = line.value("entry_id_after").toString();
      record->locationAfter = line.value("location_after").toString();
      record->digestAfter = line.value("digest_after").toString();
      return true;
    }
    if (state == QLatin1String("failed")) {
      record->state = TJournalState::Failed;
      record->error = line.value("error").toString();
      return true;
    }
    if (state == QLatin1String("undone")) {
      record->undone = true;
      return true;
    }
    return false;
  }

  std::vector<TJournalRun> Runs() {
    for (TJournalRun& run : runs_)
      std::stable_sort(
          run.records.begin(), run.records.end(),
          [](const TJournalRecord& a, const TJournalRecord& b) { return a.seq < b.seq; });
    return std::move(runs_);
  }

 private:
  bool AddBegin(const QJsonObject& line, const QString& run, int seq) {
    std::optional<TJournalRecord> record = RecordOfBeginLine(line);
    if (!record || Find(run, seq)) return false;
    auto found = runIndex_.constFind(run);
    if (found == runIndex_.cend()) {
      found = runIndex_.insert(run, runs_.size());
      runs_.push_back({run, record->time, record->program, record->action, {}});
    }
    TJournalRun& owner = runs_[*found];
    recordIndex_.insert({run, seq}, owner.records.size());
    owner.records.push_back(std::move(*record));
    return true;
  }

  TJournalRecord* Find(const QString& run, int seq) {
    const auto found = recordIndex_.constFind({run, seq});
    if (found == recordIndex_.cend()) return nullptr;
    return &runs_[runIndex_.value(run)].records[*found];
  }

  std::vector<TJournalRun> runs_;
  QHash<QString, size_t> runIndex_;
  QHash<QPair<QString, int>, size_t> recordIndex_;
};

// A test hook: QUILLOW_TEST_JOURNAL_CRASH_AT=n kills the process at the n-th point, counting
// the moment after a record's first line is on disk and the moment before its completion
// (the write done, the record not yet completed). The crash tests of quillow-cli use it.
void CrashPointForTests() {
  static const int crashAt = qEnvironmentVariableIntValue("QUILLOW_TEST_JOURNAL_CRASH_AT");
  static int reached = 0;
  if (crashAt > 0 && ++reached == crashAt) ::raise(SIGKILL);
}

}  // namespace

int TJournalRun::RemovedCount() const {
  int count = 0;
  for (const TJournalRecord& record : records)
    if (!record.kept && record.state == TJournalState::Done) ++count;
  return count;
}

bool TJournalRun::HasSomethingToUndo() const {
  for (const TJournalRecord& record : records)
    if (!record.undone && record.state != TJournalState::Failed) return true;
  return false;
}

QString DefaultJournalFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Vornex/Quillow for Outlook");
}

QString JournalDigest(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TRemovalJournal::TRemovalJournal(QString folder, qint64 sizeLimit)
    : folder_(std::move(folder)), sizeLimit_(sizeLimit), nativeFilePath_(Native(FilePath())) {}

TRemovalJournal::~TRemovalJournal() {
  try {
    Flush();  // held writes a session makes later find their records on disk
  } catch (const EJournalError&) {
  }
  CloseJournalFile();
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString TRemovalJournal::FilePath() const {
  return folder_ + QLatin1Char('/') + kJournalName;
}

QString TRemovalJournal::KeptBytesPath(const QString& digest) const {
  return folder_ + QLatin1Char('/') + kKeptFolder + QLatin1Char('/') + digest;
}

QString TRemovalJournal::NewRunId() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-")) +
         QString::number(QRandomGenerator::system()->bounded(0x1000000), 16)
             .rightJustified(6, QLatin1Char('0'));
}

int TRemovalJournal::LockFile() {
  if (lockFd_ >= 0) return lockFd_;
  if (!QDir().mkpath(folder_))
    throw EJournalError(QStringLiteral("Cannot create the folder %1").arg(folder_));
  lockFd_ = OpenPrivate(folder_ + QLatin1Char('/') + kLockName, O_RDWR);
  return lockFd_;
}

namespace {

// Runs the work under the journal's exclusive lock, which other processes take as well.
void UnderLock(int fd, const std::function<void()>& work) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) throw EJournalError(QStringLiteral("Cannot lock the removal journal"));
  try {
    work();
  } catch (...) {
    ::flock(fd, LOCK_UN);
    throw;
  }
  ::flock(fd, LOCK_UN);
}

}  // namespace

void TRemovalJournal::Begin(const TJournalRecord& record,
                            const std::optional<QByteArray>& keptBytes, bool held) {
  UnderLock(LockFile(), [&] {
    const std::optional<struct stat> journal = RotateIfFull();
    // Kept and named under one lock, so that a rotation by another program in between
    // cannot take the bytes away as named by no record.
    if (keptBytes) KeepBytes(*keptBytes, record.keptBytes);
    Append(BeginLine(record), held ? TDurable::ByFlush : TDurable::Now, journal);
  });
  CrashPointForTests();
}

void TRemovalJournal::Complete(const TJournalRecord& record) {
  CrashPointForTests();
  // It goes out with the next line (or the flush): a completion need not be on disk, and
  // a run then writes the journal once per item, not twice.
  completions_ += CompletionLine(record);
}

void TRemovalJournal::Flush() {
  if (!completions_.isEmpty()) {
    UnderLock(LockFile(), [&] { Append(QByteArray(), TDurable::Never, RotateIfFull()); });
  }
  if (unflushedFd_ < 0) return;
  const int fd = std::exchange(unflushedFd_, -1);
  const bool flushed = ::fsync(fd) == 0;
  const QString error = ErrnoText();
  ::close(fd);
  if (!flushed) throw EJournalError(QStringLiteral("Cannot flush %1: %2").arg(FilePath(), error));
}

// `fd` is the journal file open for appending (appendFd_).
void TRemovalJournal::KeepUnflushed(int fd) {
  if (unflushedFd_ >= 0) {
    if (appendInode_ == unflushedInode_ && appendDevice_ == unflushedDevice_) return;
    Flush();  // a rotated journal: its lines go to disk before this one is kept
  }
  unflushedFd_ = ::dup(fd);
  unflushedDevice_ = unflushedFd_ >= 0 ? appendDevice_ : 0;
  unflushedInode_ = unflushedFd_ >= 0 ? appendInode_ : 0;
  if (unflushedFd_ < 0 && ::fsync(fd) != 0)
    throw EJournalError(QStringLiteral("Cannot flush %1: %2").arg(FilePath(), ErrnoText()));
}

void TRemovalJournal::MarkUndone(const TJournalRecord& record) {
  TJsonLine line = LineHead(record, "undone");
  line.Add("time", Now());
  UnderLock(LockFile(), [&] { Append(line.Line(), TDurable::Now, RotateIfFull()); });
}

// The line goes after a line break: a line cut short by a crash stays one damaged line and
// does not swallow this one. `journal` is the journal's file as its name gave it under the
// lock, if there is one.
void TRemovalJournal::Append(const QByteArray& line, TDurable durable,
                             const std::optional<struct stat>& journal) {
  // The completions waiting and the line go out in one write, from one buffer kept with its
  // room from line to line (a large run appends a line per item).
  if (completions_.capacity() < 4096) completions_.reserve(4096);
  completions_ += line;
  // The file kept open since the last line, while the journal's name still names it (another
  // program may have rotated it since), else opened now: a large run appends a line per item.
  const bool kept = appendFd_ >= 0 && journal && quint64(journal->st_ino) == appendInode_ &&
                    quint64(journal->st_dev) == appendDevice_;
  bool created = false;
  try {
    if (!kept) OpenJournalFile(FilePath());
    const int fd = appendFd_;
    qint64 size = kept ? qint64(journal->st_size) : 0;
    if (!kept) {
      struct stat info;
      if (::fstat(fd, &info) != 0)
        throw EJournalError(QStringLiteral("Cannot read %1: %2").arg(FilePath(), ErrnoText()));
      size = info.st_size;
      created = size == 0;
    }
    // Ends with this program's last line, else looked at: another program's line may have
    // been cut short.
    char last = '\n';
    if (size > 0 && size != appendEnd_) ::pread(fd, &last, 1, size - 1);
    const bool cutShort = last != '\n';
    if ((cutShort && !WriteAll(fd, QByteArrayLiteral("\n"))) || !WriteAll(fd, completions_))
      throw WriteError([this] { return FilePath(); });
    appendEnd_ = size + (cutShort ? 1 : 0) + completions_.size();
    completions_.resize(0);
    if (durable == TDurable::ByFlush) KeepUnflushed(fd);
    if (durable == TDurable::Now) {
      if (::fsync(fd) != 0)
        throw EJournalError(QStringLiteral("Cannot flush %1: %2").arg(FilePath(), ErrnoText()));
      // The lines waiting for Flush() are on disk now too, unless they are in a rotated file.
      if (unflushedFd_ >= 0 && unflushedInode_ == appendInode_ && unflushedDevice_ == appendDevice_)
        ::close(std::exchange(unflushedFd_, -1));
      Flush();
    }
  } catch (...) {
    completions_.chop(line.size());  // the completions still wait; the line is the caller's
    CloseJournalFile();              // opened afresh for the next line
    throw;
  }
  // A new journal's name must be on disk too.
  if (created) SyncDirectory(folder_);
}

void TRemovalJournal::OpenJournalFile(const QString& path) {
  CloseJournalFile();
  const int fd = OpenPrivate(path, O_RDWR | O_APPEND);
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    throw EJournalError(QStringLiteral("Cannot read %1: %2").arg(path, ErrnoText()));
  }
  appendFd_ = fd;
  appendDevice_ = quint64(info.st_dev);
  appendInode_ = quint64(info.st_ino);
  appendEnd_ = -1;
}

void TRemovalJournal::CloseJournalFile() {
  if (appendFd_ >= 0) ::close(std::exchange(appendFd_, -1));
  appendEnd_ = -1;
}

std::optional<struct stat> TRemovalJournal::RotateIfFull() {
  struct stat journal;
  if (::stat(nativeFilePath_.constData(), &journal) != 0) return std::nullopt;
  if (journal.st_size < sizeLimit_) return journal;
  const QString older = FilePath() + QStringLiteral(".1");
  if (::rename(nativeFilePath_.constData(), Native(older).constData()) != 0)
    throw EJournalError(QStringLiteral("Cannot rotate %1: %2").arg(FilePath(), ErrnoText()));
  SyncDirectory(folder_);
  PruneKeptBytes();
  return std::nullopt;
}

// After a rotation only the rotated journal names kept bytes; the others named only lines
// that are gone.
void TRemovalJournal::PruneKeptBytes() {
  QSet<QString> named;
  QFile older(FilePath() + QStringLiteral(".1"));
  if (older.open(QIODevice::ReadOnly))
    while (!older.atEnd()) {
      const QJsonObject line = QJsonDocument::fromJson(older.readLine()).object();
      const QString digest = line.value("kept_bytes").toString();
      if (!digest.isEmpty()) named.insert(digest);
    }
  QDir kept(folder_ + QLatin1Char('/') + kKeptFolder);
  for (const QString& name : kept.entryList(QDir::Files | QDir::Hidden))
    if (!named.contains(name)) kept.remove(name);
}

void TRemovalJournal::KeepBytes(const QByteArray& bytes, const QString& digest) {
  const QString dir = folder_ + QLatin1Char('/') + kKeptFolder;
  ::mkdir(Native(dir).constData(), 0700);
  const QString path = KeptBytesPath(digest);
  if (QFileInfo(path).size() == bytes.size() && KeptBytes(digest)) return;
  const QString temp = dir + QStringLiteral("/.") + digest + QStringLiteral(".tmp");
  const int fd = OpenPrivate(temp, O_WRONLY | O_TRUNC);
  try {
    if (!WriteAll(fd, bytes)) throw WriteError([&temp] { return temp; });
    if (::fsync(fd) != 0)
      throw EJournalError(QStringLiteral("Cannot flush %1: %2").arg(temp, ErrnoText()));
    ::close(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::rename(Native(temp).constData(), Native(path).constData()) != 0)
    throw EJournalError(QStringLiteral("Cannot keep %1: %2").arg(path, ErrnoText()));
  SyncDirectory(dir);
}

std::optional<QByteArray> TRemovalJournal::KeptBytes(const QString& digest) const {
  QFile file(KeptBytesPath(digest));
  if (digest.isEmpty() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  if (JournalDigest(bytes) != digest) return std::nullopt;
  return bytes;
}

TJournalContents TRemovalJournal::Read() const {
  TJournalContents contents;
  TJournalReader reader;
  for (const QString& path : {FilePath() + QStringLiteral(".1"), FilePath()}) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (int number = 1; !file.atEnd(); ++number) {
      const QByteArray line = file.readLine().trimmed();
      if (line.isEmpty()) continue;
      if (!reader.Add(line))
        contents.warnings << QStringLiteral("%1, line %2: a damaged record, skipped")
                                 .arg(QDir::toNativeSeparators(path))
                                 .arg(number);
    }
  }
  contents.runs = reader.Runs();
  return contents;
}
