#include "ItemsVST.h"

#include <algorithm>

#include "OleDate.h"

namespace {
constexpr int kItemLevel = 1;

char16_t FoldAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}
}  // namespace

QString SizeKilobytesText(qint32 size) {
  return QString::number(size / 1024) + " kb";
}

QString VSTCellText(const VirtualTree& tree, PVirtualNode node, int column) {
  const TTreeData& data = tree.Data(node);
  if (column == NoColumn || column == 0) return data.Subject;
  if (tree.Level(node) == 0) return {};
  switch (column) {
    case 1:
      return data.Folder;
    case 2:
      return FormatOleDate(data.CreationTime);
    case 3:
      return FormatOleDate(data.LastModificationTime);
    case 4:
      return SizeKilobytesText(data.Size);
    default:
      return {};
  }
}

int CompareAsciiFolded(const QString& a, const QString& b) {
  const qsizetype common = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < common; ++i) {
    const int d = int(FoldAscii(a.at(i).unicode())) - int(FoldAscii(b.at(i).unicode()));
    if (d != 0) return d;
  }
  return int(a.size() - b.size());
}

int CompareInteger(qint32 a, qint32 b) {
  return a == b ? 0 : (a < b ? -1 : 1);
}

int CompareOleDates(double a, double b) {
  if (SameOleDate(a, b)) return 0;
  return a < b ? -1 : 1;
}

int CompareResultNodes(const VirtualTree& tree, PVirtualNode a, PVirtualNode b, int column) {
  const TTreeData& x = tree.Data(a);
  const TTreeData& y = tree.Data(b);
  switch (column) {
    case NoColumn:
    case 0:
      return CompareAsciiFolded(x.Subject, y.Subject);
    case 1:
      return CompareAsciiFolded(x.Folder, y.Folder);
    case 2:
      return CompareOleDates(x.CreationTime, y.CreationTime);
    case 3:
      return CompareOleDates(x.LastModificationTime, y.LastModificationTime);
    case 4:
      return CompareInteger(x.Size, y.Size);
    default:
      return 0;
  }
}

TItemsVST::TItemsVST(VirtualTree& tree) : tree_(tree) {
  tree_.OnCompareNodes = [this](PVirtualNode a, PVirtualNode b, int column) {
    return CompareResultNodes(tree_, a, b, column);
  };
  tree_.OnInitNode = [this](PVirtualNode node) { ItemsVSTInitNode(node); };
}

TItemsVST::~TItemsVST() {
  tree_.OnCompareNodes = nullptr;
  tree_.OnInitNode = nullptr;
}

void TItemsVST::ItemsVSTInitNode(PVirtualNode node) {
  if (tree_.Level(node) != kItemLevel) return;
  tree_.SetCheckType(node, TCheckType::CheckBox);
  tree_.SetCheckState(node, TCheckState::Unchecked);
  if (MarkNode) MarkNode(tree_, node);
}

void TItemsVST::ItemsVSTHeaderClick(int column) {
  const TSortDirection direction = tree_.SortDirection();
  tree_.SortTree(column, direction);
  tree_.SetSortDirection(direction == TSortDirection::Ascending ? TSortDirection::Descending
                                                                : TSortDirection::Ascending);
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
      if (tree_.CheckState(item) == from) tree_.SetCheckState(item, to);
    }
  }
}

void TItemsVST::SetFocusedGroup(TCheckState state) {
  TTreeUpdateGuard update(tree_);
  PVirtualNode group = tree_.FocusedNode();
  if (!group) return;
  if (tree_.Level(group) == kItemLevel) group = tree_.Parent(group);
  for (PVirtualNode item = tree_.GetFirstChild(group); item; item = tree_.GetNextSibling(item))
    tree_.SetCheckState(item, state);
}
