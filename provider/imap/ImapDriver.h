#pragma once
// The IMAP store driver. A store's mailboxes are its folders (the hierarchy by the server's
// delimiter; folder paths are the mailbox names as the server sends them, modified UTF-7).
// Each mailbox has a local copy in the store's directory (Path, else a directory under the
// cache folder): a Maildir whose files are the mailbox's messages, named
// "<UIDVALIDITY>-<UID>", so the item objects above read server messages as they read files.
// Listing a folder brings its copy up to date: only what changed is asked for (the
// mailbox's HIGHESTMODSEQ, UIDNEXT and size unchanged mean nothing did; else flags and the
// UID list), bodies are fetched once, in batches, with BODY.PEEK (never marking them read).
// Writes go to the server first (RemoteMessages), then to the copy.
#include <QDateTime>
#include <QHash>
#include <memory>
#include <mutex>

#include "StoreDriver.h"

class ImapClient;
struct ImapMailbox;

class ImapDriver : public StoreDriver, public RemoteMessages {
 public:
  ImapDriver(const ProfileStore& entry, QString root);
  ~ImapDriver() override;

  StoreType Type() const override { return StoreType::Imap; }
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
  void CheckForChanges(const QString& relPath) override;
  std::shared_ptr<const FolderListing> ListItems(const QString& relPath,
                                                 const PartsReader& readParts,
                                                 const ListingStep& step) const override;
  QString MessageFile(const QString&) const override { return {}; }
  QString ReadOnlyReason(const QString& relPath) const override;
  RemoteMessages* Remote() override { return this; }

  ListedItem MoveWithin(const QString& relPath, const ListedItem& item,
                        const QString& targetRelPath) override;
  ListedItem Replace(const QString& relPath, const ListedItem& item, const QByteArray& message,
                     std::optional<bool> read) override;
  ListedItem Append(const QString& relPath, const QByteArray& message, const QDateTime& received,
                    bool read) override;
  void Remove(const QString& relPath, const ListedItem& item) override;
  QString ObjectIdOf(const QString& relPath, const ListedItem& item) override;

 private:
  struct MailboxState;
  struct Status {
    quint32 uidValidity = 0, uidNext = 0, messages = 0;
    quint64 highestModSeq = 0;
  };

  ImapClient& Client() const;
  const std::vector<ImapMailbox>& Mailboxes() const;
  const ImapMailbox* MailboxOf(const QString& relPath) const;
  QChar Delimiter() const;
  ChangeToken TokenOf(const QString& relPath, const Status& status) const;
  void Synchronize(const QString& relPath) const;
  quint32 UidOfItem(const QString& relPath, const ListedItem& item) const;
  void RemoveUid(const QString& relPath, quint32 uid);
  ListedItem WriteCopy(const QString& relPath, quint32 uidValidity, quint32 uid,
                       const QByteArray& message, const QDateTime& received, bool read) const;

  ProfileStore entry_;
  QString root_;
  mutable std::recursive_mutex mutex_;
  mutable std::unique_ptr<ImapClient> client_;
  mutable std::shared_ptr<std::vector<ImapMailbox>> mailboxes_;
  mutable qint64 mailboxesAskedMs_ = 0;
  mutable QHash<QString, Status> statuses_;
  // What the server calls each message object, by folder and UID (where it says).
  mutable QHash<QString, QHash<quint32, QString>> objects_;
  mutable bool warnedNoUidPlus_ = false;
};
