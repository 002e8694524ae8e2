#include "LocalStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <utility>

#include <QFile>
#include <QScopeGuard>

#include "ContentsTable.h"
#include "EntryId.h"
#include "FileOps.h"
#include "ImapUtf7.h"
#include "LocalItem.h"
#include "VorError.h"
#include "WaitHandler.h"
#include "formats/FormatContent.h"
#include "index/SplitStore.h"
#include "mbox/MboxFormat.h"
#include "mbox/MboxWrites.h"
#include "parts/PackedSplit.h"
#include "parts/PartWrites.h"

namespace {

bool IsMaildirPlusPlusPath(const QString& relPath) {
  return relPath.size() > 1 && relPath.startsWith(QLatin1Char('.')) &&
         !relPath.contains(QLatin1Char('/'));
}

class LocalFolders : public RDOFolders {
 public:
  LocalFolders(LocalStorePtr store, std::vector<QString> paths)
      : store_(std::move(store)), paths_(std::move(paths)) {}
  int Count() override { return static_cast<int>(paths_.size()); }
  RDOFolderPtr Item(int index) override {
    if (index < 1 || index > Count())
      throw EVorError(QStringLiteral("Folder index %1 is out of range").arg(index));
    return store_->Folder(paths_[static_cast<size_t>(index - 1)]);
  }
  RDOFolderPtr GetFirst() override {
    next_ = 0;
    return GetNext();
  }
  RDOFolderPtr GetNext() override {
    if (next_ >= paths_.size()) return nullptr;
    return store_->Folder(paths_[next_++]);
  }

 private:
  LocalStorePtr store_;
  std::vector<QString> paths_;
  size_t next_ = 0;
};

class LocalItems : public RDOItems {
 public:
  LocalItems(LocalStorePtr store, QString relPath, std::shared_ptr<const FolderListing> listing)
      : store_(std::move(store)), relPath_(std::move(relPath)), listing_(std::move(listing)) {}
  int Count() override { return static_cast<int>(listing_->items.size()); }
  RDOMailPtr Item(int index) override {
    if (index < 1 || index > Count())
      throw EVorError(QStringLiteral("Item index %1 is out of range").arg(index));
    // Opened here, as the mail library opens an item: one taken away since the listing
    // fails now, not at its first property.
    return OpenLocalItem(store_, relPath_, listing_->items[static_cast<size_t>(index - 1)],
                         FolderEntryId());
  }
  QString EntryIDOf(int index) override {
    if (index < 1 || index > Count())
      throw EVorError(QStringLiteral("Item index %1 is out of range").arg(index));
    return ItemEntryIdInFolder(FolderEntryId(),
                               listing_->items[static_cast<size_t>(index - 1)].unique);
  }
  MAPITablePtr MAPITable() override { return MakeContentsTable(store_->Folder(relPath_)); }

 private:
  // Made once for the collection: every item's identifier begins with it.
  const QString& FolderEntryId() {
    if (folderEntryId_.isEmpty())
      folderEntryId_ = FolderEntryIdInStore(store_->EntryID(), relPath_);
    return folderEntryId_;
  }

  LocalStorePtr store_;
  QString relPath_;
  std::shared_ptr<const FolderListing> listing_;
  QString folderEntryId_;
};

}  // namespace

QString ParentFolderPath(const QString& relPath) {
  const qsizetype slash = relPath.lastIndexOf(QLatin1Char('/'));
  if (slash >= 0) return relPath.left(slash);
  if (IsMaildirPlusPlusPath(relPath)) {
    const qsizetype dot = relPath.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? relPath.left(dot) : QString();
  }
  return QString();
}

// ---------------------------------------------------------------------------------------
// LocalStore

LocalStore::LocalStore(const ProfileStore& entry)
    : name_(entry.name),
      root_(CanonicalStoreRoot(entry.path)),
      entryId_(StoreEntryId(root_)),
      kind_(entry.kind),
      driver_(MakeStoreDriver(entry, root_)),
      splitCache_(MakeIndexSplitCache(root_)) {}

QString LocalStore::FolderName(const QString& relPath) const {
  return relPath.isEmpty() ? name_ : driver_->FolderName(relPath);
}

QString LocalStore::EntryID() {
  return entryId_;
}

RDOFolderPtr LocalStore::RootFolder() {
  return Folder(QString());
}

std::shared_ptr<LocalFolder> LocalStore::Folder(const QString& relPath) {
  return std::make_shared<LocalFolder>(shared_from_this(), relPath);
}

namespace {

// The store one of whose folders this thread is listing, while the listing gives the
// thread's wait handler turns.
thread_local const LocalStore* storeListingHere = nullptr;
// Files stamped between two looks at whether the wait handler is due a turn.
constexpr size_t kFilesPerTurnCheck = 64;

// While it lives, this thread works through a folder's listing of `store`: its wait handler
// gets turns (Step), and calls into the store from inside one are refused as busy.
class TListingWork {
 public:
  explicit TListingWork(const LocalStore* store) : outer_(std::exchange(storeListingHere, store)) {}
  ~TListingWork() { storeListingHere = outer_; }
  TListingWork(const TListingWork&) = delete;
  TListingWork& operator=(const TListingWork&) = delete;
  bool Step() { return work_.Step(); }

 private:
  const LocalStore* outer_;
  HandledWork work_;
};

}  // namespace

std::unique_lock<std::mutex> LocalStore::LockListings() {
  if (storeListingHere == this) RefuseInsideWaitHandler("The store \"%1\"", name_);
  return std::unique_lock<std::mutex>(findListedMutex_);
}

