#pragma once
// The mbox store driver. A store's Path names a directory or one file:
// - a directory is a folder tree in Thunderbird's layout: each mbox file Name is a folder,
//   its subfolders live in Name.sbd/ (a Name.sbd/ without a Name file is a folder holding
//   none); .msf, .dat, .json and other files that do not begin like an mbox file are no
//   folders;
// - a file is a store with that one folder.
// Folder paths are the folder names joined by '/' ("Archives/2024" is the file
// Archives.sbd/2024); every message of a folder is a part of its file (MboxFormat.h).
#include <QByteArray>
#include <QHash>
#include <mutex>
#include <vector>

#include "StoreDriver.h"
#include "parts/PartedFile.h"

class MboxDriver : public StoreDriver {
 public:
  explicit MboxDriver(QString root);

  StoreType Type() const override { return StoreType::Mbox; }
  bool FolderExists(const QString& relPath) const override;
  std::vector<QString> ChildFolders(const QString& relPath) const override;
  QString FolderName(const QString& relPath) const override;
  std::optional<FolderMarker> FolderMarkerOf(const QString& relPath) const override;
  std::optional<QString> FindDeletedItemsFolder() const override;
  QString NewDeletedItemsPath() const override;
  ChangeToken TreeChangeToken() const override;
  bool DeletedItemsStillThere(const QString& relPath) const override;
  void EnsureFolder(const QString& relPath, const FolderMarker& marker) override;
  QString FolderDir(const QString& relPath) const override;
  ChangeToken FolderChangeToken(const QString& relPath) const override;
  std::optional<FileStamp> MessageFileStamp(const ChangeToken& token) const override;
  std::shared_ptr<const FolderListing> ListItems(const QString& relPath,
                                                 const PartsReader& readParts,
                                                 const ListingStep& step) const override;
  QString MessageFile(const QString& relPath) const override;
  QString ReadOnlyReason(const QString& relPath) const override;

 private:
  // The directory of a folder's subfolders: the root for the root folder, else Name.sbd
  // beside the folder's file.
  QString SubfolderDir(const QString& relPath) const;
  QString FolderFile(const QString& relPath) const;
  bool IsSafePath(const QString& relPath) const;
  // Why the whole store may not be written (a Thunderbird profile in use, a server's cache).
  QString StoreReadOnlyReason() const;
  // Whether the regular file at path begins like an mbox file; the answer is kept while the
  // file keeps its stamp, since a removal asks for its folders once per message.
  bool BeginsLikeMboxFile(const QString& path, const struct stat& info) const;

  QString root_;
  bool singleFile_ = false;
  QString fileName_;  // of a store that is one file
  // Where a Thunderbird profile holding the store keeps its "lock" link and its prefs.js:
  // the store's directory and the three above it.
  struct ProfileMarks {
    QString dir;
    QByteArray lock, prefs;
  };
  std::vector<ProfileMarks> profileMarks_;
  mutable std::mutex knownFilesMutex_;
  mutable QHash<QString, FileStamp> knownMboxFiles_;
};
