/*
 * Shows checkable entries in a wrapping list whose grid cell width is recomputed on each resize,
 * so the columns share the visible width.
 */
#include "CheckListBox.h"

#include <QResizeEvent>
#include <QStyle>

// Top-to-bottom flow with wrapping and no vertical scroll bar fills one column, then continues in
// the next; further columns scroll horizontally.
TCheckListBox::TCheckListBox(QWidget* parent) : QListWidget(parent) {
  setViewMode(QListView::ListMode);
  setFlow(QListView::TopToBottom);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  UpdateGrid();
}

void TCheckListBox::AddEntry(const QString& caption, bool checked) {
  auto* item = new QListWidgetItem(caption, this);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Out-of-range indexes give an empty caption, false, or no change.
QString TCheckListBox::Caption(int index) const {
  const QListWidgetItem* entry = item(index);
  return entry ? entry->text() : QString();
}

bool TCheckListBox::Checked(int index) const {
  const QListWidgetItem* entry = item(index);
  return entry && entry->checkState() == Qt::Checked;
}

void TCheckListBox::SetChecked(int index, bool checked) {
  if (QListWidgetItem* entry = item(index))
    entry->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TCheckListBox::resizeEvent(QResizeEvent* event) {
  QListWidget::resizeEvent(event);
  UpdateGrid();
}

// Each cell is a third of the visible width, so three columns show without scrolling.
void TCheckListBox::UpdateGrid() {
  // Rows are as tall as the text or the check indicator, whichever is larger, plus 4 pixels.
  const int rowHeight =
      qMax(fontMetrics().height(), style()->pixelMetric(QStyle::PM_IndicatorHeight)) + 4;
  // Example: a 300-pixel viewport gives 100-pixel cells; qMax keeps the width at least 1.
  const int columnWidth = qMax(1, viewport()->width() / Columns);
  setGridSize(QSize(columnWidth, rowHeight));
}
