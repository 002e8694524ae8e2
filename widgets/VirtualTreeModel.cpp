/*
 * Adapts a VirtualTree to QAbstractItemModel by mirroring, per shown parent, the children the
 * views know (shown_) and, per shown node, its row, open flag and subtree row count (rows_). As an
 * observer it collects insertions, reorders and record changes in pending sets and publishes them
 * in batches through Publish: new children first, then one layoutChanged for reordered parents,
 * then merged dataChanged ranges. Removals and expansion changes are applied at once. Visible-row
 * arithmetic over the flattened open rows uses per-parent prefix sums of spans, filled lazily and
 * cut back when a span changes. Publication waits while the tree is in an update bracket and is
 * throttled for large models.
 */
#include "VirtualTreeModel.h"

#include <QHash>
#include <algorithm>

// The tree's existing root-level nodes and their subtrees are taken over at once, so a model made
// over a filled tree needs no publication; later changes arrive through the observer calls.
VirtualTreeModel::VirtualTreeModel(VirtualTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {
  // The single-shot timer runs a deferred publication; its timeout goes through RequestPublish
  // again, so the bracket and pending checks are repeated.
  publishTimer_.setSingleShot(true);
  connect(&publishTimer_, &QTimer::timeout, this, &VirtualTreeModel::RequestPublish);
  tree_.AddObserver(this);
  std::vector<PVirtualNode> newlyShown;
  auto& roots = shown_[nullptr].nodes;
  for (PVirtualNode node = tree_.GetFirst(); node; node = tree_.GetNextSibling(node)) {
    rows_[node].row = int(roots.size());
    roots.push_back(node);
    rootRows_ += ShowSubtree(node, newlyShown);
  }
}

VirtualTreeModel::~VirtualTreeModel() {
  tree_.RemoveObserver(this);
}

// The model keeps at least one column, so an empty caption list still leaves column 0; columns are
// inserted or removed at the end, and header data is refreshed for all columns in every case.
void VirtualTreeModel::SetColumns(const QStringList& captions) {
  const int oldCount = columnCount();
  const int newCount = std::max<int>(1, int(captions.size()));
  if (newCount > oldCount) {
    beginInsertColumns({}, oldCount, newCount - 1);
    captions_ = captions;
    endInsertColumns();
  } else if (newCount < oldCount) {
    beginRemoveColumns({}, newCount, oldCount - 1);
    captions_ = captions;
    endRemoveColumns();
  } else {
    captions_ = captions;
  }
  emit headerDataChanged(Qt::Horizontal, 0, newCount - 1);
}

// An invalid index, or one made by another model, maps to the invisible root (nullptr).
PVirtualNode VirtualTreeModel::NodeFromIndex(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<PVirtualNode>(index.internalPointer());
}

// A null node or a node the views do not know yet gives an invalid index; otherwise the row is the
// node's cached shown row, which can differ from the tree's position until the next publication.
QModelIndex VirtualTreeModel::IndexFromNode(PVirtualNode node, int column) const {
  const auto it = node ? rows_.find(node) : rows_.end();
  return it == rows_.end() ? QModelIndex() : createIndex(it->second.row, column, node);
}

// Nodes without shown children share one static empty vector, so callers get a reference without
// an entry being created.
const std::vector<PVirtualNode>& VirtualTreeModel::ShownChildren(PVirtualNode node) const {
  static const std::vector<PVirtualNode> none;
  const auto it = shown_.find(node);
  return it == shown_.end() ? none : it->second.nodes;
}

// ---------------------------------------------------------------------------------------------
// Visible rows

// Rows a shown node takes: its own and, when open, those of its shown subtree.
int VirtualTreeModel::Span(PVirtualNode node) const {
  // Example: an open node with 3 visible descendant rows spans 4 rows; closed, it spans 1 whatever
  // its children hold.
  const ShownNode& shown = rows_.at(node);
  return 1 + (shown.expanded ? shown.childRows : 0);
}

// rowsBefore holds prefix sums of the children's spans; entry 0 stays 0 since the loop writes only
// from index 1, and knownBefore marks how far entries are valid. Example: spans 1, 3, 1 give 0, 1,
// 4, 5; asking for index 2 computes only entries 1 and 2.
int VirtualTreeModel::RowsBefore(const ShownKids& kids, int index) const {
  if (kids.rowsBefore.size() < kids.nodes.size() + 1) kids.rowsBefore.resize(kids.nodes.size() + 1);
  for (int& known = kids.knownBefore; known < index; ++known)
    kids.rowsBefore[known + 1] = kids.rowsBefore[known] + Span(kids.nodes[known]);
  return kids.rowsBefore[index];
}

// The child whose rows hold `row` (counted from the first child's row), which must be one of
// theirs. Works out the rows before each child only as far as `row`.
int VirtualTreeModel::KidAtRow(const ShownKids& kids, int row) const {
  const int count = int(kids.nodes.size());
  // Extend the sums while the last known one is still at or below row; with spans 1, 3, 1 and row
  // 2 this stops at 0, 1, 4, and upper_bound then picks child 1.
  while (kids.knownBefore < count && RowsBefore(kids, kids.knownBefore) <= row)
    RowsBefore(kids, kids.knownBefore + 1);
  const auto begin = kids.rowsBefore.cbegin();
  return int(std::upper_bound(begin, begin + kids.knownBefore + 1, row) - begin) - 1;
}

// Descends one level per step: subtract the rows before the found child; 0 means the child itself,
// otherwise the rest lies in its open subtree, which becomes the next level. Rows beyond rootRows_
// are refused first.
PVirtualNode VirtualTreeModel::NodeAtVisibleRow(int row) const {
  if (row < 0 || row >= rootRows_) return nullptr;
  PVirtualNode parent = nullptr;
  for (;;) {
    const ShownKids& kids = shown_.at(parent);
    const int index = KidAtRow(kids, row);
    PVirtualNode node = kids.nodes[index];
    row -= kids.rowsBefore[index];
    if (row == 0) return node;
    row -= 1;  // the node's own row; the rest lies in its subtree
    parent = node;
  }
}

// Sums, level by level, the rows before the node among its shown siblings plus 1 for each non-root
// parent's own row; -1 when the node or an ancestor has no row yet, or an ancestor is closed.
int VirtualTreeModel::VisibleRowOf(PVirtualNode node) const {
  int row = 0;
  while (node) {
    const auto it = rows_.find(node);
    if (it == rows_.end()) return -1;
    PVirtualNode parent = tree_.Parent(node);
    if (parent && !IsOpen(parent)) return -1;
    row += RowsBefore(shown_.at(parent), it->second.row) + (parent ? 1 : 0);
    node = parent;
  }
  return row;
}

// Pre-order step over visible nodes: the first shown child of an open node, else the next shown
// sibling of the node or of the nearest ancestor that has one; nullptr after the last visible
// node.
PVirtualNode VirtualTreeModel::NextVisibleNode(PVirtualNode node) const {
  if (IsOpen(node)) {
    const auto& children = ShownChildren(node);
    if (!children.empty()) return children.front();
  }
  for (; node; node = tree_.Parent(node)) {
    const auto& siblings = ShownChildren(tree_.Parent(node));
    const int next = rows_.at(node).row + 1;
    if (next < int(siblings.size())) return siblings[next];
  }
  return nullptr;
}

bool VirtualTreeModel::IsOpen(PVirtualNode node) const {
  const auto it = rows_.find(node);
  return it != rows_.end() && it->second.expanded;
}

// False for a node the views do not know.
bool VirtualTreeModel::HasNextShownSibling(PVirtualNode node) const {
  const auto it = rows_.find(node);
  return it != rows_.end() && it->second.row + 1 < int(ShownChildren(tree_.Parent(node)).size());
}

// The rows before the children of `parent` after `index` are no longer known.
void VirtualTreeModel::ForgetRowsAfter(PVirtualNode parent, int index) {
  // Only entries after index depend on the changed child's span; rowsBefore[index] itself stays
  // valid.
  const auto it = shown_.find(parent);
  if (it != shown_.end()) it->second.knownBefore = std::min(it->second.knownBefore, index);
}

// The shown children of `parent` gained `delta` rows (or lost them, below zero).
void VirtualTreeModel::AddChildRows(PVirtualNode parent, int delta) {
  // The change climbs only through open ancestors: a closed parent's span does not change, so the
  // walk stops there, while childRows keeps the count for its next opening.
  if (delta == 0) return;
  if (!parent) {
    rootRows_ += delta;
    return;
  }
  ShownNode& shown = rows_.at(parent);
  shown.childRows += delta;
  if (shown.expanded) SpanChanged(parent, delta);
}

// Example: a child at row 2 grows by 3 rows; its parent's sums beyond entry 2 are dropped and the
// parent's child rows grow by 3, continuing upward while ancestors are open.
void VirtualTreeModel::SpanChanged(PVirtualNode node, int delta) {
  PVirtualNode parent = tree_.Parent(node);
  ForgetRowsAfter(parent, rows_.at(node).row);
  AddChildRows(parent, delta);
}

// Published at once so whatever the header handler changed in the tree reaches the views without
// waiting for the throttle.
void VirtualTreeModel::HeaderClicked(int section) {
  if (OnHeaderClick) OnHeaderClick(TreeColumn(section));
  Flush();
}

// ---------------------------------------------------------------------------------------------
// QAbstractItemModel

QModelIndex VirtualTreeModel::index(int row, int column, const QModelIndex& parent) const {
  // Only column 0 carries children; the row is the position in the shown list, not in the tree, so
  // unpublished children cannot be reached.
  if (column < 0 || column >= columnCount() || parent.column() > 0) return {};
  const auto& children = ShownChildren(NodeFromIndex(parent));
  if (row < 0 || row >= int(children.size())) return {};
  return createIndex(row, column, children[row]);
}

// A root-level node gets the invalid index through IndexFromNode(nullptr).
QModelIndex VirtualTreeModel::parent(const QModelIndex& child) const {
  PVirtualNode node = NodeFromIndex(child);
  return node ? IndexFromNode(tree_.Parent(node)) : QModelIndex();
}

int VirtualTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return int(ShownChildren(NodeFromIndex(parent)).size());
}