LocalStore::CachedListing* LocalStore::CurrentListing(const QString& relPath, bool settledOnly,
                                                      bool again) {
  if (relPath.isEmpty()) return nullptr;
  const QString dir = FolderDir(relPath);
  const auto it = listings_.find(relPath);
  if (!again && it != listings_.end() && it->stamp == driver_->FolderChangeToken(relPath) &&
      (!settledOnly || it->stamp.Settled()))
    return &*it;
  folderOfDir_.insert(dir, relPath);
  const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto closeDir = qScopeGuard([dirFd] {
    if (dirFd >= 0) ::close(dirFd);
  });
  {
    // What the last listing kept and its items did not take goes: this one keeps its own.
    const std::lock_guard<std::mutex> lock(listedFilesMutex_);
    ForgetListedFiles();
  }
  // A folder of thousands of address-book or calendar files, or of a hundred thousand
  // messages, takes a while: the window repaints and takes a Cancel between files and
  // between stretches of the directory's entries. A cancelled listing is thrown away whole.
  TListingWork work(this);
  const auto step = [&work, &dir] {
    if (!work.Step()) throw EVorError(QStringLiteral("The listing of %1 was cancelled.").arg(dir));
  };
  auto listing = driver_->ListItems(
      relPath,
      [this, &relPath, &dir, dirFd, &step](const QString& name, ItemFormat format) {
        step();
        return ListedParts(relPath, dir, dirFd, name, format);
      },
      step);
  splitCache_->ListingDone(relPath);
  CachedListing& cached = listings_[relPath];
  if (cached.listing) {
    KeepHistoriesOfGoneFiles(dir, cached, *listing);
  } else if (const auto dropped = droppedListings_.constFind(relPath);
             dropped != droppedListings_.cend()) {
    KeepHistoriesOfGoneFiles(dir, *dropped, *listing);
  }
  droppedListings_.remove(relPath);
  cached.stamp = listing->stamp;
  cached.listing = std::move(listing);
  cached.edits.clear();
  cached.generation = nextGeneration_++;
  if (!held_.isEmpty()) HideHeldRemovals(relPath, cached);
  if (!heldAppends_.isEmpty()) ShowHeldAppends(relPath, cached);
  return &cached;
}

void LocalStore::KeepRecentFile(std::shared_ptr<const QByteArray> bytes) {
  recentFilesBytes_ += bytes->size();
  recentFiles_.push_back(std::move(bytes));
  while (recentFiles_.size() > 1 && recentFilesBytes_ > kRecentFilesBytes) {
    recentFilesBytes_ -= recentFiles_.front()->size();
    recentFiles_.pop_front();
  }
}

std::shared_ptr<const PartedFile> LocalStore::ListedParts(const QString& relPath,
                                                          const QString& dir, int dirFd,
                                                          const QString& name, ItemFormat format) {
  const QString path = dir + QLatin1Char('/') + name;
  const auto known = partHistories_.find(path);
  PartHistory derived;
  if (known == partHistories_.end()) derived = ListedHistory(relPath, name).value_or(PartHistory{});
  PartHistory& history = known != partHistories_.end() ? *known : derived;
  std::shared_ptr<const PartedFile> parted;
  if (format == ItemFormat::Message || dirFd < 0) {
    // An mbox file read whole: its messages are served from these bytes while it stands.
    std::shared_ptr<const QByteArray> wholeFile;
    parted = ReadPartedFile(path, format, history, &wholeFile);
    if (wholeFile) KeepRecentFile(std::move(wholeFile));
  } else {
    parted = ListedCardsOrEvents(relPath, path, dirFd, name, format, history);
  }
  // A history the listing's own entry tells is left to the listing.
  const bool told = parted && IsPlainHistory(history, *parted);
  if (known != partHistories_.end() && told) {
    partHistories_.erase(known);
  } else if (known == partHistories_.end() && !told) {
    partHistories_.insert(path, std::move(derived));
  }
  return parted;
}

