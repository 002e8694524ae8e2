#include "SplitStore.h"

#include <QHash>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "ItemIndex.h"
#include "NameSlots.h"
#include "Sqlite.h"
#include "WaitHandler.h"
#include "parts/PackedSplit.h"

namespace {

constexpr qint64 kSplitLayout = 2;
// Splits written in one transaction.
constexpr size_t kSplitWriteBatch = 256;
// Kept splits read between two looks at whether the thread's wait handler is due a turn.
constexpr size_t kSplitsPerTurnCheck = 64;

class IndexSplitCache : public SplitCache {
 public:
  explicit IndexSplitCache(QString storeRoot) : storeRoot_(std::move(storeRoot)) {}

  std::optional<PartedFile> Find(const QString& relPath, const QString& fileName,
                                 const FileStamp& stamp) override {
    Folder* folder = Loaded(relPath);
    if (!folder || !folder->available) return std::nullopt;
    // A listing asks for each file once: a split goes as soon as it is read, and those the
    // listing did not meet are left over when it is done.
    Kept* const kept = folder->kept.Find(fileName);
    if (!kept || kept->met) return std::nullopt;
    kept->met = true;
    --folder->kept.left;
    if (kept->stamp != stamp) return std::nullopt;
    return DecodeSplit(folder->kept.Data(*kept), stamp);
  }

  bool KeepsSplitsOf(const QString& relPath) override {
    Folder* folder = Loaded(relPath);
    return folder && folder->available && folder->kept.left > 0;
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
    last_ = nullptr;
    if (!db_ || !folder.available) return;
    try {
      Write(relPath, folder);
    } catch (const ESqliteError& error) {
      if (!error.IsBusy()) Fail();  // locked: kept another time
    }
  }

 private:
  // A split kept for a file, its name and bytes in the folder's one block.
  struct Kept {
    FileStamp stamp;
    const char* name = nullptr;
    qsizetype nameSize = 0;
    const char* data = nullptr;
    qsizetype dataSize = 0;
    bool met = false;  // asked for by the listing
  };
  // The kept splits of a folder, by file name: the names (UTF-8, as the index holds them)
  // and the splits' bytes one after the other in blocks, found through a table of their
  // places keyed by the name's hash, so that reading tens of thousands of them costs no
  // allocation of its own each.
  class KeptSplits {
    static QByteArrayView Name(const Kept& kept) { return {kept.name, kept.nameSize}; }
    auto NameOfEntry() const {
      return [this](size_t i) { return Name(entries_[i]); };
    }

   public:
    void Reserve(qsizetype count) {
      entries_.reserve(size_t(count));
      slots_ = TNameSlots(size_t(count));
    }
    void Add(QByteArrayView name, const FileStamp& stamp, QByteArrayView data) {
      char* const at = Place(name.size() + data.size());
      std::memcpy(at, name.data(), size_t(name.size()));
      if (!data.isEmpty()) std::memcpy(at + name.size(), data.data(), size_t(data.size()));
      const Kept kept{stamp, at, name.size(), at + name.size(), data.size()};
      if (slots_.FullFor(entries_.size() + 1))
        slots_.GrowFor(entries_.size() + 1, entries_.size(), NameOfEntry());
      entries_.push_back(kept);
      slots_[slots_.SlotOf(name, NameOfEntry())] = quint32(entries_.size());
      ++left;
    }
    Kept* Find(const QString& name) {
      if (entries_.empty()) return nullptr;
      const quint32 slot = slots_[slots_.SlotOf(TNameSlots::Utf8Of(name, utf8_), NameOfEntry())];
      return slot == 0 ? nullptr : &entries_[slot - 1];
    }
    // The split's bytes, valid while the folder's splits are.
    QByteArray Data(const Kept& kept) const {
      return QByteArray::fromRawData(kept.data, kept.dataSize);
    }
    // The names of the splits the listing did not meet.
    std::vector<QString> Unmet() const {
      std::vector<QString> names;
      for (const Kept& kept : entries_)
        if (!kept.met) names.push_back(QString::fromUtf8(Name(kept)));
      return names;
    }

    qsizetype left = 0;  // splits not met yet

