#include "VirtualTreeView.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QPainter>

#include "VirtualTreeModel.h"

VirtualTreeView::VirtualTreeView(QWidget* parent) : QTreeView(parent) {
  setUniformRowHeights(true);
  setSortingEnabled(false);
  header()->setSectionsClickable(true);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int section) {
    if (treeModel_) treeModel_->HeaderClicked(section);
  });
  connect(this, &QTreeView::expanded, this, &VirtualTreeView::OnViewExpanded);
  connect(this, &QTreeView::collapsed, this, &VirtualTreeView::OnViewCollapsed);
}

void VirtualTreeView::SetTreeModel(VirtualTreeModel* model) {
  for (const auto& connection : std::as_const(connections_)) disconnect(connection);
  connections_.clear();
  treeModel_ = model;
  setModel(model);
  if (!model) return;
  model->Flush();
  setHeaderHidden(model->Columns().isEmpty());
  connections_ << connect(model, &VirtualTreeModel::nodeExpandedChanged, this,
                          &VirtualTreeView::OnNodeExpandedChanged);
  connections_ << connect(model, &VirtualTreeModel::focusedNodeChanged, this,
                          &VirtualTreeView::OnFocusedNodeChanged);
  connections_ << connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
                          [this](const QModelIndex& current) { OnCurrentChanged(current); });
  ShowTreeExpansion();
  OnFocusedNodeChanged(model->IndexFromNode(model->Tree().FocusedNode()));
}

void VirtualTreeView::ShowTreeExpansion() {
  VirtualTree& tree = treeModel_->Tree();
  scheduleDelayedItemsLayout();
  for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNext(node)) {
    if (tree.Expanded(node)) expand(treeModel_->IndexFromNode(node));
  }
}

// The view opened a node: the tree raises its expanding event and decides.
void VirtualTreeView::OnViewExpanded(const QModelIndex& index) {
  if (!treeModel_) return;
  PVirtualNode node = treeModel_->NodeFromIndex(index);
  if (!node) return;
  VirtualTree& tree = treeModel_->Tree();
  if (tree.Expanded(node)) return;  // the tree's own expansion, shown here
  tree.Expand(node);
  treeModel_->Flush();  // show what the expanding event loaded without delay
  if (!tree.Expanded(node)) collapse(index);
}

void VirtualTreeView::OnViewCollapsed(const QModelIndex& index) {
  if (treeModel_) treeModel_->Tree().Collapse(treeModel_->NodeFromIndex(index));
}

void VirtualTreeView::OnNodeExpandedChanged(const QModelIndex& index, bool expanded) {
  if (expanded == isExpanded(index)) return;
  // A full relayout is cheaper than placing thousands of expansions one by one; with one
  // pending the view only records the expanded index.
  scheduleDelayedItemsLayout();
  if (expanded)
    expand(index);
  else
    collapse(index);
}

void VirtualTreeView::OnCurrentChanged(const QModelIndex& current) {
  if (treeModel_) treeModel_->Tree().SetFocusedNode(treeModel_->NodeFromIndex(current));
}

void VirtualTreeView::OnFocusedNodeChanged(const QModelIndex& index) {
  if (index == currentIndex()) return;
  if (index.isValid())
    setCurrentIndex(index);
  else
    selectionModel()->clearCurrentIndex();
}

void VirtualTreeView::paintEvent(QPaintEvent* event) {
  QTreeView::paintEvent(event);
  if (!treeModel_ || treeModel_->rowCount() > 0 || treeModel_->EmptyListMessage().isEmpty()) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  const QRect area = viewport()->rect().adjusted(8, 8, -8, -8);
  painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   treeModel_->EmptyListMessage());
}

void VirtualTreeView::doItemsLayout() {
  QElapsedTimer timer;
  timer.start();
  QTreeView::doItemsLayout();
  if (treeModel_) treeModel_->AddViewWork(timer.elapsed());
}
