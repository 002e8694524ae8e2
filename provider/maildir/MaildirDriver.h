#pragma once
// The Maildir store driver: a directory tree, one directory per folder, in the Maildir++
// layout (the root's own cur/ and new/ are "Inbox", ".A.B" is B inside A) or the nested
// layout (each directory a Maildir), or a mix of both; vCard and iCalendar files lie in the
// folder directories themselves.
//
// Folder paths are relative to the root: "" is the root folder, "." the Maildir++ inbox,
// "A/B" a nested folder and ".A.B" a Maildir++ folder.
#include "StoreDriver.h"

class MaildirDriver : public StoreDriver {
 public:
  explicit MaildirDriver(QString root) : root_(std::move(root)) {}

  StoreType Type() const override { return StoreType::Maildir; }
  bool FolderExists(const QString& relPath) const override;
  std::vector<QString> ChildFolders(const QString& relPath) const override;
  QString FolderName(const QString& relPath) const override;
  std::optional<FolderMarker> FolderMarkerOf(const QString& relPath) const override;
  std::optional<QString> FindDeletedItemsFolder() const override;
  QString NewDeletedItemsPath() const override;
  ChangeToken TreeChangeToken() const override;
  void EnsureFolder(const QString& relPath, const FolderMarker& marker) override;
  QString FolderDir(const QString& relPath) const override;
  ChangeToken FolderChangeToken(const QString& relPath) const override;
  std::vector<SealedDirectory> SealedDirectories(const ChangeToken& token) const override;
  std::shared_ptr<const FolderListing> ListItems(const QString& relPath,
                                                 const PartsReader& readParts,
                                                 const ListingStep& step) const override;
  QString MessageFile(const QString&) const override { return {}; }
  QString ReadOnlyReason(const QString&) const override { return {}; }

  bool UsesMaildirPlusPlus() const;

 private:
  // A path of real directories below the root, none of them a symbolic link.
  bool IsPlainSubdirectory(const QString& relPath, bool missingAllowed = false) const;
  // Whether the folder has a directory of its own that is a folder: the root, the Maildir++
  // inbox, or a path of real directories (no symbolic links) below the root.
  bool IsFolderDir(const QString& relPath) const;
  bool IsImpliedParent(const QString& relPath) const;
  std::vector<QString> MaildirPlusPlusDirs() const;

  QString root_;
};
