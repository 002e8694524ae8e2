#include "SplitStore.h"

#include <QHash>
#include <algorithm>
#include <utility>
#include <vector>

#include "ItemIndex.h"
#include "Sqlite.h"
#include "WaitHandler.h"
#include "parts/PackedSplit.h"

namespace {

constexpr qint64 kSplitLayout = 2;
// Splits written in one transaction.
constexpr size_t kSplitWriteBatch = 256;
// Kept splits read between two looks at whether the thread's wait handler is due a turn.
constexpr size_t kSplitsPerTurnCheck = 64;

// A write transaction rolled back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(SqliteDatabase& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
  ~WriteTransaction() {
    if (!done_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit() {
    db_.Exec("COMMIT");
    done_ = true;
  }

 private:
  SqliteDatabase& db_;
  bool done_ = false;
};

class IndexSplitCache : public SplitCache {
 public:
  explicit IndexSplitCache(QString storeRoot) : storeRoot_(std::move(storeRoot)) {}

  std::optional<PartedFile> Find(const QString& relPath, const QString& fileName,
                                 const FileStamp& stamp) override {
    Folder* folder = Loaded(relPath);
    if (!folder || !folder->available) return std::nullopt;
    // A listing asks for each file once: a split goes as soon as it is read, and those the
    // listing did not meet are left over when it is done.
    const auto kept = folder->kept.find(fileName);
    if (kept == folder->kept.end()) return std::nullopt;
    const Kept met = std::move(*kept);
    folder->kept.erase(kept);
    if (met.stamp != stamp) return std::nullopt;
    return DecodeSplit(met.data, stamp);
  }

  bool KeepsSplitsOf(const QString& relPath) override {
    Folder* folder = Loaded(relPath);
    return folder && folder->available && !folder->kept.isEmpty();
  }

  void Keep(const QString& relPath, const QString& fileName, const PartedFile& split) override {
    Folder* folder = Loaded(relPath);
    if (!folder || !folder->available) return;
    // Packed while the listing goes on, and encoded as the table keeps it only when written.
    Made made{fileName, split.stamp, quint32(folder->madeBytes.size()), 0, PacksAllButKey(split)};
    if (made.packed) {
      PackSplit(split, folder->madeBytes);
    } else {
      const QByteArray encoded = EncodeSplit(split);
      folder->madeBytes.insert(folder->madeBytes.end(), encoded.begin(), encoded.end());
    }
    made.size = quint32(folder->madeBytes.size() - made.at);
    folder->made.push_back(std::move(made));
  }

  void ListingDone(const QString& relPath) override {
    const auto it = folders_.find(relPath);
    if (it == folders_.end()) return;
    const Folder folder = std::move(*it);
    folders_.erase(it);
    if (!db_ || !folder.available) return;
    try {
      Write(relPath, folder);
    } catch (const ESqliteError& error) {
      if (!error.IsBusy()) Fail();  // locked: kept another time
    }
  }

 private:
  struct Kept {
    FileStamp stamp;
    QByteArray data;
  };
  struct Made {
    QString file;
    FileStamp stamp;
    quint32 at = 0;  // in madeBytes: the split packed (PackedSplit.h) or encoded
    quint32 size = 0;
    bool packed = false;
  };
  struct Folder {
    QHash<QString, Kept> kept;  // by file name, as the index holds them, until met
    std::vector<Made> made;     // splits made by the listing
    std::vector<quint8> madeBytes;
    bool available = true;  // false: the index was locked when the listing began
  };

  // The folder's kept splits, read once per listing; null once the index failed. An index
  // locked by another program is not waited for: the listing reads its files.
  Folder* Loaded(const QString& relPath) {
    const auto it = folders_.find(relPath);
    if (it != folders_.end()) return &*it;
    if (failed_) return nullptr;
    Folder folder;
    try {
      if (!db_) db_ = OpenItemIndex(storeRoot_);
      if (!db_) {
        failed_ = true;
        return nullptr;
      }
      SqliteStatement select(
          *db_, "SELECT file, size, mtime, ctime, inode, data FROM splits WHERE folder = ?1");
      select.Bind(1, relPath);
      // Tens of thousands of splits take longer than a frame to read: the window repaints
      // meanwhile (only reads: no write lock is held). A cancel there is seen by the
      // listing at its next file.
      HandledWork work;
      for (size_t read = 1; select.Step(); ++read) {
        if (read % kSplitsPerTurnCheck == 0) work.Step();
        folder.kept.insert(select.Text(0),
                           {FileStamp{select.Int(1), select.Int(2), select.Int(3), select.Int(4)},
                            select.Blob(5)});
      }
    } catch (const ESqliteError& error) {
      if (!error.IsBusy()) {
        Fail();
        return nullptr;
      }
      folder = Folder{};
      folder.available = false;
    }
    return &*folders_.insert(relPath, std::move(folder));
  }

  // Written in batches, each its own transaction: the splits of a first listing of thousands
  // of files take a while to write, and the window repaints between two batches, never
  // inside one (the index's write lock is not held over a turn). Each row stands on its own
  // stamp, so a write that stops between batches leaves a smaller cache, never a wrong one.
  // A cancel does not stop the write, as the listing is complete; the caller sees it when
  // the listing returns.
  void Write(const QString& relPath, const Folder& folder) {
    std::vector<QString> gone;
    for (auto it = folder.kept.cbegin(); it != folder.kept.cend(); ++it) gone.push_back(it.key());
    if (folder.made.empty() && gone.empty()) return;
    HandledWork work;
    const QByteArray folderUtf8 = relPath.toUtf8();  // bound as it is, not copied per row
    for (size_t start = 0; start < folder.made.size(); start += kSplitWriteBatch) {
      work.Step();
      WriteMade(folderUtf8, folder, start, std::min(folder.made.size(), start + kSplitWriteBatch));
    }
    for (size_t start = 0; start < gone.size(); start += kSplitWriteBatch) {
      work.Step();
      RemoveGone(relPath, gone, start, std::min(gone.size(), start + kSplitWriteBatch));
    }
  }

  void WriteMade(const QByteArray& folderUtf8, const Folder& folder, size_t begin, size_t end) {
    WriteTransaction transaction(*db_);
    SqliteStatement upsert(*db_,
                           "INSERT OR REPLACE INTO splits(folder, file, size, mtime, ctime, "
                           "inode, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (size_t i = begin; i < end; ++i) {
      const Made& made = folder.made[i];
      const quint8* bytes = folder.madeBytes.data() + made.at;
      const QByteArray data =
          made.packed ? EncodeSplit(UnpackSplit(bytes))
                      : QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(made.size));
      upsert.Reset();
      upsert.BindUtf8(1, folderUtf8);
      upsert.Bind(2, made.file);
      upsert.Bind(3, made.stamp.size);
      upsert.Bind(4, made.stamp.mtimeNs);
      upsert.Bind(5, made.stamp.ctimeNs);
      upsert.Bind(6, made.stamp.inode);
      upsert.BindBlob(7, data);
      upsert.Step();
    }
    upsert.Reset();
    transaction.Commit();
  }

  void RemoveGone(const QString& relPath, const std::vector<QString>& gone, size_t begin,
                  size_t end) {
    WriteTransaction transaction(*db_);
    SqliteStatement remove(*db_, "DELETE FROM splits WHERE folder = ?1 AND file = ?2");
    for (size_t i = begin; i < end; ++i) {
      remove.Reset();
      remove.Bind(1, relPath);
      remove.Bind(2, gone[i]);
      remove.Step();
    }
    remove.Reset();
    transaction.Commit();
  }

  // A damaged or unusable index: the files answer for the rest of the session.
  void Fail() {
    failed_ = true;
    folders_.clear();
    db_.reset();
  }

  QString storeRoot_;
  std::unique_ptr<SqliteDatabase> db_;
  bool failed_ = false;
  QHash<QString, Folder> folders_;
};

}  // namespace

