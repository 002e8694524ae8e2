#include "VirtualTree.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>

// One node. Children are kept in a vector so that the row of a node (its cached `index`) and
// the child at a row are O(1); positions are rewritten only where a sort or removal moved
// nodes. Most nodes of a large tree are leaves, so what only a parent needs lives in a side
// record made with its first child, and the flags fill the record's tail padding.
struct TNodeList;
struct TChildren;

struct TVirtualNode {
  [[no_unique_address]] TTreeData data{};
  TCheckType checkType = TCheckType::None;
  TCheckState checkState = TCheckState::Unchecked;
  bool expanded : 1 = false;
  bool hasChildrenFlag : 1 = false;
  bool initialized : 1 = false;
  bool expanding : 1 = false;
  int index = 0;
  TVirtualNode* parent = nullptr;
  std::unique_ptr<TChildren> kids;  // made with the first child or collapsed-list membership
};

// The children of a node and their order bookkeeping: children[0, sortedCount) are in order by
// the order key, except `displaced`, one child whose record was edited since; orderBroken when
// more than one was.
struct TChildren {
  std::vector<TVirtualNode*> nodes;
  TVirtualNode* displaced = nullptr;
  int sortedCount = 0;
  int orderColumn = NoColumn;
  TSortDirection orderDirection = TSortDirection::Ascending;
  bool orderKnown = false;
  bool orderBroken = false;

  // Membership in one of the tree's lists of collapsed nodes with children.
  TNodeList* list = nullptr;
  TVirtualNode* listPrev = nullptr;
  TVirtualNode* listNext = nullptr;
};

#if defined(__GNUC__) && defined(__LP64__)
static_assert(sizeof(TVirtualNode) <= 112, "a leaf node grew");
#endif

namespace {

TChildren& Kids(TVirtualNode* node) {
  if (!node->kids) node->kids = std::make_unique<TChildren>();
  return *node->kids;
}

const std::vector<TVirtualNode*> kNoChildren;

const std::vector<TVirtualNode*>& ChildrenOf(const TVirtualNode* node) {
  return node->kids ? node->kids->nodes : kNoChildren;
}

bool IsListed(const TVirtualNode* node) {
  return node->kids && node->kids->list;
}

}  // namespace

// The tree's nodes come from chunks of 512: a results tree holds hundreds of thousands of
// them, and the allocator's bookkeeping would add an eighth to each. A freed node's place
// goes to the next new node; the chunks go when the tree holds no node any more.
struct TNodePool {
  static constexpr size_t kChunkNodes = 512;

  TVirtualNode* Make() {
    void* place = free;
    if (place) {
      free = *static_cast<void**>(place);
    } else {
      if (chunks.empty() || usedInLast == kChunkNodes) {
        chunks.push_back(std::make_unique<std::byte[]>(kChunkNodes * sizeof(TVirtualNode)));
        usedInLast = 0;
      }
      place = chunks.back().get() + usedInLast++ * sizeof(TVirtualNode);
    }
    ++live;
    return new (place) TVirtualNode;
  }

  void Free(TVirtualNode* node) {
    node->~TVirtualNode();
    *reinterpret_cast<void**>(node) = free;
    free = node;
    if (--live == 0) {
      chunks.clear();
      free = nullptr;
    }
  }

  std::vector<std::unique_ptr<std::byte[]>> chunks;
  size_t usedInLast = 0;
  void* free = nullptr;  // freed places, each holding the next one
  size_t live = 0;
};

struct TNodeList {
  TVirtualNode* head = nullptr;
  TVirtualNode* tail = nullptr;

  void Append(TVirtualNode* node) {
    TChildren& k = Kids(node);
    k.list = this;
    k.listPrev = tail;
    k.listNext = nullptr;
    (tail ? tail->kids->listNext : head) = node;
    tail = node;
  }
  static void Remove(TVirtualNode* node) {
    TChildren& k = *node->kids;
    TNodeList* l = k.list;
    (k.listPrev ? k.listPrev->kids->listNext : l->head) = k.listNext;
    (k.listNext ? k.listNext->kids->listPrev : l->tail) = k.listPrev;
    k.list = nullptr;
    k.listPrev = k.listNext = nullptr;
  }
  // Moves every node of `other` to the end of this list.
  void Splice(TNodeList& other) {
    while (other.head) {
      TVirtualNode* node = other.head;
      Remove(node);
      Append(node);
    }
  }
};

