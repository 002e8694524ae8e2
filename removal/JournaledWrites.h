#pragma once
// The item writes of one removal run, each recorded in the removal journal: the record is on
// disk before the write and completed after it, so that the run can be undone, also when
// the program dies half-way.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "Journal.h"
#include "Mapi.h"

// An item as it is before a write: what the journal records of it and its bytes.
struct TItemSnapshot {
  QString entryId, storeId, location, folderId, folderPath, subject;
  QByteArray bytes;
  QString digest;
};

// Whether the library holds the item's write until its commit (see "vorre:WritesHeld" in
// Mapi.h); a move into another store's folder is never taken for one.
bool WriteHeld(RDOMail& item, const RDOFolderPtr& target = nullptr);

class TJournaledWrites {
 public:
  // `log` hears of a completion that could not be written (the write itself was done).
  TJournaledWrites(TRemovalJournal& journal, std::function<void(const QString&)> log);

  // Reads the item as it is now. Take it before changing the item's properties. A `subject`
  // the caller knows to be the item's as it is now (the search's, for an item whose change
  // key has not moved since) spares reading its headers.
  static TItemSnapshot Snapshot(RDOMail& item, const std::optional<QString>& subject = {});

  // Delete(1) into the deleted items of the item's store; the item there.
  RDOMailPtr Delete(RDOMail& item, const QString& action,
                    const std::optional<QString>& subject = {});
  // Move into the folder; the item there.
  RDOMailPtr Move(RDOMail& item, const RDOFolderPtr& folder, const QString& action,
                  const std::optional<QString>& subject = {});
  // Save of an item changed since its snapshot: its bytes before are kept beside the journal.
  // `kept` marks a merge's item that stays; `mergedFields` the fields the merge filled.
  void Save(RDOMail& item, const TItemSnapshot& before, const QString& action, bool kept = false,
            const QStringList& mergedFields = {});

  const QString& RunId() const { return run_; }
  // Makes the records of the writes the library holds durable: before its commit.
  void Flush() { journal_.Flush(); }

 private:
  TJournalRecord NewRecord(const TItemSnapshot& item, TJournalWrite write, const QString& action);
  // Begins the record (not waiting for the disk when the library holds the write until its
  // commit), runs the write, completes the record with the item it gives; `before` are the
  // item's bytes before, whose digest an unchanged item keeps.
  RDOMailPtr Journaled(TJournalRecord& record, const std::optional<QByteArray>& keptBytes,
                       bool held, const QByteArray& before,
                       const std::function<RDOMailPtr()>& write);

  TRemovalJournal& journal_;
  std::function<void(const QString&)> log_;
  QString run_ = TRemovalJournal::NewRunId();
  QString program_;
  int seq_ = 0;
};
