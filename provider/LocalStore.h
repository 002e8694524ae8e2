#pragma once
// A local store: a directory tree, one directory per folder, in the Maildir++ layout
// (the root's own cur/ and new/ are "Inbox", ".A.B" is B inside A) or the nested layout
// (each directory a Maildir), or a mix of both.
//
// Folder paths relative to the root name folders: "" is the root folder, "." the
// Maildir++ inbox (the root's own cur/ and new/), "A/B" a nested folder and ".A.B" a
// Maildir++ folder.
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "FolderListing.h"
#include "FolderMarker.h"
#include "Mapi.h"
#include "Profile.h"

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
  QString FolderDir(const QString& relPath) const;
  std::shared_ptr<LocalFolder> Folder(const QString& relPath);
  // Whether relPath names a folder of this store lying inside the root (symbolic links
  // resolved).
  bool FolderExists(const QString& relPath) const;
  std::vector<QString> ChildFolders(const QString& relPath) const;
  QString FolderName(const QString& relPath) const;
  // The current listing of a folder, listed again only when its directories changed.
  std::shared_ptr<const FolderListing> Listing(const QString& relPath);
  // The deleted-items folder's path; it may not exist yet.
  QString DeletedItemsPath();
  // Creates the folder's Maildir directories when missing, and its marker when the folder
  // itself did not exist.
  void EnsureFolder(const QString& relPath, const FolderMarker& marker);
  bool UsesMaildirPlusPlus() const;

 private:
  bool IsInsideRoot(const QString& path) const;
  std::vector<QString> MaildirPlusPlusDirs() const;
  std::optional<QString> FindDeletedItemsFolder();

  QString name_;
  QString root_;
  int kind_;
  QHash<QString, std::shared_ptr<const FolderListing>> listings_;
  std::optional<QString> deletedItems_;
  DirectoryStamp deletedItemsStamp_;
};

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
