/*
 * Paints a VirtualTreeModel's visible rows itself, as one flat run of equal-height rows in
 * pre-order, so scrolling, hit tests, selection and painting all turn a pixel offset into a
 * visible row and ask the model for that row's node. Each pass starts at NodeAtVisibleRow(first
 * row) and steps on with NextVisibleNode, so its cost follows the rows in the viewport, not the
 * size of the tree. SetTreeModel attaches a model: it flushes it, hides the header for a model
 * without captions, and connects the model's shape, expansion and focus signals, which schedule a
 * delayed layout or move the current index. Expansion and focus are handed to the tree, and the
 * time spent laying out and painting is passed to the model with AddViewWork, which widens the gap
 * between the model's batches.
 */
#include "VirtualTreeView.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <climits>

#include "VirtualTreeModel.h"

// The header is a child widget of the view; its signals keep its cells, the scroll range and the
// model in step with this view until the destructor cuts them.
VirtualTreeView::VirtualTreeView(QWidget* parent)
    : QAbstractItemView(parent), header_(new QHeaderView(Qt::Horizontal, this)) {
  setSelectionBehavior(SelectRows);
  setSelectionMode(SingleSelection);
  // Offsets are pixels, so the first row in the viewport is always verticalOffset() / RowHeight().
  setHorizontalScrollMode(ScrollPerPixel);
  setVerticalScrollMode(ScrollPerPixel);
  // Sections can be moved, so DrawRow walks them in visual order and maps each one to its logical
  // column.
  header_->setSectionsMovable(true);
  header_->setStretchLastSection(true);
  header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header_->setSectionsClickable(true);
  // The model maps the section to its tree column before calling OnHeaderClick; a click before a
  // model is attached is ignored.
  connect(header_, &QHeaderView::sectionClicked, this, [this](int section) {
    if (treeModel_) treeModel_->HeaderClicked(section);
  });
  // A new section width changes the horizontal scroll range (the header's length) and every cell's
  // rectangle.
  connect(header_, &QHeaderView::sectionResized, this, [this] {
    updateGeometries();
    viewport()->update();
  });
  connect(header_, &QHeaderView::sectionMoved, this, [this] { viewport()->update(); });
  connect(header_, &QHeaderView::sectionCountChanged, this, [this] { updateGeometries(); });
  connect(header_, &QHeaderView::geometriesChanged, this, [this] { updateGeometries(); });
  // Fits the section to the wider of the header's own hint and the widest row now in the viewport;
  // with no rows sizeHintForColumn gives -1 and the header's hint wins.
  connect(header_, &QHeaderView::sectionHandleDoubleClicked, this, [this](int section) {
    header_->resizeSection(section,
                           std::max(sizeHintForColumn(section), header_->sectionSizeHint(section)));
  });
  // Clearing the cached height makes RowHeight() measure again with the new icon size.
  connect(this, &QAbstractItemView::iconSizeChanged, this, [this] {
    rowHeight_ = 0;
    updateGeometries();
  });
}

// QWidget's destructor hides the children, and the header reports its geometry on the way:
// by then this object is only a QWidget, so nothing may reach the handlers above.
VirtualTreeView::~VirtualTreeView() {
  disconnect(header_, nullptr, this, nullptr);
  // The model's connections go too, so a signal sent while the view is being destroyed finds no
  // receiver.
  for (const auto& connection : std::as_const(connections_)) disconnect(connection);
}

