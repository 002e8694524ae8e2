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
#include <deque>
#include <initializer_list>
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
struct MboxAppend;
using LocalStorePtr = std::shared_ptr<LocalStore>;

// An entry held for appending to an mbox file until the session's commit: a message moved
// (or deleted) into an mbox folder. The message's removal from the file it came from waits
// for it, and is made only once the entry is on disk.
struct HeldAppend {
  enum class State { Held, Written, Failed };
  std::weak_ptr<LocalStore> store;  // of the target folder
  QString filePath;
  ListedItem listed;  // the pending part as the target's listings show it
  QByteArray entry;
  QByteArray digest;  // of the entry as it is now
  State state = State::Held;
  QString failure;  // why it could not be written
};
using HeldAppendPtr = std::shared_ptr<HeldAppend>;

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
  PartHistory& PartHistoryOf(const QString& filePath);
  // The item of a folder with the given unique part, looked up in the current listing
  // without bringing the provider's own changes into its order first. The one call that
  // may come from several threads at once: the index parses a folder's files in parallel,
  // and an item whose file was renamed meanwhile looks itself up again.
  std::optional<ListedItem> FindListed(const QString& relPath, const QString& unique);
  // The bytes of a file of one card or calendar item that a listing read, under the stamp
  // they were read with, handed over once: its item, read next by a search, then reads the
  // file no more (it still checks the stamp). Nothing when they are not kept.
  std::optional<QByteArray> TakeListedFile(const QString& filePath, const FileStamp& stamp);
  // The deleted-items folder's path; it may not exist yet. `stillThere` tells whether the
  // folder found before was found whole by the driver's one look just now (an mbox folder's
  // file there): a write into it need not make sure of it again.
  QString DeletedItemsPath(bool* stillThere = nullptr);

  // Writes to mbox files held until the session commits them: each file is rewritten once
  // for all of a run's changes to it. `entry` is the part's new bytes, or nullopt when the
  // part is taken out; a part taken out to be appended elsewhere names that append, which
  // the removal waits for.
  void HoldPartChange(const QString& relPath, const QString& filePath,
                      const std::shared_ptr<const PartedFile>& parted, int part,
                      std::optional<QByteArray> entry, const QString& entryId,
                      HeldAppendPtr append = nullptr);
  // Whether any write is held: most reads need not look for one.
  bool HoldsWrites() const { return !held_.isEmpty() || !heldAppends_.isEmpty(); }
  bool HoldsChangesTo(const QString& filePath) const { return held_.contains(filePath); }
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
  // Holds an entry for appending to the mbox file of a folder (`fileName` in it) until the
  // commit; its key is given now (from `digest`, the entry's PartDigest), and listings of
  // the folder show it at once.
  HeldAppendPtr HoldAppend(const QString& relPath, const QString& fileName, const QByteArray& entry,
                           const QByteArray& digest);
  // The entry held for appending to the file under the key; null when there is none (it was
  // written since).
  const HeldAppend* FindHeldAppend(const QString& filePath, const QString& key) const;
  // Gives an entry held for appending new bytes (a save before the commit).
  void ReplaceHeldAppend(const QString& filePath, const QString& key, const QByteArray& entry);
  // Appends the entries held for one file, or for all, in one write per file, flushed. A
  // file that cannot be appended to leaves its entries failed: the removals waiting for them
  // are not made.
  void CommitHeldAppends(const QString& filePath);
  void CommitHeldAppends();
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
  // With `again`, listed again whatever the stamps say.
  CachedListing* CurrentListing(const QString& relPath, bool settledOnly = false,
                                bool again = false);
  // Takes the lock of the cached listings. A listing gives the thread's wait handler turns
  // (the window repaints, takes a Cancel) while this thread holds the lock: a call into the
  // store from there throws that the store is busy instead of waiting for itself.
  std::unique_lock<std::mutex> LockListings();
  // Drops a folder's cached listing: the folder is listed again at its next use.
  void DropListing(const QString& relPath);
  std::shared_ptr<const FolderListing> EditedListing(CachedListing* cached);
  // The item of a cached listing whose directories changed since, when it is a file of its
  // own still where the listing saw it.
  std::optional<ListedItem> StillListed(const QString& relPath, const CachedListing& cached,
                                        const QString& unique);
  // Whether a file of many items of the folder is no longer as it was split; `stamped` is
  // the file's stamp when it was just read.
  bool PartedFileChanged(const QString& relPath, const QString& fileName,
                         const std::optional<FileStamp>& stamped = std::nullopt);
  // The history of a file of one item without a key is no more than its split: it is not
  // kept apart but read from the listing that holds the split (the folder's current one, or
  // the one dropped last), and kept apart only once it says more (a key retired or
  // reserved, more than one item) or the file leaves the listing.
  static bool IsPlainHistory(const PartHistory& history, const PartedFile& parted);
  std::optional<PartHistory> ListedHistory(const QString& relPath, const QString& fileName) const;
  void KeepHistoriesOfGoneFiles(const QString& dir, const CachedListing& old,
                                const FolderListing& now);
  // Keeps the bytes of a file a listing read whole, for its items to read from, dropping the
  // oldest ones past a limit: a search goes through its folders one after the other.
  void KeepRecentFile(std::shared_ptr<const QByteArray> bytes);
  static constexpr qint64 kRecentFilesBytes = 64 * 1024 * 1024;
  // Keeps the bytes of a file of one item the listing just read for its item: a folder is
  // listed whole before its items are read. They lie in one block of a bounded size, made
  // when the first is kept and freed once every one was taken (or the next listing
  // begins); files past the limit are read again by their items.
  void KeepListedFile(const QString& filePath, const FileStamp& stamp, const QByteArray& bytes);
  void ForgetListedFiles();  // with listedFilesMutex_ held
  static constexpr qsizetype kListedFilesBytes = 2 * 1024 * 1024;
  // A file of many items of the folder being listed, split with its keys: as kept from an
  // earlier session when its stamp is the same, else read and split.
  std::shared_ptr<const PartedFile> ListedParts(const QString& relPath, const QString& dir,
                                                int dirFd, const QString& name, ItemFormat format);
  // The same for an address book or calendar file `name` of the directory open as dirFd
  // (`path` its whole path): one open, one stat, and a read only when no split is kept.
  std::shared_ptr<const PartedFile> ListedCardsOrEvents(const QString& relPath, const QString& path,
                                                        int dirFd, const QString& name,
                                                        ItemFormat format, PartHistory& history);

  QString name_;
  QString root_;
  QString entryId_;  // of the root, made once: every item's identifier starts with it
  int kind_;
  std::unique_ptr<StoreDriver> driver_;
  QHash<QString, CachedListing> listings_;
  QHash<QString, CachedListing> droppedListings_;
  QHash<QString, QString> folderOfDir_;  // the folders listed, by directory
  QHash<QString, PartHistory> partHistories_;
  std::deque<std::shared_ptr<const QByteArray>> recentFiles_;
  qint64 recentFilesBytes_ = 0;
  std::unique_ptr<SplitCache> splitCache_;
  struct ListedFile {
    FileStamp stamp;
    qsizetype at = 0;        // in the block: the path, then the bytes
    qsizetype pathSize = 0;  // in UTF-16 units
    qsizetype size = 0;
  };
  std::mutex listedFilesMutex_;  // items may be read in several threads (the index's parse)
  QHash<quint64, ListedFile> listedFiles_;  // by the number of their stamp
  std::unique_ptr<char[]> listedFilesBlock_;
  qsizetype listedFilesUsed_ = 0;
  quint64 nextGeneration_ = 1;
  struct HeldChange {
    int part = -1;
    std::optional<QByteArray> entry;
    QString entryId;
    HeldAppendPtr append;  // what a part taken out waits for
    bool failed = false;   // reported failed at the commit
  };
  struct HeldFile {
    QString relPath;
    std::shared_ptr<const PartedFile> base;
    // In the order held, each part once (a part changed again keeps its place); found by
    // part through placeOf.
    std::vector<HeldChange> changes;
    QHash<int, qsizetype> placeOf;
  };
  struct HeldAppendFile {
    QString relPath;
    std::vector<HeldAppendPtr> entries;
    QHash<QString, HeldAppendPtr> byKey;
    // Every key the file's parts hold or held when the first entry was held, for the next
    // key (the entries' own are in the history's reserved keys).
    QSet<QString> taken;
    FileStamp takenStamp;  // of the history they were read from
  };
  // Hides the parts that held changes take out from a listing of the folder.
  void HideHeldRemovals(const QString& relPath, CachedListing& cached);
  // Shows the entries held for appending in a listing of the folder.
  void ShowHeldAppends(const QString& relPath, CachedListing& cached);
  void CarryListing(const QString& relPath, const PartedFile& before,
                    const std::shared_ptr<const PartedFile>& after, const std::vector<int>& from);
  // After the held entries were appended: the file's keys, and the parts of held changes to
  // it, follow the file as the append left it.
  void NoteHeldAppendsWritten(const QString& filePath, const HeldAppendFile& held,
                              const MboxAppend& append);
  // The held changes to a file end failed, without a write (`reason` for each item).
  void FailHeldWrites(const QString& filePath, const QString& reason);
  QHash<QString, HeldFile> held_;
  QHash<QString, HeldAppendFile> heldAppends_;
  std::vector<std::pair<QString, QString>> earlierFailures_;
  std::optional<QString> deletedItems_;
  ChangeToken deletedItemsStamp_;
  bool deletedItemsFound_ = false;  // found on disk, not only named for making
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