std::shared_ptr<const PartedFile> LocalStore::ListedCardsOrEvents(const QString& relPath,
                                                                  const QString& path, int dirFd,
                                                                  const QString& name,
                                                                  ItemFormat format,
                                                                  PartHistory& history) {
  const QByteArray nativeName = QFile::encodeName(name);
  const auto kept = [&](const struct stat& info) -> std::shared_ptr<const PartedFile> {
    std::optional<PartedFile> split = splitCache_->Find(relPath, name, StampOf(info));
    if (!split) return nullptr;
    auto parted = std::make_shared<PartedFile>(std::move(*split));
    AssignPartKeys(*parted, history);
    return parted;
  };
  struct stat info;
  // Where the index keeps splits of the folder, most files are not read at all: a stat tells.
  if (splitCache_->KeepsSplitsOf(relPath) &&
      ::fstatat(dirFd, nativeName.constData(), &info, 0) == 0 && S_ISREG(info.st_mode))
    if (auto split = kept(info)) return split;
  // Opened beside the folder's directory, not by its whole path; never waiting on a pipe.
  const int fd = ::openat(dirFd, nativeName.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  const auto closeFile = qScopeGuard([fd] { ::close(fd); });
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  if (auto split = kept(info)) return split;
  QByteArray bytes;
  try {
    if (ReadOpenFile(fd, path, info, kMaxPartedFileBytes, &bytes) != FileReadResult::Read)
      return nullptr;
  } catch (const EVorError&) {
    return nullptr;
  }
  std::shared_ptr<const PartedFile> parted = SplitReadFile(bytes, info, format, history);
  splitCache_->Keep(relPath, name, *parted);
  // Bytes that are the file as stamped (it did not grow while read) serve its one item, when
  // its stamp is settled: a file last changed further back than the timestamps' resolution
  // gets a new stamp from any change after this read, so the item's check of the stamp
  // tells every such change.
  const FileStamp& stamp = parted->stamp;
  if (parted->parts.size() == 1 && bytes.size() == info.st_size &&
      RealTimeNs() - std::max(stamp.ctimeNs, stamp.mtimeNs) > kStampResolutionNs)
    KeepListedFile(path, stamp, bytes);
  return parted;
}

namespace {
// The stamp made one number, for the table of kept files: a file's stamp tells it apart from
// every other file of a folder (its inode) and from itself before a change.
quint64 StampKey(const FileStamp& stamp) {
  quint64 key = quint64(stamp.inode) * 0x9E3779B97F4A7C15ULL;
  key ^= quint64(stamp.mtimeNs) + 0x632BE59BD9B4E019ULL + (key << 6) + (key >> 2);
  key ^= quint64(stamp.ctimeNs) + 0x85EBCA77C2B2AE63ULL + (key << 6) + (key >> 2);
  key ^= quint64(stamp.size) + (key << 6) + (key >> 2);
  return key;
}
}  // namespace

void LocalStore::KeepListedFile(const QString& filePath, const FileStamp& stamp,
                                const QByteArray& bytes) {
  const std::lock_guard<std::mutex> lock(listedFilesMutex_);
  // The path (UTF-16, at an even place) and the bytes, one after the other in one block.
  const qsizetype at = (listedFilesUsed_ + 1) & ~qsizetype(1);
  const qsizetype end = at + 2 * filePath.size() + bytes.size();
  if (end > kListedFilesBytes) return;  // the limit reached: later files are read again
  if (!listedFilesBlock_)
    listedFilesBlock_ = std::make_unique_for_overwrite<char[]>(kListedFilesBytes);
  char* place = listedFilesBlock_.get() + at;
  std::memcpy(place, filePath.constData(), size_t(2 * filePath.size()));
  std::memcpy(place + 2 * filePath.size(), bytes.constData(), size_t(bytes.size()));
  listedFiles_.insert(StampKey(stamp), ListedFile{stamp, at, filePath.size(), bytes.size()});
  listedFilesUsed_ = end;
}

std::optional<QByteArray> LocalStore::TakeListedFile(const QString& filePath,
                                                     const FileStamp& stamp) {
  const std::lock_guard<std::mutex> lock(listedFilesMutex_);
  const auto it = listedFiles_.find(StampKey(stamp));
  if (it == listedFiles_.end()) return std::nullopt;
  const ListedFile taken = *it;
  listedFiles_.erase(it);
  const char* place = listedFilesBlock_.get() + taken.at;
  std::optional<QByteArray> bytes;
  if (taken.stamp == stamp &&
      QStringView(reinterpret_cast<const QChar*>(place), taken.pathSize) == filePath)
    bytes = QByteArray(place + 2 * taken.pathSize, taken.size);
  if (listedFiles_.isEmpty()) ForgetListedFiles();
  return bytes;
}

void LocalStore::ForgetListedFiles() {
  listedFiles_.clear();
  listedFilesBlock_.reset();
  listedFilesUsed_ = 0;
}

namespace {

// A file of one item without a key: its item is named by the file's name.
bool IsPlainSplit(const PartedFile& parted) {
  return parted.parts.size() == 1 && !parted.keyEveryPart && !parted.pending &&
         parted.parts.front().key.isEmpty();
}

PartHistory HistoryOfPlainSplit(const PartedFile& parted) {
  PartHistory history;
  history.stamp = parted.stamp;
  history.keys.emplace_back(QString(), parted.parts.front().digest);
  return history;
}

}  // namespace

bool LocalStore::IsPlainHistory(const PartHistory& history, const PartedFile& parted) {
  return IsPlainSplit(parted) && history.stamp == parted.stamp && history.keys.size() == 1 &&
         history.keys.front().first.isEmpty() &&
         history.keys.front().second == parted.parts.front().digest && history.retired.isEmpty() &&
         history.reserved.isEmpty();
}

std::optional<PartHistory> LocalStore::ListedHistory(const QString& relPath,
                                                     const QString& fileName) const {
  auto cached = listings_.constFind(relPath);
  if (cached == listings_.cend()) {
    cached = droppedListings_.constFind(relPath);
    if (cached == droppedListings_.cend()) return std::nullopt;
  }
  if (!cached->listing) return std::nullopt;
  std::optional<ListedItem> item;
  if (const auto edit = cached->edits.constFind(fileName); edit != cached->edits.cend()) {
    item = *edit;
  } else {
    item = cached->listing->Find(fileName);
  }
  if (!item || !item->IsPart() || item->file != fileName || !IsPlainSplit(*item->parted))
    return std::nullopt;
  return HistoryOfPlainSplit(*item->parted);
}

void LocalStore::KeepHistoriesOfGoneFiles(const QString& dir, const CachedListing& old,
                                          const FolderListing& now) {
  if (!old.listing) return;
  const auto keep = [&](const ListedItem& item) {
    if (!item.IsPart() || !IsPlainSplit(*item.parted) || item.unique != item.file) return;
    if (now.IndexOf(item.unique) >= 0) return;
    const QString path = dir + QLatin1Char('/') + item.file;
    if (!partHistories_.contains(path))
      partHistories_.insert(path, HistoryOfPlainSplit(*item.parted));
  };
  const ListedItems& items = old.listing->items;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::shared_ptr<const PartedFile> parted = items.Parted(i);
    if (parted && IsPlainSplit(*parted) && !old.edits.contains(items.Unique(i))) keep(items[i]);
  }
  for (const std::optional<ListedItem>& edit : old.edits)
    if (edit) keep(*edit);
}

PartHistory& LocalStore::PartHistoryOf(const QString& filePath) {
  auto known = partHistories_.find(filePath);
  if (known == partHistories_.end()) {
    const qsizetype slash = filePath.lastIndexOf(QLatin1Char('/'));
    const auto folder = folderOfDir_.constFind(filePath.left(slash));
    std::optional<PartHistory> derived;
    if (slash >= 0 && folder != folderOfDir_.cend())
      derived = ListedHistory(*folder, filePath.mid(slash + 1));
    known = partHistories_.insert(filePath, derived.value_or(PartHistory{}));
  }
  return *known;
}

void LocalStore::DropListing(const QString& relPath) {
  const auto it = listings_.find(relPath);
  if (it == listings_.end()) return;
  // Kept aside, not used as a listing: the histories of its files of one item live in it.
  droppedListings_.insert(relPath, std::move(*it));
  listings_.erase(it);
}

std::shared_ptr<const FolderListing> LocalStore::Listing(const QString& relPath) {
  const auto lock = LockListings();
  return EditedListing(CurrentListing(relPath));
}

