#pragma once
// Taking a removal run back from its journal, its writes in reverse order: a deleted or
// moved item moves back to its folder, a saved item (a subject prefix, a merge into the item
// kept) gets back the bytes it had. An item that changed since the run (its bytes are not
// those the run left) is left alone and named, and so is one that cannot be found. A record
// the run left begun (the program died during that write) is settled by the bytes: an item
// still as it was needs nothing, a moved one is looked for in the folder it was sent to.
// Each write taken back is marked in the journal, so that an undo run again goes on where
// the last one stopped; a write the library holds until its commit is marked once the
// commit made it.
#include <QHash>
#include <QMultiHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "Journal.h"
#include "Mapi.h"

struct TUndoOutcome {
  QStringList done;       // one line per write taken back (or, in a dry run, to take back)
  QStringList leftAlone;  // one line per item left as it is, with the reason
  bool interrupted = false;
};

class TRunUndo {
 public:
  TRunUndo(RDOSession& session, TRemovalJournal& journal);
  // `cancelled` is asked before each write; a dry run writes nothing, journal included.
  TUndoOutcome Undo(const TJournalRun& run, bool dryRun,
                    const std::function<bool()>& cancelled = {});

 private:
  void UndoRecord(const TJournalRecord& record);
  void UndoMove(const TJournalRecord& record);
  void UndoSave(const TJournalRecord& record);
  // The item of a move left begun: in its place as it was, or in the folder it went to.
  void SettleBegunMove(const TJournalRecord& record);
  void MoveBack(const TJournalRecord& record, RDOMail& item);
  // Whether the item is in its place with the bytes it had before the write.
  bool IsAsBefore(const TJournalRecord& record);
  // The item with these bytes: by its identifier, else among the folder's items.
  RDOMailPtr Locate(const QString& entryId, const QString& folderId, const QString& digest);
  // The items of a folder by the digest of their bytes, read once per undo.
  const QMultiHash<QString, QString>& FolderDigests(const QString& folderId);
  // A write taken back; `heldItem` names the item of a write the library holds, whose
  // record is marked after the commit (and only when the commit made it).
  void Taken(const TJournalRecord& record, const QString& line, const QString& heldItem = {});
  void Settled(const TJournalRecord& record);
  void LeftAlone(const TJournalRecord& record, const QString& why);

  RDOSession& session_;
  TRemovalJournal& journal_;
  bool dryRun_ = false;
  TUndoOutcome outcome_;
  std::vector<std::pair<TJournalRecord, QString>> heldTaken_;  // record, item written
  QHash<QString, QMultiHash<QString, QString>> folderDigests_;
};

// "Subject" in \\Store\Folder, as the undo names an item.
QString DescribeRecord(const TJournalRecord& record);
