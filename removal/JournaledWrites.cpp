#include "JournaledWrites.h"

#include <QCoreApplication>
#include <exception>

namespace {

QString DeletedItemsFolderOf(RDOMail& item) {
  try {
    return item.Parent()->Store()->GetDefaultFolder(olFolderDeletedItems)->EntryID();
  } catch (const std::exception&) {
    return {};  // an incomplete record is then looked for in its folder only
  }
}

// What the journal records of the item after its write; an item that cannot be read again
// keeps its digest empty, and the undo compares with the one before.
void RecordAfter(TJournalRecord& record, RDOMail& item, const QByteArray& before) {
  record.entryIdAfter = item.EntryID();
  try {
    record.locationAfter = item.Property(QStringLiteral("vorre:Location")).toString();
    const QByteArray after = item.Property(QStringLiteral("vorre:Content")).toByteArray();
    record.digestAfter = after == before ? record.digest : JournalDigest(after);
  } catch (const std::exception&) {
  }
}

// The digest of the item's bytes: the library's own when it makes it (its SHA-256 is several
// times faster than Qt's), else made here.
QString DigestOf(RDOMail& item, const QByteArray& bytes) {
  try {
    const QString digest = item.Property(QStringLiteral("vorre:ContentDigest")).toString();
    if (!digest.isEmpty()) return digest;
  } catch (const EPropertyNotFound&) {
  }
  return JournalDigest(bytes);
}

QString MessageOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown failure");
  }
}

}  // namespace

bool WriteHeld(RDOMail& item, const RDOFolderPtr& target) {
  try {
    if (target && target->StoreID() != item.StoreID()) return false;
    return item.Property(QStringLiteral("vorre:WritesHeld")).toBool();
  } catch (const std::exception&) {
    return false;
  }
}

TJournaledWrites::TJournaledWrites(TRemovalJournal& journal,
                                   std::function<void(const QString&)> log)
    : journal_(journal), log_(std::move(log)), program_(QCoreApplication::applicationName()) {}

TItemSnapshot TJournaledWrites::Snapshot(RDOMail& item, const std::optional<QString>& subject) {
  TItemSnapshot snapshot;
  snapshot.entryId = item.EntryID();
  snapshot.storeId = item.StoreID();
  snapshot.location = item.Property(QStringLiteral("vorre:Location")).toString();
  const RDOFolderPtr folder = item.Parent();
  snapshot.folderId = folder->EntryID();
  snapshot.folderPath = folder->FolderPath();
  snapshot.subject = subject ? *subject : item.Subject();
  snapshot.bytes = item.Property(QStringLiteral("vorre:Content")).toByteArray();
  snapshot.digest = DigestOf(item, snapshot.bytes);
  return snapshot;
}

TJournalRecord TJournaledWrites::NewRecord(const TItemSnapshot& item, TJournalWrite write,
                                           const QString& action) {
  TJournalRecord record;
  record.run = run_;
  record.seq = ++seq_;
  record.program = program_;
  record.action = action;
  record.write = write;
  record.entryId = item.entryId;
  record.storeId = item.storeId;
  record.location = item.location;
  record.folderId = item.folderId;
  record.folderPath = item.folderPath;
  record.subject = item.subject;
  record.digest = item.digest;
  return record;
}

RDOMailPtr TJournaledWrites::Journaled(TJournalRecord& record,
                                       const std::optional<QByteArray>& keptBytes, bool held,
                                       const QByteArray& before,
                                       const std::function<RDOMailPtr()>& write) {
  journal_.Begin(record, keptBytes, held);
  RDOMailPtr after;
  std::exception_ptr failure;
  try {
    after = write();
    record.state = TJournalState::Done;
    RecordAfter(record, *after, before);
  } catch (...) {
    failure = std::current_exception();
    record.state = TJournalState::Failed;
    record.error = MessageOf(failure);
  }
  try {
    journal_.Complete(record);
  } catch (const EJournalError& error) {
    // The undo finds the item of a record left begun by its bytes.
    if (log_) log_(error.Message());
  }
  if (failure) std::rethrow_exception(failure);
  return after;
}

RDOMailPtr TJournaledWrites::Delete(RDOMail& item, const QString& action,
                                    const std::optional<QString>& subject) {
  const TItemSnapshot before = Snapshot(item, subject);
  TJournalRecord record = NewRecord(before, TJournalWrite::Delete, action);
  record.targetFolderId = DeletedItemsFolderOf(item);
  return Journaled(record, std::nullopt, WriteHeld(item), before.bytes,
                   [&] { return item.Delete(1); });
}

RDOMailPtr TJournaledWrites::Move(RDOMail& item, const RDOFolderPtr& folder, const QString& action,
                                  const std::optional<QString>& subject) {
  const TItemSnapshot before = Snapshot(item, subject);
  TJournalRecord record = NewRecord(before, TJournalWrite::Move, action);
  record.targetFolderId = folder->EntryID();
  return Journaled(record, std::nullopt, WriteHeld(item, folder), before.bytes,
                   [&] { return item.Move(folder); });
}

void TJournaledWrites::Save(RDOMail& item, const TItemSnapshot& before, const QString& action,
                            bool kept, const QStringList& mergedFields) {
  TJournalRecord record = NewRecord(before, TJournalWrite::Save, action);
  record.kept = kept;
  // The bytes kept are named by their digest made from them here: the library's, read
  // separately, could describe the item after another program's change in between.
  record.digest = JournalDigest(before.bytes);
  record.keptBytes = record.digest;
  record.mergedFields = mergedFields;
  // The object itself stays the caller's: the write gives back a handle that owns nothing.
  Journaled(record, before.bytes, WriteHeld(item), QByteArray(), [&] {
    item.Save();
    return RDOMailPtr(&item, [](RDOMail*) {});
  });
}
