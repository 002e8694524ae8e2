/*
 * Gives the results tree its behaviour: the constructor hooks the tree's compare and init-node
 * events, and the destructor unhooks them. Item nodes get an unticked check box as they are
 * initialised, then the optional marking hook. Popup menu commands go through Run to tick, untick,
 * expand or collapse handlers. The tick handlers walk only groups and their direct children,
 * inside one update bracket.
 */
#include "ItemsVST.h"

#include <algorithm>

#include "VorTree.h"

namespace {
// Groups sit at level 0, and their items at level 1.
constexpr int kItemLevel = 1;
}  // namespace

int CompareInteger(qint32 a, qint32 b) {
  return VorTree::CompareInteger(a, b);
}

int CompareOleDates(double a, double b) {
  return VorTree::CompareDateTime(a, b);
}

TItemsVST::TItemsVST(VirtualTree& tree) : tree_(tree) {
  // The handlers capture this, which is why the destructor clears them.
  tree_.OnCompareNodes = [this](PVirtualNode a, PVirtualNode b, int column) {
    return VorTree::FVSTCompareNodes(tree_, a, b, column);
  };
  tree_.OnInitNode = [this](PVirtualNode node) { ItemsVSTInitNode(node); };
}

TItemsVST::~TItemsVST() {
  tree_.OnCompareNodes = nullptr;
  tree_.OnInitNode = nullptr;
}

void TItemsVST::ItemsVSTInitNode(PVirtualNode node) {
  // Group nodes get no check box.
  if (tree_.Level(node) != kItemLevel) return;
  tree_.SetCheckType(node, TCheckType::CheckBox);
  tree_.SetCheckState(node, TCheckState::Unchecked);
  // The hook runs after the box is set and unticked, so any state it sets is the one that stays.
  if (MarkNode) MarkNode(tree_, node);
}

void TItemsVST::ItemsVSTHeaderClick(int column) {
  VorTree::FVSTHeaderClick(tree_, column);
}

void TItemsVST::Run(TItemsCommand command) {
  switch (command) {
    case TItemsCommand::CollapseAll:
      return CollapseAll1Click();
    case TItemsCommand::ExpandAll:
      return ExpandAll1Click();
    case TItemsCommand::UncheckAll:
      return UncheckAll1Click();
    case TItemsCommand::CheckAll:
      return CheckAll1Click();
    case TItemsCommand::UncheckSelectedGroup:
      return UncheckSelectedGroup1Click();
    case TItemsCommand::CheckSelectedGroup:
      return CheckSelectedGroup1Click();
    case TItemsCommand::None:
      return;
  }
}

void TItemsVST::CollapseAll1Click() {
  tree_.FullCollapse();
}

void TItemsVST::ExpandAll1Click() {
  tree_.FullExpand();
}

void TItemsVST::UncheckAll1Click() {
  SetAllItems(TCheckState::Checked, TCheckState::Unchecked);
}

void TItemsVST::CheckAll1Click() {
  SetAllItems(TCheckState::Unchecked, TCheckState::Checked);
}

void TItemsVST::UncheckSelectedGroup1Click() {
  SetFocusedGroup(TCheckState::Unchecked);
}

void TItemsVST::CheckSelectedGroup1Click() {
  SetFocusedGroup(TCheckState::Checked);
}

void TItemsVST::SetAllItems(TCheckState from, TCheckState to) {
  TTreeUpdateGuard update(tree_);
  for (PVirtualNode group = tree_.GetFirst(); group; group = tree_.GetNextSibling(group)) {
    for (PVirtualNode item = tree_.GetFirstChild(group); item; item = tree_.GetNextSibling(item)) {
      // Only items in `from` change: Check All turns unticked items into ticked ones and leaves
      // items in any other state as they are.
      if (tree_.CheckState(item) == from) tree_.SetCheckState(item, to);
    }
  }
}

void TItemsVST::SetFocusedGroup(TCheckState state) {
  TTreeUpdateGuard update(tree_);
  // A focused item stands for its group; a focused group is used as it is.
  PVirtualNode group = tree_.FocusedNode();
  if (!group) return;
  if (tree_.Level(group) == kItemLevel) group = tree_.Parent(group);
  // Every child of the group is set, whatever its state.
  for (PVirtualNode item = tree_.GetFirstChild(group); item; item = tree_.GetNextSibling(item))
    tree_.SetCheckState(item, state);
}