int VirtualTreeModel::columnCount(const QModelIndex&) const {
  return std::max<int>(1, int(captions_.size()));
}

// The has-children flag shows an expand button for a node whose children are loaded only on
// expansion.
bool VirtualTreeModel::hasChildren(const QModelIndex& parent) const {
  if (parent.column() > 0) return false;
  PVirtualNode node = NodeFromIndex(parent);
  return !ShownChildren(node).empty() || tree_.HasChildren(node);
}

QVariant VirtualTreeModel::data(const QModelIndex& index, int role) const {
  PVirtualNode node = NodeFromIndex(index);
  if (!node) return {};
  const int column = TreeColumn(index.column());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return OnGetText ? OnGetText(node, column) : QString();
    case Qt::DecorationRole: {
      const int image = OnGetImageIndex ? OnGetImageIndex(node, column) : -1;
      // An image index outside images_ shows no icon.
      return image >= 0 && image < images_.size() ? QVariant(images_[image]) : QVariant();
    }
    case Qt::CheckStateRole:
      // Check boxes appear only in column 0 and only for nodes with a check type.
      if (index.column() != 0 || tree_.CheckType(node) == TCheckType::None) return {};
      switch (tree_.CheckState(node)) {
        case TCheckState::Checked:
          return Qt::Checked;
        case TCheckState::Mixed:
          return Qt::PartiallyChecked;
        case TCheckState::Unchecked:
          return Qt::Unchecked;
      }
      return {};
    default:
      return {};
  }
}

