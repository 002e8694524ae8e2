#include "SplitStore.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QScopeGuard>
#include <QSet>
#include <vector>

#include "ItemIndex.h"
#include "Sqlite.h"

namespace {

constexpr quint8 kSplitLayout = 1;

void WriteRanges(QDataStream& out, const std::vector<ByteRange>& ranges) {
  out << quint32(ranges.size());
  for (const ByteRange& range : ranges) out << range.begin << range.end;
}

bool ReadRanges(QDataStream& in, std::vector<ByteRange>* ranges) {
  quint32 count = 0;
  in >> count;
  // Two 8-byte numbers a range: a damaged count never asks for more than the bytes hold.
  if (in.status() != QDataStream::Ok || count > in.device()->bytesAvailable() / 16) return false;
  ranges->resize(count);
  for (ByteRange& range : *ranges) in >> range.begin >> range.end;
  return in.status() == QDataStream::Ok;
}

class IndexSplitCache : public SplitCache {
 public:
  explicit IndexSplitCache(QString storeRoot) : storeRoot_(std::move(storeRoot)) {}

  std::optional<PartedFile> Find(const QString& relPath, const QString& fileName,
                                 const FileStamp& stamp) override {
    Folder* folder = Loaded(relPath);
    if (!folder) return std::nullopt;
    folder->met.insert(fileName);
    const auto kept = folder->kept.constFind(fileName);
    if (kept == folder->kept.cend() || kept->stamp != stamp) return std::nullopt;
    return DecodeSplit(kept->data, stamp);
  }

  void Keep(const QString& relPath, const QString& fileName, const PartedFile& split) override {
    Folder* folder = Loaded(relPath);
    if (!folder) return;
    folder->met.insert(fileName);
    folder->made.push_back({fileName, split.stamp, EncodeSplit(split)});
  }

  void ListingDone(const QString& relPath) override {
    const auto it = folders_.find(relPath);
    if (it == folders_.end()) return;
    const Folder folder = std::move(*it);
    folders_.erase(it);
    if (!db_) return;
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
    QByteArray data;
  };
  struct Folder {
    QHash<QString, Kept> kept;  // by file name, as the index holds them
    QSet<QString> met;          // files the listing met
    std::vector<Made> made;     // splits made by the listing
  };

  // The folder's kept splits, read once per listing; null once the index failed.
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
      while (select.Step())
        folder.kept.insert(select.Text(0),
                           {FileStamp{select.Int(1), select.Int(2), select.Int(3), select.Int(4)},
                            select.Blob(5)});
    } catch (const ESqliteError& error) {
      if (!error.IsBusy()) Fail();
      return nullptr;
    }
    return &*folders_.insert(relPath, std::move(folder));
  }

  void Write(const QString& relPath, const Folder& folder) {
    std::vector<QString> gone;
    for (auto it = folder.kept.cbegin(); it != folder.kept.cend(); ++it)
      if (!folder.met.contains(it.key())) gone.push_back(it.key());
    if (folder.made.empty() && gone.empty()) return;
    const int wait = db_->BusyTimeout();
    db_->SetBusyTimeout(0);
    const auto waitAgain = qScopeGuard([&] { db_->SetBusyTimeout(wait); });
    db_->Exec("BEGIN IMMEDIATE");
    auto rollBack =
        qScopeGuard([&] { sqlite3_exec(db_->Handle(), "ROLLBACK", nullptr, nullptr, nullptr); });
    SqliteStatement upsert(*db_,
                           "INSERT OR REPLACE INTO splits(folder, file, size, mtime, ctime, "
                           "inode, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const Made& made : folder.made) {
      upsert.Reset();
      upsert.Bind(1, relPath);
      upsert.Bind(2, made.file);
      upsert.Bind(3, made.stamp.size);
      upsert.Bind(4, made.stamp.mtimeNs);
      upsert.Bind(5, made.stamp.ctimeNs);
      upsert.Bind(6, made.stamp.inode);
      upsert.BindBlob(7, made.data);
      upsert.Step();
    }
    upsert.Reset();
    SqliteStatement remove(*db_, "DELETE FROM splits WHERE folder = ?1 AND file = ?2");
    for (const QString& file : gone) {
      remove.Reset();
      remove.Bind(1, relPath);
      remove.Bind(2, file);
      remove.Step();
    }
    remove.Reset();
    db_->Exec("COMMIT");
    rollBack.dismiss();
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

QByteArray EncodeSplit(const PartedFile& split) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << kSplitLayout << split.writable << split.keyEveryPart << quint32(split.parts.size());
  for (const FilePart& part : split.parts) {
    out << part.digest << part.suffix << part.hidden;
    WriteRanges(out, part.ranges);
    WriteRanges(out, part.context);
  }
  return bytes;
}

std::optional<PartedFile> DecodeSplit(const QByteArray& bytes, const FileStamp& stamp) {
  QDataStream in(bytes);
  quint8 layout = 0;
  quint32 count = 0;
  PartedFile split;
  split.stamp = stamp;
  in >> layout >> split.writable >> split.keyEveryPart >> count;
  if (in.status() != QDataStream::Ok || layout != kSplitLayout ||
      count > in.device()->bytesAvailable())
    return std::nullopt;
  split.parts.resize(count);
  for (FilePart& part : split.parts) {
    in >> part.digest >> part.suffix >> part.hidden;
    if (!ReadRanges(in, &part.ranges) || !ReadRanges(in, &part.context)) return std::nullopt;
  }
  if (in.status() != QDataStream::Ok || !in.atEnd()) return std::nullopt;
  return split;
}

std::unique_ptr<SplitCache> MakeIndexSplitCache(const QString& storeRoot) {
  return std::make_unique<IndexSplitCache>(storeRoot);
}