bool LocalStore::PartedFileChanged(const QString& relPath, const QString& fileName,
                                   const std::optional<FileStamp>& stamped) {
  // A file gone is a change once: its history keeps the keys it handed out.
  static const FileStamp kGone{-1, -1, -1, -1};
  const QString filePath = FolderDir(relPath) + QLatin1Char('/') + fileName;
  struct stat info;
  const bool exists = stamped || ::stat(QFile::encodeName(filePath).constData(), &info) == 0;
  const auto known = partHistories_.constFind(filePath);
  const FileStamp now = stamped ? *stamped : exists ? StampOf(info) : kGone;
  if (known == partHistories_.cend()) {
    const std::optional<PartHistory> listed = ListedHistory(relPath, fileName);
    if (!listed) return exists;
    if (listed->stamp == now) return false;
    if (!exists) PartHistoryOf(filePath).stamp = kGone;
    return true;
  }
  if (known->stamp == now) return false;
  if (!exists) partHistories_[filePath].stamp = kGone;
  return true;
}

std::shared_ptr<const FolderListing> LocalStore::CheckedListing(const QString& relPath) {
  const auto lock = LockListings();
  CachedListing* cached = CurrentListing(relPath, true);
  if (cached) {
    // Each file of many items against the stamp it was split with, stamped relative to the
    // folder's directory.
    const int dirFd = ::open(QFile::encodeName(FolderDir(relPath)).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto closeDir = qScopeGuard([dirFd] {
      if (dirFd >= 0) ::close(dirFd);
    });
    std::shared_ptr<const FolderListing> listing = EditedListing(cached);
    const ListedItems& items = listing->items;
    // Thousands of address-book or calendar files take a while to stamp: the window gets its
    // turns, as while listing. The check goes on to its end after a cancel (a file changed
    // meanwhile must not be answered from its old split).
    TListingWork work(this);
    size_t stamped = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items.IsPart(i) || items.SharesSplitWithPrevious(i)) continue;
      if (++stamped % kFilesPerTurnCheck == 0) work.Step();
      struct stat info;
      if (dirFd < 0 ||
          ::fstatat(dirFd, QFile::encodeName(items.File(i)).constData(), &info, 0) != 0 ||
          StampOf(info) != items.SplitStamp(i)) {
        cached = CurrentListing(relPath, false, true);
        break;
      }
    }
  }
  return EditedListing(cached);
}

std::shared_ptr<const FolderListing> LocalStore::EditedListing(CachedListing* cached) {
  if (!cached) {
    static const auto empty = std::make_shared<const FolderListing>();
    return empty;
  }
  // A new listing object: one handed out earlier stays as its holder saw it.
  if (!cached->edits.isEmpty()) {
    cached->listing = ApplyListingEdits(*cached->listing, cached->edits, cached->stamp);
    cached->edits.clear();
  }
  return cached->listing;
}

std::optional<ListedItem> LocalStore::StillListed(const QString& relPath,
                                                  const CachedListing& cached,
                                                  const QString& unique) {
  std::optional<ListedItem> found;
  if (const auto edit = cached.edits.constFind(unique); edit != cached.edits.constEnd()) {
    found = *edit;
  } else {
    found = cached.listing->Find(unique);
  }
  // An item inside a file of many (a card, an mbox message) is left to a new listing: its
  // file may change in place, and held writes reshape such listings.
  if (!found || found->IsPart()) return std::nullopt;
  const QString path = FolderDir(relPath) + QLatin1Char('/') + found->file;
  struct stat info;
  const bool stands =
      ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
  return stands ? found : std::nullopt;
}

std::optional<ListedItem> LocalStore::FindListed(const QString& relPath, const QString& unique) {
  const auto lock = LockListings();
  const CachedListing* cached = nullptr;
  const auto known = relPath.isEmpty() ? listings_.end() : listings_.find(relPath);
  std::optional<ChangeToken> token;
  if (known != listings_.end()) {
    token = driver_->FolderChangeToken(relPath);
    if (known->stamp == *token) {
      cached = &*known;
    } else if (std::optional<ListedItem> standing = StillListed(relPath, *known, unique)) {
      // Mail arriving changes the directories all the time: an item the listing knows,
      // whose file is still where it was, is answered without listing the whole folder
      // again (a file of cur/ or new/ never changes in place), so that a lookup per item
      // stays linear in a busy folder.
      return standing;
    }
  }
  if (!cached) {
    cached = CurrentListing(relPath);
    token.reset();
  }
  if (!cached) return std::nullopt;
  const auto find = [&]() -> std::optional<ListedItem> {
    const auto edit = cached->edits.constFind(unique);
    if (edit != cached->edits.constEnd()) return *edit;
    return cached->listing->Find(unique);
  };
  std::optional<ListedItem> found = find();
  // A card or calendar item: a file rewritten in place leaves the directories as they were,
  // so the file itself tells whether its split is still current.
  const QString file =
      found ? (found->IsPart() ? found->file : QString()) : unique.section(QLatin1Char('/'), 0, 0);
  // An mbox folder's token is its file's stamp: the file is not looked at twice.
  std::optional<FileStamp> stamp;
  if (token && !file.isEmpty() && file == driver_->MessageFile(relPath))
    stamp = driver_->MessageFileStamp(*token);
  if (!file.isEmpty() && PartedFileChanged(relPath, file, stamp)) {
    cached = CurrentListing(relPath, false, true);
    found = find();
  }
  return found;
}

QString LocalStore::DeletedItemsPath(bool* stillThere) {
  // Asked for every item a removal deletes, twice: once found, the folder is remembered for
  // the session while the driver's one look finds it still there.
  const bool there = deletedItemsFound_ && driver_->DeletedItemsStillThere(*deletedItems_);
  if (stillThere) *stillThere = there;
  if (there) return *deletedItems_;
  const ChangeToken stamp = driver_->TreeChangeToken();
  if (!deletedItems_ || stamp != deletedItemsStamp_ || !FolderExists(*deletedItems_)) {
    const auto found = driver_->FindDeletedItemsFolder();
    deletedItems_ = found ? *found : driver_->NewDeletedItemsPath();
    deletedItemsStamp_ = stamp;
    deletedItemsFound_ = found.has_value();
  } else {
    deletedItemsFound_ = true;
  }
  return *deletedItems_;
}

// ---------------------------------------------------------------------------------------
// Held writes to mbox files

namespace {

QString ChangedSinceReadText(const QString& filePath) {
  return QStringLiteral(
             "The file \"%1\" was changed by another program since it was read; the "
             "item was not written")
      .arg(filePath);
}

}  // namespace

