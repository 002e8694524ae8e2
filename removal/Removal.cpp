#include "Removal.h"

#include <utility>

#include "Merging.h"

const QString RemoveConfirmationText =
    QStringLiteral("Are you sure you want to remove selected duplicates?");

QString RemovedCountText(int removed, int maximum) {
  return QStringLiteral("%1 duplicates out of %2 were removed successfully")
      .arg(removed)
      .arg(maximum);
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
                                     const TRemovalSettings& settings, TRunCallbacks& callbacks)
    : session_(session), items_(itemsVST), settings_(settings), callbacks_(callbacks) {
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
      HandleItem(current);
      next = items_.GetNextChecked(current);
      const PVirtualNode handled = std::exchange(current, nullptr);
      items_.DeleteNode(handled);
      CountSuccess();
    } catch (...) {
      // A failed item stays in the tree, still ticked; the run goes on with the next one.
      if (current) next = items_.GetNextChecked(current);
    }
    current = next;
  }
}

void TDuplicateRemoval::HandleItem(PVirtualNode node) {
  const RDOMailPtr duplicate = OpenItem(node);
  switch (settings_.RemovalAction()) {
    case TRemovalAction::Delete:
      duplicate->Delete(1);
      break;
    case TRemovalAction::MoveToFolder: {
      const RDOFolderPtr target =
          session_.GetFolderFromID(settings_.MoveFolderEntryID(), settings_.MoveFolderStoreID());
      duplicate->Move(target);
      break;
    }
    case TRemovalAction::ChangeSubject:
      duplicate->SetSubject(settings_.SubjectPrefix() + duplicate->Subject());
      duplicate->Save();
      break;
    case TRemovalAction::Merge:
      MergeIntoGroup(node, *duplicate);
      duplicate->Delete(1);
      break;
  }
}

// Every unticked item of the node's group receives the merge and is saved; a failure for
// one of them skips only that one.
void TDuplicateRemoval::MergeIntoGroup(PVirtualNode node, RDOMail& duplicate) {
  for (const PVirtualNode child : UntickedChildren(items_.Parent(node))) {
    if (callbacks_.Cancelled()) break;
    if (child == node) continue;
    try {
      const RDOMailPtr remaining = OpenItem(child);
      MergeItems(*remaining, duplicate);
      remaining->Save();
    } catch (...) {
    }
  }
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