   private:
    // Room for `size` bytes in the last block, else in a new one (of their own size when
    // they are larger than a block): nothing moves once placed.
    char* Place(qsizetype size) {
      if (blocks_.empty() || used_ + size > blockSize_) {
        blockSize_ = std::max(size, kBlockBytes);
        blocks_.push_back(std::make_shared_for_overwrite<char[]>(size_t(blockSize_)));
        used_ = 0;
      }
      char* const at = blocks_.back().get() + used_;
      used_ += size;
      return at;
    }
    static constexpr qsizetype kBlockBytes = 256 * 1024;
    std::vector<std::shared_ptr<char[]>> blocks_;  // shared: a copy of the folder reads them
    qsizetype blockSize_ = 0;                      // of the last block
    qsizetype used_ = 0;                           // of the last block
    std::vector<Kept> entries_;
    TNameSlots slots_;
    QByteArray utf8_;  // the name asked for, encoded
  };
  struct Made {
    QString file;
    FileStamp stamp;
    quint32 at = 0;  // in madeBytes: the split packed (PackedSplit.h) or encoded
    quint32 size = 0;
    bool packed = false;
  };
  struct Folder {
    KeptSplits kept;
    std::vector<Made> made;  // splits made by the listing
    std::vector<quint8> madeBytes;
    bool available = true;  // false: the index was locked when the listing began
  };

  // The folder's kept splits, read once per listing; null once the index failed. An index
  // locked by another program is not waited for: the listing reads its files.
  Folder* Loaded(const QString& relPath) {
    // A listing asks about its folder for each of its files: the last one is at hand.
    if (last_ && lastPath_ == relPath) return last_;
    const auto it = folders_.find(relPath);
    if (it != folders_.end()) return Remember(relPath, &*it);
    if (failed_) return nullptr;
    Folder folder;
    try {
      if (!db_) db_ = OpenItemIndex(storeRoot_);
      if (!db_) {
        failed_ = true;
        return nullptr;
      }
      // Sized once: a folder of tens of thousands of files otherwise grows the table in
      // steps, each moving every split read before.
      SqliteStatement count(*db_, "SELECT count(*) FROM splits WHERE folder = ?1");
      count.Bind(1, relPath);
      if (count.Step()) folder.kept.Reserve(qsizetype(count.Int(0)));
      count.Reset();
      SqliteStatement select(
          *db_, "SELECT file, size, mtime, ctime, inode, data FROM splits WHERE folder = ?1");
      select.Bind(1, relPath);
      // Tens of thousands of splits take longer than a frame to read: the window repaints
      // meanwhile (only reads: no write lock is held). A cancel there is seen by the
      // listing at its next file.
      HandledWork work;
      for (size_t read = 1; select.Step(); ++read) {
        if (read % kSplitsPerTurnCheck == 0) work.Step();
        folder.kept.Add(select.Utf8Text(0),
                        FileStamp{select.Int(1), select.Int(2), select.Int(3), select.Int(4)},
                        select.BlobView(5));
      }
    } catch (const ESqliteError& error) {
      if (!error.IsBusy()) {
        Fail();
        return nullptr;
      }
      folder = Folder{};
      folder.available = false;
    }
    return Remember(relPath, &*folders_.insert(relPath, std::move(folder)));
  }

  Folder* Remember(const QString& relPath, Folder* folder) {
    lastPath_ = relPath;
    last_ = folder;
    return folder;
  }

  // Written in batches, each its own transaction: the splits of a first listing of thousands
  // of files take a while to write, and the window repaints between two batches, never
  // inside one (the index's write lock is not held over a turn). Each row stands on its own
  // stamp, so a write that stops between batches leaves a smaller cache, never a wrong one.
  // A cancel does not stop the write, as the listing is complete; the caller sees it when
  // the listing returns.
  void Write(const QString& relPath, const Folder& folder) {
    const std::vector<QString> gone = folder.kept.Unmet();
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
    SqliteWriteTransaction transaction(*db_);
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
    SqliteWriteTransaction transaction(*db_);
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
    last_ = nullptr;
    db_.reset();
  }

  QString storeRoot_;
  std::unique_ptr<SqliteDatabase> db_;
  bool failed_ = false;
  QHash<QString, Folder> folders_;
  // The folder Loaded gave last, while its place in folders_ stands (until the next change).
  Folder* last_ = nullptr;
  QString lastPath_;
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
