#include "Removal.h"

#include <utility>

#include "Merging.h"

QString JournalFailureText(const QString& reason) {
  return QStringLiteral("The removal stopped: the removal journal cannot be written (%1).")
      .arg(reason);
}

const QString RemoveConfirmationText =
    QStringLiteral("Are you sure you want to remove selected duplicates?");

QString ChangedSinceSearchText(const QString& subject, const QString& folder) {
  return QStringLiteral("Left in place, changed since the search: \"%1\" in %2")
      .arg(subject, folder);
}

// Shown after every item of a run: joined rather than formatted with arg().
QString RemovedCountText(int removed, int maximum) {
  return QString::number(removed) + QLatin1String(" duplicates out of ") +
         QString::number(maximum) + QLatin1String(" were removed successfully");
}

QString RemovalActionName(TRemovalAction action) {
  switch (action) {
    case TRemovalAction::Delete:
      return QStringLiteral("delete");
    case TRemovalAction::MoveToFolder:
      return QStringLiteral("move");
    case TRemovalAction::ChangeSubject:
      return QStringLiteral("prefix");
    case TRemovalAction::Merge:
      break;
  }
  return QStringLiteral("merge");
}

TRemovalAction RemovalActionOf(bool deleting, bool movingToFolder, bool addingSubjectPrefix) {
  if (deleting) return TRemovalAction::Delete;
  if (movingToFolder) return TRemovalAction::MoveToFolder;
  if (addingSubjectPrefix) return TRemovalAction::ChangeSubject;
  return TRemovalAction::Merge;
}

namespace {

// Ends the long-operation state on every way out of the run.
class TOperationGuard {
 public:
  explicit TOperationGuard(TRunCallbacks& callbacks) : callbacks_(callbacks) {
    callbacks_.SetOperationRunning(true);
  }
  ~TOperationGuard() { callbacks_.SetOperationRunning(false); }
  TOperationGuard(const TOperationGuard&) = delete;
  TOperationGuard& operator=(const TOperationGuard&) = delete;

 private:
  TRunCallbacks& callbacks_;
};

bool IsTicked(const VirtualTree& tree, PVirtualNode node) {
  return tree.CheckState(node) == TCheckState::Checked;
}

}  // namespace

TDuplicateRemoval::TDuplicateRemoval(RDOSession& session, VirtualTree& itemsVST,
                                     const TRemovalSettings& settings, TRunCallbacks& callbacks,
                                     const QString& journalFolder)
    : session_(session),
      items_(itemsVST),
      settings_(settings),
      callbacks_(callbacks),
      journal_(journalFolder),
      writes_(journal_, [this](const QString& text) { callbacks_.Log(text); }) {
  items_.AddObserver(this);
}

TDuplicateRemoval::~TDuplicateRemoval() {
  items_.RemoveObserver(this);
}

void TDuplicateRemoval::Run() {
  if (!callbacks_.Confirm(RemoveConfirmationText)) return;
  TOperationGuard running(callbacks_);
  callbacks_.ShowSearchResults();
  RemoveTicked();
}

void TDuplicateRemoval::RemoveTicked() {
  callbacks_.SetCancelled(false);
  removed_ = 0;
  maximum_ = items_.CheckedCount();
  handled_.reserve(size_t(maximum_));  // one entry per item handled, kept to the commit
  callbacks_.SetProgress(0, maximum_);
  PVirtualNode current = items_.GetFirstChecked();
  while (current && !callbacks_.Cancelled()) {
    callbacks_.ProcessEvents();
    // The user may have unticked the node while events ran: an unticked item is one to
    // keep, never one to act on.
    if (!IsTicked(items_, current)) {
      current = items_.GetNextChecked(current);
      continue;
    }
    PVirtualNode next = nullptr;
    try {
      if (HandleItem(current)) {
        next = items_.GetNextChecked(current);
        const PVirtualNode handled = std::exchange(current, nullptr);
        RememberHandled(handled);
        items_.DeleteNode(handled);
        CountSuccess();
      }
    } catch (const EJournalError& error) {
      // Nothing is removed that could not be taken back: the run stops before the item, and
      // makes the writes it held before.
      callbacks_.ShowMessage(JournalFailureText(error.Message()));
      break;
    } catch (...) {
    }
    // An item failed or left alone stays in the tree, still ticked; the run goes on with
    // the next one.
    if (current) next = items_.GetNextChecked(current);
    current = next;
  }
  CommitHeldWrites();
}

void TDuplicateRemoval::RememberHandled(PVirtualNode node) {
  handled_.insert_or_assign(
      items_.Data(node).EntryID,
      HandledNode{items_.Parent(node), items_.CheckType(node), items_.Data(node)});
}

// Writes the library held back (an mbox file is rewritten once per run) are made now; an
// item whose write could not be made is back in its group, ticked, with the reason logged.
void TDuplicateRemoval::CommitHeldWrites() {
  // The records of the held writes are on disk before the writes are; without them the
  // writes stay held (the session makes them when it closes).
  try {
    writes_.Flush();
  } catch (const EJournalError& error) {
    callbacks_.ShowMessage(JournalFailureText(error.Message()));
    return;
  }
  std::vector<std::pair<QString, QString>> failures;
  try {
    failures = session_.CommitWrites();
  } catch (const std::exception& error) {
    callbacks_.Log(QString::fromUtf8(error.what()));
  }
  for (const auto& [entryId, reason] : failures) {
    callbacks_.Log(reason);
    const auto handled = handled_.find(entryId);
    if (handled == handled_.end() || !handled->second.group) continue;
    const PVirtualNode node = items_.AddChild(handled->second.group);
    items_.EditData(node) = handled->second.data;
    items_.SetCheckType(node, handled->second.checkType);
    items_.SetCheckState(node, TCheckState::Checked);
    items_.MarkInitialized(node);
    items_.DataChanged(node);
    --removed_;
  }
  if (!failures.empty()) callbacks_.SetStatusText(RemovedCountText(removed_, maximum_));
  handled_.clear();
}