void LocalStore::HoldPartChange(const QString& relPath, const QString& filePath,
                                const std::shared_ptr<const PartedFile>& parted, int part,
                                std::optional<QByteArray> entry, const QString& entryId,
                                HeldAppendPtr append) {
  auto it = held_.find(filePath);
  // Changes held against another state of the file can no longer be made: the file changed
  // since (the item's own state was checked against the file just now).
  if (it != held_.end() && it->base->stamp != parted->stamp) {
    FailHeldWrites(filePath, ChangedSinceReadText(filePath));
    it = held_.end();
  }
  if (it == held_.end()) it = held_.insert(filePath, HeldFile{relPath, parted, {}, {}});
  HeldChange change{part, std::move(entry), entryId, std::move(append)};
  if (const auto place = it->placeOf.constFind(part); place != it->placeOf.constEnd()) {
    it->changes[size_t(*place)] = std::move(change);
  } else {
    it->placeOf.insert(part, qsizetype(it->changes.size()));
    it->changes.push_back(std::move(change));
  }
}

void LocalStore::FailHeldWrites(const QString& filePath, const QString& reason) {
  const auto it = held_.find(filePath);
  if (it == held_.end()) return;
  for (const HeldChange& change : it->changes)
    earlierFailures_.emplace_back(change.entryId, reason);
  listings_.remove(it->relPath);
  held_.erase(it);
}

const std::optional<QByteArray>* LocalStore::HeldPartChange(const QString& filePath,
                                                            const FileStamp& stamp,
                                                            int part) const {
  const auto it = held_.constFind(filePath);
  if (it == held_.constEnd() || it->base->stamp != stamp) return nullptr;
  const auto place = it->placeOf.constFind(part);
  return place == it->placeOf.constEnd() ? nullptr : &it->changes[size_t(*place)].entry;
}

void LocalStore::HideHeldRemovals(const QString& relPath, CachedListing& cached) {
  const ListedItems& items = cached.listing->items;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items.IsPart(i)) continue;
    const ListedItem item = items[i];
    const auto* change = HeldPartChange(FolderDir(relPath) + QLatin1Char('/') + item.file,
                                        item.parted->stamp, item.part);
    if (change && !change->has_value()) cached.edits.insert(item.unique, std::nullopt);
  }
}

// ---------------------------------------------------------------------------------------
// Entries held for appending to mbox files

HeldAppendPtr LocalStore::HoldAppend(const QString& relPath, const QString& fileName,
                                     const QByteArray& entry, const QByteArray& digest) {
  const QString filePath = FolderDir(relPath) + QLatin1Char('/') + fileName;
  HeldAppendFile& file = heldAppends_[filePath];
  file.relPath = relPath;
  PartHistory& history = PartHistoryOf(filePath);
  // The entries' keys and places follow the file's parts: a file not split as it is now
  // is split first (once per commit).
  struct stat info;
  if (file.entries.empty() && StatPath(filePath, &info) && history.stamp != StampOf(info)) {
    const auto lock = LockListings();
    CurrentListing(relPath);
  }
  // The keys taken are gathered once per file, not once per entry: a large Trash would
  // otherwise cost its size for every message deleted into it.
  if (file.entries.empty() || file.takenStamp != history.stamp) {
    file.taken = history.retired + history.reserved;
    for (const auto& [key, digest] : history.keys) file.taken.insert(key);
    file.takenStamp = history.stamp;
  }
  auto append = std::make_shared<HeldAppend>();
  append->store = weak_from_this();
  append->filePath = filePath;
  // Appended with others, each entry ends with its empty line: the last message of its file
  // may have none, and the next entry would become part of it.
  append->entry = MboxEntryClosed(entry);
  append->digest = append->entry.size() == entry.size() ? digest : PartDigest(append->entry);
  FilePart part;
  // The held entries' keys are reserved in the history: the file's set need not take them too.
  const auto taken = [&](const QString& key) {
    return file.taken.contains(key) || history.reserved.contains(key);
  };
  for (int number = 1; part.key.isEmpty() || taken(part.key); ++number)
    part.key = NumberedPartKey(append->digest, number);
  part.digest = append->digest;
  part.ranges.push_back(ByteRange{0, append->entry.size()});
  history.reserved.insert(part.key);
  auto parted = std::make_shared<PartedFile>();
  parted->stamp = FileStamp{-1, -1, -1, -1};
  parted->keyEveryPart = true;
  parted->pending = true;
  parted->firstPlace = int(history.keys.size() + file.entries.size()) + 1;
  parted->parts.push_back(std::move(part));
  append->listed = PartListed(parted, 0, fileName, ItemFormat::Message);
  file.byKey.insert(append->listed.Part().key, append);
  file.entries.push_back(append);
  return append;
}

const HeldAppend* LocalStore::FindHeldAppend(const QString& filePath, const QString& key) const {
  const auto file = heldAppends_.constFind(filePath);
  if (file == heldAppends_.constEnd()) return nullptr;
  const auto found = file->byKey.constFind(key);
  return found == file->byKey.constEnd() ? nullptr : found->get();
}

void LocalStore::ReplaceHeldAppend(const QString& filePath, const QString& key,
                                   const QByteArray& entry) {
  const auto file = heldAppends_.find(filePath);
  if (file == heldAppends_.end() || !file->byKey.contains(key))
    throw EVorError(QStringLiteral("The item was written meanwhile; it was not saved"));
  HeldAppend& append = **file->byKey.find(key);
  append.entry = MboxEntryClosed(entry);
  append.digest = PartDigest(append.entry);
}

void LocalStore::ShowHeldAppends(const QString& relPath, CachedListing& cached) {
  const auto file =
      heldAppends_.constFind(FolderDir(relPath) + QLatin1Char('/') + driver_->MessageFile(relPath));
  if (file == heldAppends_.constEnd()) return;
  for (const HeldAppendPtr& append : file->entries)
    cached.edits.insert(append->listed.unique, append->listed);
}

void LocalStore::CommitHeldAppends() {
  for (const QString& path : heldAppends_.keys()) CommitHeldAppends(path);
}

