#pragma once
// The MAPI object interface: every object and operation the program calls on the mail
// library. The provider library (vorre64) implements these classes; the program holds
// them by shared pointer and reaches mail through them alone. A call that fails throws
// an exception derived from EVorError.
//
// Conventions
// - Entry and store identifiers are hexadecimal texts, compared exactly.
// - Indexes are 1-based.
// - Date-times are OLE dates (days since 30 December 1899 00:00, local time), see OleDate.h.
// - Items are late-bound: Property(name) and SetProperty(name, value) match names without
//   regard to letter case; a name that the item's kind does not have throws
//   EPropertyNotFound. A property the kind has but the file lacks reads as an empty text,
//   0 or false. Date-time properties are returned as QVariant(double) OLE dates, flags as
//   QVariant(bool), numbers as int or qint64, everything else as QString.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <utility>
#include <vector>

#include "Com.h"
#include "VorError.h"

class RDOSession;
class RDOStores;
class RDOStore;
class RDOFolders;
class RDOFolder;
class RDOItems;
class RDOMail;
class RDOAttachments;
class RDOAttachment;
class MAPITable;
class Recordset;

using RDOSessionPtr = std::shared_ptr<RDOSession>;
using RDOStoresPtr = std::shared_ptr<RDOStores>;
using RDOStorePtr = std::shared_ptr<RDOStore>;
using RDOFoldersPtr = std::shared_ptr<RDOFolders>;
using RDOFolderPtr = std::shared_ptr<RDOFolder>;
using RDOItemsPtr = std::shared_ptr<RDOItems>;
using RDOMailPtr = std::shared_ptr<RDOMail>;
using RDOAttachmentsPtr = std::shared_ptr<RDOAttachments>;
using RDOAttachmentPtr = std::shared_ptr<RDOAttachment>;
using MAPITablePtr = std::shared_ptr<MAPITable>;
using RecordsetPtr = std::shared_ptr<Recordset>;

// Outlook item-type numbers, as folders report them in DefaultItemType.
enum OlItemType : quint8 {
  olMailItem = 0,
  olAppointmentItem = 1,
  olContactItem = 2,
  olTaskItem = 3,
  olJournalItem = 4,
  olNoteItem = 5,
  olPostItem = 6,
  olDistributionListItem = 7,
};

constexpr int olFolderDeletedItems = 3;
constexpr int olHTML = 1033;  // SaveAs type: an HTML rendering of the item

// What the program does while the library waits on something outside the process (a mail
// server's answer, a name lookup, a password command, the desktop's Secret Service), or works
// through a long stretch of its own (listing a folder of thousands of files): a program with
// a window keeps it painting and lets its Cancel button end the wait.
class RDOWaitHandler {
 public:
  virtual ~RDOWaitHandler() = default;
  // A wait that lasted a few tens of milliseconds begins; WaitEnded follows once it is over.
  virtual void WaitStarted() {}
  virtual void WaitEnded() {}
  // Called about every 20 ms while the wait lasts: false ends it, and the call that waited
  // throws (an EVorError saying it was cancelled). Calls into the library made from here
  // that would need the same connection or a store's write lock throw at once instead of
  // waiting for themselves.
  virtual bool KeepWaiting() = 0;
  // How long the library may work without a wait between two calls of KeepWaiting: a
  // folder's listing asks it between files once it has worked this long since the last call.
  virtual int WorkTurnMs() const { return 50; }
};