// Cuts the previous model's connections first, so its signals stop reaching this view; a null
// model detaches and leaves the view blank.
void VirtualTreeView::SetTreeModel(VirtualTreeModel* model) {
  for (const auto& connection : std::as_const(connections_)) disconnect(connection);
  connections_.clear();
  treeModel_ = model;
  // The height is measured again from the new model's first row.
  rowHeight_ = 0;
  // setModel gives the view a new selection model, which is why the currentChanged connection
  // below is made after it.
  setModel(model);
  header_->setModel(model);
  if (!model) return;
  // Publishes pending nodes before anything asks about rows, so the focused node's index and the
  // row count below take them in.
  model->Flush();
  // Without captions the model has one column (tree column -1), and a header would show nothing
  // useful.
  setHeaderHidden(model->Columns().isEmpty());
  connections_ << connect(model, &VirtualTreeModel::nodeExpandedChanged, this,
                          &VirtualTreeView::OnShapeChanged);
  connections_ << connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
    shownRows_.clear();  // a freed node's address may come back with a new node
    OnShapeChanged();
  });
  connections_ << connect(model, &QAbstractItemModel::layoutChanged, this,
                          &VirtualTreeView::OnShapeChanged);
  connections_ << connect(model, &VirtualTreeModel::focusedNodeChanged, this,
                          &VirtualTreeView::OnFocusedNodeChanged);
  // The current index becomes the tree's focused node; OnFocusedNodeChanged carries the tree's
  // focus back the other way.
  connections_ << connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
                          [this](const QModelIndex& current) { OnCurrentChanged(current); });
  // Starts the view on the tree's focus and lays it out once.
  OnFocusedNodeChanged(model->IndexFromNode(model->Tree().FocusedNode()));
  OnShapeChanged();
}

bool VirtualTreeView::isHeaderHidden() const {
  return header_->isHidden();
}

void VirtualTreeView::setHeaderHidden(bool hide) {
  header_->setHidden(hide);
  updateGeometries();
}

void VirtualTreeView::setAllColumnsShowFocus(bool enable) {
  allColumnsShowFocus_ = enable;
  viewport()->update();
}

int VirtualTreeView::indentation() const {
  return style()->pixelMetric(QStyle::PM_TreeViewIndentation, nullptr, this);
}

// Every row is this tall, and the scroll range, hit tests and painting all depend on it, so a
// change of font, style or icon size must clear the cache. It is measured from the delegates of
// the first visible row over all columns.
int VirtualTreeView::RowHeight() const {
  if (rowHeight_ > 0) return rowHeight_;
  // Used while there are no rows or the delegates give no height; for a 16 px font and 16 px icons
  // it is 20. It is not cached, so the first row that appears is measured. Both paths give a
  // height above zero, which the divisions elsewhere rely on.
  const int fallback = std::max(fontMetrics().height(), iconSize().height()) + 4;
  PVirtualNode first = treeModel_ ? treeModel_->NodeAtVisibleRow(0) : nullptr;
  if (!first) return fallback;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  int height = 0;
  for (int column = 0; column < treeModel_->columnCount(); ++column) {
    const QModelIndex index = treeModel_->IndexFromNode(first, column);
    height = std::max(height, itemDelegateForIndex(index)->sizeHint(option, index).height());
  }
  rowHeight_ = height > 0 ? height : fallback;
  return rowHeight_;
}

int VirtualTreeView::Level(PVirtualNode node) const {
  return treeModel_->Tree().Level(node);
}

bool VirtualTreeView::HasChildren(PVirtualNode node) const {
  // True also for a node with the has-children flag and no children yet, so such a node gets an
  // expand button.
  return treeModel_->hasChildren(treeModel_->IndexFromNode(node));
}

// ---------------------------------------------------------------------------------------------
// Expansion

bool VirtualTreeView::isExpanded(const QModelIndex& index) const {
  // Asks the model's open state, the one the rows were laid out with, rather than the tree's.
  return treeModel_ && treeModel_->IsOpen(treeModel_->NodeFromIndex(index));
}

void VirtualTreeView::expand(const QModelIndex& index) {
  PVirtualNode node = treeModel_ ? treeModel_->NodeFromIndex(index) : nullptr;
  if (!node) return;
  treeModel_->Tree().Expand(node);
  treeModel_->Flush();  // show what the expanding event loaded without delay
}

void VirtualTreeView::collapse(const QModelIndex& index) {
  PVirtualNode node = treeModel_ ? treeModel_->NodeFromIndex(index) : nullptr;
  if (node) treeModel_->Tree().Collapse(node);
}

// Toggles by the state the view draws, so a click always does what its button shows.
void VirtualTreeView::ToggleExpanded(PVirtualNode node) {
  const QModelIndex index = treeModel_->IndexFromNode(node);
  if (treeModel_->IsOpen(node))
    collapse(index);
  else
    expand(index);
}

// The tree's shape or expansion changed: the scroll range follows at the next turn of the
// event loop (once for many changes), and the rows are painted again.
void VirtualTreeView::OnShapeChanged() {
  scheduleDelayedItemsLayout();
}

