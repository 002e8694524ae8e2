#include "ItemIndex.h"

#include <QDeadlineTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QScopeGuard>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "EntryId.h"
#include "KnownRows.h"
#include "LocalItem.h"
#include "Sqlite.h"
#include "TableRecordset.h"
#include "WaitHandler.h"

namespace {

int busyTimeoutMs = 5000;
// Items parsed before their rows are written in one transaction.
constexpr size_t kWriteBatch = 512;
// Rows between two looks at whether the thread's wait handler is due a turn: a folder of
// tens of thousands of items takes longer than a frame to match against its rows, and the
// window repaints meanwhile. A folder smaller than this takes no turn at all.
constexpr size_t kRowsPerTurnCheck = 64;
// Digests kept beside rows written in one transaction.
constexpr size_t kDigestWriteBatch = 1024;
// A batch smaller than this is parsed on the calling thread alone.
constexpr size_t kParallelParseMinimum = 32;
// Rows whose ids spread over fewer than this many ids a row are read by one walk along the
// table's ids; more spread out, each is looked up by its id.
constexpr qint64 kSpanPerRow = 4;
// A folder with fewer files than this is stamped on the calling thread alone.
constexpr size_t kParallelStampMinimum = 512;
// Threads, the calling one included, that stamp or parse one folder's files.
constexpr unsigned kMaxIndexThreads = 4;

// A row's key in its folder: the file's path for an item that is a whole file; for an item
// inside a file of many, the file's name, '/' and the item's key (no file path holds a '/'
// after a file name that lies in the folder directory itself).
QString RowKey(const ListedItems& items, size_t at) {
  return items.IsPart(at) ? items.Unique(at) : items.File(at);
}

// Stamps files relative to one folder directory, opened once, so each stat walks only
// the last components of the path.
class FolderStamper {
 public:
  explicit FolderStamper(const QString& dir)
      : fd_(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderStamper() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderStamper(const FolderStamper&) = delete;
  FolderStamper& operator=(const FolderStamper&) = delete;

  // False when the file is gone or no longer a regular file.
  bool Stamp(const QString& file, FileStamp* stamp) const {
    struct stat info;
    if (fd_ < 0 ||
        ::fstatat(fd_, QFile::encodeName(file).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      return false;
    *stamp = StampOf(info);
    return true;
  }

 private:
  int fd_;
};

// Column names in the index are the set's own names: fixed identifiers, never outside text.
QByteArray StoredName(const TableColumn& column) {
  return "c_" + column.name.toLatin1();
}

QByteArray SchemaSql() {
  QByteArray sql =
      "CREATE TABLE items(id INTEGER PRIMARY KEY, folder TEXT NOT NULL, file TEXT NOT NULL, "
      "size INTEGER NOT NULL, mtime INTEGER NOT NULL, ctime INTEGER NOT NULL, "
      "inode INTEGER NOT NULL, filled INTEGER NOT NULL, keyctx INTEGER, keydigest BLOB";
  for (const TableColumn* column : StoredTableColumns()) sql += ", " + StoredName(*column);
  sql += ", UNIQUE(folder, file))";
  return sql;
}

quint64 Bit(const TableColumn& column) {
  return quint64(1) << column.stored;
}

// Dates are kept as the item holds them, so that a row read after a change of time zone
// shows what the item shows then: an instant as an integer (milliseconds since 1970 UTC), a
// time that names no zone as its OLE date (a real), the local day of an instant (a task's
// dates) as the text "day:" and the instant's milliseconds.
const QLatin1String kLocalDayTag("day:");

QVariant StoredDate(const ItemDate& date) {
  switch (date.kind) {
    case ItemDate::Kind::Instant:
      return date.utcMs;
    case ItemDate::Kind::LocalDayOf:
      return QString(kLocalDayTag + QString::number(date.utcMs));
    case ItemDate::Kind::WallClock:
      break;
  }
  return date.wallClock;
}

ItemDate DateOfStored(const QVariant& stored) {
  switch (stored.typeId()) {
    case QMetaType::LongLong:
      return ItemDate::Instant(stored.toLongLong());
    case QMetaType::QString: {
      const QString text = stored.toString();
      if (text.startsWith(kLocalDayTag))
        return ItemDate::LocalDayOfInstant(QStringView(text).mid(kLocalDayTag.size()).toLongLong());
      return ItemDate::None();
    }
    default:
      return ItemDate::WallClockOf(stored.toDouble());
  }
}

// A cell as the index keeps it: dates in their kind, everything else as the table gives it.
QVariant StoredCell(RDOMail& item, const TableColumn& column) {
  if (column.kind != ColumnKind::Date) return ReadTableCell(item, column);
  try {
    return StoredDate(ReadItemDate(item, column.name));
  } catch (const EPropertyNotFound&) {
    return StoredDate(ItemDate::None());  // an item of another kind in the folder
  }
}

// The cache folder, created private to the user; false when it cannot be had so.
bool EnsurePrivateDirectory(const QString& dir) {
  QDir().mkpath(QFileInfo(dir).absolutePath());
  const QByteArray native = QFile::encodeName(dir);
  ::mkdir(native.constData(), 0700);
  struct stat info;
  if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != ::geteuid())
    return false;
  return (info.st_mode & 07777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

// The index file and its companions readable by the user alone. SQLite gives the
// write-ahead log and shared-memory files the database file's mode.
bool EnsurePrivateFile(const QString& path) {
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info;
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  ((info.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
  ::close(fd);
  return ok;
}

void RemoveIndexFiles(const QString& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    ::unlink(QFile::encodeName(path + QLatin1String(suffix)).constData());
}

// Creates the tables when the file is new or holds an older layout.
void EnsureSchema(SqliteDatabase& db) {
  if (db.IntPragma("PRAGMA user_version") == kItemIndexSchemaVersion) return;
  db.Exec("PRAGMA journal_mode=WAL");
  SqliteWriteTransaction transaction(db);
  if (db.IntPragma("PRAGMA user_version") != kItemIndexSchemaVersion) {
    db.Exec("DROP TABLE IF EXISTS items");
    db.Exec("DROP TABLE IF EXISTS sealed");
    db.Exec("DROP TABLE IF EXISTS splits");
    SqliteStatement(db, SchemaSql()).Step();
    SqliteStatement(db,
                    "CREATE TABLE sealed(folder TEXT NOT NULL, prefix TEXT NOT NULL, "
                    "mtime INTEGER NOT NULL, inode INTEGER NOT NULL, checked INTEGER NOT NULL, "
                    "PRIMARY KEY(folder, prefix))")
        .Step();
    SqliteStatement(db,
                    "CREATE TABLE splits(folder TEXT NOT NULL, file TEXT NOT NULL, "
                    "size INTEGER NOT NULL, mtime INTEGER NOT NULL, ctime INTEGER NOT NULL, "
                    "inode INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(folder, file)) "
                    "WITHOUT ROWID")
        .Step();
    db.Exec(QByteArray("PRAGMA user_version=" + QByteArray::number(kItemIndexSchemaVersion))
                .constData());
  }
  transaction.Commit();
}

// An index another program kept locked past the busy timeout is not waited for again for a
// while: a search over many folders then pays the wait once, not once per folder. It is
// still tried each time, without waiting, so it serves again as soon as it is free.
constexpr qint64 kLockedIndexMemoryMs = 30000;

QHash<QString, QDeadlineTimer>& RecentlyLockedIndexes() {
  static QHash<QString, QDeadlineTimer> locked;
  return locked;
}

int BusyTimeoutFor(const QString& path) {
  const auto found = RecentlyLockedIndexes().constFind(path);
  return found != RecentlyLockedIndexes().cend() && !found->hasExpired() ? 0 : busyTimeoutMs;
}

// Pages of the write-ahead log past which a commit asks for a checkpoint (SQLite's own
// automatic checkpoint waits for the same number).
constexpr int kCheckpointPages = 1000;

// Copies the indexes' write-ahead logs back into their files on a thread of its own. SQLite
// does that on the committing thread, and after a large folder's rows were written the copy
// and the disk's flush after it took 30 to 120 ms of the window's thread in one piece. A
// checkpoint never waits for a lock (the next commit past the limit asks again), and a log
// left over at exit is taken in by the next connection to the index.
class LogCheckpointer {
 public:
  static LogCheckpointer& Instance() {
    static LogCheckpointer checkpointer;
    return checkpointer;
  }
  ~LogCheckpointer() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  LogCheckpointer(const LogCheckpointer&) = delete;
  LogCheckpointer& operator=(const LogCheckpointer&) = delete;

  // False when no thread can be had for it: the caller checkpoints the log itself.
  bool Ask(const char* path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    asked_.insert(QByteArray(path));
    wake_.notify_one();
    return true;
  }

 private:
  LogCheckpointer() = default;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || !asked_.empty(); });
      if (stop_) return;
      const QByteArray path = *asked_.begin();
      asked_.erase(asked_.begin());
      lock.unlock();
      Checkpoint(path);
      lock.lock();
    }
  }

  static void Checkpoint(const QByteArray& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) == SQLITE_OK)
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    sqlite3_close(db);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::set<QByteArray> asked_;  // index files whose logs passed the limit
  bool stop_ = false;
  std::thread thread_;
};

// Called by SQLite after each commit of a connection to an index, in place of its automatic
// checkpoint.
int CheckpointElsewhere(void*, sqlite3* db, const char* name, int pages) {
  if (pages >= kCheckpointPages && !LogCheckpointer::Instance().Ask(sqlite3_db_filename(db, name)))
    sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}

std::unique_ptr<SqliteDatabase> OpenIndex(const QString& path, int busyTimeoutMs) {
  auto db = std::make_unique<SqliteDatabase>(path, true);
  sqlite3_wal_hook(db->Handle(), &CheckpointElsewhere, nullptr);
  db->SetBusyTimeout(busyTimeoutMs);
  EnsureSchema(*db);
  db->Exec("PRAGMA synchronous=NORMAL");
  // A page cache of 1 MiB instead of SQLite's 2: a search reads each folder's rows once,
  // and the system's file cache holds the file for the pages read again.
  db->Exec("PRAGMA cache_size=-1024");
  return db;
}

// Runs `body` for every index below `count`, on helper threads started at once and on the
// calling thread when it calls Finish(); a count below `parallelMinimum` runs on the caller
// alone. A body that throws leaves its index undone.
class SharedLoop {
 public:
  SharedLoop(size_t count, size_t parallelMinimum, std::function<void(size_t)> body)
      : count_(count), body_(std::move(body)) {
    if (count_ < parallelMinimum) return;
    const unsigned threads =
        std::min(std::max(std::thread::hardware_concurrency(), 1u), kMaxIndexThreads);
    try {
      while (helpers_.size() + 1 < threads) helpers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No more threads to be had: the ones started and the caller share the work.
    }
  }
  ~SharedLoop() {
    next_ = count_;  // the caller gave up (an error meanwhile): stop soon
    Join();
  }
  SharedLoop(const SharedLoop&) = delete;
  SharedLoop& operator=(const SharedLoop&) = delete;