class RDOSession {
 public:
  virtual ~RDOSession() = default;
  // Opens the profile (all of the library's arguments left at their defaults).
  virtual void Logon() = 0;
  virtual RDOStoresPtr Stores() = 0;
  virtual QString OutlookVersion() = 0;
  virtual RDOStorePtr GetStoreFromID(const QString& storeId) = 0;
  // An empty store identifier is accepted; one naming another store than the entry's throws.
  virtual RDOFolderPtr GetFolderFromID(const QString& entryId, const QString& storeId = {}) = 0;
  virtual RDOMailPtr GetMessageFromID(const QString& entryId, const QString& storeId = {}) = 0;
  // Modal folder picker over every store; nullptr when the user cancels.
  virtual RDOFolderPtr PickFolder() = 0;
  // Makes the writes the library held back: taking messages out of an mbox file and saving
  // them there is held until here, so that a run of many removals rewrites each file once.
  // A removal run (the window's, the command's, any other) ends with this call. Returns the
  // entry identifier and reason of each item whose held write could not be made; such an
  // item stays as it was in its file (a moved one then lies in both folders).
  virtual std::vector<std::pair<QString, QString>> CommitWrites() { return {}; }
  // Sets what the library does during waits made on the calling thread (nullptr: nothing,
  // waits then block that thread up to their time limits). The handler must outlive the
  // setting; the window sets it on its own thread and clears it before it closes.
  virtual void SetWaitHandler(RDOWaitHandler* handler) {}
};

class RDOStores {
 public:
  virtual ~RDOStores() = default;
  virtual int Count() = 0;
  virtual RDOStorePtr Item(int index) = 0;
};

class RDOStore {
 public:
  virtual ~RDOStore() = default;
  virtual QString Name() = 0;
  virtual QString EntryID() = 0;
  // 1 and 2: local personal folders, loaded at start; anything else loads on expansion.
  virtual int StoreKind() = 0;
  virtual RDOFolderPtr RootFolder() = 0;
  // olFolderDeletedItems (3) gives the deleted-items folder; looking it up never writes.
  virtual RDOFolderPtr GetDefaultFolder(int folderType) = 0;
};

class RDOFolders {
 public:
  virtual ~RDOFolders() = default;
  virtual int Count() = 0;
  virtual RDOFolderPtr Item(int index) = 0;
  // Enumeration: GetFirst restarts, GetNext gives nullptr after the last folder.
  virtual RDOFolderPtr GetFirst() = 0;
  virtual RDOFolderPtr GetNext() = 0;
};

class RDOFolder {
 public:
  virtual ~RDOFolder() = default;
  virtual QString EntryID() = 0;
  virtual QString StoreID() = 0;
  virtual QString Name() = 0;
  virtual int DefaultItemType() = 0;
  virtual RDOFoldersPtr Folders() = 0;
  virtual RDOItemsPtr Items() = 0;
  virtual RDOStorePtr Store() = 0;
  // The path as the user sees it, store name first: "\\Personal Folders\\Inbox\\Work".
  virtual QString FolderPath() = 0;
};

class RDOItems {
 public:
  virtual ~RDOItems() = default;
  virtual int Count() = 0;
  virtual RDOMailPtr Item(int index) = 0;
  virtual MAPITablePtr MAPITable() = 0;
  // The identifier of the item Item(index) opens, without opening it. Last, so that a
  // program built before it still finds the others in their places.
  virtual QString EntryIDOf(int index);
};

class MAPITable {
 public:
  virtual ~MAPITable() = default;
  // Accepts exactly "SELECT <columns> from Folder"; anything else throws.
  virtual RecordsetPtr ExecSQL(const QString& sql) = 0;
};

// The rows of a contents-table query, read front to back.
class Recordset {
 public:
  virtual ~Recordset() = default;
  virtual bool Eof() = 0;
  virtual void MoveNext() = 0;
  virtual int RecordCount() = 0;
  virtual QStringList FieldNames() = 0;
  // Column names match without regard to letter case; reading an absent column throws.
  virtual bool HasField(const QString& name) = 0;
  virtual QString AsString(const QString& name) = 0;
  virtual double AsDateTime(const QString& name) = 0;
  virtual qint64 AsLargeInt(const QString& name) = 0;
  virtual QVariant Value(const QString& name) = 0;

