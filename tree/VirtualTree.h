#pragma once
// VirtualTree: the node tree under the folder tree and the results tree of the main window.
//
// A UI-free tree of nodes. Every node owns one TTreeData record (zero-filled when the node is
// made, released when it is freed), a check box type and check state, an expanded flag, a
// "has children" flag for nodes whose children are not loaded yet, and an "initialised" flag.
// The tree offers update brackets, automatic stable sorting through a compare handler,
// pre-order walks, the expanding / init-node / checked / focus / free events, and an observer
// interface through which a view adapter (widgets/VirtualTreeModel) learns of every change.
//
// Conventions
// - PVirtualNode is an opaque handle; nullptr stands for "no node". Where a parent is asked
//   for, nullptr means the invisible root, i.e. the node becomes / is a root-level node.
//   Parent() of a root-level node returns nullptr.
// - A handle stays valid until its node (or an ancestor) is deleted or the tree is cleared.
// - Everything runs on one thread. Event handlers may change the tree (the expanding handler
//   typically deletes a placeholder child and adds children) but must not delete the node the
//   event is about. The compare handler must not change the tree.
// - Observers (such as a VirtualTreeModel) must not outlive the tree.
//
// Sorting
// - With AutoSort() on (the default), the children of a parent are re-sorted by the compare
//   handler with SortColumn() and SortDirection():
//     * when the outermost update bracket closes (EndUpdate), and
//     * outside a bracket, when a child is added, and again when a child is validated
//       (ValidateNode), marked initialised (MarkInitialized) or reported changed
//       (DataChanged) - records are filled after AddChild, so the order the user sees
//       reflects the filled record.
// - Only parents whose children changed since they were last sorted (a child added, or a
//   child's record edited through EditData) are re-sorted, unless the sort column or
//   direction changed or SortTree sorted by another key: then every parent is re-sorted once.
//   The result is always the order a full stable sort of the whole tree would give.
// - The sort is a stable merge sort in both directions: nodes that compare equal keep their
//   previous relative order, also when sorting descending (equal nodes are not reversed).
// - Record writes must go through EditData (or be followed by DataChanged), so that the
//   tree knows the parent may be out of order; Data() is the read-only view.
//
// Check boxes
// - SetCheckType / SetCheckState write one node directly: no propagation, no event.
// - UserSetCheckState / UserToggleCheck are the user's tick (mouse, space bar): on a
//   tri-state node the whole subtree takes the new state and every tri-state ancestor
//   becomes checked (all children with a box checked), unchecked (all unchecked) or mixed;
//   then OnChecked is raised once for the ticked node.
//
// Typical use, adding a node with its record:
//   TTreeUpdateGuard bracket(tree);           // BeginUpdate ... EndUpdate, exception-safe
//   PVirtualNode node = tree.AddChild(parent);
//   TTreeData& data = tree.EditData(node);
//   data.Subject = name;
//   data.EntryID = id;
//   tree.SetCheckType(node, TCheckType::TriStateBox);
//   tree.MarkInitialized(node);               // or ValidateNode(node) to run OnInitNode
#include <array>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "TreeData.h"

struct TVirtualNode;
struct TNodeList;
struct TNodePool;
using PVirtualNode = TVirtualNode*;

enum class TCheckType : quint8 {
  None,         // no check box
  CheckBox,     // plain two-state box
  TriStateBox,  // box with tri-state tracking on user ticks
};

enum class TCheckState : quint8 { Unchecked, Checked, Mixed };

enum class TSortDirection : quint8 { Ascending, Descending };

// Sort column meaning "no column" (the folder tree, and the results tree until a header
// click): the compare handler decides what it means (by convention the main text).
inline constexpr int NoColumn = -1;

