#include "LocalStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <algorithm>
#include <cerrno>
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
#include "formats/FormatContent.h"
#include "index/SplitStore.h"
#include "mbox/MboxWrites.h"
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
    return OpenLocalItem(store_, relPath_, listing_->items[static_cast<size_t>(index - 1)]);
  }
  MAPITablePtr MAPITable() override { return MakeContentsTable(store_->Folder(relPath_)); }

 private:
  LocalStorePtr store_;
  QString relPath_;
  std::shared_ptr<const FolderListing> listing_;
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
      kind_(entry.kind),
      driver_(MakeStoreDriver(entry, root_)),
      splitCache_(MakeIndexSplitCache(root_)) {}

QString LocalStore::FolderName(const QString& relPath) const {
  return relPath.isEmpty() ? name_ : driver_->FolderName(relPath);
}

QString LocalStore::EntryID() {
  return StoreEntryId(root_);
}

RDOFolderPtr LocalStore::RootFolder() {
  return Folder(QString());
}

std::shared_ptr<LocalFolder> LocalStore::Folder(const QString& relPath) {
  return std::make_shared<LocalFolder>(shared_from_this(), relPath);
}

LocalStore::CachedListing* LocalStore::CurrentListing(const QString& relPath, bool settledOnly) {
  if (relPath.isEmpty()) return nullptr;
  const QString dir = FolderDir(relPath);
  const auto it = listings_.find(relPath);
  if (it != listings_.end() && it->stamp == driver_->FolderChangeToken(relPath) &&
      (!settledOnly || it->stamp.Settled()))
    return &*it;
  const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto closeDir = qScopeGuard([dirFd] {
    if (dirFd >= 0) ::close(dirFd);
  });
  auto listing = driver_->ListItems(
      relPath, [this, &relPath, &dir, dirFd](const QString& name, ItemFormat format) {
        return ListedParts(relPath, dir, dirFd, name, format);
      });
  splitCache_->ListingDone(relPath);
  CachedListing& cached = listings_[relPath];
  cached.stamp = listing->stamp;
  cached.listing = std::move(listing);
  cached.edits.clear();
  cached.generation = nextGeneration_++;
  if (!held_.isEmpty()) HideHeldRemovals(relPath, cached);
  return &cached;
}

std::shared_ptr<const PartedFile> LocalStore::ListedParts(const QString& relPath,
                                                          const QString& dir, int dirFd,
                                                          const QString& name, ItemFormat format) {
  const QString path = dir + QLatin1Char('/') + name;
  PartHistory& history = partHistories_[path];
  struct stat info;
  if (format == ItemFormat::Message || dirFd < 0 ||
      ::fstatat(dirFd, QFile::encodeName(name).constData(), &info, 0) != 0 ||
      !S_ISREG(info.st_mode))
    return ReadPartedFile(path, format, history);
  if (std::optional<PartedFile> kept = splitCache_->Find(relPath, name, StampOf(info))) {
    auto parted = std::make_shared<PartedFile>(std::move(*kept));
    AssignPartKeys(*parted, history);
    return parted;
  }
  std::shared_ptr<const PartedFile> parted = ReadPartedFile(path, format, history);
  if (parted) splitCache_->Keep(relPath, name, *parted);
  return parted;
}

std::shared_ptr<const FolderListing> LocalStore::Listing(const QString& relPath) {
  const std::lock_guard<std::mutex> lock(findListedMutex_);
  return EditedListing(CurrentListing(relPath));
}

bool LocalStore::PartedFileChanged(const QString& filePath) {
  // A file gone is a change once: its history keeps the keys it handed out.
  static const FileStamp kGone{-1, -1, -1, -1};
  struct stat info;
  const bool exists = ::stat(QFile::encodeName(filePath).constData(), &info) == 0;
  const auto known = partHistories_.find(filePath);
  if (known == partHistories_.end()) return exists;
  const FileStamp now = exists ? StampOf(info) : kGone;
  if (known->stamp == now) return false;
  if (!exists) known->stamp = kGone;
  return true;
}