// Lets the base class handle the new rows, then lays out again, because they change the scroll
// range.
void VirtualTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  OnShapeChanged();
}

void VirtualTreeView::OnCurrentChanged(const QModelIndex& current) {
  if (treeModel_) treeModel_->Tree().SetFocusedNode(treeModel_->NodeFromIndex(current));
}

void VirtualTreeView::OnFocusedNodeChanged(const QModelIndex& index) {
  // setCurrentIndex leads back through OnCurrentChanged to the tree's focus; returning when the
  // index is already current keeps the two from feeding each other without end.
  if (index == currentIndex()) return;
  if (index.isValid())
    setCurrentIndex(index);
  else
    selectionModel()->clearCurrentIndex();
}

// ---------------------------------------------------------------------------------------------
// Geometry

// Sets the scroll ranges and repaints the viewport if what it shows changed: a batch that
// only added or moved rows outside it costs no repaint.
void VirtualTreeView::doItemsLayout() {
  // The time taken by the layout counts as view work for the model's batch interval.
  QElapsedTimer timer;
  timer.start();
  updateGeometries();
  std::vector<ShownRow> rows = RowsInViewport();
  // Repaints only when the rows now in the viewport differ from the ones last laid out.
  if (rows != shownRows_) {
    shownRows_ = std::move(rows);
    viewport()->update();
  }
  if (treeModel_) treeModel_->AddViewWork(timer.elapsed());
}

// The rows the viewport covers, with what each needs to be drawn. With offset 45, row height 20
// and a 100 px viewport, firstRow is 2 and lastRow is (45 + 99) / 20 = 7, six rows; the walk stops
// sooner at the last visible row.
std::vector<VirtualTreeView::ShownRow> VirtualTreeView::RowsInViewport() const {
  std::vector<ShownRow> rows;
  if (!treeModel_) return rows;
  const int firstRow = verticalOffset() / RowHeight();
  const int lastRow = (verticalOffset() + viewport()->height() - 1) / RowHeight();
  PVirtualNode node = treeModel_->NodeAtVisibleRow(firstRow);
  for (int row = firstRow; node && row <= lastRow; ++row) {
    rows.push_back(
        {node, treeModel_->IsOpen(node), HasChildren(node), treeModel_->HasNextShownSibling(node)});
    node = treeModel_->NextVisibleNode(node);
  }
  return rows;
}

// Repaints only if one of the changed rows is in the viewport.
void VirtualTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>&) {
  // The base class is not called; rows that are not in the viewport cost nothing.
  if (!treeModel_) return;
  const QModelIndex parent = topLeft.parent();
  for (const ShownRow& shown : RowsInViewport()) {
    // Only the row and parent are compared, so any changed column of a shown row counts.
    const QModelIndex index = treeModel_->IndexFromNode(shown.node);
    if (index.parent() == parent && index.row() >= topLeft.row() &&
        index.row() <= bottomRight.row()) {
      viewport()->update();
      return;
    }
  }
}

// Places the header above the viewport and sets the scroll ranges: the rows' height in all,
// and the header's width.
void VirtualTreeView::updateGeometries() {
  // setViewportMargins and the header's geometry can bring a nested call; the flag keeps it from
  // running the work a second time.
  if (inGeometryUpdate_) return;
  inGeometryUpdate_ = true;
  int height = 0;
  if (!header_->isHidden()) {
    // The header's height is its size hint, kept between its minimum and maximum.
    height = std::max(header_->minimumHeight(), header_->sizeHint().height());
    height = std::min(height, header_->maximumHeight());
  }
  // The top margin makes room for the header, which is then placed in that strip directly above
  // the viewport.
  setViewportMargins(0, height, 0, 0);
  const QRect area = viewport()->geometry();
  header_->setGeometry(area.left(), area.top() - height, area.width(), height);
  // QHeaderView::updateGeometries is protected, so it is reached through the meta-object.
  QMetaObject::invokeMethod(header_, "updateGeometries");

  const QSize size = viewport()->size();
  const qint64 rows = treeModel_ ? treeModel_->VisibleRowCount() : 0;
  // Worked in 64 bits so a very large tree cannot overflow before the clamp: 50 rows of 20 px in a
  // 400 px viewport give a range of 0 to 600, and fewer rows than fit give 0.
  const qint64 overflow = rows * RowHeight() - size.height();
  verticalScrollBar()->setSingleStep(RowHeight());
  verticalScrollBar()->setPageStep(size.height());
  verticalScrollBar()->setRange(0, int(std::clamp<qint64>(overflow, 0, INT_MAX)));
  // A horizontal step is a twentieth of the viewport's width, at least one pixel.
  horizontalScrollBar()->setSingleStep(std::max(1, size.width() / 20));
  horizontalScrollBar()->setPageStep(size.width());
  horizontalScrollBar()->setRange(0, std::max(0, header_->length() - size.width()));
  // The header follows the scroll value, which the new range may have clamped.
  header_->setOffset(horizontalScrollBar()->value());
  inGeometryUpdate_ = false;
  // The flag is down again before the base class runs, so a call it brings about is handled.
  QAbstractItemView::updateGeometries();
}

