#pragma once
// A store of the profile: its folders and items as the mail library's objects, over the
// store's driver (StoreDriver.h), which knows its layout on disk. The store keeps what every
// driver needs: the folders' listings and the provider's own changes to them, the keys of
// the items inside files of many, the deleted-items folder.
//
// Folder paths, the driver's own texts, name folders: "" is the root folder.
#include <QHash>
#include <QSet>
#include <QString>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "FolderListing.h"
#include "FolderMarker.h"
#include "Mapi.h"
#include "Profile.h"
#include "StoreDriver.h"
#include "parts/PartKeys.h"
#include "parts/SplitCache.h"

class LocalStore;
class LocalFolder;
using LocalStorePtr = std::shared_ptr<LocalStore>;

class LocalStore : public RDOStore, public std::enable_shared_from_this<LocalStore> {
 public:
  explicit LocalStore(const ProfileStore& entry);

  QString Name() override { return name_; }
  QString EntryID() override;
  int StoreKind() override { return kind_; }
  RDOFolderPtr RootFolder() override;
  RDOFolderPtr GetDefaultFolder(int folderType) override;

  // The canonical root directory.
  const QString& Root() const { return root_; }
  StoreDriver& Driver() const { return *driver_; }
  QString FolderDir(const QString& relPath) const { return driver_->FolderDir(relPath); }
  std::shared_ptr<LocalFolder> Folder(const QString& relPath);
  // Whether relPath names a folder of this store: its directories are real directories
  // below the root, none of them a symbolic link, so each folder directory is one folder.
  bool FolderExists(const QString& relPath) const { return driver_->FolderExists(relPath); }
  std::vector<QString> ChildFolders(const QString& relPath) const {
    return driver_->ChildFolders(relPath);
  }
  QString FolderName(const QString& relPath) const;
  // The current listing of a folder, listed again only when its directories changed.
  std::shared_ptr<const FolderListing> Listing(const QString& relPath);
  // The same, listed again also when a file of many items changed since it was split (such
  // a file may be rewritten in place, which leaves the directories as they were), and when
  // the listing was made so soon after the directories' last change that a change within
  // the same tick of their timestamps may have gone unseen: what the index vouches for
  // rests on it.
  std::shared_ptr<const FolderListing> CheckedListing(const QString& relPath);
  // The keys handed out for the items of a file of many items (by absolute path).
  PartHistory& PartHistoryOf(const QString& filePath) { return partHistories_[filePath]; }
  // The item of a folder with the given unique part, looked up in the current listing
  // without bringing the provider's own changes into its order first. The one call that
  // may come from several threads at once: the index parses a folder's files in parallel,
  // and an item whose file was renamed meanwhile looks itself up again.
  std::optional<ListedItem> FindListed(const QString& relPath, const QString& unique);
  // The deleted-items folder's path; it may not exist yet.
  QString DeletedItemsPath();

  // Writes to mbox files held until the session commits them: each file is rewritten once
  // for all of a run's changes to it. `entry` is the part's new bytes, or nullopt when the
  // part is taken out.
  void HoldPartChange(const QString& relPath, const QString& filePath,
                      const std::shared_ptr<const PartedFile>& parted, int part,
                      std::optional<QByteArray> entry, const QString& entryId);
  // The held change to a part of the file as split under `stamp`, if there is one.
  const std::optional<QByteArray>* HeldPartChange(const QString& filePath, const FileStamp& stamp,
                                                  int part) const;
  // Makes the held changes to one file, or to all; returns the entry identifiers and reasons
  // of the items whose changes could not be made.
  std::vector<std::pair<QString, QString>> CommitHeldWrites(const QString& filePath);
  std::vector<std::pair<QString, QString>> CommitHeldWrites();
  // Makes the held changes to one file before another write to it; the items whose changes
  // fail are reported by the next CommitHeldWrites().
  void FlushHeldWrites(const QString& filePath);
  // Files appended to without a flush, flushed before any held change is made.
  void NoteAppended(const QString& filePath) { appended_.insert(filePath); }
  void SyncAppendedFiles();
  // The listing entry of an entry just appended to an mbox file, from what the store knew of
  // the file before (`before` its stamp then), without reading the file again when it can.
  ListedItem ListedAfterAppend(const QString& filePath, const QString& fileName,
                               const FileStamp& before, qint64 start, const QByteArray& entry);
  // Creates the folder's Maildir directories when missing, and its marker when the folder
  // itself did not exist.
  void EnsureFolder(const QString& relPath, const FolderMarker& marker) {
    driver_->EnsureFolder(relPath, marker);
  }

 private:
  friend class FolderWrite;
  // A folder's listing as last read from disk, and the provider's own writes since, which
  // are merged into its order only when the whole listing is asked for: a removal looks its
  // items up by unique part one at a time and never pays for that.
  struct CachedListing {
    std::shared_ptr<const FolderListing> listing;
    ListingEdits edits;
    ChangeToken stamp;  // of the directories with the edits made
    quint64 generation = 0;
  };