  // This program's own addition to the mail library's recordset: a digest the caller made
  // from the current row's values under `context` (a text that names everything else the
  // digest depends on), kept beside the row while its values stay as they are, so that a
  // later query gives it back instead of the caller making it again. RowDigest is empty when
  // the row keeps none for that context; a recordset that keeps nothing ignores the rest.
  virtual QByteArray RowDigest(const QByteArray& context) {
    (void)context;
    return {};
  }
  virtual void KeepRowDigest(const QByteArray& context, const QByteArray& digest) {
    (void)context;
    (void)digest;
  }
};

class RDOAttachment {
 public:
  virtual ~RDOAttachment() = default;
  virtual QString FileName() = 0;
};

class RDOAttachments {
 public:
  virtual ~RDOAttachments() = default;
  virtual int Count() = 0;
  virtual RDOAttachmentPtr Item(int index) = 0;
};

// Any item: message, contact, distribution list, appointment, task, journal entry, note.
class RDOMail {
 public:
  virtual ~RDOMail() = default;
  virtual QString EntryID() = 0;
  virtual QString StoreID() = 0;
  virtual QString MessageClass() = 0;
  virtual QString Subject() = 0;
  virtual void SetSubject(const QString& subject) = 0;
  virtual double CreationTime() = 0;
  virtual double LastModificationTime() = 0;
  virtual qint32 Size() = 0;
  virtual QString SenderName() = 0;
  virtual QString SenderEmailAddress() = 0;
  virtual double SentOn() = 0;
  virtual QString To() = 0;
  virtual QString HTMLBody() = 0;
  virtual RDOAttachmentsPtr Attachments() = 0;
  virtual RDOFolderPtr Parent() = 0;
  // A text that changes whenever the item's content changes (by this library or another
  // program), and only then; like a store's change key. Taken at search time and compared
  // before a removal acts on the item.
  virtual QString ChangeKey() = 0;

  // Besides the kind's properties every item answers "vorre:Location": its place as the
  // store's driver knows it (a file's absolute path; "#n" after it, 1 for the first, for
  // one of several items in a file). Read-only.
  // And "vorre:Content": the item's bytes as a file of its own would hold them (QByteArray;
  // a message's file, one card, one calendar item with the calendar lines it needs). Set,
  // it replaces the item's bytes at the next Save, as a whole and with nothing else of the
  // object's changes: the removal journal keeps these bytes before a save and puts them
  // back when the run is undone.
  // And "vorre:ContentDigest" (read-only): the SHA-256 of "vorre:Content" in lower-case
  // hexadecimal, as the removal journal names an item's bytes; made by the library, whose
  // SHA-256 is several times faster than Qt's.
  // And "vorre:WritesHeld" (bool, read-only): true when the item's Save, Delete(1) and Move
  // into another folder of its store are held by the library until the session's
  // CommitWrites(), so that nothing of them reaches the disk before it (a message of an mbox
  // file); the removal journal then flushes its records once, before the commit, instead of
  // once per write.
  virtual QVariant Property(const QString& name) = 0;
  virtual void SetProperty(const QString& name, const QVariant& value) = 0;

  // Writes the changed properties to the store; the entry identifier stays the same.
  virtual void Save() = 0;
  // Delete(1) moves the item into its store's deleted-items folder and returns it there,
  // so that a caller can tell where it went (and take it back); callers may ignore it.
  virtual RDOMailPtr Delete(int flags) = 0;
  // Moves the item into the folder and returns it there.
  virtual RDOMailPtr Move(const RDOFolderPtr& folder) = 0;
  // SaveAs(path, olHTML) writes an HTML rendering of the item (text values escaped).
  virtual void SaveAs(const QString& path, int type) = 0;
  // Opens the item's own read-only window, not modal.
  virtual void Display() = 0;
};

inline QString RDOItems::EntryIDOf(int index) {
  return Item(index)->EntryID();
}

// Transport of the session through the class factory: the object that CreateInstance
// returns answers QueryInterface(IID_IRDOSession) with an ISessionHandle.
class ISessionHandle : public IUnknown {
 public:
  virtual RDOSessionPtr Session() = 0;

 protected:
  ~ISessionHandle() = default;
};