  // Does what is left and waits for the helpers. A loop of many items steps `work` between
  // the caller's own, so the thread's wait handler has its turns while the helpers go on
  // (never inside a write: the loop only reads files).
  void Finish(HandledWork& work) {
    Work(count_ >= kRowsPerTurnCheck ? &work : nullptr);
    Join();
  }

 private:
  void Work(HandledWork* work = nullptr) {
    for (size_t i = next_++; i < count_; i = next_++) {
      try {
        body_(i);
      } catch (...) {
        // Left undone: the caller sees the index without its result.
      }
      if (work) work->Step();
    }
  }
  void Join() {
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
  }

  size_t count_;
  std::function<void(size_t)> body_;
  std::atomic<size_t> next_{0};
  std::vector<std::thread> helpers_;
};

// Brings the rows of one folder up to date with its files; gives the row of every listed
// item in listing order (-1 for an item that could not be read).
class FolderUpdate {
 public:
  FolderUpdate(SqliteDatabase& db, const LocalStorePtr& store, const QString& relPath,
               const FolderListing& listing, quint64 needed)
      : db_(db), store_(store), relPath_(relPath), listing_(listing), needed_(needed) {}

  std::vector<qint64> Run();

 private:
  // The thread's wait handler gets its turns while a large folder is matched and written. A
  // cancel there does not stop the update: the query needs every row, and the caller sees
  // the cancel when it returns.
  HandledWork work_;
  struct Known {
    qint64 id;
    FileStamp stamp;
    quint64 filled;
  };
  // A sealed directory's stamp at the last check that brought its files' rows up to date,
  // and when that check read it.
  struct SealedCheck {
    qint64 mtimeNs = -1;
    qint64 inode = -1;
    qint64 checkedNs = 0;
    bool Vouches(const SealedDirectory& now) const {
      return now.mtimeNs == mtimeNs && now.inode == inode &&
             mtimeNs < checkedNs - kStampResolutionNs;
    }
  };
  // The columns one row is filled with, in stored order, the order they are read in, and
  // the statement that writes them.
  struct FillPlan {
    quint64 fill = 0;
    std::vector<const TableColumn*> columns;
    std::vector<size_t> readOrder;
    std::unique_ptr<SqliteStatement> upsert;
  };
  struct Pending {
    size_t position;
    FileStamp stamp;
    const FillPlan* plan;
    qint64 oldId;
    std::optional<std::vector<QVariant>> values;  // one per column of the plan
  };