void VirtualTreeView::scrollContentsBy(int dx, int dy) {
  // The header's sections scroll with the rows; the viewport moves its pixels and repaints only
  // the exposed strip.
  if (dx) header_->setOffset(horizontalScrollBar()->value());
  viewport()->scroll(dx, dy);
}

int VirtualTreeView::horizontalOffset() const {
  return horizontalScrollBar()->value();
}

int VirtualTreeView::verticalOffset() const {
  return verticalScrollBar()->value();
}

bool VirtualTreeView::isIndexHidden(const QModelIndex&) const {
  return false;
}

// y is in viewport pixels; a point above the first row gives nullptr, and one below the last row
// gets nullptr from NodeAtVisibleRow.
PVirtualNode VirtualTreeView::NodeAtY(int y) const {
  if (!treeModel_ || y + verticalOffset() < 0) return nullptr;
  return treeModel_->NodeAtVisibleRow((y + verticalOffset()) / RowHeight());
}

QModelIndex VirtualTreeView::IndexOfRow(int visibleRow, int column) const {
  return treeModel_->IndexFromNode(treeModel_->NodeAtVisibleRow(visibleRow), column);
}

// At least one row, so page moves still move in a viewport shorter than a row.
int VirtualTreeView::RowsPerPage() const {
  return std::max(1, viewport()->height() / RowHeight());
}

// Column 0 starts after the indentation of the node's level and its button: at level 2 with a 20
// px indentation the text begins 60 px into the section.
QRect VirtualTreeView::visualRect(const QModelIndex& index) const {
  PVirtualNode node = treeModel_ ? treeModel_->NodeFromIndex(index) : nullptr;
  if (!node || header_->isSectionHidden(index.column())) return {};
  const int row = treeModel_->VisibleRowOf(node);
  // Hidden under a closed ancestor, or not yet published.
  if (row < 0) return {};
  int left = header_->sectionViewportPosition(index.column());
  int width = header_->sectionSize(index.column());
  if (index.column() == 0) {  // the tree's column starts after the expand buttons
    const int indent = (Level(node) + 1) * indentation();
    left += indent;
    width = std::max(0, width - indent);
  }
  return QRect(left, RowTop(row), width, RowHeight());
}

// One indentation-wide cell at the node's level inside column 0; the cells of its ancestors lie to
// its left, one indentation each.
QRect VirtualTreeView::BranchRect(PVirtualNode node, int top) const {
  const int left = header_->sectionViewportPosition(0) + Level(node) * indentation();
  return QRect(left, top, indentation(), RowHeight());
}

bool VirtualTreeView::OnBranch(const QPoint& point) const {
  PVirtualNode node = NodeAtY(point.y());
  if (!node || !HasChildren(node)) return false;
  // The same row NodeAtY picked, turned back into its top so the button's cell can be tested.
  const int row = (point.y() + verticalOffset()) / RowHeight();
  return BranchRect(node, RowTop(row)).contains(point);
}

QModelIndex VirtualTreeView::indexAt(const QPoint& point) const {
  PVirtualNode node = NodeAtY(point.y());
  if (!node) return {};
  const int column = header_->logicalIndexAt(point.x());
  // A point past the last section has no column and gives an invalid index.
  return column < 0 ? QModelIndex() : treeModel_->IndexFromNode(node, column);
}

