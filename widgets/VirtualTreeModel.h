#pragma once
// VirtualTreeModel: shows a VirtualTree in Qt item views.
//
// A thin QAbstractItemModel over the tree: a model index points at its node
// (internalPointer() is the PVirtualNode). Cell text and icons come from handlers, as the
// tree's get-text and get-image-index events; check boxes show the node's check type and
// state, and a tick from the view (setData with Qt::CheckStateRole) takes the tree's user
// path (tri-state tracking and OnChecked).
//
// Publishing. The model shows the views a copy of the tree's shape (which nodes, in which
// order) and brings it up to date after every change, never inside an update bracket (the
// outermost EndUpdate publishes), and at once on Flush(). A publication reports the nodes
// added since the last one as one appended row range per parent, then one layoutChanged
// that moves every reordered parent's children into the tree's order (persistent indexes
// follow their nodes), then dataChanged for changed rows. Removals are reported at once as
// row removals (the nodes are about to be freed). The model is never reset.
// While the views show BatchThreshold() nodes or more (2000 by default), changes are
// gathered instead: at most one publication per PublishInterval() (100 ms by default),
// stretched to eight times the work the last one caused in the model and the views. Qt spends
// time proportional to the number of persistent indexes (a QTreeView keeps one per expanded
// node) on every row notification and re-lays out all rows after each, so reporting node by
// node would make a large search quadratic; batches keep a view smooth while a search adds
// thousands of nodes. A node added since the last publication has no model index yet
// (IndexFromNode is invalid); call Flush() when an index is needed at once.
//
// Columns: with no captions the model has one column that the handlers see as column -1
// (NoColumn, a tree without header); with captions, model column i is tree column i.
//
// Expansion and focus are kept in the tree; VirtualTreeView shows them (nodeExpandedChanged /
// focusedNodeChanged below) and asks the tree for changes.
//
// Visible rows. A view shows the published nodes whose ancestors are all open, one row each,
// in pre-order. The model keeps, for every shown node, how many rows its shown children and
// their open subtrees take, and updates those counts along the ancestors on every published
// change and every expansion, so the total is known at once. The position of a row among
// its siblings' rows is worked out on demand from the first sibling on and kept until those
// siblings change: a view that asks only about the rows in its viewport (VirtualTreeView)
// costs in proportion to what it shows, not to the size of the tree.
// hasChildren() is true for a node with the has-children flag and no children yet, so the
// view draws its expand button; canFetchMore()/fetchMore() on such a node expand it in the
// tree, which raises the expanding event that loads the children.
#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "VirtualTree.h"

class VirtualTreeModel : public QAbstractItemModel, private IVirtualTreeObserver {
  Q_OBJECT

 public:
  using GetTextHandler = std::function<QString(PVirtualNode node, int column)>;
  // Index into the icon list, or -1 for no icon.
  using GetImageIndexHandler = std::function<int(PVirtualNode node, int column)>;
  using HeaderClickHandler = std::function<void(int column)>;

  explicit VirtualTreeModel(VirtualTree& tree, QObject* parent = nullptr);
  ~VirtualTreeModel() override;

  VirtualTree& Tree() const { return tree_; }

  GetTextHandler OnGetText;
  GetImageIndexHandler OnGetImageIndex;
  HeaderClickHandler OnHeaderClick;  // tree column of the clicked header section

  void SetColumns(const QStringList& captions);
  const QStringList& Columns() const { return captions_; }
  // Tree column of a model column: -1 without captions.
  int TreeColumn(int modelColumn) const { return captions_.isEmpty() ? NoColumn : modelColumn; }
  void SetImages(const QList<QIcon>& images) { images_ = images; }
  const QList<QIcon>& Images() const { return images_; }
  // Text a VirtualTreeView paints while the tree has no nodes.
  void SetEmptyListMessage(const QString& text) { emptyListMessage_ = text; }
  const QString& EmptyListMessage() const { return emptyListMessage_; }

  // Least time between two publications once the views show BatchThreshold() nodes or
  // more; below that every change is published at once.
  int PublishInterval() const { return publishInterval_; }
  void SetPublishInterval(int milliseconds) { publishInterval_ = milliseconds; }
  int BatchThreshold() const { return batchThreshold_; }
  void SetBatchThreshold(int shownNodes) { batchThreshold_ = shownNodes; }
  // Reports every pending change to the views now.
  void Flush();
  // A view tells how long it spent laying out and painting after a batch. The gap between two
  // batches grows to eight times the work a batch caused, so that the model and the views
  // never take more than a ninth of the time, however large the tree grows.
  void AddViewWork(qint64 milliseconds) { batchCostMs_ += milliseconds; }

