#pragma once
// VirtualTreeView: the item view of a VirtualTreeModel.
//
// Shows the model's visible rows (VirtualTreeModel::VisibleRowCount and the rows around it),
// all of one height, under a header of clickable, resizable and movable sections. Only the
// rows inside the viewport are ever asked for: placing a row, painting, hit-testing and
// scrolling ask the model for the node on a given visible row or the row of a given node, so
// a batch of changes costs the view the same whether the tree holds a hundred rows or a
// million (a QTreeView lays out every open row again after each batch).
//
// Keeps the view and the tree in step: expanding or collapsing in the view (expand button,
// double click, the arrow, plus, minus and asterisk keys) opens or closes the node in the
// tree (the tree raises its expanding event first and may refuse); the tree's own expansions
// show at once; the view's current index is the tree's focused node both ways; a click on a
// header section reaches the model's header-click handler; check boxes take the user's tick
// by mouse and space bar through the item delegate; while the tree has no nodes the model's
// empty-list text is painted in the viewport.
#include <QAbstractItemView>
#include <vector>

class QHeaderView;
class VirtualTreeModel;
struct TVirtualNode;

class VirtualTreeView : public QAbstractItemView {
  Q_OBJECT

 public:
  explicit VirtualTreeView(QWidget* parent = nullptr);
  ~VirtualTreeView() override;

  // Binds the view to `model` (nullptr unbinds).
  void SetTreeModel(VirtualTreeModel* model);
  VirtualTreeModel* TreeModel() const { return treeModel_; }

  QHeaderView* header() const { return header_; }
  bool isHeaderHidden() const;
  void setHeaderHidden(bool hide);
  bool allColumnsShowFocus() const { return allColumnsShowFocus_; }
  void setAllColumnsShowFocus(bool enable);
  bool expandsOnDoubleClick() const { return expandsOnDoubleClick_; }
  void setExpandsOnDoubleClick(bool enable) { expandsOnDoubleClick_ = enable; }
  // Width of one level of the tree.
  int indentation() const;
  // Height of every row: the first row's size hint, measured once.
  int RowHeight() const;

  bool isExpanded(const QModelIndex& index) const;
  // Opens the node in the tree (its expanding event decides) / closes it.
  void expand(const QModelIndex& index);
  void collapse(const QModelIndex& index);

  // Brings the rows up to date and tells the model how long it took (see VirtualTreeModel).
  void doItemsLayout() override;

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  int sizeHintForColumn(int column) const override;

 protected:
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = {}) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  TVirtualNode* NodeAtY(int y) const;
  int RowTop(int visibleRow) const { return visibleRow * RowHeight() - verticalOffset(); }
  int Level(TVirtualNode* node) const;
  // The expand button's area of `node`'s row, in viewport coordinates.
  QRect BranchRect(TVirtualNode* node, int top) const;
  bool OnBranch(const QPoint& point) const;
  bool HasChildren(TVirtualNode* node) const;
  void ToggleExpanded(TVirtualNode* node);
  QModelIndex IndexOfRow(int visibleRow, int column) const;
  int RowsPerPage() const;
  void DrawRow(QPainter& painter, TVirtualNode* node, int top, const QRect& area);
  void DrawBranches(QPainter& painter, TVirtualNode* node, int top, bool selected);
  void DrawEmptyListMessage(QPainter& painter);
  void OnCurrentChanged(const QModelIndex& current);
  void OnFocusedNodeChanged(const QModelIndex& index);
  void OnShapeChanged();
  // What the viewport shows of one row: a batch that changes none of it needs no repaint.
  struct ShownRow {
    TVirtualNode* node;
    bool open, hasChildren, nextSibling;
    bool operator==(const ShownRow&) const = default;
  };
  std::vector<ShownRow> RowsInViewport() const;

  QHeaderView* header_;
  VirtualTreeModel* treeModel_ = nullptr;
  QList<QMetaObject::Connection> connections_;
  bool allColumnsShowFocus_ = false;
  bool expandsOnDoubleClick_ = true;
  bool pressedOnBranch_ = false;
  QPersistentModelIndex pressedIndex_;  // the row of the last press, for a double click
  bool inGeometryUpdate_ = false;
  mutable int rowHeight_ = 0;        // 0: not measured yet
  std::vector<ShownRow> shownRows_;  // as the last layout found them
};