// Opens the closed ancestors of the node, then scrolls its row into the viewport.
void VirtualTreeView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  PVirtualNode node = treeModel_ ? treeModel_->NodeFromIndex(index) : nullptr;
  if (!node) return;
  VirtualTree& tree = treeModel_->Tree();
  // Each closed ancestor is expanded in the tree; if the model has not shown the node by then,
  // VisibleRowOf gives -1 below and nothing scrolls.
  for (PVirtualNode parent = tree.Parent(node); parent; parent = tree.Parent(parent))
    if (!treeModel_->IsOpen(parent)) tree.Expand(parent);
  const int row = treeModel_->VisibleRowOf(node);
  if (row < 0) return;
  updateGeometries();  // the scroll range may not know the latest rows yet
  const int height = RowHeight();
  const int top = row * height;
  const int view = viewport()->height();
  int value = verticalOffset();
  // With row 10 and 20 px rows the row's top is 200; at offset 0 in a 100 px viewport
  // EnsureVisible moves to 120, which puts the row on the bottom edge. The scroll bar clamps any
  // value to its range.
  switch (hint) {
    case EnsureVisible:
      if (top < value)
        value = top;
      else if (top + height > value + view)
        value = top + height - view;
      break;
    case PositionAtTop:
      value = top;
      break;
    case PositionAtBottom:
      value = top + height - view;
      break;
    case PositionAtCenter:
      value = top + height / 2 - view / 2;
      break;
  }
  verticalScrollBar()->setValue(value);
  // Whole rows are selected, so the column's horizontal position does not matter.
  if (selectionBehavior() == SelectRows) return;
  const int left = header_->sectionPosition(index.column());
  const int right = left + header_->sectionSize(index.column());
  const int width = viewport()->width();
  if (left < horizontalOffset())
    horizontalScrollBar()->setValue(left);
  else if (right > horizontalOffset() + width)
    horizontalScrollBar()->setValue(std::min(left, right - width));
}

// ---------------------------------------------------------------------------------------------
// Selection and keys

void VirtualTreeView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  // The rectangle is in viewport pixels and turned into visible rows; with no rows lastRow is -1
  // and nothing is selected. Whole rows span every column.
  if (!treeModel_ || !selectionModel()) return;
  const QRect area = rect.normalized();
  const int height = RowHeight();
  const int firstRow = std::max(0, (area.top() + verticalOffset()) / height);
  const int lastRow =
      std::min(treeModel_->VisibleRowCount() - 1, (area.bottom() + verticalOffset()) / height);
  int leftColumn = 0, rightColumn = treeModel_->columnCount() - 1;
  if (selectionBehavior() != SelectRows) {
    const int a = header_->logicalIndexAt(area.left()), b = header_->logicalIndexAt(area.right());
    if (a >= 0) leftColumn = a;
    if (b >= 0) rightColumn = b;
    if (leftColumn > rightColumn) std::swap(leftColumn, rightColumn);
  }
  QItemSelection selection;
  PVirtualNode node = treeModel_->NodeAtVisibleRow(firstRow);
  for (int row = firstRow; node && row <= lastRow; ++row) {
    const QModelIndex left = treeModel_->IndexFromNode(node, leftColumn);
    const QModelIndex right = treeModel_->IndexFromNode(node, rightColumn);
    // A selection range holds siblings of one parent, so consecutive rows with the same parent
    // grow the last range, and a row that enters or leaves a subtree starts a new one. Siblings on
    // rows 3, 4 and 5 make one range.
    if (!selection.isEmpty() && selection.last().parent() == left.parent() &&
        selection.last().bottom() + 1 == left.row())
      selection.last() = QItemSelectionRange(selection.last().topLeft(), right);
    else
      selection.append(QItemSelectionRange(left, right));
    node = treeModel_->NextVisibleNode(node);
  }
  selectionModel()->select(selection, command);
}