// A tick from the view is the user's tick.
bool VirtualTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  PVirtualNode node = NodeFromIndex(index);
  if (!node || role != Qt::CheckStateRole || index.column() != 0 ||
      tree_.CheckType(node) == TCheckType::None)
    return false;
  // PartiallyChecked maps to Checked; the tree handles the tick as the user's, with tri-state
  // propagation and OnChecked, and Flush shows the propagated states at once.
  const auto state = static_cast<Qt::CheckState>(value.toInt());
  tree_.UserSetCheckState(node,
                          state == Qt::Unchecked ? TCheckState::Unchecked : TCheckState::Checked);
  Flush();
  return true;
}

Qt::ItemFlags VirtualTreeModel::flags(const QModelIndex& index) const {
  PVirtualNode node = NodeFromIndex(index);
  if (!node) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == 0 && tree_.CheckType(node) != TCheckType::None)
    flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant VirtualTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section >= 0 && section < captions_.size() ? QVariant(captions_[section]) : QVariant();
}

bool VirtualTreeModel::canFetchMore(const QModelIndex& parent) const {
  PVirtualNode node = NodeFromIndex(parent);
  // True only for a collapsed node with no loaded children but the has-children flag, a node whose
  // expanding event would load them.
  return node && !tree_.Expanded(node) && tree_.ChildCount(node) == 0 && tree_.HasChildren(node);
}

