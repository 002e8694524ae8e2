/*
 * Takes a journaled removal run back, newest record first, skipping records already undone or
 * failed. Each record goes to the handler for its kind: saves get their kept bytes restored, begun
 * moves are settled, finished moves are moved back. Every handler ends in Taken, Settled or
 * LeftAlone, which fill the outcome and mark the journal. Items are found by entry ID, else by the
 * digest of their bytes among the items of a folder, read once and cached. Writes the library
 * holds are committed at the end, and only the ones the commit made are marked.
 */
#include "Undo.h"

#include <QSet>
#include <optional>

#include "JournaledWrites.h"

namespace {

// An empty ID gives null without asking the session, and any std::exception from the lookup also
// gives null, so callers treat an item that cannot be opened as gone.
RDOMailPtr TryOpen(RDOSession& session, const QString& entryId) {
  if (entryId.isEmpty()) return nullptr;
  try {
    return session.GetMessageFromID(entryId);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The digest of the item's bytes now; nullopt when it cannot be read (it is gone).
std::optional<QString> DigestNow(RDOMail* item) {
  if (!item) return std::nullopt;
  try {
    // Items are recognised by the digest of this property's bytes, compared with the digests the
    // journal recorded.
    return JournalDigest(item->Property(QStringLiteral("vorre:Content")).toByteArray());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The bytes the run left the item with.
QString DigestAfter(const TJournalRecord& record) {
  // A record without an after digest is taken to have left the bytes as they were before the
  // write.
  return record.digestAfter.isEmpty() ? record.digest : record.digestAfter;
}

// The path is only for the message lines; the journal's own path stands in when the folder cannot
// be opened.
QString FolderPathOf(RDOSession& session, const QString& folderId, const QString& fallback) {
  try {
    return session.GetFolderFromID(folderId)->FolderPath();
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

QString DescribeRecord(const TJournalRecord& record) {
  return QStringLiteral("\"%1\" in %2").arg(record.subject, record.folderPath);
}

TRunUndo::TRunUndo(RDOSession& session, TRemovalJournal& journal)
    : session_(session), journal_(journal) {}

TUndoOutcome TRunUndo::Undo(const TJournalRun& run, bool dryRun,
                            const std::function<bool()>& cancelled) {
  // Per-call state is reset, so one object can run several undos.
  dryRun_ = dryRun;
  outcome_ = {};
  heldTaken_.clear();
  // Reverse order returns each item to the state a later write left it in before the earlier write
  // is taken back; records A, B, C are handled C, B, A.
  for (auto record = run.records.crbegin(); record != run.records.crend(); ++record) {
    // Skipping undone records lets a rerun go on where the last one stopped.
    if (record->undone || record->state == TJournalState::Failed) continue;
    // Cancelling only breaks the loop, so writes the library already holds are still committed
    // below.
    if (cancelled && cancelled()) {
      outcome_.interrupted = true;
      break;
    }
    try {
      UndoRecord(*record);
    } catch (const EJournalError&) {
      throw;  // nothing more is written that the journal could not tell
    } catch (const std::exception& error) {
      // Any other failure leaves only this record alone, and the loop goes on.
      LeftAlone(*record, QString::fromUtf8(error.what()));
    }
  }
  // Writes the library held back (those to mbox files) are made here, and only those it made
  // are marked taken back.
  if (!dryRun_) {
    QSet<QString> failed;
    // Each pair the commit reports is a failed item ID and its reason, which becomes a left-alone
    // line.
    for (const auto& [entryId, reason] : session_.CommitWrites()) {
      outcome_.leftAlone << QStringLiteral("%1: %2").arg(entryId, reason);
      failed.insert(entryId);
    }
    // With held records for items X and Y and a failed commit for Y, only X's record is marked, so
    // a later undo tries Y again.
    for (const auto& [record, item] : heldTaken_)
      if (!failed.contains(item)) journal_.MarkUndone(record);
  }
  return outcome_;
}

void TRunUndo::UndoRecord(const TJournalRecord& record) {
  // Saves go to UndoSave whatever their state, because it settles a begun save itself.
  if (record.write == TJournalWrite::Save) return UndoSave(record);
  if (record.state == TJournalState::Begun) return SettleBegunMove(record);
  UndoMove(record);
}

void TRunUndo::UndoMove(const TJournalRecord& record) {
  // A finished move is looked for in the target folder, under its new ID and with the bytes the
  // run left.
  const RDOMailPtr item = Locate(record.entryIdAfter, record.targetFolderId, DigestAfter(record));
  if (item) return MoveBack(record, *item);
  // Taken back already by an undo that stopped before it could mark the record.
  if (IsAsBefore(record)) return Settled(record);
  // The ID still opens an item whose bytes can be read, but Locate rejected those bytes, so the
  // item was changed.
  if (DigestNow(TryOpen(session_, record.entryIdAfter).get()))
    return LeftAlone(record, QStringLiteral("it was changed since the removal"));
  LeftAlone(record, QStringLiteral("it is no longer where the removal put it"));
}

void TRunUndo::SettleBegunMove(const TJournalRecord& record) {
  if (IsAsBefore(record)) return Settled(record);
  // A begun move recorded no new ID, so the item is looked for only by its old bytes in the folder
  // it was sent to.
  const RDOMailPtr moved = Locate(QString(), record.targetFolderId, record.digest);
  if (!moved)
    return LeftAlone(record,
                     QStringLiteral("its removal was interrupted and it was not found where it "
                                    "was sent"));
  MoveBack(record, *moved);
}

void TRunUndo::MoveBack(const TJournalRecord& record, RDOMail& item) {
  const QString folderPath = FolderPathOf(session_, record.folderId, record.folderPath);
  const QString line =
      QStringLiteral("%1: \"%2\" to %3")
          .arg(dryRun_ ? QStringLiteral("would move back") : QStringLiteral("moved back"),
               record.subject, folderPath);
  // A dry run reports the line without opening the folder or moving anything.
  if (dryRun_) return Taken(record, line);
  RDOFolderPtr folder;
  try {
    folder = session_.GetFolderFromID(record.folderId, record.storeId);
  } catch (const std::exception&) {
    return LeftAlone(record, QStringLiteral("its folder no longer exists"));
  }
  // The entry ID is kept only when the library holds this write until its commit; an empty ID
  // makes Taken mark the record at once.
  const QString held = WriteHeld(item, folder) ? item.EntryID() : QString();
  item.Move(folder);
  Taken(record, line, held);
}

void TRunUndo::UndoSave(const TJournalRecord& record) {
  if (IsAsBefore(record)) return Settled(record);  // not written, or taken back already
  const QString keptPath = journal_.KeptBytesPath(record.keptBytes);
  // A begun save may have written some or none of its bytes, so nothing is restored automatically.
  if (record.state == TJournalState::Begun)
    return LeftAlone(
        record,
        QStringLiteral("its save was interrupted; the bytes it had are in %1").arg(keptPath));
  const RDOMailPtr item = Locate(record.entryIdAfter, record.folderId, DigestAfter(record));
  if (!item)
    return LeftAlone(record, QStringLiteral("it was changed or removed since the removal"));
  const std::optional<QByteArray> bytes = journal_.KeptBytes(record.keptBytes);
  if (!bytes)
    return LeftAlone(record, QStringLiteral("the bytes it had are missing in %1").arg(keptPath));
  const QString line = QStringLiteral("%1: %2").arg(
      dryRun_ ? QStringLiteral("would restore") : QStringLiteral("restored"),
      DescribeRecord(record));
  if (dryRun_) return Taken(record, line);
  // Restoring writes the kept bytes back into the content property, then saves.
  item->SetProperty(QStringLiteral("vorre:Content"), *bytes);
  const QString held = WriteHeld(*item) ? item->EntryID() : QString();
  item->Save();
  Taken(record, line, held);
}

bool TRunUndo::IsAsBefore(const TJournalRecord& record) {
  // An item that cannot be opened or read gives nullopt, which never equals the digest, so the
  // answer is false.
  return DigestNow(TryOpen(session_, record.entryId).get()) == record.digest;
}

RDOMailPtr TRunUndo::Locate(const QString& entryId, const QString& folderId,
                            const QString& digest) {
  RDOMailPtr item = TryOpen(session_, entryId);
  if (DigestNow(item.get()) == digest) return item;
  // Another program, or a write of this run to another item of its file, may have given it
  // another identifier; its bytes still name it. Identifiers listed before are checked again.
  for (const QString& candidate : FolderDigests(folderId).values(digest)) {
    item = TryOpen(session_, candidate);
    if (DigestNow(item.get()) == digest) return item;
  }
  return nullptr;
}

const QMultiHash<QString, QString>& TRunUndo::FolderDigests(const QString& folderId) {
  const auto known = folderDigests_.constFind(folderId);
  if (known != folderDigests_.cend()) return *known;
  // The entry is made before reading, so an empty ID or a failing read is cached empty and not
  // tried again in this object.
  QMultiHash<QString, QString>& digests = folderDigests_[folderId];
  if (folderId.isEmpty()) return digests;
  try {
    const RDOItemsPtr items = session_.GetFolderFromID(folderId)->Items();
    // The collection is indexed from 1 through Count.
    for (int i = 1; i <= items->Count(); ++i) {
      const RDOMailPtr item = items->Item(i);
      if (const std::optional<QString> digest = DigestNow(item.get()))
        digests.insert(*digest, item->EntryID());
    }
  } catch (const std::exception&) {
  }
  return digests;
}

void TRunUndo::Taken(const TJournalRecord& record, const QString& line, const QString& heldItem) {
  outcome_.done << line;
  // A dry run collects the line only; otherwise the record is marked now or kept until the commit.
  if (dryRun_) return;
  if (heldItem.isEmpty()) {
    journal_.MarkUndone(record);
  } else {
    heldTaken_.emplace_back(record, heldItem);
  }
}

// Nothing to take back: the write did not happen, or was taken back already.
void TRunUndo::Settled(const TJournalRecord& record) {
  // A settled record adds no line to the outcome; it is only marked.
  if (!dryRun_) journal_.MarkUndone(record);
}

void TRunUndo::LeftAlone(const TJournalRecord& record, const QString& why) {
  // Nothing is marked here, so a later undo tries this record again.
  outcome_.leftAlone << QStringLiteral("left alone: %1: %2").arg(DescribeRecord(record), why);
}