  using PendingIt = std::vector<Pending>::iterator;

  TKnownRows<Known> ReadRows();
  std::unique_ptr<SqliteStatement> FolderRowsSelect();
  // The prefixes of the sealed directories whose files' rows the last check vouches for.
  std::vector<QString> VouchedPrefixes();
  bool Vouched(size_t at) const;
  // Keeps the sealed directories' stamps as this check saw them, where that tells more than
  // what is kept; never waits for another program's lock (the next check tries again).
  void RecordSealedChecks();
  std::unique_ptr<SharedLoop> StartParse(PendingIt begin, PendingIt end);
  void FinishParse(SharedLoop& loop, PendingIt begin, PendingIt end);
  const FillPlan* PlanFor(quint64 fill);
  std::unique_ptr<SqliteStatement> UpsertFor(quint64 fill);
  qint64 RowIdOf(const QString& file);
  void Parse(Pending& pending) const;
  void Write(std::vector<Pending>::iterator begin, std::vector<Pending>::iterator end,
             std::vector<qint64>& ids);

  SqliteDatabase& db_;
  const LocalStorePtr& store_;
  const QString& relPath_;
  const FolderListing& listing_;
  quint64 needed_;
  std::vector<qint64> removed_;
  QByteArray relPathUtf8_ = relPath_.toUtf8();
  std::map<quint64, FillPlan> plans_;
  std::unique_ptr<SqliteStatement> rowIdSelect_;
  QHash<QString, SealedCheck> sealedChecks_;  // by prefix
  std::vector<QString> vouched_;
};

std::vector<QString> FolderUpdate::VouchedPrefixes() {
  SqliteStatement select(db_, "SELECT prefix, mtime, inode, checked FROM sealed WHERE folder = ?1");
  select.Bind(1, relPath_);
  while (select.Step())
    sealedChecks_.insert(select.Text(0), {select.Int(1), select.Int(2), select.Int(3)});
  std::vector<QString> vouched;
  for (const SealedDirectory& dir : store_->Driver().SealedDirectories(listing_.stamp)) {
    const auto check = sealedChecks_.constFind(dir.prefix);
    if (check != sealedChecks_.cend() && check->Vouches(dir)) vouched.push_back(dir.prefix);
  }
  return vouched;
}

bool FolderUpdate::Vouched(size_t at) const {
  if (listing_.items.IsPart(at)) return false;
  for (const QString& prefix : vouched_)
    if (listing_.items.FileStartsWith(at, prefix)) return true;
  return false;
}

void FolderUpdate::RecordSealedChecks() {
  const qint64 checkedNs = listing_.stamp.readAtNs;
  if (checkedNs <= 0) return;
  std::vector<SealedDirectory> changed;
  for (const SealedDirectory& dir : store_->Driver().SealedDirectories(listing_.stamp)) {
    const SealedCheck kept = sealedChecks_.value(dir.prefix);
    if (!kept.Vouches(dir)) changed.push_back(dir);
  }
  if (changed.empty()) return;
  const int wait = db_.BusyTimeout();
  db_.SetBusyTimeout(0);
  const auto waitAgain = qScopeGuard([&] { db_.SetBusyTimeout(wait); });
  try {
    SqliteWriteTransaction transaction(db_);
    SqliteStatement upsert(db_,
                           "INSERT OR REPLACE INTO sealed(folder, prefix, mtime, inode, checked) "
                           "VALUES(?1, ?2, ?3, ?4, ?5)");
    for (const SealedDirectory& dir : changed) {
      upsert.Reset();
      upsert.BindUtf8(1, relPathUtf8_);
      upsert.Bind(2, dir.prefix);
      upsert.Bind(3, dir.mtimeNs);
      upsert.Bind(4, dir.inode);
      upsert.Bind(5, checkedNs);
      upsert.Step();
    }
    upsert.Reset();
    transaction.Commit();
  } catch (const ESqliteError& error) {
    if (!error.IsBusy()) throw;
  }
}

// A folder's rows mostly lie in one stretch of ids, written folder by folder: one walk
// along the table over that stretch reads them, skipping rows of folders written in
// between, where going through the folder's index looks each row up in the table by its id.
// When other folders' rows would be most of the stretch, the index serves.
std::unique_ptr<SqliteStatement> FolderUpdate::FolderRowsSelect() {
  const QByteArray columns = "SELECT id, file, size, mtime, ctime, inode, filled FROM items ";
  SqliteStatement span(db_, "SELECT min(id), max(id), count(*) FROM items WHERE folder = ?1");
  span.Bind(1, relPath_);
  if (span.Step() && !span.IsNull(0) && span.Int(1) - span.Int(0) < span.Int(2) * kSpanPerRow) {
    // The '+' keeps the folder's index out: the ids' range is walked.
    auto select = std::make_unique<SqliteStatement>(
        db_, columns + "WHERE id BETWEEN ?2 AND ?3 AND +folder = ?1");
    select->Bind(1, relPath_);
    select->Bind(2, span.Int(0));
    select->Bind(3, span.Int(1));
    return select;
  }
  auto select = std::make_unique<SqliteStatement>(db_, columns + "WHERE folder = ?1");
  select->Bind(1, relPath_);
  return select;
}

TKnownRows<FolderUpdate::Known> FolderUpdate::ReadRows() {
  TKnownRows<Known> rows(listing_.items.size());  // about as many rows as items
  const std::unique_ptr<SqliteStatement> found = FolderRowsSelect();
  SqliteStatement& select = *found;
  for (size_t read = 1; select.Step(); ++read) {
    if (read % kRowsPerTurnCheck == 0) work_.Step();
    const FileStamp stamp{select.Int(2), select.Int(3), select.Int(4), select.Int(5)};
    rows.Add(select.Utf8Text(1), Known{select.Int(0), stamp, quint64(select.Int(6))});
  }
  return rows;
}

std::vector<qint64> FolderUpdate::Run() {
  // Files in a sealed directory that has not changed since the last check are as they were
  // then: their rows stand without a stamp of each. A file of many items was stamped when
  // the listing was checked, just before. The others are stamped on helper threads while
  // the rows are read.
  vouched_ = VouchedPrefixes();
  const FolderStamper stamper(store_->FolderDir(relPath_));
  std::vector<std::optional<FileStamp>> stamps(listing_.items.size());
  SharedLoop stamping(stamps.size(), kParallelStampMinimum, [&](size_t i) {
    FileStamp stamp;
    const ListedItems& items = listing_.items;
    if (items.IsPart(i)) {
      stamps[i] = items.SplitStamp(i);
    } else if (!Vouched(i) && stamper.Stamp(items.File(i), &stamp)) {
      stamps[i] = stamp;
    }
  });
  TKnownRows<Known> known = ReadRows();
  stamping.Finish(work_);

  std::vector<qint64> ids(listing_.items.size(), -1);
  std::vector<Pending> pending;
  for (size_t i = 0; i < listing_.items.size(); ++i) {
    if ((i + 1) % kRowsPerTurnCheck == 0) work_.Step();
    auto* const row = known.Find(RowKey(listing_.items, i));
    if (!stamps[i] && Vouched(i)) {
      if (row && (row->value.filled & needed_) == needed_) {
        ids[i] = row->value.id;
        known.Take(row);
        continue;
      }
      FileStamp stamp;  // parsed again: it needs its stamp for the new row
      if (stamper.Stamp(listing_.items.File(i), &stamp)) stamps[i] = stamp;
    }
    if (!stamps[i]) continue;  // gone since the listing
    const FileStamp& stamp = *stamps[i];
    Pending item{i, stamp, nullptr, -1, std::nullopt};
    quint64 fill = needed_;
    if (row) {
      const Known& kept = row->value;
      item.oldId = kept.id;
      known.Take(row);
      if (kept.stamp == stamp) {
        if ((kept.filled & needed_) == needed_) {
          ids[i] = kept.id;
          continue;
        }
        fill |= kept.filled;  // keep what it had, parsing the file once more anyway
      }
    }
    item.plan = PlanFor(fill);
    pending.push_back(std::move(item));
  }
  known.ForEachLeft([&](const Known& gone) { removed_.push_back(gone.id); });

  // While one batch is written, helper threads parse the next one.
  const auto batchAt = [&](size_t start) {
    return std::pair{pending.begin() + qsizetype(std::min(start, pending.size())),
                     pending.begin() + qsizetype(std::min(start + kWriteBatch, pending.size()))};
  };
  auto [begin, end] = batchAt(0);
  FinishParse(*StartParse(begin, end), begin, end);
  for (size_t start = 0; start < pending.size() || !removed_.empty(); start += kWriteBatch) {
    std::tie(begin, end) = batchAt(start);
    const auto [nextBegin, nextEnd] = batchAt(start + kWriteBatch);
    const std::unique_ptr<SharedLoop> next = StartParse(nextBegin, nextEnd);
    Write(begin, end, ids);
    FinishParse(*next, nextBegin, nextEnd);
    if (nextBegin != nextEnd) work_.Step();  // between two writes, never inside one
  }
  RecordSealedChecks();
  return ids;
}

// Every file is parsed on its own, so a batch is shared out among a few threads; only the
// calling thread uses the database and the list of removed rows.
std::unique_ptr<SharedLoop> FolderUpdate::StartParse(PendingIt begin, PendingIt end) {
  return std::make_unique<SharedLoop>(size_t(end - begin), kParallelParseMinimum,
                                      [this, begin](size_t i) { Parse(begin[qsizetype(i)]); });
}

// The rows of items unreadable now are removed, so that their cells fail and the next query
// tries them again.
void FolderUpdate::FinishParse(SharedLoop& loop, PendingIt begin, PendingIt end) {
  loop.Finish(work_);
  for (auto it = begin; it != end; ++it)
    if (!it->values && it->oldId >= 0) removed_.push_back(it->oldId);
}

const FolderUpdate::FillPlan* FolderUpdate::PlanFor(quint64 fill) {
  FillPlan& plan = plans_[fill];
  if (plan.upsert) return &plan;
  plan.fill = fill;
  for (const TableColumn* column : StoredTableColumns())
    if (fill & Bit(*column)) plan.columns.push_back(column);
  // Attachments, then the body, then the rest: the attachments read the whole file at
  // once, and the body and the header block are then taken from the bytes already read.
  for (const bool wholeMessage : {true, false})
    for (size_t k = plan.columns.size(); k-- > 0;)
      if (plan.columns[k]->wholeMessage == wholeMessage) plan.readOrder.push_back(k);
  plan.upsert = UpsertFor(fill);
  return &plan;
}

// Runs on any of the parsing threads: it touches only its own item.
void FolderUpdate::Parse(Pending& pending) const {
  try {
    const RDOMailPtr item = MakeLocalItem(store_, relPath_, listing_.items[pending.position]);
    const FillPlan& plan = *pending.plan;
    std::vector<QVariant> values(plan.columns.size());
    for (const size_t k : plan.readOrder) values[k] = StoredCell(*item, *plan.columns[k]);
    pending.values = std::move(values);
  } catch (...) {
    // Unreadable now: no row, so its cells fail and the next query tries again.
  }
}

// Inserts the row, or updates the one the file already has; every column outside the plan
// is emptied, so a row never keeps values its `filled` mask does not vouch for.
std::unique_ptr<SqliteStatement> FolderUpdate::UpsertFor(quint64 fill) {
  QByteArray names = "folder, file, size, mtime, ctime, inode, filled";
  QByteArray values = "?1, ?2, ?3, ?4, ?5, ?6, ?7";
  // A row parsed again loses the digest kept beside it: its values may have changed.
  QByteArray updates =
      "size = excluded.size, mtime = excluded.mtime, ctime = excluded.ctime, "
      "inode = excluded.inode, filled = excluded.filled, keyctx = NULL, keydigest = NULL";
  int parameter = 8;
  for (const TableColumn* column : StoredTableColumns()) {
    const QByteArray name = StoredName(*column);
    if (fill & Bit(*column)) {
      names += ", " + name;
      values += ", ?" + QByteArray::number(parameter++);
      updates += ", " + name + " = excluded." + name;
    } else {
      updates += ", " + name + " = NULL";
    }
  }
  return std::make_unique<SqliteStatement>(
      db_, "INSERT INTO items(" + names + ") VALUES(" + values +
               ") ON CONFLICT(folder, file) DO UPDATE SET " + updates);
}

qint64 FolderUpdate::RowIdOf(const QString& file) {
  if (!rowIdSelect_)
    rowIdSelect_ = std::make_unique<SqliteStatement>(
        db_, "SELECT id FROM items WHERE folder = ?1 AND file = ?2");
  SqliteStatement& select = *rowIdSelect_;
  select.Reset();
  select.BindUtf8(1, relPathUtf8_);
  select.Bind(2, file);
  const qint64 id = select.Step() ? select.Int(0) : -1;
  select.Reset();
  return id;
}

void FolderUpdate::Write(std::vector<Pending>::iterator begin, std::vector<Pending>::iterator end,
                         std::vector<qint64>& ids) {
  SqliteWriteTransaction transaction(db_);
  for (auto it = begin; it != end; ++it) {
    if (!it->values) continue;
    SqliteStatement& upsert = *it->plan->upsert;
    const QString file = RowKey(listing_.items, it->position);
    upsert.Reset();
    upsert.BindUtf8(1, relPathUtf8_);
    upsert.Bind(2, file);
    upsert.Bind(3, it->stamp.size);
    upsert.Bind(4, it->stamp.mtimeNs);
    upsert.Bind(5, it->stamp.ctimeNs);
    upsert.Bind(6, it->stamp.inode);
    upsert.Bind(7, qint64(it->plan->fill));
    for (size_t k = 0; k < it->values->size(); ++k) upsert.Bind(int(k) + 8, (*it->values)[k]);
    // A new row tells its id; a row updated in place is looked up.
    sqlite3_set_last_insert_rowid(db_.Handle(), 0);
    upsert.Step();
    upsert.Reset();
    const qint64 inserted = sqlite3_last_insert_rowid(db_.Handle());
    ids[it->position] = inserted > 0 ? inserted : RowIdOf(file);
    it->values.reset();
  }
  if (!removed_.empty()) {
    SqliteStatement remove(db_, "DELETE FROM items WHERE id = ?1 AND folder = ?2");
    for (const qint64 id : removed_) {
      remove.Reset();
      remove.Bind(1, id);
      remove.Bind(2, relPath_);
      remove.Step();
    }
    removed_.clear();
  }
  transaction.Commit();
}

// A digest kept beside a row names its context by the first eight bytes of the context's
// own digest.
qint64 ContextNumber(const QByteArray& context) {
  const QByteArray hash = QCryptographicHash::hash(context, QCryptographicHash::Sha256);
  qint64 number = 0;
  std::memcpy(&number, hash.constData(), sizeof number);
  return number;
}

// The change key an item of the listing has while its file has the row's stamp: what
// LocalItem::ChangeKey gives, without opening the item.
QString ChangeKeyOf(const ListedItems& items, size_t at, const FileStamp& stamp) {
  if (items.IsPart(at)) return QString::fromLatin1(items.PartDigest(at).toHex());
  return WholeFileChangeKey(quint64(stamp.inode), stamp.size, stamp.mtimeNs);
}

// The rows of one query, read from the index inside one read transaction, so every row
// comes from the state the update left. Digests kept beside rows are written when the
// recordset goes, without waiting for another program's lock.
class IndexRecordset : public TableRecordset {
 public:
  IndexRecordset(std::unique_ptr<SqliteDatabase> db, QString root, QString relPath,
                 std::shared_ptr<const FolderListing> listing, std::vector<qint64> ids,
                 std::vector<const TableColumn*> columns)
      : TableRecordset(std::move(columns)),
        db_(std::move(db)),
        root_(std::move(root)),
        relPath_(std::move(relPath)),
        listing_(std::move(listing)),
        ids_(std::move(ids)),
        folderEntryId_(FolderEntryId(root_, relPath_)) {
    QByteArray sql = "SELECT size, mtime, ctime, inode, keyctx, keydigest";
    for (const TableColumn* column : Columns()) {
      if (column->stored < 0) continue;
      slots_.insert(column, int(slots_.size()));
      sql += ", " + StoredName(*column);
    }
    select_ = std::make_unique<SqliteStatement>(*db_, sql + " FROM items WHERE id = ?1");
    range_ =
        std::make_unique<SqliteStatement>(*db_, sql + ", id FROM items WHERE id BETWEEN ?1 AND ?2");
    db_->Exec("BEGIN");
  }