// The tree loads children only through its expanding event.
void VirtualTreeModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // Expand runs OnExpanding, which loads the children; Flush publishes them before the view asks
  // for rows.
  tree_.Expand(NodeFromIndex(parent));
  Flush();
}

// ---------------------------------------------------------------------------------------------
// Tree changes

// A new child of a shown parent waits for the next publication; the tree appends it, so it
// is the parent's child at `first` now (its place after sorting may differ).
void VirtualTreeModel::NodesInserted(PVirtualNode parent, int first, int last) {
  if (!IsShown(parent)) return;  // comes along with its shown ancestor
  // Children are recorded by pointer when appended; the tree may sort or delete them before
  // publication, which PublishInserts checks.
  auto& waiting = waitingKids_[parent];
  for (int i = first; i <= last; ++i) {
    waiting.push_back(tree_.Child(parent, i));
    waiting_.insert(waiting.back());
  }
  // Marks the parent so the next Publish visits its waiting list.
  dirtyParents_.insert(parent);
  RequestPublish();
}

// Removals are reported at once: the nodes are freed right after.
void VirtualTreeModel::NodesAboutToBeRemoved(PVirtualNode parent, int first, int last) {
  if (!IsShown(parent)) return;
  std::vector<int> rows;
  // Children not published yet have no row: they only leave the waiting set, so PublishInserts
  // passes them over.
  for (int i = first; i <= last; ++i) {
    PVirtualNode child = tree_.Child(parent, i);
    const auto it = rows_.find(child);
    if (it != rows_.end())
      rows.push_back(it->second.row);
    else
      waiting_.erase(child);
  }
  // A parent without a shown children list has nothing published to remove.
  if (!shown_.contains(parent)) return;
  RemoveShownRows(parent, std::move(rows));
}