bool TDuplicateRemoval::HandleItem(PVirtualNode node) {
  const RDOMailPtr duplicate = OpenItem(node);
  if (ChangedSinceTheSearch(node, *duplicate)) return false;
  // The change key has not moved since the search read the subject: it is the item's still.
  const TTreeData& data = items_.Data(node);
  const std::optional<QString> subject =
      data.ChangeKey.isEmpty() ? std::nullopt : std::optional(data.Subject);
  const TRemovalAction action = settings_.RemovalAction();
  const QString name = RemovalActionName(action);
  switch (action) {
    case TRemovalAction::Delete:
      writes_.Delete(*duplicate, name, subject);
      break;
    case TRemovalAction::MoveToFolder: {
      const RDOFolderPtr target =
          session_.GetFolderFromID(settings_.MoveFolderEntryID(), settings_.MoveFolderStoreID());
      writes_.Move(*duplicate, target, name, subject);
      break;
    }
    case TRemovalAction::ChangeSubject: {
      const TItemSnapshot before = TJournaledWrites::Snapshot(*duplicate, subject);
      duplicate->SetSubject(settings_.SubjectPrefix() + duplicate->Subject());
      writes_.Save(*duplicate, before, name);
      break;
    }
    case TRemovalAction::Merge:
      // The duplicate goes only once every item that stays holds its values.
      if (!MergeIntoGroup(node, *duplicate)) return false;
      writes_.Delete(*duplicate, name, subject);
      break;
  }
  return true;
}

bool TDuplicateRemoval::ChangedSinceTheSearch(PVirtualNode node, RDOMail& item) {
  const TTreeData& data = items_.Data(node);
  if (data.ChangeKey.isEmpty() || item.ChangeKey() == data.ChangeKey) return false;
  callbacks_.Log(ChangedSinceSearchText(data.Subject, data.Folder));
  return true;
}

// Every unticked item of the node's group receives the merge and is saved. Each of them
// is tried, but one that cannot be opened, merged in full or saved, or a cancel, leaves
// the merge incomplete.
bool TDuplicateRemoval::MergeIntoGroup(PVirtualNode node, RDOMail& duplicate) {
  bool complete = true;
  for (const PVirtualNode child : UntickedChildren(items_.Parent(node))) {
    if (callbacks_.Cancelled()) return false;
    if (child == node) continue;
    try {
      complete = MergeInto(child, duplicate) && complete;
    } catch (const EJournalError&) {
      throw;
    } catch (...) {
      complete = false;
    }
  }
  return complete && !callbacks_.Cancelled();
}

bool TDuplicateRemoval::MergeInto(PVirtualNode child, RDOMail& duplicate) {
  const RDOMailPtr remaining = OpenItem(child);
  const TItemSnapshot before = TJournaledWrites::Snapshot(*remaining);
  const QStringList empty = EmptyMergeFields(*remaining);
  const bool merged = MergeItems(*remaining, duplicate);
  // What was merged before a failure is kept too.
  writes_.Save(*remaining, before, RemovalActionName(TRemovalAction::Merge), true,
               FilledFields(*remaining, empty));
  return merged;
}

std::vector<PVirtualNode> TDuplicateRemoval::UntickedChildren(PVirtualNode group) {
  const auto known = untickedChildren_.find(group);
  if (known != untickedChildren_.end()) return known->second;
  std::vector<PVirtualNode>& children = untickedChildren_[group];
  for (PVirtualNode child = items_.GetFirstChild(group); child;
       child = items_.GetNextSibling(child))
    if (!IsTicked(items_, child)) children.push_back(child);
  return children;
}

void TDuplicateRemoval::NodesInserted(PVirtualNode parent, int first, int last) {
  untickedChildren_.erase(parent);
}

// Taking out a ticked item leaves its group's unticked children as they are.
void TDuplicateRemoval::NodesAboutToBeRemoved(PVirtualNode parent, int first, int last) {
  for (int row = first; row <= last; ++row) {
    const PVirtualNode node = items_.Child(parent, row);
    untickedChildren_.erase(node);
    if (!IsTicked(items_, node)) untickedChildren_.erase(parent);
  }
}

void TDuplicateRemoval::NodeChanged(PVirtualNode node) {
  untickedChildren_.erase(items_.Parent(node));
}

void TDuplicateRemoval::OrderChanged() {
  untickedChildren_.clear();
}

RDOMailPtr TDuplicateRemoval::OpenItem(PVirtualNode node) {
  const TTreeData& data = items_.Data(node);
  return session_.GetMessageFromID(data.EntryID, data.StoreID);
}

void TDuplicateRemoval::CountSuccess() {
  ++removed_;
  callbacks_.StepProgress();
  callbacks_.SetStatusText(RemovedCountText(removed_, maximum_));
}