  ~IndexRecordset() override {
    if (next_.valid()) next_.wait();
    select_.reset();
    range_.reset();
    sqlite3_exec(db_->Handle(), "COMMIT", nullptr, nullptr, nullptr);
    try {
      WriteKeptDigests();
    } catch (...) {
      // Kept another time: the digests are only ever a shortcut.
    }
  }

  QByteArray RowDigest(const QByteArray& context) override {
    const Row* row = CurrentRow();
    if (!row || row->keyDigest.size == 0 || row->keyContext != ContextNumberOf(context)) return {};
    return current_->Bytes(row->keyDigest).toByteArray();
  }

  void KeepRowDigest(const QByteArray& context, const QByteArray& digest) override {
    const Row* row = CurrentRow();
    if (!row || digest.isEmpty()) return;
    kept_.push_back({ids_[Position()], row->stamp, ContextNumberOf(context), digest});
  }

 protected:
  size_t RowCount() const override { return ids_.size(); }

  QVariant ReadCell(size_t row, const TableColumn& column) override {
    if (column.kind == ColumnKind::Identifier)
      return ItemEntryIdInFolder(folderEntryId_, listing_->items.Unique(row));
    if (ids_[row] < 0) throw EVorError(QStringLiteral("The item could not be read"));
    const Row& values = RowAt(row);
    if (column.kind == ColumnKind::ChangeKey)
      return ChangeKeyOf(listing_->items, row, values.stamp);
    const QVariant value =
        current_->Value(current_->cells[values.firstCell + size_t(slots_.value(&column))]);
    if (column.kind == ColumnKind::Date) return DateOfStored(value).OleDate();
    return value;
  }

