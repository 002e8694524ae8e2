#pragma once
// The results tree's logic over VirtualTree: its columns, the cell texts, the node
// comparison, the initialisation of item nodes (check box and marking), the header click
// and the commands of its popup menu. The window shows the tree through VirtualTreeModel
// and routes the view's events here.
//
// Node layout: level 0 holds one group node per group of duplicates (no check box, never
// ticked); level 1 holds one item node per item of the group (plain check box). An item
// node's EntryID and StoreID open its item through the session.
#include <QString>
#include <functional>

#include "VirtualTree.h"

struct TResultsColumn {
  const char* Caption;
  int Width;  // default width in pixels
};

inline constexpr TResultsColumn ItemsVSTColumns[] = {
    {"Subject", 184}, {"Folder", 48}, {"Creation Time", 120}, {"Last Modification Time", 120},
    {"Size", 48},
};
inline constexpr int ItemsVSTColumnCount = int(std::size(ItemsVSTColumns));

inline constexpr char ItemsVSTEmptyListMessage[] =
    "No duplicates to show. Select folders to search and click \"Search\" button to find some.";

// The one colour of every selection, focus and drop colour of the tree.
struct TRgb {
  int Red, Green, Blue;
};
inline constexpr TRgb ItemsVSTSelectionColor{96, 141, 187};

// The commands of the popup menu PopupMenu1, in menu order; separators have no command.
enum class TItemsCommand {
  None,
  CollapseAll,
  ExpandAll,
  UncheckAll,
  CheckAll,
  UncheckSelectedGroup,
  CheckSelectedGroup
};
struct TPopupMenuItem {
  const char* Name;  // object name of the menu action
  const char* Caption;
  TItemsCommand Command;
};
inline constexpr TPopupMenuItem PopupMenu1Items[] = {
    {"CollapseAll1", "Collapse All", TItemsCommand::CollapseAll},
    {"ExpandAll1", "Expand All", TItemsCommand::ExpandAll},
    {"N2", "-", TItemsCommand::None},
    {"UncheckAll1", "Uncheck All", TItemsCommand::UncheckAll},
    {"CheckAll1", "Check All", TItemsCommand::CheckAll},
    {"N4", "-", TItemsCommand::None},
    {"UncheckSelectedGroup2", "Uncheck Selected Group", TItemsCommand::UncheckSelectedGroup},
    {"CheckSelectedGroup2", "Check Selected Group", TItemsCommand::CheckSelectedGroup},
};

// Three-way comparisons of the marking rules (the trees' own, from VorTree).
int CompareInteger(qint32 a, qint32 b);
// Equal when equal to the millisecond, else -1 or 1.
int CompareOleDates(double a, double b);

// The marking step run for each new item node; its rules belong to the search.
using TMarkNodeHook = std::function<void(VirtualTree& tree, PVirtualNode node)>;

class TItemsVST {
 public:
  // Binds the tree's compare event to the trees' shared node order and its init-node event
  // to this object.
  explicit TItemsVST(VirtualTree& tree);
  ~TItemsVST();
  TItemsVST(const TItemsVST&) = delete;
  TItemsVST& operator=(const TItemsVST&) = delete;

  VirtualTree& Tree() const { return tree_; }

  // Called for every item node at its initialisation, after its check box is set.
  TMarkNodeHook MarkNode;

  // Item nodes (level 1) get a plain check box, start unticked, and are marked.
  void ItemsVSTInitNode(PVirtualNode node);
  // Sorts the whole tree once by the clicked column in the current direction, then flips
  // the direction; the next automatic sort orders by Subject in the flipped direction.
  void ItemsVSTHeaderClick(int column);

  void Run(TItemsCommand command);
  void CollapseAll1Click();
  void ExpandAll1Click();
  void UncheckAll1Click();
  void CheckAll1Click();
  void UncheckSelectedGroup1Click();
  void CheckSelectedGroup1Click();

 private:
  // Sets every item node in state `from` to `to`, inside one update bracket.
  void SetAllItems(TCheckState from, TCheckState to);
  void SetFocusedGroup(TCheckState state);

  VirtualTree& tree_;
};