// Each range covers the full width of the rows from its first to its last node's visible row; a
// range whose nodes are not shown adds nothing.
QRegion VirtualTreeView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  if (!treeModel_) return region;
  for (const QItemSelectionRange& range : selection) {
    if (!range.isValid()) continue;
    const int top = treeModel_->VisibleRowOf(treeModel_->NodeFromIndex(range.topLeft()));
    const int bottom = treeModel_->VisibleRowOf(treeModel_->NodeFromIndex(range.bottomRight()));
    if (top < 0 || bottom < top) continue;
    const QRect rows(0, RowTop(top), viewport()->width(), (bottom - top + 1) * RowHeight());
    region += rows.intersected(viewport()->rect());
  }
  return region;
}

QModelIndex VirtualTreeView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
  if (!treeModel_ || treeModel_->VisibleRowCount() == 0) return {};
  const QModelIndex current = currentIndex();
  PVirtualNode node = treeModel_->NodeFromIndex(current);
  const int column = current.isValid() ? current.column() : 0;
  const int row = node ? treeModel_->VisibleRowOf(node) : -1;
  // With no current node, or one a closed ancestor hides, every move goes to the first row.
  if (row < 0) return IndexOfRow(0, column);
  const int last = treeModel_->VisibleRowCount() - 1;
  switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
      // Moves count visible rows and stop at the first and last.
      return IndexOfRow(std::max(0, row - 1), column);
    case MoveDown:
    case MoveNext:
      return IndexOfRow(std::min(last, row + 1), column);
    case MovePageUp:
      return IndexOfRow(std::max(0, row - RowsPerPage()), column);
    case MovePageDown:
      return IndexOfRow(std::min(last, row + RowsPerPage()), column);
    case MoveHome:
      return IndexOfRow(0, column);
    case MoveEnd:
      return IndexOfRow(last, column);
    case MoveLeft:  // closes an open node, else goes to the parent
      if (treeModel_->IsOpen(node) && HasChildren(node)) {
        collapse(current);
        return current;
      }
      if (PVirtualNode parent = treeModel_->Tree().Parent(node))
        return treeModel_->IndexFromNode(parent, column);
      return current;
    case MoveRight:  // opens a closed node, else goes to its first child
      if (HasChildren(node) && !treeModel_->IsOpen(node)) {
        expand(current);
        return current;
      }
      // In pre-order an open node's first shown child is on the very next row.
      if (treeModel_->IsOpen(node) && treeModel_->rowCount(treeModel_->IndexFromNode(node)) > 0)
        return IndexOfRow(std::min(last, row + 1), column);
      return current;
  }
  return current;
}

void VirtualTreeView::keyPressEvent(QKeyEvent* event) {
  const QModelIndex current = currentIndex();
  PVirtualNode node = treeModel_ ? treeModel_->NodeFromIndex(current) : nullptr;
  // Plus, minus and asterisk work on the current node unless an editor is open; other keys go to
  // the base class.
  if (node && state() != EditingState) {
    switch (event->key()) {
      case Qt::Key_Plus:
        expand(current);
        event->accept();
        return;
      case Qt::Key_Minus:
        collapse(current);
        event->accept();
        return;
      case Qt::Key_Asterisk:
        treeModel_->Tree().FullExpand(node);
        // Shows every node the full expansion loaded at once, without waiting for the next batch.
        treeModel_->Flush();
        event->accept();
        return;
      default:
        break;
    }
  }
  QAbstractItemView::keyPressEvent(event);
}

// The width the rows in the viewport need in `column`.
int VirtualTreeView::sizeHintForColumn(int column) const {
  // Measures only the rows from the viewport's first row to RowsPerPage() rows further, so the
  // cost stays bounded however large the tree; -1 when there are no rows.
  if (!treeModel_ || treeModel_->VisibleRowCount() == 0) return -1;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const int firstRow = verticalOffset() / RowHeight();
  const int lastRow = std::min(treeModel_->VisibleRowCount() - 1, firstRow + RowsPerPage());
  int width = -1;
  PVirtualNode node = treeModel_->NodeAtVisibleRow(firstRow);
  for (int row = firstRow; node && row <= lastRow; ++row) {
    const QModelIndex index = treeModel_->IndexFromNode(node, column);
    int needed = itemDelegateForIndex(index)->sizeHint(option, index).width();
    // Column 0 also needs room for the indentation and the expand button.
    if (column == 0) needed += (Level(node) + 1) * indentation();
    width = std::max(width, needed);
    node = treeModel_->NextVisibleNode(node);
  }
  return width;
}