 private:
  // Bytes of a block's texts and digests.
  struct Span {
    qsizetype at = 0;
    qsizetype size = 0;
  };
  // A cell as the index gave it; a text (or blob) stays UTF-8 in the block's bytes until
  // asked for: a search that takes a row's kept digest reads only a few of its cells.
  struct Cell {
    int type = SQLITE_NULL;
    qint64 integer = 0;
    double real = 0;
    Span text;
  };
  struct Row {
    FileStamp stamp;
    qint64 keyContext = 0;
    Span keyDigest;
    size_t firstCell = 0;  // in the block's cells, one by slot
    bool present = false;  // false: no longer in the index
  };
  // Rows are read in blocks, the next block on a helper thread while the search works on
  // the current one; the connection is used by one thread at a time. A block keeps its
  // rows' cells and bytes in a few arrays rather than an allocation per cell.
  struct Block {
    size_t first = 0;
    std::vector<Row> rows;
    std::vector<Cell> cells;
    QByteArray bytes;

    Span Keep(QByteArrayView view) {
      const Span span{bytes.size(), view.size()};
      bytes.append(view);
      return span;
    }
    QByteArrayView Bytes(Span span) const { return {bytes.constData() + span.at, span.size}; }
    QVariant Value(const Cell& cell) const {
      switch (cell.type) {
        case SQLITE_INTEGER:
          return cell.integer;
        case SQLITE_FLOAT:
          return cell.real;
        case SQLITE_NULL:
          return {};
        default:
          return QString::fromUtf8(Bytes(cell.text));
      }
    }
  };
  struct KeptDigest {
    qint64 id;
    FileStamp stamp;  // of the row the digest was made from
    qint64 context;
    QByteArray digest;
  };
  static constexpr size_t kBlockRows = 512;
  // A first guess of the bytes of a row's texts, for a block's room.
  static constexpr qsizetype kRowBytes = 160;