// Learns of every change of the tree's structure and node state. Row numbers are positions
// among the siblings under `parent` (nullptr = root level), as in QAbstractItemModel.
class IVirtualTreeObserver {
 public:
  virtual ~IVirtualTreeObserver() = default;
  virtual void NodesAboutToBeInserted(PVirtualNode parent, int first, int last) {}
  virtual void NodesInserted(PVirtualNode parent, int first, int last) {}
  virtual void NodesAboutToBeRemoved(PVirtualNode parent, int first, int last) {}
  virtual void NodesRemoved(PVirtualNode parent, int first, int last) {}
  // Children of one or more parents are about to be / have been reordered (sorting). Node
  // handles stay the same; only positions change. Sent only when something really moves.
  virtual void OrderAboutToChange() {}
  // Sent between the two above for each parent whose children moved (nullptr: root level).
  virtual void ChildrenReordered(PVirtualNode parent) {}
  virtual void OrderChanged() {}
  // Record, check type, check state or has-children flag of `node` changed (or is about to
  // change, for EditData: the reference is handed out right after this call).
  virtual void NodeChanged(PVirtualNode node) {}
  virtual void ExpandedChanged(PVirtualNode node, bool expanded) {}
  virtual void FocusChanged(PVirtualNode node) {}
  // The outermost update bracket closed (after sorting).
  virtual void UpdateEnded() {}
};

class VirtualTree {
 public:
  // Returns <0, 0 or >0 as `a` sorts before, equal to or after `b` by `column`.
  using CompareHandler = std::function<int(PVirtualNode a, PVirtualNode b, int column)>;
  // Raised before `node` opens; clear `allowed` to keep it closed.
  using ExpandingHandler = std::function<void(PVirtualNode node, bool& allowed)>;
  using NodeHandler = std::function<void(PVirtualNode node)>;

  VirtualTree();
  ~VirtualTree();
  VirtualTree(const VirtualTree&) = delete;
  VirtualTree& operator=(const VirtualTree&) = delete;

  // ---- events (assign directly; an empty handler is simply not called) ----
  CompareHandler OnCompareNodes;  // no handler: every pair compares equal
  ExpandingHandler OnExpanding;   // before a node opens, also when it has no children yet
  NodeHandler OnInitNode;         // once per node, on its first ValidateNode
  NodeHandler OnChecked;          // after a user tick (UserSetCheckState/UserToggleCheck) only
  NodeHandler OnFocusChanged;     // focused node changed (nullptr: no focus)
  // Just before a node is freed (children before parents), also by Clear; not when the tree
  // itself is destroyed. Must not change the tree.
  NodeHandler OnFreeNode;

  void AddObserver(IVirtualTreeObserver* observer);
  void RemoveObserver(IVirtualTreeObserver* observer);

  // ---- building and deleting ----
  // Appends a new last child of `parent` (nullptr: a root-level node). The record is
  // zero-filled, no check box, unchecked, collapsed, not initialised. Outside a bracket the
  // parent's children are re-sorted at once (AutoSort).
  PVirtualNode AddChild(PVirtualNode parent);
  // Deletes the node and its whole subtree (OnFreeNode for each, records released).
  void DeleteNode(PVirtualNode node);
  // Deletes every child of `node` (nullptr: every root-level node).
  void DeleteChildren(PVirtualNode node);
  void Clear() { DeleteChildren(nullptr); }

  // ---- records ----
  const TTreeData& Data(PVirtualNode node) const;
  // Write access: marks the parent's order as possibly stale and tells the observers.
  TTreeData& EditData(PVirtualNode node);
  // Reports a written change of the record: tells the observers and, outside a bracket,
  // re-sorts the node's siblings. Call it after writing through EditData outside a bracket
  // when the node is not validated or marked initialised afterwards.
  void DataChanged(PVirtualNode node);

