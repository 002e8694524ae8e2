#pragma once
// VirtualTreeView: a QTreeView bound to a VirtualTreeModel.
//
// Keeps the view and the tree in step: expanding or collapsing in the view opens or closes
// the node in the tree (the tree raises its expanding event first and may refuse, in which
// case the view closes the node again), and the tree's own expansions (Expand, FullExpand)
// show in the view; the view's current index is the tree's focused node both ways; a click
// on a header section reaches the model's header-click handler; while the tree has no
// nodes the model's empty-list text is painted in the viewport.
#include <QTreeView>

class VirtualTreeModel;

class VirtualTreeView : public QTreeView {
  Q_OBJECT

 public:
  explicit VirtualTreeView(QWidget* parent = nullptr);

  // Binds the view to `model` (nullptr unbinds). Nodes already expanded in the tree show
  // expanded.
  void SetTreeModel(VirtualTreeModel* model);
  VirtualTreeModel* TreeModel() const { return treeModel_; }

  // Lays the rows out and tells the model how long it took (see VirtualTreeModel).
  void doItemsLayout() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnViewExpanded(const QModelIndex& index);
  void OnViewCollapsed(const QModelIndex& index);
  void OnNodeExpandedChanged(const QModelIndex& index, bool expanded);
  void OnCurrentChanged(const QModelIndex& current);
  void OnFocusedNodeChanged(const QModelIndex& index);
  void ShowTreeExpansion();

  VirtualTreeModel* treeModel_ = nullptr;
  QList<QMetaObject::Connection> connections_;
};