  qint64 ContextNumberOf(const QByteArray& context) {
    if (context != lastContext_) {
      lastContext_ = context;
      lastContextNumber_ = ContextNumber(context);
    }
    return lastContextNumber_;
  }

  // The current row as the index holds it; null past the end and for an item without row.
  const Row* CurrentRow() {
    const size_t row = Position();
    if (row >= ids_.size() || ids_[row] < 0) return nullptr;
    return &RowAt(row);
  }

  // The rows of a folder were written in listing order, so a block's ids mostly lie close
  // together: one walk along the table's ids between the block's least and greatest reads
  // them all, where a search by id for each row descends the table's tree every time.
  // `block` is a block left before, whose room is used again.
  Block LoadBlock(size_t first, Block block) {
    block.first = first;
    block.rows.assign(std::min(kBlockRows, ids_.size() - first), Row{});
    block.cells.clear();
    block.cells.reserve(block.rows.size() * slots_.size());
    block.bytes.resize(0);  // its room stays
    block.bytes.reserve(qsizetype(block.rows.size()) * kRowBytes);
    std::vector<std::pair<qint64, size_t>> wanted;  // id, place in the block; by id
    wanted.reserve(block.rows.size());
    for (size_t k = 0; k < block.rows.size(); ++k)
      if (ids_[first + k] >= 0) wanted.emplace_back(ids_[first + k], k);
    if (wanted.empty()) return block;
    std::sort(wanted.begin(), wanted.end());
    const qint64 span = wanted.back().first - wanted.front().first;
    if (span >= kSpanPerRow * qint64(wanted.size())) {
      // Scattered (rows of other folders in between): each row by its id.
      for (const auto& [id, k] : wanted) {
        select_->Reset();
        select_->Bind(1, id);
        if (select_->Step()) ReadRow(*select_, block, block.rows[k]);
      }
      select_->Reset();
      return block;
    }
    SqliteStatement& range = *range_;
    range.Reset();
    range.Bind(1, wanted.front().first);
    range.Bind(2, wanted.back().first);
    const int idColumn = 6 + int(slots_.size());
    auto next = wanted.cbegin();
    while (next != wanted.cend() && range.Step()) {
      const qint64 id = range.Int(idColumn);
      while (next != wanted.cend() && next->first < id) ++next;  // no longer in the index
      // An id the listing names twice gets its row twice.
      for (; next != wanted.cend() && next->first == id; ++next)
        ReadRow(range, block, block.rows[next->second]);
    }
    range.Reset();
    return block;
  }