// Removes the given shown rows of `parent`, one notification per run of adjacent rows, from
// the last run to the first.
void VirtualTreeModel::RemoveShownRows(PVirtualNode parent, std::vector<int> rows) {
  if (rows.empty()) return;
  // Example: rows 7, 2, 3 sort to 2, 3, 7 and give two notifications, 7 first and then 2 to 3, so
  // lower rows keep their numbers while a later run goes.
  std::sort(rows.begin(), rows.end());
  ShownKids& kids = shown_[parent];
  auto& children = kids.nodes;
  const QModelIndex parentIndex = IndexFromNode(parent);
  int end = int(rows.size());
  while (end > 0) {
    int begin = end - 1;
    while (begin > 0 && rows[begin - 1] == rows[begin] - 1) --begin;
    const int firstRow = rows[begin], lastRow = rows[end - 1];
    beginRemoveRows(parentIndex, firstRow, lastRow);
    int removedRows = 0;
    for (int r = firstRow; r <= lastRow; ++r) {
      // Each removed row takes its whole span of visible rows along, and its subtree leaves all
      // model state.
      removedRows += Span(children[r]);
      ForgetSubtree(children[r]);
    }
    children.erase(children.begin() + firstRow, children.begin() + lastRow + 1);
    // Later siblings move up, so their cached rows are rewritten and prefix sums from firstRow on
    // are forgotten.
    for (int r = firstRow; r < int(children.size()); ++r) rows_[children[r]].row = r;
    kids.knownBefore = std::min(kids.knownBefore, firstRow);
    AddChildRows(parent, -removedRows);
    endRemoveRows();
    end = begin;
  }
  // The root list is kept even when empty; a node's list is dropped once it has no shown children.
  if (children.empty() && parent) shown_.erase(parent);
}

void VirtualTreeModel::ChildrenReordered(PVirtualNode parent) {
  if (!IsShown(parent)) return;
  // Only noted here; the new order is read from the tree at publication, requested by
  // OrderChanged.
  dirtyParents_.insert(parent);
  reorderedParents_.insert(parent);
}

void VirtualTreeModel::OrderChanged() {
  RequestPublish();
}

void VirtualTreeModel::NodeChanged(PVirtualNode node) {
  // Changes to nodes the views do not know are dropped; such nodes bring their current state when
  // shown.
  if (!rows_.contains(node)) return;
  changedNodes_.insert(node);
  RequestPublish();
}

void VirtualTreeModel::ExpandedChanged(PVirtualNode node, bool expanded) {
  const auto it = rows_.find(node);
  if (it == rows_.end()) return;  // a node shown later brings its state along
  // The span is updated at once, outside publications, so visible-row arithmetic stays right; the
  // signal is emitted whether or not the flag changed.
  if (it->second.expanded != expanded) {
    it->second.expanded = expanded;
    SpanChanged(node, expanded ? it->second.childRows : -it->second.childRows);
  }
  emit nodeExpandedChanged(IndexFromNode(node), expanded);
}

void VirtualTreeModel::FocusChanged(PVirtualNode node) {
  // A focused node that IsShown rejects is published first, so IndexFromNode can give it a row.
  if (!IsShown(node)) Flush();
  emit focusedNodeChanged(IndexFromNode(node));
}

void VirtualTreeModel::UpdateEnded() {
  RequestPublish();
}

// ---------------------------------------------------------------------------------------------
// Publishing

void VirtualTreeModel::RequestPublish() {
  // Nothing is published inside an update bracket; UpdateEnded asks again when the outermost one
  // closes.
  if (tree_.IsUpdating() || !HasPending()) return;
  const bool small = int(rows_.size()) < batchThreshold_;
  // Small models, a disabled interval and the very first publication go out at once.
  if (small || publishInterval_ <= 0 || !sincePublish_.isValid()) {
    Publish();
    return;
  }
  // The gap grows with the last batch's cost, keeping slow publication to about an eighth of the
  // time. Example: interval 100 ms and a 20 ms batch give 160 ms; after 50 ms the timer waits 110
  // ms.
  const qint64 gap = std::max<qint64>(publishInterval_, 8 * batchCostMs_);
  const qint64 elapsed = sincePublish_.elapsed();
  if (elapsed >= gap)
    Publish();
  else if (!publishTimer_.isActive())
    publishTimer_.start(int(gap - elapsed));
}

void VirtualTreeModel::Flush() {
  Publish();
}

