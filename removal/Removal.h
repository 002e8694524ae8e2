#pragma once
// The removal: acts on every ticked item node of the results tree with the action of
// "Remove Duplicates by" (delete, move to the target folder, prefix the subject, or merge
// into the unticked items of the group and delete), one item at a time, and takes each
// item that was handled out of the tree.
//
// The removal reads its settings through TRemovalSettings afresh for every node and drives
// the window through TRunCallbacks, so it runs the same under the window and in tests.
// Only item nodes are acted on; group nodes always stay.
//
// Every write of a run is recorded in the removal journal (Journal.h) in the settings
// folder, before and after it, so that quillow-cli can undo the run.
#include <QString>
#include <unordered_map>
#include <vector>

#include "Journal.h"
#include "JournaledWrites.h"
#include "Mapi.h"
#include "VirtualTree.h"

#include "SearchSettings.h"

// The action of the radio buttons of "Remove Duplicates by": the first selected of
// "Deleting", "Moving to Folder" and "Adding Subject Prefix", else "Merging and Deleting",
// also when none of the four is selected.
TRemovalAction RemovalActionOf(bool deleting, bool movingToFolder, bool addingSubjectPrefix);
// The action's name in the journal and on the command line: delete, move, prefix, merge.
QString RemovalActionName(TRemovalAction action);

// The texts the removal shows.
extern const QString RemoveConfirmationText;
// "2 duplicates out of 3 were removed successfully"
QString RemovedCountText(int removed, int maximum);
// The log line of an item left alone because its change key moved since the search.
QString ChangedSinceSearchText(const QString& subject, const QString& folder);
// The message of a run stopped because its journal could not be written.
QString JournalFailureText(const QString& reason);

class TDuplicateRemoval : private IVirtualTreeObserver {
 public:
  // The journal is the one in the settings folder unless another folder is given.
  TDuplicateRemoval(RDOSession& session, VirtualTree& itemsVST, const TRemovalSettings& settings,
                    TRunCallbacks& callbacks,
                    const QString& journalFolder = DefaultJournalFolder());
  ~TDuplicateRemoval() override;
  TDuplicateRemoval(const TDuplicateRemoval&) = delete;
  TDuplicateRemoval& operator=(const TDuplicateRemoval&) = delete;

  // The whole work of a click on "Remove", from the confirmation to the restored buttons.
  void Run();
  // The journal's id of this run.
  const QString& RunId() const { return writes_.RunId(); }

 private:
  void RemoveTicked();
  // Handles one node's item: true when it was acted on, false when it was left alone (it
  // changed since the search, or its merge did not complete). Failures propagate to the
  // caller's per-node guard.
  bool HandleItem(PVirtualNode node);
  // Whether the item's change key differs from the one the search saw (logged). A node
  // without a key is acted on.
  bool ChangedSinceTheSearch(PVirtualNode node, RDOMail& item);
  // Merges the duplicate into every unticked item of its group; true when all of them
  // took it in full and were saved, and the run was not cancelled.
  bool MergeIntoGroup(PVirtualNode node, RDOMail& duplicate);
  // Merges the duplicate into one item that stays and saves it, journaled.
  bool MergeInto(PVirtualNode child, RDOMail& duplicate);
  // The unticked children of a group in tree order, kept while the group's children,
  // their ticks and their order stay as they are, so that a large group is not walked
  // again for every one of its duplicates.
  std::vector<PVirtualNode> UntickedChildren(PVirtualNode group);
  RDOMailPtr OpenItem(PVirtualNode node);
  void CountSuccess();
  // Keeps what a handled node was, so that it can come back when the library's commit
  // of the run's held writes fails for its item.
  void RememberHandled(PVirtualNode node);
  void CommitHeldWrites();

  void NodesInserted(PVirtualNode parent, int first, int last) override;
  void NodesAboutToBeRemoved(PVirtualNode parent, int first, int last) override;
  void NodeChanged(PVirtualNode node) override;
  void OrderChanged() override;

  RDOSession& session_;
  VirtualTree& items_;
  const TRemovalSettings& settings_;
  TRunCallbacks& callbacks_;
  TRemovalJournal journal_;
  TJournaledWrites writes_;
  int removed_ = 0;
  int maximum_ = 0;
  std::unordered_map<PVirtualNode, std::vector<PVirtualNode>> untickedChildren_;
  struct HandledNode {
    PVirtualNode group;
    TCheckType checkType;
    TTreeData data;
  };
  std::unordered_map<QString, HandledNode> handled_;
};
