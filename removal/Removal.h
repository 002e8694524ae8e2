#pragma once
// The removal: acts on every ticked item node of the results tree with the action of
// "Remove Duplicates by" (delete, move to the target folder, prefix the subject, or merge
// into the unticked items of the group and delete), one item at a time, and takes each
// item that was handled out of the tree.
//
// The removal reads its settings through TRemovalSettings afresh for every node and drives
// the window through TRunCallbacks, so it runs the same under the window and in tests.
// Only item nodes are acted on; group nodes always stay.
#include <QString>
#include <unordered_map>
#include <vector>

#include "Mapi.h"
#include "VirtualTree.h"

#include "SearchSettings.h"

// The action of the radio buttons of "Remove Duplicates by": the first selected of
// "Deleting", "Moving to Folder" and "Adding Subject Prefix", else "Merging and Deleting",
// also when none of the four is selected.
TRemovalAction RemovalActionOf(bool deleting, bool movingToFolder, bool addingSubjectPrefix);

// The texts the removal shows.
extern const QString RemoveConfirmationText;
// "2 duplicates out of 3 were removed successfully"
QString RemovedCountText(int removed, int maximum);

class TDuplicateRemoval : private IVirtualTreeObserver {
 public:
  TDuplicateRemoval(RDOSession& session, VirtualTree& itemsVST, const TRemovalSettings& settings,
                    TRunCallbacks& callbacks);
  ~TDuplicateRemoval() override;
  TDuplicateRemoval(const TDuplicateRemoval&) = delete;
  TDuplicateRemoval& operator=(const TDuplicateRemoval&) = delete;

  // The whole work of a click on "Remove", from the confirmation to the restored buttons.
  void Run();

 private:
  void RemoveTicked();
  // Handles one node's item; failures propagate to the caller's per-node guard.
  void HandleItem(PVirtualNode node);
  void MergeIntoGroup(PVirtualNode node, RDOMail& duplicate);
  // The unticked children of a group in tree order, kept while the group's children,
  // their ticks and their order stay as they are, so that a large group is not walked
  // again for every one of its duplicates.
  std::vector<PVirtualNode> UntickedChildren(PVirtualNode group);
  RDOMailPtr OpenItem(PVirtualNode node);
  void CountSuccess();

  void NodesInserted(PVirtualNode parent, int first, int last) override;
  void NodesAboutToBeRemoved(PVirtualNode parent, int first, int last) override;
  void NodeChanged(PVirtualNode node) override;
  void OrderChanged() override;

  RDOSession& session_;
  VirtualTree& items_;
  const TRemovalSettings& settings_;
  TRunCallbacks& callbacks_;
  int removed_ = 0;
  int maximum_ = 0;
  std::unordered_map<PVirtualNode, std::vector<PVirtualNode>> untickedChildren_;
};