  // The row `select` stands on, read by a statement of the select's columns into `row` of
  // `block`.
  void ReadRow(const SqliteStatement& select, Block& block, Row& row) const {
    row.stamp = {select.Int(0), select.Int(1), select.Int(2), select.Int(3)};
    if (!select.IsNull(4)) {
      row.keyContext = select.Int(4);
      row.keyDigest = block.Keep(select.BlobView(5));
    }
    row.firstCell = block.cells.size();
    for (int slot = 0; slot < int(slots_.size()); ++slot) {
      Cell& cell = block.cells.emplace_back();
      const int column = slot + 6;
      cell.type = select.Type(column);
      if (cell.type == SQLITE_INTEGER)
        cell.integer = select.Int(column);
      else if (cell.type == SQLITE_FLOAT)
        cell.real = select.Real(column);
      else if (cell.type != SQLITE_NULL)
        cell.text = block.Keep(select.Utf8Text(column));
    }
    row.present = true;
  }

  const Row& RowAt(size_t row) {
    if (!current_ || row < current_->first || row - current_->first >= current_->rows.size()) {
      const size_t first = row - row % kBlockRows;
      std::optional<Block> block;
      if (next_.valid()) {
        Block read = next_.get();
        if (read.first == first)
          block = std::move(read);
        else
          spare_ = std::move(read);
      }
      if (!block) block = LoadBlock(first, std::move(spare_));
      // The block left keeps its room for the one after next: a query reads its rows into
      // the same few arrays from first to last, not into new ones for every block.
      if (current_) spare_ = std::move(*current_);
      current_ = std::move(block);
      ReadAhead(first + kBlockRows);
    }
    const Row& values = current_->rows[row - current_->first];
    if (!values.present) throw EVorError(QStringLiteral("The item is no longer in the index"));
    return values;
  }

  void ReadAhead(size_t first) {
    if (first >= ids_.size()) return;
    try {
      next_ = std::async(std::launch::async, [this, first, room = std::move(spare_)]() mutable {
        return LoadBlock(first, std::move(room));
      });
    } catch (const std::system_error&) {
      // No thread to be had: the block is read when it is reached.
    }
  }

  // Each digest goes to its row only while the row still holds the values it was made
  // from: the same file stamp, and not parsed again since (which empties the digest). A
  // folder's first search keeps a digest for every row, tens of thousands: they are written
  // in batches, and the thread's wait handler gets its turns between two (never inside one).
  // A cancel there does not stop the write: the search sees it when the folder is done.
  void WriteKeptDigests() {
    if (kept_.empty()) return;
    db_->SetBusyTimeout(0);
    SqliteStatement update(*db_,
                           "UPDATE items SET keyctx = ?1, keydigest = ?2 WHERE id = ?3 AND "
                           "size = ?4 AND mtime = ?5 AND ctime = ?6 AND inode = ?7");
    HandledWork work;
    for (size_t start = 0; start < kept_.size(); start += kDigestWriteBatch) {
      if (start > 0) work.Step();
      const auto end = kept_.begin() + qsizetype(std::min(kept_.size(), start + kDigestWriteBatch));
      WriteKeptDigestBatch(update, kept_.begin() + qsizetype(start), end);
    }
  }