void LocalStore::CommitHeldAppends(const QString& filePath) {
  const auto it = heldAppends_.find(filePath);
  if (it == heldAppends_.end()) return;
  const HeldAppendFile held = std::move(*it);
  heldAppends_.erase(it);
  PartHistory& history = PartHistoryOf(filePath);
  // Written from where each entry is kept: no copy of them all joined.
  std::vector<QByteArrayView> entries;
  entries.reserve(held.entries.size());
  for (const HeldAppendPtr& append : held.entries) {
    history.reserved.remove(append->listed.Part().key);
    entries.emplace_back(append->entry);
  }
  try {
    const MboxLock lock(filePath);
    if (const QString reason = driver_->ReadOnlyReason(held.relPath); !reason.isEmpty())
      throw EVorError(reason);
    const MboxAppend append = AppendMboxEntries(filePath, entries);
    for (const HeldAppendPtr& entry : held.entries) entry->state = HeldAppend::State::Written;
    NoteHeldAppendsWritten(filePath, held, append);
  } catch (const EVorError& error) {
    for (const HeldAppendPtr& append : held.entries) {
      append->state = HeldAppend::State::Failed;
      append->failure = error.Message();
      history.retired.insert(append->listed.Part().key);  // handed out: it names nothing now
    }
  }
  listings_.remove(held.relPath);  // listed again from the file as it is now
}

void LocalStore::NoteHeldAppendsWritten(const QString& filePath, const HeldAppendFile& held,
                                        const MboxAppend& append) {
  PartHistory& history = PartHistoryOf(filePath);
  const bool known = history.stamp == append.before;
  std::vector<FilePart> appended;
  qint64 at = append.start;
  for (const HeldAppendPtr& entry : held.entries) {
    history.keys.emplace_back(entry->listed.Part().key, entry->digest);
    FilePart part;
    part.key = entry->listed.Part().key;
    part.digest = entry->digest;
    part.hidden = MboxEntryHidden(entry->entry);
    part.ranges.push_back(ByteRange{at, at + entry->entry.size()});
    at += entry->entry.size();
    appended.push_back(std::move(part));
  }
  // The empty line put before the entries belongs to the message that was last: its bytes,
  // and so its digest, changed. The next listing matches the parts to their keys by digest.
  const bool separated = append.start != append.oldSize;
  history.stamp = known && !separated ? append.after : FileStamp{-2, -2, -2, -2};
  // Held changes to the file name its parts as they were: the same parts, the entries after.
  const auto changes = held_.find(filePath);
  if (changes == held_.end()) return;
  if (changes->base->stamp != append.before) return;  // another program's change: they fail
  auto rebased = std::make_shared<PartedFile>(*changes->base);
  if (separated && !rebased->parts.empty()) {
    FilePart& last = rebased->parts.back();
    last.ranges.front().end = append.start;
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FailHeldWrites(filePath, ChangedSinceReadText(filePath));
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    last.digest = PartDigest(ReadRanges(fd, last.ranges));
  }
  for (FilePart& part : appended) rebased->parts.push_back(std::move(part));
  rebased->stamp = append.after;
  changes->base = std::move(rebased);
}

void LocalStore::FlushHeldWrites(const QString& filePath) {
  CommitHeldAppends(filePath);
  auto failed = CommitHeldWrites(filePath);
  earlierFailures_.insert(earlierFailures_.end(), failed.begin(), failed.end());
}

std::vector<std::pair<QString, QString>> LocalStore::CommitHeldWrites() {
  std::vector<std::pair<QString, QString>> failures = std::exchange(earlierFailures_, {});
  for (const QString& path : held_.keys()) {
    auto failed = CommitHeldWrites(path);
    failures.insert(failures.end(), failed.begin(), failed.end());
  }
  return failures;
}

namespace {

// The rewrite of a file with its held changes made: the pieces to write (the ranges of the
// file that stay as they are, the new entries of saved messages) and the file as they leave
// it, its parts placed from the known ranges instead of splitting and digesting the new
// file. Part i of `after` was part from[i] of the file before.
struct HeldRewrite {
  std::vector<FilePiece> pieces;
  PartedFile after;
  std::vector<int> from;
};

// A held change to part `first`: its new entry, or none when the part is taken out.
using PartChange = std::pair<int, const std::optional<QByteArray>*>;

// `changes` in the order of their parts.
HeldRewrite PlanHeldRewrite(const PartedFile& base, const std::vector<PartChange>& changes) {
  HeldRewrite plan;
  plan.after.writable = base.writable;
  plan.after.keyEveryPart = base.keyEveryPart;
  plan.after.parts.reserve(base.parts.size());
  plan.from.reserve(base.parts.size());
  qint64 written = 0;
  const auto keep = [&](qint64 begin, qint64 end) {
    if (end <= begin) return;
    FilePiece* last = plan.pieces.empty() ? nullptr : &plan.pieces.back();
    if (last && !last->bytes && last->offset + last->size == begin) {
      last->size += end - begin;
    } else {
      plan.pieces.push_back(FilePiece{begin, end - begin, nullptr});
    }
    written += end - begin;
  };
  qint64 at = 0;
  auto next = changes.cbegin();
  for (int k = 0; k < int(base.parts.size()); ++k) {
    const FilePart& part = base.parts[size_t(k)];
    const ByteRange& range = part.ranges.front();
    keep(at, range.begin);
    at = range.end;
    while (next != changes.cend() && next->first < k) ++next;
    const bool changed = next != changes.cend() && next->first == k;
    if (changed && !*next->second) continue;  // taken out
    FilePart placed;
    if (!changed) {
      placed.digest = part.digest;
      placed.hidden = part.hidden;
      placed.ranges.push_back(ByteRange{written, written + range.size()});
      keep(range.begin, range.end);
    } else {
      const QByteArray& entry = **next->second;
      placed.digest = PartDigest(entry);
      placed.hidden = MboxEntryHidden(entry);
      placed.ranges.push_back(ByteRange{written, written + entry.size()});
      plan.pieces.push_back(FilePiece{0, entry.size(), &entry});
      written += entry.size();
    }
    plan.after.parts.push_back(std::move(placed));
    plan.from.push_back(k);
  }
  keep(at, base.stamp.size);
  return plan;
}

}  // namespace