// A split as kept: the layout number, the flags, then per part its digest, suffix, flag and
// ranges, every number as 8 little-endian bytes (a kept split is read once per listing of
// its folder, so it is read without a stream's overhead).
namespace {

void PutNumber(QByteArray& out, qint64 number) {
  const quint64 value = quint64(number);
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = char(value >> (8 * i));
  out.append(bytes, 8);
}

void PutBytes(QByteArray& out, const QByteArray& bytes) {
  PutNumber(out, bytes.size());
  out += bytes;
}

void PutRanges(QByteArray& out, std::span<const ByteRange> ranges) {
  PutNumber(out, qint64(ranges.size()));
  for (const ByteRange& range : ranges) {
    PutNumber(out, range.begin);
    PutNumber(out, range.end);
  }
}

// Reads what PutNumber and PutBytes wrote; fails, and stays failed, at the end of the bytes.
class SplitReader {
 public:
  explicit SplitReader(const QByteArray& bytes) : bytes_(bytes) {}
  bool Ok() const { return ok_; }
  bool AtEnd() const { return at_ == bytes_.size(); }
  qint64 Number() {
    if (!ok_ || bytes_.size() - at_ < 8) return Fail();
    quint64 value = 0;
    for (int i = 0; i < 8; ++i) value |= quint64(quint8(bytes_[at_ + i])) << (8 * i);
    at_ += 8;
    return qint64(value);
  }
  // A count of items of at least `itemBytes` bytes each that the rest can hold.
  qint64 Count(qint64 itemBytes) {
    const qint64 count = Number();
    return count >= 0 && count <= (bytes_.size() - at_) / itemBytes ? count : Fail();
  }
  QByteArray Bytes() {
    const qint64 size = Count(1);
    if (!ok_) return {};
    const QByteArray bytes = bytes_.mid(at_, size);
    at_ += size;
    return bytes;
  }
  template <class RangeList>
  bool Ranges(RangeList* ranges) {
    ranges->resize(size_t(std::max<qint64>(Count(16), 0)));
    for (ByteRange& range : *ranges) {
      range.begin = Number();
      range.end = Number();
    }
    return ok_;
  }