  void WriteKeptDigestBatch(SqliteStatement& update, std::vector<KeptDigest>::const_iterator begin,
                            std::vector<KeptDigest>::const_iterator end) {
    SqliteWriteTransaction transaction(*db_);
    for (auto it = begin; it != end; ++it) {
      const KeptDigest& kept = *it;
      update.Reset();
      update.Bind(1, kept.context);
      update.BindBlob(2, kept.digest);
      update.Bind(3, kept.id);
      update.Bind(4, kept.stamp.size);
      update.Bind(5, kept.stamp.mtimeNs);
      update.Bind(6, kept.stamp.ctimeNs);
      update.Bind(7, kept.stamp.inode);
      update.Step();
    }
    update.Reset();
    transaction.Commit();
  }

  std::unique_ptr<SqliteDatabase> db_;
  QString root_;
  QString relPath_;
  std::shared_ptr<const FolderListing> listing_;
  std::vector<qint64> ids_;
  QString folderEntryId_;
  QHash<const TableColumn*, int> slots_;
  std::unique_ptr<SqliteStatement> select_;  // one row by its id
  std::unique_ptr<SqliteStatement> range_;   // the rows of a span of ids
  std::optional<Block> current_;
  Block spare_;  // a block left, whose room the next one read takes
  std::future<Block> next_;
  std::vector<KeptDigest> kept_;
  QByteArray lastContext_;
  qint64 lastContextNumber_ = 0;
};

// Rows of folders that are gone (deleted or renamed) are dropped, once per index and
// session, so the index does not keep the texts of items that no longer exist.
void PruneRemovedFolders(SqliteDatabase& db, const QString& path, const LocalStorePtr& store) {
  static QHash<QString, std::weak_ptr<LocalStore>> prunedBy;  // the store object of a session
  const auto done = prunedBy.constFind(path);
  if (done != prunedBy.cend() && done->lock() == store) return;
  QStringList gone;
  // One seek in the (folder, file) index per folder, not a scan of every row: an index of a
  // million items is read in a few steps at the first query of a session.
  SqliteStatement next(db, "SELECT folder FROM items WHERE folder > ?1 ORDER BY folder LIMIT 1");
  QString folder;  // every folder's path sorts after the empty one, the store's root
  const auto nextFolder = [&] {
    next.Reset();
    next.Bind(1, folder);
    const bool found = next.Step();
    if (found) folder = next.Text(0);
    next.Reset();
    return found;
  };
  if (SqliteStatement root(db, "SELECT 1 FROM items WHERE folder = '' LIMIT 1");
      root.Step() && !store->FolderExists(QString()))
    gone << QString();
  while (nextFolder())
    if (!store->FolderExists(folder)) gone << folder;
  if (!gone.isEmpty()) {
    SqliteWriteTransaction transaction(db);
    for (const char* sql :
         {"DELETE FROM items WHERE folder = ?1", "DELETE FROM sealed WHERE folder = ?1",
          "DELETE FROM splits WHERE folder = ?1"}) {
      SqliteStatement remove(db, sql);
      for (const QString& folder : gone) {
        remove.Reset();
        remove.Bind(1, folder);
        remove.Step();
      }
      remove.Reset();
    }
    transaction.Commit();
  }
  prunedBy.insert(path, store);
}

RecordsetPtr Query(const QString& path, const LocalStorePtr& store, const QString& relPath,
                   const std::vector<const TableColumn*>& columns) {
  if (!EnsurePrivateFile(path)) return nullptr;
  std::unique_ptr<SqliteDatabase> db = OpenIndex(path, BusyTimeoutFor(path));
  PruneRemovedFolders(*db, path, store);
  quint64 needed = 0;
  for (const TableColumn* column : columns)
    if (column->stored >= 0) needed |= Bit(*column);
  const std::shared_ptr<const FolderListing> listing = store->CheckedListing(relPath);
  std::vector<qint64> ids = FolderUpdate(*db, store, relPath, *listing, needed).Run();
  return std::make_shared<IndexRecordset>(std::move(db), store->Root(), relPath, listing,
                                          std::move(ids), columns);
}

}  // namespace

std::unique_ptr<SqliteDatabase> OpenItemIndex(const QString& storeRoot) {
  if (!EnsurePrivateDirectory(ItemIndexDirectory())) return nullptr;
  const QString path = ItemIndexPath(storeRoot);
  if (!EnsurePrivateFile(path)) return nullptr;
  return OpenIndex(path, 0);
}

QString ItemIndexDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/vorre");
}

QString ItemIndexPath(const QString& storeRoot) {
  const QByteArray digest =
      QCryptographicHash::hash(storeRoot.toUtf8(), QCryptographicHash::Sha256).toHex();
  return ItemIndexDirectory() + QStringLiteral("/store-") + QString::fromLatin1(digest.left(32)) +
         QStringLiteral(".sqlite");
}

int ItemIndexBusyTimeout() {
  return busyTimeoutMs;
}

void SetItemIndexBusyTimeout(int milliseconds) {
  busyTimeoutMs = milliseconds;
}

RecordsetPtr QueryItemIndex(const LocalStorePtr& store, const QString& relPath,
                            const std::vector<const TableColumn*>& columns) {
  if (!EnsurePrivateDirectory(ItemIndexDirectory())) return nullptr;
  const QString path = ItemIndexPath(store->Root());
  try {
    RecordsetPtr rows = Query(path, store, relPath, columns);
    RecentlyLockedIndexes().remove(path);
    return rows;
  } catch (const ESqliteError& error) {
    if (error.IsBusy()) RecentlyLockedIndexes().insert(path, QDeadlineTimer(kLockedIndexMemoryMs));
    if (!error.IsCorrupt()) return nullptr;  // locked past the timeout, or unusable
  }
  // Damaged: built anew from the files.
  RemoveIndexFiles(path);
  try {
    return Query(path, store, relPath, columns);
  } catch (const ESqliteError&) {
    return nullptr;
  }
}
