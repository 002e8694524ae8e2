/*
 * Connects a folder VirtualTree's events to this object, which loads a store's folder hierarchy on
 * its first expansion, shows a hint after ticks and runs the popup-menu commands. The constructor
 * installs handlers that capture this, and the destructor clears them, so the tree never calls
 * into a destroyed object. A store loads under the hourglass, in one update bracket, and then gets
 * its saved ticks back through ReadCheckedNodes.
 */
#include "FoldersVST.h"

#include "VorError.h"
#include "VorTree.h"

namespace {

// Shows the hourglass for the scope; the cursor comes back however the scope is left.
class THourglass {
 public:
  // The cursor change is bound to this object's life, so RestoreCursor also runs when loading
  // throws.
  explicit THourglass(TFoldersWindow& window) : window_(window) { window_.ShowHourglass(); }
  ~THourglass() { window_.RestoreCursor(); }
  THourglass(const THourglass&) = delete;
  THourglass& operator=(const THourglass&) = delete;

 private:
  TFoldersWindow& window_;
};

}  // namespace

TFoldersVST::TFoldersVST(VirtualTree& tree, const RDOSessionPtr& session, TKeyValueStorage& storage,
                         TFoldersWindow& window)
    : tree_(tree), session_(session), storage_(storage), window_(window) {
  // With NoColumn and automatic sorting, nodes are ordered by subject through FVSTCompareNodes.
  tree_.SetSortColumn(NoColumn);
  tree_.SetSortDirection(TSortDirection::Ascending);
  tree_.SetAutoSort(true);
  tree_.OnExpanding = [this](PVirtualNode node, bool& allowed) {
    FoldersVSTExpanding(node, allowed);
  };
  tree_.OnChecked = [this](PVirtualNode node) { FoldersVSTChecked(node); };
  tree_.OnCompareNodes = [this](PVirtualNode a, PVirtualNode b, int column) {
    return VorTree::FVSTCompareNodes(tree_, a, b, column);
  };
  // Each freed node has its record reset to defaults.
  tree_.OnFreeNode = [this](PVirtualNode node) { VorTree::VSTFreeNode(tree_, node); };
}

TFoldersVST::~TFoldersVST() {
  tree_.OnExpanding = nullptr;
  tree_.OnChecked = nullptr;
  tree_.OnCompareNodes = nullptr;
  tree_.OnFreeNode = nullptr;
}

void TFoldersVST::FoldersVSTExpanding(PVirtualNode node, bool&) {
  // A loaded store or a folder returns here, before the hourglass is shown.
  if (tree_.Data(node).StoreID != StoreNotLoaded) return;
  THourglass hourglass(window_);
  LoadStoreFolders(node);
}

void TFoldersVST::LoadStoreFolders(PVirtualNode node) {
  // session_ refers to the window's pointer, so it is checked at each load; a null session throws
  // before the tree is touched.
  if (!session_) throw EVorError(QStringLiteral("The MAPI session is not open"));
  const RDOStorePtr store = session_->GetStoreFromID(tree_.Data(node).EntryID);
  // The whole hierarchy goes in before the tree sorts once. Should anything below fail,
  // the node keeps its marker and its expand button, so the next expansion loads it anew.
  TTreeUpdateGuard bracket(tree_);
  tree_.SetHasChildren(node, true);
  // This removes the placeholder child before the real folders are added.
  tree_.DeleteChildren(node);
  LoadRFolders(tree_, node, store->RootFolder()->Folders());
  ReadCheckedNodes(tree_, node, storage_, FoldersVSTPrefix);
  // Clearing the marker comes after loading and ticking succeed, and from then on
  // WriteCheckedNodes saves this store.
  tree_.EditData(node).StoreID.clear();
  tree_.SetHasChildren(node, false);
  // A store gets its tri-state box only now, so an unloaded store never offers one.
  tree_.SetCheckType(node, TCheckType::TriStateBox);
}

void TFoldersVST::FoldersVSTChecked(PVirtualNode) {
  // The node is not used; every tick shows the same hint.
  window_.SetHint(InsertKeyHint);
}

void TFoldersVST::FoldersVSTKeyDown(int key, Qt::KeyboardModifiers shift) {
  FVSTKeyDown(tree_, key, shift);
}

void TFoldersVST::Run(TFoldersCommand command) {
  switch (command) {
    case TFoldersCommand::CollapseAll:
      return CollapseAll2Click();
    case TFoldersCommand::ExpandAll:
      return ExpandAll2Click();
    case TFoldersCommand::UncheckAll:
      return UncheckAll2Click();
    case TFoldersCommand::CheckAll:
      return CheckAll2Click();
    // The separator's entry carries None and does nothing.
    case TFoldersCommand::None:
      return;
  }
}

void TFoldersVST::CollapseAll2Click() {
  tree_.FullCollapse();
}

// Expanding every node loads every store not loaded yet, with its saved ticks.
void TFoldersVST::ExpandAll2Click() {
  tree_.FullExpand();
}

void TFoldersVST::UncheckAll2Click() {
  SetAllCheckStates(tree_, TCheckState::Checked, TCheckState::Unchecked);
}

void TFoldersVST::CheckAll2Click() {
  SetAllCheckStates(tree_, TCheckState::Unchecked, TCheckState::Checked);
}