void VirtualTreeModel::Publish() {
  // publishing_ blocks reentrant publication from handlers or signals raised during a batch.
  if (publishing_ || !HasPending()) return;
  publishing_ = true;
  publishTimer_.stop();
  sincePublish_.start();
  QElapsedTimer cost;
  cost.start();
  // Pending sets are moved out first, so changes reported during publication wait for the next
  // one.
  std::vector<PVirtualNode> parents(dirtyParents_.cbegin(), dirtyParents_.cend());
  dirtyParents_.clear();
  std::vector<PVirtualNode> reordered(reorderedParents_.cbegin(), reorderedParents_.cend());
  reorderedParents_.clear();
  std::vector<PVirtualNode> newlyShown;
  // Inserts go first so each reordered parent's shown list holds all its children before
  // PublishOrder compares it with the tree; changed rows go last so they use final row numbers.
  PublishInserts(parents, newlyShown);
  PublishOrder(reordered);
  PublishChangedRows();
  // This batch's cost sets the throttle gap of the next RequestPublish.
  batchCostMs_ = cost.elapsed();
  publishing_ = false;
  // Emitted after all model signals and with publishing_ cleared, so views can open newly shown
  // open nodes whose indexes now exist.
  for (PVirtualNode node : newlyShown) emit nodeExpandedChanged(IndexFromNode(node), true);
}

// New children are appended to what the views know, one row range per parent. Only the
// children added since the last publication are visited: an entry of a child deleted since
// (no longer waiting) or of a node made again at its address under another parent is
// passed over.
void VirtualTreeModel::PublishInserts(const std::vector<PVirtualNode>& parents,
                                      std::vector<PVirtualNode>& newlyShown) {
  for (PVirtualNode parent : parents) {
    const auto waiting = waitingKids_.find(parent);
    if (waiting == waitingKids_.end()) continue;
    std::vector<PVirtualNode> added;
    for (PVirtualNode child : waiting->second) {
      // A child deleted since left waiting_; a new node made at the same address under another
      // parent fails the parent check.
      if (waiting_.contains(child) && tree_.Parent(child) == parent) {
        waiting_.erase(child);
        added.push_back(child);
      }
    }
    waitingKids_.erase(waiting);
    // A parent that lost its row meanwhile drops its waiting children without a notification.
    if (added.empty() || !IsShown(parent)) continue;
    auto& children = shown_[parent].nodes;
    // New children are appended after the known ones; their place in the tree's order comes with
    // the reorder publication.
    const int first = int(children.size());
    beginInsertRows(IndexFromNode(parent), first, first + int(added.size()) - 1);
    int addedRows = 0;
    for (PVirtualNode child : added) {
      rows_[child].row = int(children.size());
      children.push_back(child);
      addedRows += ShowSubtree(child, newlyShown);
    }
    // Adds the rows of all new subtrees in one step, growing open ancestors and rootRows_.
    AddChildRows(parent, addedRows);
    endInsertRows();
  }
}