  // ---- structure and walks ----
  // All O(1) unless noted. Positions among siblings (Index, and the sibling steps built on
  // it) are cached and O(1) amortized: after a sort or removal moved nodes, the first
  // question about that parent's children rewrites their cached positions once.
  PVirtualNode Parent(PVirtualNode node) const;            // nullptr for a root-level node
  int ChildCount(PVirtualNode node) const;                 // nullptr: number of root-level nodes
  PVirtualNode Child(PVirtualNode node, int index) const;  // nullptr if out of range
  int Index(PVirtualNode node) const;                      // position among its siblings
  int Level(PVirtualNode node) const;                      // 0 for root-level nodes; O(depth)
  int TotalCount() const { return totalCount_; }           // all nodes of the tree
  PVirtualNode GetFirst() const;                           // first root-level node
  PVirtualNode GetLast() const;                            // last root-level node
  PVirtualNode GetFirstChild(PVirtualNode node) const;     // nullptr node: GetFirst()
  PVirtualNode GetLastChild(PVirtualNode node) const;
  PVirtualNode GetNextSibling(PVirtualNode node) const;
  PVirtualNode GetPreviousSibling(PVirtualNode node) const;
  // Next node in pre-order over the whole tree (collapsed or not); nullptr after the last.
  PVirtualNode GetNext(PVirtualNode node) const;
  // First node after `node` in pre-order that is not inside `node`'s subtree.
  PVirtualNode GetNextSkipChildren(PVirtualNode node) const;
  // Pre-order walks by check state, over the whole tree.
  PVirtualNode GetFirstChecked(TCheckState state = TCheckState::Checked) const;
  PVirtualNode GetNextChecked(PVirtualNode node, TCheckState state = TCheckState::Checked) const;
  // Counts nodes in `state` over the whole tree. O(1): the tree keeps a count per state, so
  // a search's summary costs nothing at the end of a run of 300 000 rows.
  int CheckedCount(TCheckState state = TCheckState::Checked) const;
  // True if `ancestor` is `node` or one of its ancestors. O(depth).
  bool IsInSubtree(PVirtualNode node, PVirtualNode ancestor) const;

  // ---- check boxes ----
  TCheckType CheckType(PVirtualNode node) const;
  void SetCheckType(PVirtualNode node, TCheckType type);  // direct, no event
  TCheckState CheckState(PVirtualNode node) const;
  void SetCheckState(PVirtualNode node, TCheckState state);  // direct: this node only
  // The user's tick: tri-state tracking as described above, then OnChecked. Ignored on a
  // node without a check box. Mixed is not a state the user can set (treated as Checked).
  void UserSetCheckState(PVirtualNode node, TCheckState state);
  // Next state of a click: checked becomes unchecked, unchecked and mixed become checked.
  void UserToggleCheck(PVirtualNode node);

  // ---- initialisation ----
  bool IsInitialized(PVirtualNode node) const;
  // Initialises the node if not done yet: raises OnInitNode once per node.
  void ValidateNode(PVirtualNode node);
  // Marks the node initialised without raising OnInitNode (its record is complete).
  void MarkInitialized(PVirtualNode node);

  // ---- expansion ----
  bool Expanded(PVirtualNode node) const;
  // Opens the node: raises OnExpanding first (also when it has no children yet). A request
  // for a node whose expanding event is running returns at once. The node opens only if
  // the handler allowed it and it then has children or the has-children flag.
  // Exceptions of the handler propagate; the node then stays closed.
  void Expand(PVirtualNode node);
  void Collapse(PVirtualNode node);
  void SetExpanded(PVirtualNode node, bool expanded);
  void ToggleNode(PVirtualNode node);
  // Expands every collapsed node that has children or the has-children flag (nullptr: the
  // whole tree, including nodes loaded by the expanding events on the way), inside one
  // update bracket. For the whole tree only collapsed nodes are visited, not the others.
  void FullExpand(PVirtualNode node = nullptr);
  // Collapses every expanded node (nullptr: the whole tree) inside one update bracket.
  void FullCollapse(PVirtualNode node = nullptr);
  // Expand button without children: a node whose children are loaded on expansion.
  bool HasChildren(PVirtualNode node) const;  // true if it has children or the flag
  void SetHasChildren(PVirtualNode node, bool hasChildren);

  // ---- focus ----
  PVirtualNode FocusedNode() const { return focused_; }
  void SetFocusedNode(PVirtualNode node);  // raises OnFocusChanged when it changes