// ---------------------------------------------------------------------------------------------
// Mouse

void VirtualTreeView::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  // A left press on an expand button toggles the node and skips the base class, so the current
  // index and the selection stay as they were.
  pressedOnBranch_ = event->button() == Qt::LeftButton && OnBranch(point);
  if (pressedOnBranch_) {
    ToggleExpanded(NodeAtY(point.y()));
    event->accept();
    return;
  }
  // Remembered so a double click can tell whether its press came on the same row.
  pressedIndex_ = indexAt(point);
  QAbstractItemView::mousePressEvent(event);
}

void VirtualTreeView::mouseReleaseEvent(QMouseEvent* event) {
  // The release that ends a press on a button is taken here too, so the base class never sees a
  // release without its press.
  if (pressedOnBranch_) {
    pressedOnBranch_ = false;
    event->accept();
    return;
  }
  QAbstractItemView::mouseReleaseEvent(event);
}

// A double click on a row opens or closes it unless the item took it (a check box). One that
// comes without a press on the same row first acts as that press.
void VirtualTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  // A double click on a button is ignored, because its press has already toggled the node.
  if (state() != NoState || !viewport()->rect().contains(point) || OnBranch(point)) return;
  const QPersistentModelIndex index = indexAt(point);
  if (!index.isValid()) return;
  if (pressedIndex_ != index) {
    mousePressEvent(event);
    return;
  }
  emit doubleClicked(index);
  // The persistent index turns invalid when a handler removed its row.
  if (!index.isValid()) return;  // a handler changed the tree
  // An editor that opened, or any state it left behind, takes the double click.
  if (edit(index, DoubleClicked, event) || state() != NoState) return;
  // Styles that activate on a single click have already done so when the button was released.
  if (!style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this))
    emit activated(index);
  PVirtualNode node = treeModel_->NodeFromIndex(index);
  if (expandsOnDoubleClick_ && node && HasChildren(node)) ToggleExpanded(node);
}

void VirtualTreeView::changeEvent(QEvent* event) {
  // A new font or style can change the row height, which is measured again.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    rowHeight_ = 0;
    updateGeometries();
  }
  QAbstractItemView::changeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Painting

void VirtualTreeView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  // Without a model the viewport stays blank; without rows it shows the empty-list message.
  if (!treeModel_) return;
  if (treeModel_->VisibleRowCount() == 0) {
    DrawEmptyListMessage(painter);
    return;
  }
  const QRect area = event->rect();
  const int height = RowHeight();
  // Only the rows the exposed rectangle touches are painted.
  const int firstRow = std::max(0, (area.top() + verticalOffset()) / height);
  const int lastRow =
      std::min(treeModel_->VisibleRowCount() - 1, (area.bottom() + verticalOffset()) / height);
  QElapsedTimer timer;
  timer.start();
  PVirtualNode node = treeModel_->NodeAtVisibleRow(firstRow);
  for (int row = firstRow; node && row <= lastRow; ++row) {
    DrawRow(painter, node, RowTop(row), area);
    node = treeModel_->NextVisibleNode(node);
  }
  // Painting time counts as view work for the model's batch interval.
  treeModel_->AddViewWork(timer.elapsed());
}