std::shared_ptr<const FolderListing> LocalStore::CheckedListing(const QString& relPath) {
  const std::lock_guard<std::mutex> lock(findListedMutex_);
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
    const PartedFile* last = nullptr;
    for (const ListedItem& item : listing->items) {
      if (!item.IsPart() || item.parted.get() == last) continue;
      last = item.parted.get();
      struct stat info;
      if (dirFd < 0 || ::fstatat(dirFd, QFile::encodeName(item.file).constData(), &info, 0) != 0 ||
          StampOf(info) != item.parted->stamp) {
        listings_.remove(relPath);
        cached = CurrentListing(relPath);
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

std::optional<ListedItem> LocalStore::FindListed(const QString& relPath, const QString& unique) {
  const std::lock_guard<std::mutex> lock(findListedMutex_);
  const CachedListing* cached = CurrentListing(relPath);
  if (!cached) return std::nullopt;
  const auto find = [&]() -> std::optional<ListedItem> {
    const auto edit = cached->edits.constFind(unique);
    if (edit != cached->edits.constEnd()) return *edit;
    if (const ListedItem* item = cached->listing->Find(unique)) return *item;
    return std::nullopt;
  };
  std::optional<ListedItem> found = find();
  // A card or calendar item: a file rewritten in place leaves the directories as they were,
  // so the file itself tells whether its split is still current.
  const QString file =
      found ? (found->IsPart() ? found->file : QString()) : unique.section(QLatin1Char('/'), 0, 0);
  if (!file.isEmpty() && PartedFileChanged(FolderDir(relPath) + QLatin1Char('/') + file)) {
    listings_.remove(relPath);
    cached = CurrentListing(relPath);
    found = find();
  }
  return found;
}

QString LocalStore::DeletedItemsPath() {
  const ChangeToken stamp = driver_->TreeChangeToken();
  if (!deletedItems_ || stamp != deletedItemsStamp_ || !FolderExists(*deletedItems_)) {
    const auto found = driver_->FindDeletedItemsFolder();
    deletedItems_ = found ? *found : driver_->NewDeletedItemsPath();
    deletedItemsStamp_ = stamp;
  }
  return *deletedItems_;
}

// ---------------------------------------------------------------------------------------
// Held writes to mbox files

void LocalStore::HoldPartChange(const QString& relPath, const QString& filePath,
                                const std::shared_ptr<const PartedFile>& parted, int part,
                                std::optional<QByteArray> entry, const QString& entryId) {
  auto it = held_.find(filePath);
  // Changes held against another state of the file are made first.
  if (it != held_.end() && it->base->stamp != parted->stamp) {
    FlushHeldWrites(filePath);
    it = held_.end();
  }
  if (it == held_.end()) it = held_.insert(filePath, HeldFile{relPath, parted, {}, {}});
  it->changes[part] = std::move(entry);
  it->entryIds[part] = entryId;
}

const std::optional<QByteArray>* LocalStore::HeldPartChange(const QString& filePath,
                                                            const FileStamp& stamp,
                                                            int part) const {
  const auto it = held_.constFind(filePath);
  if (it == held_.constEnd() || it->base->stamp != stamp) return nullptr;
  const auto change = it->changes.find(part);
  return change == it->changes.end() ? nullptr : &change->second;
}

void LocalStore::HideHeldRemovals(const QString& relPath, CachedListing& cached) {
  for (const ListedItem& item : cached.listing->items) {
    if (!item.IsPart()) continue;
    const auto* change = HeldPartChange(FolderDir(relPath) + QLatin1Char('/') + item.file,
                                        item.parted->stamp, item.part);
    if (change && !change->has_value()) cached.edits.insert(item.unique, std::nullopt);
  }
}

void LocalStore::SyncAppendedFiles() {
  for (const QString& path : std::as_const(appended_)) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
  appended_.clear();
}

void LocalStore::FlushHeldWrites(const QString& filePath) {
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

// The file with every held change made: removed parts left out, saved ones replaced, every
// other byte as it was. `from` tells for each part of the result which part it was.
QByteArray WithChanges(const QByteArray& file, const PartedFile& base,
                       const std::map<int, std::optional<QByteArray>>& changes,
                       std::vector<int>* from) {
  QByteArray out;
  out.reserve(file.size());
  qint64 at = 0;
  for (int k = 0; k < int(base.parts.size()); ++k) {
    const ByteRange& range = base.parts[size_t(k)].ranges.front();
    out.append(file.constData() + at, range.begin - at);
    const auto change = changes.find(k);
    if (change == changes.end()) {
      out.append(file.constData() + range.begin, range.size());
      from->push_back(k);
    } else if (change->second) {
      out += *change->second;
      from->push_back(k);
    }
    at = range.end;
  }
  out.append(file.constData() + at, file.size() - at);
  return out;
}

}  // namespace

std::vector<std::pair<QString, QString>> LocalStore::CommitHeldWrites(const QString& filePath) {
  const auto it = held_.find(filePath);
  if (it == held_.end()) return {};
  const HeldFile held = std::move(*it);
  held_.erase(it);
  listings_.remove(held.relPath);  // listed again from the file as it is now
  try {
    const MboxLock lock(filePath);
    QByteArray bytes;
    struct stat info;
    if (ReadFileWithStat(filePath, kMaxPartedFileBytes, &bytes, &info) != FileReadResult::Read)
      throw EVorError(QStringLiteral("Cannot read \"%1\"").arg(filePath));
    if (StampOf(info) != held.base->stamp)
      throw EVorError(QStringLiteral("The file \"%1\" was changed by another program since it "
                                     "was read; the item was not written")
                          .arg(filePath));
    std::vector<int> from;
    const QByteArray changed = WithChanges(bytes, *held.base, held.changes, &from);
    CrashPoint("held-changes-built");
    const FileStamp stamp = RewriteIfUnchanged(filePath, held.base->stamp, changed);
    PartedFile after = SplitItemFile(changed, ItemFormat::Message);
    after.stamp = stamp;
    DigestParts(after, changed);
    CarryPartKeys(*held.base, after, from, PartHistoryOf(filePath));
  } catch (const EVorError& error) {
    std::vector<std::pair<QString, QString>> failures;
    for (const auto& [part, entryId] : held.entryIds)
      failures.emplace_back(entryId, error.Message());
    return failures;
  }
  return {};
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

bool SameFiles(const ListedItem& a, const ListedItem& b) {
  if (a.file != b.file || a.staleFiles.size() != b.staleFiles.size()) return false;
  if (a.parted != b.parted || a.part != b.part) return false;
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
  store_->listings_.remove(relPath_);
}

void FolderWrite::Commit() {
  committed_ = true;
  const auto it = store_->listings_.find(relPath_);
  if (it == store_->listings_.end()) return;
  if (!trusted_ || it->generation != generation_) return Drop();
  // What the cache holds for each item must be what the write found on disk.
  for (const Change& change : changes_) {
    const auto edit = it->edits.constFind(change.unique);
    const ListedItem* cached = edit != it->edits.constEnd()
                                   ? (edit->has_value() ? &**edit : nullptr)
                                   : it->listing->Find(change.unique);
    const bool matches = change.before ? cached && SameFiles(*cached, *change.before) : !cached;
    if (!matches) return Drop();
  }
  for (const Change& change : changes_) {
    const bool listed = it->listing->Find(change.unique) != nullptr;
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
  return FolderEntryId(store_->Root(), relPath_);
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
  int messages = 0, contacts = 0, calendars = 0;
  QString firstCalendar;
  for (const ListedItem& item : listing->items) {
    switch (item.format) {
      case ItemFormat::Message:
        ++messages;
        break;
      case ItemFormat::Contact:
        ++contacts;
        break;
      case ItemFormat::Calendar:
        if (firstCalendar.isEmpty()) firstCalendar = item.file;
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