  PVirtualNode NodeFromIndex(const QModelIndex& index) const;
  QModelIndex IndexFromNode(PVirtualNode node, int column = 0) const;

  // Rows a view shows: published nodes whose ancestors are all open (see above).
  int VisibleRowCount() const { return rootRows_; }
  // The node on visible row `row`; nullptr outside 0 .. VisibleRowCount() - 1.
  PVirtualNode NodeAtVisibleRow(int row) const;
  // The visible row of `node`; -1 if it is not published or a closed ancestor hides it.
  int VisibleRowOf(PVirtualNode node) const;
  // The node on the row below `node`'s (which must be shown); nullptr after the last.
  PVirtualNode NextVisibleNode(PVirtualNode node) const;
  // Open as the views show it: expanded in the tree when last published or told.
  bool IsOpen(PVirtualNode node) const;
  // True if a published sibling follows `node` (the views draw the branch line on).
  bool HasNextShownSibling(PVirtualNode node) const;
  // A click on header section `section`: calls OnHeaderClick with its tree column.
  void HeaderClicked(int section);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 signals:
  // The tree opened or closed a node (also when the view asked for it).
  void nodeExpandedChanged(const QModelIndex& index, bool expanded);
  // The tree's focused node changed; an invalid index for no focus.
  void focusedNodeChanged(const QModelIndex& index);

 private:
  void NodesInserted(PVirtualNode parent, int first, int last) override;
  void NodesAboutToBeRemoved(PVirtualNode parent, int first, int last) override;
  void ChildrenReordered(PVirtualNode parent) override;
  void OrderChanged() override;
  void NodeChanged(PVirtualNode node) override;
  void ExpandedChanged(PVirtualNode node, bool expanded) override;
  void FocusChanged(PVirtualNode node) override;
  void UpdateEnded() override;

  // What the views know of a shown node.
  struct ShownNode {
    int row = 0;            // position among its parent's shown children
    int childRows = 0;      // rows of its shown children and their open subtrees
    bool expanded = false;  // open, as the views were told
  };
  // The shown children of a shown node, and the rows before each of them.
  struct ShownKids {
    std::vector<PVirtualNode> nodes;
    // rowsBefore[i]: rows the children before i take with their open subtrees; right for
    // i <= knownBefore and worked out further on demand.
    mutable std::vector<int> rowsBefore{0};
    mutable int knownBefore = 0;
  };

  bool IsShown(PVirtualNode node) const { return !node || rows_.contains(node); }
  const std::vector<PVirtualNode>& ShownChildren(PVirtualNode node) const;
  int Span(PVirtualNode node) const;
  int RowsBefore(const ShownKids& kids, int index) const;
  int KidAtRow(const ShownKids& kids, int row) const;
  void ForgetRowsAfter(PVirtualNode parent, int index);
  void AddChildRows(PVirtualNode parent, int delta);
  void SpanChanged(PVirtualNode node, int delta);
  bool HasPending() const { return !dirtyParents_.isEmpty() || !changedNodes_.isEmpty(); }
  void RequestPublish();
  void Publish();
  void PublishInserts(const std::vector<PVirtualNode>& parents,
                      std::vector<PVirtualNode>& newlyShown);
  void PublishOrder(const std::vector<PVirtualNode>& parents);
  void PublishChangedRows();
  int ShowSubtree(PVirtualNode node, std::vector<PVirtualNode>& newlyShown);
  void ForgetSubtree(PVirtualNode node);
  void RemoveShownRows(PVirtualNode parent, std::vector<int> rows);
  void EmitRowsChanged(PVirtualNode parent, int first, int last);

  VirtualTree& tree_;
  QStringList captions_;
  QList<QIcon> images_;
  QString emptyListMessage_;

  // What the views have been told: the shown children of each shown node with children
  // (nullptr: root level) and every shown node's place and rows.
  std::unordered_map<PVirtualNode, ShownKids> shown_;
  std::unordered_map<PVirtualNode, ShownNode> rows_;
  int rootRows_ = 0;                     // visible rows in all
  QSet<PVirtualNode> dirtyParents_;      // shown parents whose children were added or reordered
  QSet<PVirtualNode> reorderedParents_;  // shown parents whose children the tree reordered
  // Children added to shown parents since the last publication, by parent, and the set of
  // those not deleted since.
  std::unordered_map<PVirtualNode, std::vector<PVirtualNode>> waitingKids_;
  std::unordered_set<PVirtualNode> waiting_;
  QSet<PVirtualNode> changedNodes_;  // shown nodes whose cells changed
  int publishInterval_ = 100;
  int batchThreshold_ = 2000;
  qint64 batchCostMs_ = 0;  // time the last batch took, in the model and in the views
  QElapsedTimer sincePublish_;
  QTimer publishTimer_;
  bool publishing_ = false;
};
