#include "VirtualTreeModel.h"

#include <QHash>
#include <algorithm>

VirtualTreeModel::VirtualTreeModel(VirtualTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {
  tree_.AddObserver(this);
}

VirtualTreeModel::~VirtualTreeModel() {
  tree_.RemoveObserver(this);
}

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

PVirtualNode VirtualTreeModel::NodeFromIndex(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<PVirtualNode>(index.internalPointer());
}

QModelIndex VirtualTreeModel::IndexFromNode(PVirtualNode node, int column) const {
  if (!node) return {};
  return createIndex(tree_.Index(node), column, node);
}

void VirtualTreeModel::HeaderClicked(int section) {
  if (OnHeaderClick) OnHeaderClick(TreeColumn(section));
}

// ---------------------------------------------------------------------------------------------
// QAbstractItemModel

QModelIndex VirtualTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column < 0 || column >= columnCount() || parent.column() > 0) return {};
  PVirtualNode child = tree_.Child(NodeFromIndex(parent), row);
  return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex VirtualTreeModel::parent(const QModelIndex& child) const {
  PVirtualNode node = NodeFromIndex(child);
  return node ? IndexFromNode(tree_.Parent(node)) : QModelIndex();
}

int VirtualTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return tree_.ChildCount(NodeFromIndex(parent));
}

int VirtualTreeModel::columnCount(const QModelIndex&) const {
  return std::max<int>(1, int(captions_.size()));
}

bool VirtualTreeModel::hasChildren(const QModelIndex& parent) const {
  if (parent.column() > 0) return false;
  return tree_.HasChildren(NodeFromIndex(parent));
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
      return image >= 0 && image < images_.size() ? QVariant(images_[image]) : QVariant();
    }
    case Qt::CheckStateRole:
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
  const auto state = static_cast<Qt::CheckState>(value.toInt());
  tree_.UserSetCheckState(node,
                          state == Qt::Unchecked ? TCheckState::Unchecked : TCheckState::Checked);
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
  return node && !tree_.Expanded(node) && tree_.ChildCount(node) == 0 && tree_.HasChildren(node);
}

void VirtualTreeModel::fetchMore(const QModelIndex& parent) {
  if (canFetchMore(parent)) tree_.Expand(NodeFromIndex(parent));
}

// ---------------------------------------------------------------------------------------------
// Tree changes

void VirtualTreeModel::NodesAboutToBeInserted(PVirtualNode parent, int first, int last) {
  beginInsertRows(IndexFromNode(parent), first, last);
}

void VirtualTreeModel::NodesInserted(PVirtualNode, int, int) {
  endInsertRows();
}

void VirtualTreeModel::NodesAboutToBeRemoved(PVirtualNode parent, int first, int last) {
  ForgetChangedIn(parent, first, last);
  beginRemoveRows(IndexFromNode(parent), first, last);
}

void VirtualTreeModel::NodesRemoved(PVirtualNode, int, int) {
  endRemoveRows();
}

void VirtualTreeModel::OrderAboutToChange() {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Persistent indexes keep their node; only those whose row moved are rewritten.
void VirtualTreeModel::OrderChanged() {
  const QModelIndexList persistent = persistentIndexList();
  QModelIndexList from, to;
  for (const QModelIndex& index : persistent) {
    PVirtualNode node = NodeFromIndex(index);
    const int row = tree_.Index(node);
    if (!node || row == index.row()) continue;
    from.append(index);
    to.append(createIndex(row, index.column(), node));
  }
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void VirtualTreeModel::NodeChanged(PVirtualNode node) {
  if (tree_.IsUpdating()) {
    changedNodes_.insert(node);
    return;
  }
  const int row = tree_.Index(node);
  EmitRowChanged(tree_.Parent(node), row, row);
}

void VirtualTreeModel::EmitRowChanged(PVirtualNode parent, int first, int last) {
  const QModelIndex parentIndex = IndexFromNode(parent);
  emit dataChanged(index(first, 0, parentIndex), index(last, columnCount() - 1, parentIndex));
}

void VirtualTreeModel::UpdateEnded() {
  FlushChangedNodes();
}

// One dataChanged per parent, over the rows from the first to the last changed child.
void VirtualTreeModel::FlushChangedNodes() {
  if (changedNodes_.isEmpty()) return;
  QHash<PVirtualNode, std::pair<int, int>> rowsByParent;
  for (PVirtualNode node : std::as_const(changedNodes_)) {
    const int row = tree_.Index(node);
    auto it = rowsByParent.find(tree_.Parent(node));
    if (it == rowsByParent.end()) {
      rowsByParent.insert(tree_.Parent(node), {row, row});
    } else {
      it->first = std::min(it->first, row);
      it->second = std::max(it->second, row);
    }
  }
  changedNodes_.clear();
  for (auto it = rowsByParent.cbegin(); it != rowsByParent.cend(); ++it)
    EmitRowChanged(it.key(), it->first, it->second);
}

// Drops collected changes of nodes that are about to go (rows first..last under parent).
void VirtualTreeModel::ForgetChangedIn(PVirtualNode parent, int first, int last) {
  if (changedNodes_.isEmpty()) return;
  for (auto it = changedNodes_.begin(); it != changedNodes_.end();) {
    PVirtualNode topmost = *it;
    while (topmost && tree_.Parent(topmost) != parent) topmost = tree_.Parent(topmost);
    const bool removed = topmost && tree_.Index(topmost) >= first && tree_.Index(topmost) <= last;
    it = removed ? changedNodes_.erase(it) : std::next(it);
  }
}

void VirtualTreeModel::ExpandedChanged(PVirtualNode node, bool expanded) {
  emit nodeExpandedChanged(IndexFromNode(node), expanded);
}

void VirtualTreeModel::FocusChanged(PVirtualNode node) {
  emit focusedNodeChanged(IndexFromNode(node));
}