 private:
  qint64 Fail() {
    ok_ = false;
    return 0;
  }
  const QByteArray& bytes_;
  qint64 at_ = 0;
  bool ok_ = true;
};

}  // namespace

QByteArray EncodeSplit(const PartedFile& split) {
  // Its size known before, so the bytes grow in one allocation.
  qsizetype size = 3 * 8;
  for (const FilePart& part : split.parts)
    size += 6 * 8 + part.digest.size() + part.suffix.size() +
            16 * qsizetype(part.ranges.size() + part.context.size());
  QByteArray bytes;
  bytes.reserve(size);
  PutNumber(bytes, kSplitLayout);
  PutNumber(bytes, (split.writable ? 1 : 0) | (split.keyEveryPart ? 2 : 0));
  PutNumber(bytes, qint64(split.parts.size()));
  for (const FilePart& part : split.parts) {
    PutBytes(bytes, part.digest);
    PutBytes(bytes, part.suffix);
    PutNumber(bytes, part.hidden ? 1 : 0);
    PutRanges(bytes, part.ranges);
    PutRanges(bytes, part.context);
  }
  return bytes;
}

std::optional<PartedFile> DecodeSplit(const QByteArray& bytes, const FileStamp& stamp) {
  SplitReader in(bytes);
  PartedFile split;
  split.stamp = stamp;
  if (in.Number() != kSplitLayout) return std::nullopt;
  const qint64 flags = in.Number();
  split.writable = (flags & 1) != 0;
  split.keyEveryPart = (flags & 2) != 0;
  split.parts.resize(size_t(std::max<qint64>(in.Count(40), 0)));
  for (FilePart& part : split.parts) {
    part.digest = in.Bytes();
    part.suffix = in.Bytes();
    part.hidden = in.Number() != 0;
    if (!in.Ranges(&part.ranges) || !in.Ranges(&part.context)) return std::nullopt;
  }
  if (!in.Ok() || !in.AtEnd()) return std::nullopt;
  return split;
}

std::unique_ptr<SplitCache> MakeIndexSplitCache(const QString& storeRoot) {
  return std::make_unique<IndexSplitCache>(storeRoot);
}