namespace {

const TTreeData kEmptyRecord{};

void Reindex(std::vector<TVirtualNode*>& children, int from, int to) {
  for (int i = from; i < to; ++i) children[i]->index = i;
}

// Position of a node among its siblings. Positions are cached in the nodes and rewritten
// lazily: a cached position is right exactly when the parent's list holds the node there, so
// moving a node costs nothing until a moved sibling is asked for, which rewrites the list once.
int PositionOf(TVirtualNode* node) {
  auto& siblings = node->parent->kids->nodes;
  const int cached = node->index;
  if (cached < int(siblings.size()) && siblings[cached] == node) return cached;
  Reindex(siblings, 0, int(siblings.size()));
  return node->index;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lifetime and observers

VirtualTree::VirtualTree()
    : root_(new TVirtualNode),
      pool_(new TNodePool),
      collapsed_(new TNodeList),
      parked_(new TNodeList) {
  root_->expanded = true;
  Kids(root_);
}

VirtualTree::~VirtualTree() {
  // Handlers may belong to objects already gone; the records are released all the same.
  observers_.clear();
  OnFreeNode = nullptr;
  OnFocusChanged = nullptr;
  for (PVirtualNode child : ChildrenOf(root_)) FreeSubtree(child);
  delete root_;
  delete pool_;
  delete collapsed_;
  delete parked_;
}

void VirtualTree::AddObserver(IVirtualTreeObserver* observer) {
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void VirtualTree::RemoveObserver(IVirtualTreeObserver* observer) {
  std::erase(observers_, observer);
}

template <typename F>
void VirtualTree::Notify(F&& f) {
  for (size_t i = 0; i < observers_.size(); ++i) f(*observers_[i]);
}

// ---------------------------------------------------------------------------------------------
// Building and deleting

PVirtualNode VirtualTree::AddChild(PVirtualNode parent) {
  PVirtualNode p = NodeOrRoot(parent);
  auto& siblings = Kids(p).nodes;
  const int row = int(siblings.size());
  Notify([&](IVirtualTreeObserver& o) { o.NodesAboutToBeInserted(parent, row, row); });
  TVirtualNode* node = pool_->Make();
  node->parent = p;
  node->index = row;
  siblings.push_back(node);
  ++totalCount_;
  ++stateCounts_[size_t(node->checkState)];
  dirtyParents_.insert(p);
  UpdateCollapsedLink(p);
  Notify([&](IVirtualTreeObserver& o) { o.NodesInserted(parent, row, row); });
  SortOutsideBracket(p);
  return node;
}

void VirtualTree::DeleteNode(PVirtualNode node) {
  if (!node || node == root_) return;
  if (focused_ && IsInSubtree(focused_, node)) SetFocusedNode(nullptr);
  PVirtualNode p = node->parent;
  PVirtualNode publicParent = Public(p);
  const int row = PositionOf(node);
  Notify([&](IVirtualTreeObserver& o) { o.NodesAboutToBeRemoved(publicParent, row, row); });
  TChildren& k = *p->kids;
  k.nodes.erase(k.nodes.begin() + row);
  if (row < k.sortedCount) --k.sortedCount;
  if (k.displaced == node) k.displaced = nullptr;
  FreeSubtree(node);
  if (k.nodes.empty()) dirtyParents_.erase(p);
  UpdateCollapsedLink(p);
  Notify([&](IVirtualTreeObserver& o) { o.NodesRemoved(publicParent, row, row); });
}

void VirtualTree::DeleteChildren(PVirtualNode node) {
  PVirtualNode p = NodeOrRoot(node);
  if (ChildrenOf(p).empty()) return;
  TChildren& k = *p->kids;
  if (focused_ && focused_ != p && IsInSubtree(focused_, p)) SetFocusedNode(nullptr);
  const int last = int(k.nodes.size()) - 1;
  Notify([&](IVirtualTreeObserver& o) { o.NodesAboutToBeRemoved(node, 0, last); });
  std::vector<PVirtualNode> children;
  children.swap(k.nodes);
  k.sortedCount = 0;
  k.displaced = nullptr;
  k.orderBroken = false;
  for (PVirtualNode child : children) FreeSubtree(child);
  dirtyParents_.erase(p);
  UpdateCollapsedLink(p);
  Notify([&](IVirtualTreeObserver& o) { o.NodesRemoved(node, 0, last); });
}

// Frees the node and its subtree, children first; the node is already out of its parent's
// list of children (or about to be dropped with it).
void VirtualTree::FreeSubtree(PVirtualNode node) {
  for (PVirtualNode child : ChildrenOf(node)) FreeSubtree(child);
  if (OnFreeNode) OnFreeNode(node);
  if (IsListed(node)) TNodeList::Remove(node);
  dirtyParents_.erase(node);
  --totalCount_;
  --stateCounts_[size_t(node->checkState)];
  pool_->Free(node);
}

// ---------------------------------------------------------------------------------------------
// Records

const TTreeData& VirtualTree::Data(PVirtualNode node) const {
  return node ? node->data : kEmptyRecord;
}

TTreeData& VirtualTree::EditData(PVirtualNode node) {
  PVirtualNode n = NodeOrRoot(node);
  if (n != root_) {
    MarkEdited(n);
    Notify([&](IVirtualTreeObserver& o) { o.NodeChanged(n); });
  }
  return n->data;
}

void VirtualTree::DataChanged(PVirtualNode node) {
  if (!node || node == root_) return;
  MarkEdited(node);
  Notify([&](IVirtualTreeObserver& o) { o.NodeChanged(node); });
  SortOutsideBracket(node->parent);
}

// The node's record may now sort elsewhere: one edited node inside the ordered part is placed
// again by itself, more than one make the parent sort all its children.
void VirtualTree::MarkEdited(PVirtualNode node) {
  PVirtualNode p = node->parent;
  TChildren& k = *p->kids;
  if (PositionOf(node) < k.sortedCount && k.displaced != node) {
    if (k.displaced)
      k.orderBroken = true;
    else
      k.displaced = node;
  }
  dirtyParents_.insert(p);
}

// ---------------------------------------------------------------------------------------------
// Structure and walks

PVirtualNode VirtualTree::Parent(PVirtualNode node) const {
  return node ? Public(node->parent) : nullptr;
}

int VirtualTree::ChildCount(PVirtualNode node) const {
  return int(ChildrenOf(NodeOrRoot(node)).size());
}

PVirtualNode VirtualTree::Child(PVirtualNode node, int index) const {
  const auto& children = ChildrenOf(NodeOrRoot(node));
  return index >= 0 && index < int(children.size()) ? children[index] : nullptr;
}

int VirtualTree::Index(PVirtualNode node) const {
  return node && node != root_ ? PositionOf(node) : -1;
}

int VirtualTree::Level(PVirtualNode node) const {
  int level = -1;
  for (PVirtualNode n = node; n && n != root_; n = n->parent) ++level;
  return level;
}

PVirtualNode VirtualTree::GetFirst() const {
  return GetFirstChild(nullptr);
}

PVirtualNode VirtualTree::GetLast() const {
  return GetLastChild(nullptr);
}

PVirtualNode VirtualTree::GetFirstChild(PVirtualNode node) const {
  const auto& children = ChildrenOf(NodeOrRoot(node));
  return children.empty() ? nullptr : children.front();
}

PVirtualNode VirtualTree::GetLastChild(PVirtualNode node) const {
  const auto& children = ChildrenOf(NodeOrRoot(node));
  return children.empty() ? nullptr : children.back();
}

PVirtualNode VirtualTree::GetNextSibling(PVirtualNode node) const {
  if (!node || node == root_) return nullptr;
  const auto& siblings = node->parent->kids->nodes;
  const int next = PositionOf(node) + 1;
  return next < int(siblings.size()) ? siblings[next] : nullptr;
}

PVirtualNode VirtualTree::GetPreviousSibling(PVirtualNode node) const {
  if (!node || node == root_) return nullptr;
  const int at = PositionOf(node);
  return at > 0 ? node->parent->kids->nodes[at - 1] : nullptr;
}

PVirtualNode VirtualTree::GetNext(PVirtualNode node) const {
  if (!node) return nullptr;
  const auto& children = ChildrenOf(node);
  if (!children.empty()) return children.front();
  return GetNextSkipChildren(node);
}

PVirtualNode VirtualTree::GetNextSkipChildren(PVirtualNode node) const {
  for (PVirtualNode n = node; n && n != root_; n = n->parent) {
    if (PVirtualNode sibling = GetNextSibling(n)) return sibling;
  }
  return nullptr;
}

PVirtualNode VirtualTree::GetFirstChecked(TCheckState state) const {
  PVirtualNode n = GetFirst();
  while (n && n->checkState != state) n = GetNext(n);
  return n;
}

PVirtualNode VirtualTree::GetNextChecked(PVirtualNode node, TCheckState state) const {
  PVirtualNode n = GetNext(node);
  while (n && n->checkState != state) n = GetNext(n);
  return n;
}

int VirtualTree::CheckedCount(TCheckState state) const {
  return stateCounts_[size_t(state)];
}

bool VirtualTree::IsInSubtree(PVirtualNode node, PVirtualNode ancestor) const {
  for (PVirtualNode n = node; n && n != root_; n = n->parent) {
    if (n == ancestor) return true;
  }
  return ancestor == root_ && node != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Check boxes

TCheckType VirtualTree::CheckType(PVirtualNode node) const {
  return node ? node->checkType : TCheckType::None;
}

void VirtualTree::SetCheckType(PVirtualNode node, TCheckType type) {
  if (!node || node->checkType == type) return;
  node->checkType = type;
  Notify([&](IVirtualTreeObserver& o) { o.NodeChanged(node); });
}

TCheckState VirtualTree::CheckState(PVirtualNode node) const {
  return node ? node->checkState : TCheckState::Unchecked;
}

void VirtualTree::SetCheckState(PVirtualNode node, TCheckState state) {
  if (node) SetStateNotified(node, state);
}

void VirtualTree::SetStateNotified(PVirtualNode node, TCheckState state) {
  if (node->checkState == state) return;
  if (node != root_) {
    --stateCounts_[size_t(node->checkState)];
    ++stateCounts_[size_t(state)];
  }
  node->checkState = state;
  Notify([&](IVirtualTreeObserver& o) { o.NodeChanged(node); });
}

void VirtualTree::UserSetCheckState(PVirtualNode node, TCheckState state) {
  if (!node || node->checkType == TCheckType::None) return;
  if (state == TCheckState::Mixed) state = TCheckState::Checked;
  {
    TTreeUpdateGuard bracket(*this);
    if (node->checkType == TCheckType::TriStateBox)
      PropagateDown(node, state);
    else
      SetStateNotified(node, state);
    PropagateUp(node->parent);
  }
  if (OnChecked) OnChecked(node);
}

void VirtualTree::UserToggleCheck(PVirtualNode node) {
  if (!node) return;
  UserSetCheckState(node, node->checkState == TCheckState::Checked ? TCheckState::Unchecked
                                                                   : TCheckState::Checked);
}

// The node and every node with a check box below it take `state`.
void VirtualTree::PropagateDown(PVirtualNode node, TCheckState state) {
  std::vector<PVirtualNode> pending{node};
  while (!pending.empty()) {
    PVirtualNode n = pending.back();
    pending.pop_back();
    if (n->checkType != TCheckType::None) SetStateNotified(n, state);
    const auto& children = ChildrenOf(n);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
}

// Every tri-state ancestor becomes checked when all its children with a check box are
// checked, unchecked when all are unchecked, and mixed otherwise.
void VirtualTree::PropagateUp(PVirtualNode node) {
  for (PVirtualNode p = node; p && p != root_ && p->checkType == TCheckType::TriStateBox;
       p = p->parent) {
    bool anyChecked = false, anyUnchecked = false, anyBox = false;
    for (PVirtualNode child : ChildrenOf(p)) {
      if (child->checkType == TCheckType::None) continue;
      anyBox = true;
      if (child->checkState != TCheckState::Unchecked) anyChecked = true;
      if (child->checkState != TCheckState::Checked) anyUnchecked = true;
    }
    if (!anyBox) return;
    SetStateNotified(p, anyChecked && anyUnchecked ? TCheckState::Mixed
                        : anyChecked               ? TCheckState::Checked
                                                   : TCheckState::Unchecked);
  }
}

// ---------------------------------------------------------------------------------------------
// Initialisation

bool VirtualTree::IsInitialized(PVirtualNode node) const {
  return node && node->initialized;
}

void VirtualTree::ValidateNode(PVirtualNode node) {
  if (!node || node == root_) return;
  if (!node->initialized) {
    node->initialized = true;
    if (OnInitNode) OnInitNode(node);
  }
  SortOutsideBracket(node->parent);
}

void VirtualTree::MarkInitialized(PVirtualNode node) {
  if (!node || node == root_) return;
  node->initialized = true;
  SortOutsideBracket(node->parent);
}

// ---------------------------------------------------------------------------------------------
// Expansion

bool VirtualTree::Expanded(PVirtualNode node) const {
  return node && node->expanded;
}

bool VirtualTree::HasChildren(PVirtualNode node) const {
  PVirtualNode n = NodeOrRoot(node);
  return !ChildrenOf(n).empty() || n->hasChildrenFlag;
}

void VirtualTree::SetHasChildren(PVirtualNode node, bool hasChildren) {
  if (!node || node->hasChildrenFlag == hasChildren) return;
  node->hasChildrenFlag = hasChildren;
  UpdateCollapsedLink(node);
  Notify([&](IVirtualTreeObserver& o) { o.NodeChanged(node); });
}

void VirtualTree::Expand(PVirtualNode node) {
  if (!node || node == root_ || node->expanded || node->expanding) return;
  bool allowed = true;
  {
    node->expanding = true;
    struct Reset {
      PVirtualNode n;
      ~Reset() { n->expanding = false; }
    } reset{node};
    if (OnExpanding) OnExpanding(node, allowed);
  }
  if (!allowed || !HasChildren(node)) return;
  node->expanded = true;
  UpdateCollapsedLink(node);
  Notify([&](IVirtualTreeObserver& o) { o.ExpandedChanged(node, true); });
}

void VirtualTree::Collapse(PVirtualNode node) {
  if (!node || node == root_ || !node->expanded) return;
  node->expanded = false;
  UpdateCollapsedLink(node);
  Notify([&](IVirtualTreeObserver& o) { o.ExpandedChanged(node, false); });
}

void VirtualTree::SetExpanded(PVirtualNode node, bool expanded) {
  if (expanded)
    Expand(node);
  else
    Collapse(node);
}

void VirtualTree::ToggleNode(PVirtualNode node) {
  SetExpanded(node, !Expanded(node));
}

void VirtualTree::FullExpand(PVirtualNode node) {
  TTreeUpdateGuard bracket(*this);
  if (node) {
    PVirtualNode stop = GetNextSkipChildren(node);
    for (PVirtualNode n = node; n && n != stop; n = GetNext(n)) {
      if (!n->expanded && HasChildren(n)) Expand(n);
    }
    return;
  }
  // Work only on the list of collapsed nodes with children. A node that stays collapsed
  // (refused, or its expanding event is running) is parked so the loop ends; nodes loaded
  // by expanding events join the list's end and are expanded in the same call.
  struct Unpark {
    TNodeList& collapsed;
    TNodeList& parked;
    ~Unpark() { collapsed.Splice(parked); }
  } unpark{*collapsed_, *parked_};
  while (PVirtualNode n = collapsed_->head) {
    TNodeList::Remove(n);
    parked_->Append(n);
    Expand(n);
  }
}

void VirtualTree::FullCollapse(PVirtualNode node) {
  TTreeUpdateGuard bracket(*this);
  PVirtualNode start = node ? node : GetFirst();
  PVirtualNode stop = node ? GetNextSkipChildren(node) : nullptr;
  for (PVirtualNode n = start; n && n != stop; n = GetNext(n)) Collapse(n);
}

// A node belongs to a collapsed list exactly while it is collapsed and has children or the
// has-children flag.
void VirtualTree::UpdateCollapsedLink(PVirtualNode node) {
  if (node == root_) return;
  const bool wanted = !node->expanded && HasChildren(node);
  if (wanted && !IsListed(node))
    collapsed_->Append(node);
  else if (!wanted && IsListed(node))
    TNodeList::Remove(node);
}

// ---------------------------------------------------------------------------------------------
// Focus

void VirtualTree::SetFocusedNode(PVirtualNode node) {
  if (node == root_) node = nullptr;
  if (focused_ == node) return;
  focused_ = node;
  Notify([&](IVirtualTreeObserver& o) { o.FocusChanged(node); });
  if (OnFocusChanged) OnFocusChanged(node);
}

// ---------------------------------------------------------------------------------------------
// Update brackets

void VirtualTree::BeginUpdate() {
  ++updateCount_;
}

void VirtualTree::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ > 0) return;
  if (autoSort_) {
    if (orderKeyMayDiffer_)
      SortAllStale();
    else
      SortDirty();
  }
  Notify([](IVirtualTreeObserver& o) { o.UpdateEnded(); });
}

TTreeUpdateGuard::~TTreeUpdateGuard() noexcept(false) {
  if (std::uncaught_exceptions() > 0) {
    try {
      tree_.EndUpdate();
    } catch (...) {
    }
  } else {
    tree_.EndUpdate();
  }
}

// ---------------------------------------------------------------------------------------------
// Sorting

void VirtualTree::SetAutoSort(bool on) {
  autoSort_ = on;
}

void VirtualTree::SetSortColumn(int column) {
  if (sortColumn_ == column) return;
  sortColumn_ = column;
  orderKeyMayDiffer_ = true;
}

void VirtualTree::SetSortDirection(TSortDirection direction) {
  if (sortDirection_ == direction) return;
  sortDirection_ = direction;
  orderKeyMayDiffer_ = true;
}

void VirtualTree::Sort(PVirtualNode node, int column, TSortDirection direction) {
  PVirtualNode p = NodeOrRoot(node);
  const SortKey key{column, direction};
  bool announced = false;
  SortChildren(p, key, announced);
  if (key == AutoKey())
    dirtyParents_.erase(p);
  else
    orderKeyMayDiffer_ = true;
  FinishOrderChange(announced);
}

void VirtualTree::SortTree(int column, TSortDirection direction) {
  const SortKey key{column, direction};
  bool announced = false;
  for (PVirtualNode p : ParentsInPreOrder()) SortChildren(p, key, announced);
  dirtyParents_.clear();
  orderKeyMayDiffer_ = !(key == AutoKey());
  FinishOrderChange(announced);
}

std::vector<PVirtualNode> VirtualTree::ParentsInPreOrder() const {
  std::vector<PVirtualNode> parents{root_};
  for (PVirtualNode n = GetFirst(); n; n = GetNext(n)) {
    if (!ChildrenOf(n).empty()) parents.push_back(n);
  }
  return parents;
}

void VirtualTree::SortDirty() {
  if (dirtyParents_.empty()) return;
  const SortKey key = AutoKey();
  bool announced = false;
  for (PVirtualNode p : dirtyParents_) SortChildren(p, key, announced);
  dirtyParents_.clear();
  FinishOrderChange(announced);
}

void VirtualTree::SortAllStale() {
  const SortKey key = AutoKey();
  bool announced = false;
  for (PVirtualNode p : ParentsInPreOrder()) SortChildren(p, key, announced);
  dirtyParents_.clear();
  orderKeyMayDiffer_ = false;
  FinishOrderChange(announced);
}

void VirtualTree::SortOutsideBracket(PVirtualNode parent) {
  if (!autoSort_ || updateCount_ > 0 || !parent || !dirtyParents_.contains(parent)) return;
  bool announced = false;
  SortChildren(parent, AutoKey(), announced);
  dirtyParents_.erase(parent);
  FinishOrderChange(announced);
}

void VirtualTree::Announce(bool& announced) {
  if (announced) return;
  announced = true;
  Notify([](IVirtualTreeObserver& o) { o.OrderAboutToChange(); });
}

void VirtualTree::FinishOrderChange(bool announced) {
  if (announced) Notify([](IVirtualTreeObserver& o) { o.OrderChanged(); });
}

bool VirtualTree::Precedes(PVirtualNode a, PVirtualNode b, SortKey key) const {
  if (!OnCompareNodes) return false;
  const int result = OnCompareNodes(a, b, key.column);
  return key.direction == TSortDirection::Ascending ? result < 0 : result > 0;
}

// Brings the children of `p` into the order a stable sort by `key` gives. When `p` is already
// in order by `key` except for appended children and at most one edited child, only those are
// placed (binary search); otherwise the children are merge-sorted. Observers hear of it only
// when something moves.
void VirtualTree::SortChildren(PVirtualNode p, SortKey key, bool& announced) {
  if (!p->kids) return;  // a leaf: nothing to order
  TChildren& k = *p->kids;
  const int n = int(k.nodes.size());
  const bool sameKey = k.orderKnown && SortKey{k.orderColumn, k.orderDirection} == key;
  bool moved = false;
  if (n > 1) {
    if (!sameKey || k.orderBroken) {
      moved = SortAll(p, key, announced);
    } else {
      if (k.displaced) moved = Reposition(p, key, announced);
      if (k.sortedCount < n) moved = MergeTail(p, key, announced) || moved;
    }
  }
  k.sortedCount = n;
  k.orderColumn = key.column;
  k.orderDirection = key.direction;
  k.orderKnown = true;
  k.orderBroken = false;
  k.displaced = nullptr;
  if (moved) Notify([&](IVirtualTreeObserver& o) { o.ChildrenReordered(Public(p)); });
}

bool VirtualTree::SortAll(PVirtualNode p, SortKey key, bool& announced) {
  auto& c = p->kids->nodes;
  auto less = [this, key](PVirtualNode a, PVirtualNode b) { return Precedes(a, b, key); };
  if (std::is_sorted(c.begin(), c.end(), less)) return false;
  Announce(announced);
  std::stable_sort(c.begin(), c.end(), less);
  Reindex(c, 0, int(c.size()));
  return true;
}

// The one edited child goes where a stable sort puts it: among the nodes equal to it, after
// those that stood before it and before those that stood after it.
bool VirtualTree::Reposition(PVirtualNode p, SortKey key, bool& announced) {
  auto& c = p->kids->nodes;
  auto less = [this, key](PVirtualNode a, PVirtualNode b) { return Precedes(a, b, key); };
  PVirtualNode e = p->kids->displaced;
  const int i = PositionOf(e);
  const int sorted = p->kids->sortedCount;
  const bool fits = (i == 0 || !less(e, c[i - 1])) && (i + 1 >= sorted || !less(c[i + 1], e));
  if (fits) return false;
  Announce(announced);
  c.erase(c.begin() + i);
  const auto prefixEnd = c.begin() + (sorted - 1);
  const int lo = int(std::lower_bound(c.begin(), prefixEnd, e, less) - c.begin());
  const int hi = int(std::upper_bound(c.begin(), prefixEnd, e, less) - c.begin());
  const int pos = std::clamp(i, lo, hi);
  c.insert(c.begin() + pos, e);
  return true;
}

// Children appended since the last sort: sorted among themselves, then merged into the
// ordered front part, after equal nodes of the front part (stability).
bool VirtualTree::MergeTail(PVirtualNode p, SortKey key, bool& announced) {
  auto& c = p->kids->nodes;
  auto less = [this, key](PVirtualNode a, PVirtualNode b) { return Precedes(a, b, key); };
  const int n = int(c.size());
  const int sorted = p->kids->sortedCount;
  if (std::is_sorted(c.begin() + std::max(0, sorted - 1), c.end(), less)) return false;
  Announce(announced);
  std::stable_sort(c.begin() + sorted, c.end(), less);
  const int tail = n - sorted;
  if (tail <= 8 || tail * 16 < n) {
    // A short tail: each new child finds its place by binary search (few calls of the compare
    // handler), and the sorted children move up block by block from the back, each once.
    const std::vector<PVirtualNode> added(c.begin() + sorted, c.end());
    int unplaced = sorted;  // c[0, unplaced) has not moved yet
    int free = n;           // c[free, n) is final
    for (int j = tail - 1; j >= 0; --j) {
      const int at =
          int(std::upper_bound(c.begin(), c.begin() + unplaced, added[j], less) - c.begin());
      std::move_backward(c.begin() + at, c.begin() + unplaced, c.begin() + free);
      free -= unplaced - at;
      unplaced = at;
      c[--free] = added[j];
    }
  } else {
    std::inplace_merge(c.begin(), c.begin() + sorted, c.end(), less);
  }
  return true;
}
