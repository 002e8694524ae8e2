#pragma once
// What a kind of store does. The layers above (the session, entry identifiers, the store,
// folder and item objects, the fast mode's index, the HTML rendering) reach a store's
// folders and files only through its driver, one per kind, each in a sub-folder of
// provider/: maildir/ (Maildir with vCard and iCalendar files) and mbox/.
//
// A folder is named by a folder path, the driver's own text ("" is the root folder, which
// holds no items). Items are files of a directory, or parts of a file (parts/): a driver
// lists a folder's items as ListedItem entries whose files lie in the folder's directory,
// and the item objects read and write them there through the parts layer and the file
// steps of FileOps.h, which every driver of files shares.
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "FolderListing.h"
#include "FolderMarker.h"
#include "Profile.h"

class QDateTime;

// The writes of a store whose messages live on a server. The files of its folders are
// local copies: each write is made on the server first, then on the copy, and returns the
// message's entry as a listing of the folder it then lies in names it.
class RemoteMessages {
 public:
  virtual ~RemoteMessages() = default;
  // Moves a message to another folder of the same store.
  virtual ListedItem MoveWithin(const QString& relPath, const ListedItem& item,
                                const QString& targetRelPath) = 0;
  // Replaces a message by new bytes, its flags and arrival time kept (the read flag set
  // as given); the message gets a new identity on the server.
  virtual ListedItem Replace(const QString& relPath, const ListedItem& item,
                             const QByteArray& message, std::optional<bool> read) = 0;
  // Adds a message coming from another store.
  virtual ListedItem Append(const QString& relPath, const QByteArray& message,
                            const QDateTime& received, bool read) = 0;
  // Takes a message away, once it lies safely elsewhere.
  virtual void Remove(const QString& relPath, const ListedItem& item) = 0;
  // What the server calls the message object: the same text for appearances of one message
  // in several folders (empty when the server does not say).
  virtual QString ObjectIdOf(const QString& relPath, const ListedItem& item) = 0;
};

// A directory of a folder whose files are never rewritten in place (a change gives a new
// file name), with its stamp as a change token holds it: while that stamp stays as it was,
// and settled (ChangeToken::Settled), the directory holds the files it held.
struct SealedDirectory {
  QString prefix;  // of ListedItem::file: "cur/" or "new/"
  qint64 mtimeNs = -1;
  qint64 inode = -1;
};

class StoreDriver {
 public:
  virtual ~StoreDriver() = default;

  virtual StoreType Type() const = 0;

  // The folder tree.
  virtual bool FolderExists(const QString& relPath) const = 0;
  virtual std::vector<QString> ChildFolders(const QString& relPath) const = 0;
  // The name the folder shows (not asked for the root folder, which has the store's name).
  virtual QString FolderName(const QString& relPath) const = 0;
  // What the store knows of a folder's kind and role, when it keeps that.
  virtual std::optional<FolderMarker> FolderMarkerOf(const QString& relPath) const = 0;
  // The deleted-items folder by the store's own rules, or nullopt when it has none yet;
  // looking never writes.
  virtual std::optional<QString> FindDeletedItemsFolder() const = 0;
  // Where a deleted-items folder is created when the store has none.
  virtual QString NewDeletedItemsPath() const = 0;
  // A token of the folder tree itself: it moves when folders may have come or gone.
  virtual ChangeToken TreeChangeToken() const = 0;
  // Whether the deleted-items folder, found earlier in the session, is still there, told by
  // one look (an mbox folder's file): it then stays the deleted-items folder without being
  // looked for again. False where one look cannot tell, and the store looks again whenever
  // the tree's token moved.
  virtual bool DeletedItemsStillThere(const QString& /*relPath*/) const { return false; }
  // Creates the folder when missing (with the marker, where the store keeps markers); throws
  // EVorError when it cannot.
  virtual void EnsureFolder(const QString& relPath, const FolderMarker& marker) = 0;

  // The items of a folder.
  // The directory that holds the folder's files: ListedItem::file is relative to it.
  virtual QString FolderDir(const QString& relPath) const = 0;
  // A value that moves whenever the folder's items may have changed.
  virtual ChangeToken FolderChangeToken(const QString& relPath) const = 0;
  // The stamp of the folder's message file, where the folder's change token is that stamp
  // (an mbox folder's): one look at the file tells both. nullopt elsewhere, and when the
  // file was not there.
  virtual std::optional<FileStamp> MessageFileStamp(const ChangeToken&) const {
    return std::nullopt;
  }
  // Called before a folder's items are listed for a reader (a search, a table): a store
  // whose items live elsewhere asks there for changes, so that its change token, asked far
  // more often, never waits on the network. Stores of files see changes in the token.
  virtual void CheckForChanges(const QString& /*relPath*/) {}
  // The folder's directories, as stamped in the token, whose files are never rewritten in
  // place (a Maildir's cur/ and new/); none where files may be (vCard and iCalendar files,
  // loose messages, mbox files).
  virtual std::vector<SealedDirectory> SealedDirectories(const ChangeToken&) const { return {}; }
  // Lists the folder's items from disk; `readParts` splits a file of many items with the
  // keys the store has handed out for it, and `step` is called now and then while a large
  // directory is read (it throws to end the listing).
  virtual std::shared_ptr<const FolderListing> ListItems(const QString& relPath,
                                                         const PartsReader& readParts,
                                                         const ListingStep& step) const = 0;
  // The file that holds all of the folder's messages (an mbox file), relative to the
  // folder's directory; empty where each message is a file of its own (Maildir).
  virtual QString MessageFile(const QString& relPath) const = 0;
  // Why the provider must not write to the folder (another program owns it now, or it is a
  // copy of a server's mail); empty when it may.
  virtual QString ReadOnlyReason(const QString& relPath) const = 0;

  // The writes of a server's store (null for a store of files, whose items the item objects
  // write themselves).
  virtual RemoteMessages* Remote() { return nullptr; }
};

// The driver of a store of the profile.
std::unique_ptr<StoreDriver> MakeStoreDriver(const ProfileStore& entry, const QString& root);