// Brings the shown children of the given parents into the tree's order with one
// layoutChanged; persistent indexes move with their nodes.
void VirtualTreeModel::PublishOrder(const std::vector<PVirtualNode>& parents) {
  std::vector<PVirtualNode> reordered;
  for (PVirtualNode parent : parents) {
    if (!IsShown(parent)) continue;
    const auto& children = ShownChildren(parent);
    // Only parents whose shown order really differs from the tree's enter the layout change.
    for (int i = 0; i < int(children.size()); ++i) {
      if (tree_.Child(parent, i) != children[i]) {
        reordered.push_back(parent);
        break;
      }
    }
  }
  if (reordered.empty()) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  for (PVirtualNode parent : reordered) {
    ShownKids& kids = shown_[parent];
    for (int i = 0; i < int(kids.nodes.size()); ++i) {
      // Rows are copied from the tree's children by position, which relies on the inserts
      // published just before having made the counts equal.
      kids.nodes[i] = tree_.Child(parent, i);
      rows_[kids.nodes[i]].row = i;
    }
    // All prefix sums of the parent are dropped, as any child may have moved.
    kids.knownBefore = 0;
  }
  const QModelIndexList persistent = persistentIndexList();
  QModelIndexList from, to;
  // Each persistent index of a moved node is carried to the node's new row in the same column, so
  // selections and the current index follow their nodes.
  for (const QModelIndex& index : persistent) {
    PVirtualNode node = NodeFromIndex(index);
    const auto it = rows_.find(node);
    if (it == rows_.end() || it->second.row == index.row()) continue;
    from.append(index);
    to.append(createIndex(it->second.row, index.column(), node));
  }
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// One dataChanged per parent, over the rows from the first to the last changed child.
void VirtualTreeModel::PublishChangedRows() {
  if (changedNodes_.isEmpty()) return;
  // Example: rows 3 and 9 of one parent changed give one dataChanged over rows 3 to 9, the
  // unchanged rows between included.
  QHash<PVirtualNode, std::pair<int, int>> rowsByParent;
  for (PVirtualNode node : std::as_const(changedNodes_)) {
    // changedNodes_ holds only nodes with rows, because ForgetSubtree removes forgotten ones.
    const int row = rows_.at(node).row;
    PVirtualNode parent = tree_.Parent(node);
    auto it = rowsByParent.find(parent);
    if (it == rowsByParent.end()) {
      rowsByParent.insert(parent, {row, row});
    } else {
      it->first = std::min(it->first, row);
      it->second = std::max(it->second, row);
    }
  }
  changedNodes_.clear();
  for (auto it = rowsByParent.cbegin(); it != rowsByParent.cend(); ++it)
    EmitRowsChanged(it.key(), it->first, it->second);
}

void VirtualTreeModel::EmitRowsChanged(PVirtualNode parent, int first, int last) {
  const QModelIndex parentIndex = IndexFromNode(parent);
  // The range spans every column, from 0 to the last.
  emit dataChanged(index(first, 0, parentIndex), index(last, columnCount() - 1, parentIndex));
}

// A node that becomes shown brings its whole subtree along, in the tree's order. Returns the
// rows it takes. The caller has placed it among its siblings.
int VirtualTreeModel::ShowSubtree(PVirtualNode node, std::vector<PVirtualNode>& newlyShown) {
  ShownNode& shown = rows_[node];
  // Children are shown whatever the node's open state; for a closed node they count in childRows
  // but not in the returned span, so opening it needs only the flag.
  shown.expanded = tree_.Expanded(node);
  shown.childRows = 0;
  // Open nodes are collected so Publish can tell the views to open them.
  if (shown.expanded) newlyShown.push_back(node);
  const int count = tree_.ChildCount(node);
  if (count == 0) return 1;
  ShownKids& kids = shown_[node];
  kids.nodes.clear();
  kids.knownBefore = 0;
  for (int i = 0; i < count; ++i) {
    PVirtualNode child = tree_.Child(node, i);
    rows_[child].row = i;
    kids.nodes.push_back(child);
    shown.childRows += ShowSubtree(child, newlyShown);
  }
  return 1 + (shown.expanded ? shown.childRows : 0);
}

void VirtualTreeModel::ForgetSubtree(PVirtualNode node) {
  // The node leaves every pending set so no later publication refers to a freed node; its
  // unpublished children leave waiting_, and shown children are forgotten recursively.
  rows_.erase(node);
  changedNodes_.remove(node);
  dirtyParents_.remove(node);
  reorderedParents_.remove(node);
  if (const auto waiting = waitingKids_.find(node); waiting != waitingKids_.end()) {
    for (PVirtualNode child : waiting->second) waiting_.erase(child);
    waitingKids_.erase(waiting);
  }
  const auto it = shown_.find(node);
  if (it == shown_.end()) return;
  for (PVirtualNode child : it->second.nodes) ForgetSubtree(child);
  shown_.erase(node);
}