void VirtualTreeView::DrawRow(QPainter& painter, PVirtualNode node, int top, const QRect& area) {
  QStyleOptionViewItem base;
  initViewItemOption(&base);
  if (isActiveWindow())
    base.state |= QStyle::State_Active;
  else
    base.state &= ~QStyle::State_Active;
  // With whole-row selection the branch area takes the selection's colour as well.
  base.showDecorationSelected = selectionBehavior() == SelectRows || base.showDecorationSelected;
  const int height = RowHeight();
  const bool current = treeModel_->NodeFromIndex(currentIndex()) == node;
  const bool focused = current && (hasFocus() || viewport()->hasFocus());
  const int columns = header_->count();
  for (int visual = 0; visual < columns; ++visual) {
    const int column = header_->logicalIndex(visual);
    if (header_->isSectionHidden(column)) continue;
    QRect cell(header_->sectionViewportPosition(column), top, header_->sectionSize(column), height);
    // Cells outside the exposed rectangle are not painted.
    if (cell.right() < area.left() || cell.left() > area.right()) continue;
    const QModelIndex index = treeModel_->IndexFromNode(node, column);
    QStyleOptionViewItem option = base;
    if (treeModel_->flags(index) & Qt::ItemIsEnabled)
      option.state |= QStyle::State_Enabled;
    else
      option.state &= ~QStyle::State_Enabled;
    const bool selected = selectionModel()->isSelected(index);
    if (selected) option.state |= QStyle::State_Selected;
    if (focused && !allColumnsShowFocus_) option.state |= QStyle::State_HasFocus;
    // Tells the style where the cell lies in the row, so the row's background joins up across the
    // cells.
    option.viewItemPosition = columns == 1            ? QStyleOptionViewItem::OnlyOne
                              : visual == 0           ? QStyleOptionViewItem::Beginning
                              : visual == columns - 1 ? QStyleOptionViewItem::End
                                                      : QStyleOptionViewItem::Middle;
    if (column == 0) {  // the expand buttons, on the selection's colour when selected
      // Clamped to the cell so a narrow first column is not painted past its edge.
      const int indent = std::min(cell.width(), (Level(node) + 1) * indentation());
      QStyleOptionViewItem branches = option;
      branches.rect = QRect(cell.left(), top, indent, height);
      if (selected && option.showDecorationSelected)
        style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &branches, &painter, this);
      painter.save();
      // Branch lines outside the first column's indentation are clipped away.
      painter.setClipRect(branches.rect, Qt::IntersectClip);
      DrawBranches(painter, node, top, selected && option.showDecorationSelected);
      painter.restore();
      cell.setLeft(cell.left() + indent);
    }
    option.rect = cell;
    itemDelegateForIndex(index)->paint(&painter, option, index);
  }
  // With allColumnsShowFocus the current row gets one focus frame across the header's whole length
  // instead of a frame in each cell.
  if (focused && allColumnsShowFocus_) {
    QStyleOptionFocusRect frame;
    frame.QStyleOption::operator=(base);
    frame.state |= QStyle::State_KeyboardFocusChange;
    const bool selected = selectionModel()->isSelected(treeModel_->IndexFromNode(node));
    frame.backgroundColor =
        base.palette.color(QPalette::Normal, selected ? QPalette::Highlight : QPalette::Window);
    frame.rect = QRect(-horizontalOffset(), top, header_->length(), height);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
  }
}

// The node's expand button and the lines of its ancestors' levels, as the style draws them.
void VirtualTreeView::DrawBranches(QPainter& painter, PVirtualNode node, int top, bool selected) {
  // The node's own cell carries its button state (children, open, a following sibling); each cell
  // to its left stands for one ancestor and shows only whether that ancestor has a following shown
  // sibling, which continues its vertical line. A node at level 2 gets three cells.
  QStyleOption option;
  option.initFrom(this);
  if (selected) option.state |= QStyle::State_Selected;
  const QStyle::State common = option.state;
  QRect rect = BranchRect(node, top);
  option.rect = rect;
  option.state = common | QStyle::State_Item;
  if (treeModel_->HasNextShownSibling(node)) option.state |= QStyle::State_Sibling;
  if (HasChildren(node)) option.state |= QStyle::State_Children;
  if (treeModel_->IsOpen(node)) option.state |= QStyle::State_Open;
  style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, &painter, this);
  const VirtualTree& tree = treeModel_->Tree();
  for (PVirtualNode above = tree.Parent(node); above; above = tree.Parent(above)) {
    rect.translate(-indentation(), 0);
    option.rect = rect;
    option.state = common;
    if (treeModel_->HasNextShownSibling(above)) option.state |= QStyle::State_Sibling;
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, &painter, this);
  }
}

void VirtualTreeView::DrawEmptyListMessage(QPainter& painter) {
  // An empty message draws nothing; otherwise it is wrapped in the viewport with an 8 px margin,
  // in the disabled text colour.
  if (treeModel_->EmptyListMessage().isEmpty()) return;
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  const QRect area = viewport()->rect().adjusted(8, 8, -8, -8);
  painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   treeModel_->EmptyListMessage());
}