std::vector<std::pair<QString, QString>> LocalStore::CommitHeldWrites(const QString& filePath) {
  const auto it = held_.find(filePath);
  if (it == held_.end()) return {};
  HeldFile held = std::move(*it);
  held_.erase(it);
  std::vector<std::pair<QString, QString>> failures;
  const auto fail = [&](HeldChange& change, const QString& reason) {
    failures.emplace_back(change.entryId, reason);
    change.failed = true;
  };
  try {
    const MboxLock lock(filePath);
    if (const QString reason = driver_->ReadOnlyReason(held.relPath); !reason.isEmpty())
      throw EVorError(reason);
    struct stat info;
    if (!StatPath(filePath, &info) || StampOf(info) != held.base->stamp)
      throw EVorError(ChangedSinceReadText(filePath));
    // A message moved into another mbox file leaves this one only once it is on disk there.
    std::vector<PartChange> changes;
    changes.reserve(held.changes.size());
    for (HeldChange& change : held.changes) {
      if (const HeldAppendPtr& append = change.append) {
        if (append->state == HeldAppend::State::Held)
          if (const LocalStorePtr target = append->store.lock())
            target->CommitHeldAppends(append->filePath);
        if (append->state != HeldAppend::State::Written) {
          fail(change, append->failure.isEmpty()
                           ? QStringLiteral("The message could not be written into \"%1\"")
                                 .arg(append->filePath)
                           : append->failure);
          continue;
        }
      }
      changes.emplace_back(change.part, &change.entry);
    }
    if (changes.empty()) {
      listings_.remove(held.relPath);
      return failures;
    }
    std::sort(changes.begin(), changes.end(),
              [](const PartChange& a, const PartChange& b) { return a.first < b.first; });
    HeldRewrite plan = PlanHeldRewrite(*held.base, changes);
    CrashPoint("held-changes-built");
    auto after = std::make_shared<PartedFile>(std::move(plan.after));
    after->stamp = RewriteFromPieces(filePath, held.base->stamp, plan.pieces);
    CarryPartKeys(*held.base, *after, plan.from, PartHistoryOf(filePath));
    CarryListing(held.relPath, *held.base, after, plan.from);
  } catch (const EVorError& error) {
    listings_.remove(held.relPath);  // listed again from the file as it is now
    for (HeldChange& change : held.changes)
      if (!change.failed) fail(change, error.Message());
  }
  return failures;
}

// The folder's listing after the provider's own rewrite of its file: the items that stay,
// in the order they had (their keys are carried, so their unique parts are too), now parts
// of the file as rewritten. Listed again at its next use instead when the cached listing is
// not of the file as it was, or holds other changes than the held removals.
void LocalStore::CarryListing(const QString& relPath, const PartedFile& before,
                              const std::shared_ptr<const PartedFile>& after,
                              const std::vector<int>& from) {
  const auto cached = listings_.find(relPath);
  if (cached == listings_.end()) return;
  // CarryPartKeys gave every part of `after` the key of the part it came from, so an entry
  // keeps its unique part with its new place: the keys need no comparing here (a look at
  // two parts each, scattered over the file's 100 000, cost more than the copy).
  bool carried = from.size() == after->parts.size();
  std::vector<int> placeOf(before.parts.size(), -1);
  for (int k = 0; carried && k < int(from.size()); ++k) {
    carried = from[size_t(k)] >= 0 && size_t(from[size_t(k)]) < placeOf.size();
    if (carried) placeOf[size_t(from[size_t(k)])] = k;
  }
  for (auto edit = cached->edits.cbegin(); carried && edit != cached->edits.cend(); ++edit)
    carried = !edit->has_value();
  // Each entry copied as it is, with its new place in the file, its texts shared with the
  // listing before: nothing made per message.
  const ListedItems& items = cached->listing->items;
  auto listing = std::make_shared<FolderListing>();
  listing->items.reserve(from.size());
  listing->items.ShareTextsOf(items);
  for (size_t i = 0; carried && i < items.size(); ++i) {
    const auto part = size_t(items.PartNumber(i));
    carried = items.IsPart(i) && items.SplitStamp(i) == before.stamp && part < placeOf.size();
    if (carried && placeOf[part] >= 0)
      listing->items.AppendSharingTexts(items, i, after, placeOf[part]);
  }
  if (!carried) {
    listings_.erase(cached);
    return;
  }
  listing->stamp = driver_->FolderChangeToken(relPath);
  cached->listing = std::move(listing);
  cached->edits.clear();
  cached->stamp = cached->listing->stamp;
  cached->generation = nextGeneration_++;
}

ListedItem LocalStore::ListedAfterAppend(const QString& filePath, const QString& fileName,
                                         const FileStamp& before, qint64 start,
                                         const QByteArray& entry) {
  PartHistory& history = PartHistoryOf(filePath);
  struct stat info;
  if (history.stamp != before || !StatPath(filePath, &info)) {
    // Not split under its last state: split now, once.
    const auto parted = ReadPartedFile(filePath, ItemFormat::Message, history);
    if (parted)
      for (int k = 0; k < int(parted->parts.size()); ++k)
        if (parted->parts[size_t(k)].ranges.front().begin == start)
          return PartListed(parted, k, fileName, ItemFormat::Message);
    throw EVorError(QStringLiteral("The moved message cannot be read in \"%1\"").arg(filePath));
  }
  // The file as the history knows it, and the entry after it: the entry's key follows the
  // keys of its equals, as a split of the whole file would give it.
  FilePart part;
  part.digest = PartDigest(entry);
  part.ranges.push_back(ByteRange{start, start + entry.size()});
  part.key = NextPartKey(history, part.digest);
  history.keys.emplace_back(part.key, part.digest);
  history.stamp = StampOf(info);
  auto parted = std::make_shared<PartedFile>();
  parted->stamp = history.stamp;
  parted->keyEveryPart = true;
  parted->firstPlace = int(history.keys.size());
  parted->parts.push_back(std::move(part));
  return PartListed(parted, 0, fileName, ItemFormat::Message);
}