  // The folder's cached listing, listed again when its directories changed, and with
  // `settledOnly` also when it was made so soon after their last change that a change in
  // the same tick may have left their stamps as they were; null for the root folder, which
  // holds no items.
  CachedListing* CurrentListing(const QString& relPath, bool settledOnly = false);
  std::shared_ptr<const FolderListing> EditedListing(CachedListing* cached);
  // Whether a file of many items is no longer as it was split.
  bool PartedFileChanged(const QString& filePath);
  // A file of many items of the folder being listed, split with its keys: as kept from an
  // earlier session when its stamp is the same, else read and split.
  std::shared_ptr<const PartedFile> ListedParts(const QString& relPath, const QString& dir,
                                                int dirFd, const QString& name, ItemFormat format);

  QString name_;
  QString root_;
  int kind_;
  std::unique_ptr<StoreDriver> driver_;
  QHash<QString, CachedListing> listings_;
  QHash<QString, PartHistory> partHistories_;
  std::unique_ptr<SplitCache> splitCache_;
  quint64 nextGeneration_ = 1;
  struct HeldFile {
    QString relPath;
    std::shared_ptr<const PartedFile> base;
    std::map<int, std::optional<QByteArray>> changes;
    std::map<int, QString> entryIds;
  };
  // Hides the parts that held changes take out from a listing of the folder.
  void HideHeldRemovals(const QString& relPath, CachedListing& cached);
  QHash<QString, HeldFile> held_;
  QSet<QString> appended_;
  std::vector<std::pair<QString, QString>> earlierFailures_;
  std::optional<QString> deletedItems_;
  ChangeToken deletedItemsStamp_;
  std::mutex findListedMutex_;
};

// The provider's own write to one folder. The cached listing is patched with what the
// write did instead of being listed again, but only while nothing else changes the folder:
// the directories are stamped before and after every step that changes them, and a change
// between steps (another program at work), a failed step, or a cached entry that does not
// match what the write found drops the cache, so that the folder is listed again at its
// next use.
class FolderWrite {
 public:
  FolderWrite(LocalStorePtr store, QString relPath);
  ~FolderWrite();
  FolderWrite(const FolderWrite&) = delete;
  FolderWrite& operator=(const FolderWrite&) = delete;

  void BeforeStep();
  void AfterStep();
  void StepFailed() { trusted_ = false; }
  // The write turned the item `before` (its stale files removed) into `after`; either is
  // empty for an item that the write added or took away.
  void Changed(const QString& unique, const std::optional<ListedItem>& before,
               const std::optional<ListedItem>& after);
  // Patches the cached listing when the write alone changed the folder, else drops it.
  void Commit();

 private:
  struct Change {
    QString unique;
    std::optional<ListedItem> before, after;
  };
  void Drop();

  LocalStorePtr store_;
  QString relPath_;
  bool trusted_ = false;
  bool committed_ = false;
  quint64 generation_ = 0;
  ChangeToken known_;
  std::vector<Change> changes_;
};

// Runs one step of a write that changes the directories of the given folders.
class FolderWriteStep {
 public:
  explicit FolderWriteStep(std::initializer_list<FolderWrite*> writes);
  ~FolderWriteStep();
  FolderWriteStep(const FolderWriteStep&) = delete;
  FolderWriteStep& operator=(const FolderWriteStep&) = delete;

 private:
  std::vector<FolderWrite*> writes_;
  int exceptions_;
};

template <class Step>
decltype(auto) RunWriteStep(std::initializer_list<FolderWrite*> writes, Step&& step) {
  const FolderWriteStep bracket(writes);
  return step();
}

class LocalFolder : public RDOFolder, public std::enable_shared_from_this<LocalFolder> {
 public:
  LocalFolder(LocalStorePtr store, QString relPath);

  QString EntryID() override;
  QString StoreID() override;
  QString Name() override;
  int DefaultItemType() override;
  RDOFoldersPtr Folders() override;
  RDOItemsPtr Items() override;
  RDOStorePtr Store() override { return store_; }
  QString FolderPath() override;

  const LocalStorePtr& LocalStoreOf() const { return store_; }
  const QString& RelPath() const { return relPath_; }
  QString Dir() const { return store_->FolderDir(relPath_); }

 private:
  int DefaultItemTypeFromContent();

  LocalStorePtr store_;
  QString relPath_;
  std::optional<int> defaultItemType_;
  RDOItemsPtr items_;
  std::shared_ptr<const FolderListing> itemsListing_;
};

// The parent path of a folder path ("" for top-level folders).
QString ParentFolderPath(const QString& relPath);