  // ---- update brackets ----
  // Nested brackets count; closing the outermost one re-sorts (AutoSort) and notifies
  // UpdateEnded.
  void BeginUpdate();
  void EndUpdate();
  bool IsUpdating() const { return updateCount_ > 0; }
  int UpdateCount() const { return updateCount_; }

  // ---- sorting ----
  bool AutoSort() const { return autoSort_; }
  void SetAutoSort(bool on);
  int SortColumn() const { return sortColumn_; }
  // Changing the column or direction sorts nothing at once; the next automatic sort
  // re-sorts the whole tree by the new key.
  void SetSortColumn(int column);
  TSortDirection SortDirection() const { return sortDirection_; }
  void SetSortDirection(TSortDirection direction);
  // Sorts the children of `node` (nullptr: root level), not deeper levels.
  void Sort(PVirtualNode node, int column, TSortDirection direction);
  // Sorts every level of the tree by `column` and `direction`. The automatic sort key is
  // not changed, so the next automatic sort goes by SortColumn()/SortDirection() again.
  void SortTree(int column, TSortDirection direction);

 private:
  struct SortKey {
    int column;
    TSortDirection direction;
    bool operator==(const SortKey&) const = default;
  };

  PVirtualNode NodeOrRoot(PVirtualNode node) const { return node ? node : root_; }
  PVirtualNode Public(PVirtualNode node) const { return node == root_ ? nullptr : node; }
  SortKey AutoKey() const { return {sortColumn_, sortDirection_}; }
  void FreeSubtree(PVirtualNode node);
  void MarkEdited(PVirtualNode node);
  std::vector<PVirtualNode> ParentsInPreOrder() const;
  void SortDirty();
  void SortAllStale();
  void SortOutsideBracket(PVirtualNode parent);
  void SortChildren(PVirtualNode parent, SortKey key, bool& announced);
  bool SortAll(PVirtualNode parent, SortKey key, bool& announced);
  bool Reposition(PVirtualNode parent, SortKey key, bool& announced);
  bool MergeTail(PVirtualNode parent, SortKey key, bool& announced);
  void Announce(bool& announced);
  void FinishOrderChange(bool announced);
  bool Precedes(PVirtualNode a, PVirtualNode b, SortKey key) const;
  void PropagateDown(PVirtualNode node, TCheckState state);
  void PropagateUp(PVirtualNode node);
  void SetStateNotified(PVirtualNode node, TCheckState state);
  void UpdateCollapsedLink(PVirtualNode node);
  template <typename F>
  void Notify(F&& f);

  PVirtualNode root_;
  TNodePool* pool_;  // where every node but the root lives
  PVirtualNode focused_ = nullptr;
  int totalCount_ = 0;
  std::array<int, 3> stateCounts_{};  // nodes below the root by check state
  int updateCount_ = 0;
  bool autoSort_ = true;
  int sortColumn_ = NoColumn;
  TSortDirection sortDirection_ = TSortDirection::Ascending;
  // Some parent may be ordered by another key than the automatic one.
  bool orderKeyMayDiffer_ = false;
  std::unordered_set<PVirtualNode> dirtyParents_;
  // Collapsed nodes that have children (FullExpand's work list), and those FullExpand
  // already tried in its running call.
  TNodeList* collapsed_;
  TNodeList* parked_;
  std::vector<IVirtualTreeObserver*> observers_;
};

// Opens an update bracket for the scope; closes it also when an exception leaves the scope.
class TTreeUpdateGuard {
 public:
  explicit TTreeUpdateGuard(VirtualTree& tree) : tree_(tree) { tree_.BeginUpdate(); }
  ~TTreeUpdateGuard() noexcept(false);
  TTreeUpdateGuard(const TTreeUpdateGuard&) = delete;
  TTreeUpdateGuard& operator=(const TTreeUpdateGuard&) = delete;

 private:
  VirtualTree& tree_;
};