RDOFolderPtr LocalStore::GetDefaultFolder(int folderType) {
  if (folderType != olFolderDeletedItems)
    throw EVorError(QStringLiteral("The store \"%1\" has no default folder of type %2")
                        .arg(name_)
                        .arg(folderType));
  return Folder(DeletedItemsPath());
}

// ---------------------------------------------------------------------------------------
// FolderWrite

namespace {

// Whether two entries name the same split: the one a listing shares among the parts of a
// file of many, or equal splits of a file of one item, which a listing makes anew for each
// entry it hands out.
bool SameSplit(const std::shared_ptr<const PartedFile>& a,
               const std::shared_ptr<const PartedFile>& b) {
  if (a == b) return true;
  if (!a || !b || !PacksWhole(*a) || !PacksWhole(*b)) return false;
  std::vector<quint8> packedA, packedB;
  PackSplit(*a, packedA);
  PackSplit(*b, packedB);
  return packedA == packedB;
}

bool SameFiles(const ListedItem& a, const ListedItem& b) {
  if (a.file != b.file || a.staleFiles.size() != b.staleFiles.size()) return false;
  if (!SameSplit(a.parted, b.parted) || a.part != b.part) return false;
  QStringList left = a.staleFiles, right = b.staleFiles;
  left.sort();
  right.sort();
  return left == right;
}

}  // namespace

FolderWrite::FolderWrite(LocalStorePtr store, QString relPath)
    : store_(std::move(store)), relPath_(std::move(relPath)) {
  const auto it = store_->listings_.constFind(relPath_);
  if (it == store_->listings_.constEnd()) return;  // nothing cached, nothing to keep
  trusted_ = true;
  generation_ = it->generation;
  known_ = it->stamp;
}

FolderWrite::~FolderWrite() {
  if (!committed_) Drop();
}

void FolderWrite::BeforeStep() {
  if (trusted_ && store_->Driver().FolderChangeToken(relPath_) != known_) trusted_ = false;
}

void FolderWrite::AfterStep() {
  if (trusted_) known_ = store_->Driver().FolderChangeToken(relPath_);
}

void FolderWrite::Changed(const QString& unique, const std::optional<ListedItem>& before,
                          const std::optional<ListedItem>& after) {
  changes_.push_back(Change{unique, before, after});
}

void FolderWrite::Drop() {
  store_->DropListing(relPath_);
}

void FolderWrite::Commit() {
  committed_ = true;
  const auto it = store_->listings_.find(relPath_);
  if (it == store_->listings_.end()) return;
  if (!trusted_ || it->generation != generation_) return Drop();
  // What the cache holds for each item must be what the write found on disk.
  for (const Change& change : changes_) {
    const auto edit = it->edits.constFind(change.unique);
    const std::optional<ListedItem> cached =
        edit != it->edits.constEnd() ? *edit : it->listing->Find(change.unique);
    const bool matches = change.before ? cached && SameFiles(*cached, *change.before) : !cached;
    if (!matches) return Drop();
  }
  for (const Change& change : changes_) {
    const bool listed = it->listing->IndexOf(change.unique) >= 0;
    if (!change.after && !listed) {
      it->edits.remove(change.unique);  // added and taken away again since the listing
    } else {
      it->edits.insert(change.unique, change.after);
    }
  }
  it->stamp = known_;
}

FolderWriteStep::FolderWriteStep(std::initializer_list<FolderWrite*> writes)
    : writes_(writes), exceptions_(std::uncaught_exceptions()) {
  for (FolderWrite* write : writes_) write->BeforeStep();
}

FolderWriteStep::~FolderWriteStep() {
  const bool failed = std::uncaught_exceptions() > exceptions_;
  for (FolderWrite* write : writes_) failed ? write->StepFailed() : write->AfterStep();
}

// ---------------------------------------------------------------------------------------
// LocalFolder

LocalFolder::LocalFolder(LocalStorePtr store, QString relPath)
    : store_(std::move(store)), relPath_(std::move(relPath)) {}

QString LocalFolder::EntryID() {
  return FolderEntryIdInStore(store_->EntryID(), relPath_);
}

QString LocalFolder::StoreID() {
  return store_->EntryID();
}

QString LocalFolder::Name() {
  return store_->FolderName(relPath_);
}

int LocalFolder::DefaultItemType() {
  if (!defaultItemType_) {
    if (auto marker = store_->Driver().FolderMarkerOf(relPath_)) {
      defaultItemType_ = marker->defaultItemType;
    } else {
      defaultItemType_ = DefaultItemTypeFromContent();
    }
  }
  return *defaultItemType_;
}

int LocalFolder::DefaultItemTypeFromContent() {
  const auto listing = store_->Listing(relPath_);
  const ListedItems& items = listing->items;
  int messages = 0, contacts = 0, calendars = 0;
  QString firstCalendar;
  for (size_t i = 0; i < items.size(); ++i) {
    switch (items.Format(i)) {
      case ItemFormat::Message:
        ++messages;
        break;
      case ItemFormat::Contact:
        ++contacts;
        break;
      case ItemFormat::Calendar:
        if (firstCalendar.isEmpty()) firstCalendar = items.File(i);
        ++calendars;
        break;
    }
  }
  if (contacts > messages && contacts >= calendars) return olContactItem;
  if (calendars > messages && calendars > contacts)
    return CalendarItemTypeOfFile(Dir() + QLatin1Char('/') + firstCalendar);
  return olMailItem;
}

RDOFoldersPtr LocalFolder::Folders() {
  return std::make_shared<LocalFolders>(store_, store_->ChildFolders(relPath_));
}

RDOItemsPtr LocalFolder::Items() {
  store_->Driver().CheckForChanges(relPath_);
  auto listing = store_->Listing(relPath_);
  if (!items_ || listing != itemsListing_) {
    items_ = std::make_shared<LocalItems>(store_, relPath_, listing);
    itemsListing_ = listing;
  }
  return items_;
}

QString LocalFolder::FolderPath() {
  QStringList names;
  for (QString path = relPath_; !path.isEmpty(); path = ParentFolderPath(path))
    names.prepend(store_->FolderName(path));
  names.prepend(store_->Name());
  return QStringLiteral("\\\\") + names.join(QLatin1Char('\\'));
}
