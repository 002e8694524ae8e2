/*
 * Implements the shared recordset as a forward cursor over rows that the subclass counts and
 * reads. Fields are found by name, and each cell of the current row is read once and then cached
 * until the cursor moves. FileRecordset builds the current row's item on its first cell read and
 * drops it when the row is left.
 */
#include "TableRecordset.h"

#include "LocalItem.h"
#include "VorError.h"

TableRecordset::TableRecordset(std::vector<const TableColumn*> columns)
    : columns_(std::move(columns)), cells_(columns_.size()) {}

void TableRecordset::MoveNext() {
  if (Eof()) throw EVorError(QStringLiteral("The recordset is past its last row"));
  ++row_;
  // Cached cells are cleared before LeaveRow, and LeaveRow runs once row_ already names the next
  // row, so the next ReadCell builds fresh state for that row.
  for (std::optional<QVariant>& cell : cells_) cell.reset();
  LeaveRow();
}

QStringList TableRecordset::FieldNames() {
  QStringList names;
  for (const TableColumn* column : columns_) names << column->name;
  return names;
}

const TableColumn* TableRecordset::Find(const QString& name) const {
  const int at = IndexOf(name);
  return at < 0 ? nullptr : columns_[size_t(at)];
}

int TableRecordset::IndexOf(const QString& name) const {
  // Callers mostly spell names as the set does: an exact match costs a length check and a
  // memcmp, where the comparison without regard to case folds every character.
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i]->name == name) return int(i);
  // The case-insensitive pass runs only when no exact match exists, so an exact spelling wins over
  // a column that differs only in case.
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i]->name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

size_t TableRecordset::ColumnIndex(const QString& name) const {
  const int at = IndexOf(name);
  if (at < 0) throw EVorError(QStringLiteral("The result has no column \"%1\"").arg(name));
  return size_t(at);
}

const QVariant& TableRecordset::Cell(size_t index) {
  if (Eof()) throw EVorError(QStringLiteral("The recordset is past its last row"));
  // Not range-checked: callers pass an index from ColumnIndex.
  std::optional<QVariant>& cell = cells_[index];
  if (!cell) {
    const TableColumn& column = *columns_[index];
    QVariant value = ReadCell(row_, column);
    // Flag columns read as an integer become a bool, so 2 gives true and 0 gives false; other
    // types pass through unchanged.
    if (column.kind == ColumnKind::Flag && value.typeId() == QMetaType::LongLong)
      value = value.toLongLong() != 0;
    cell = std::move(value);
  }
  return *cell;
}

QString TableRecordset::AsString(const QString& name) {
  const size_t index = ColumnIndex(name);
  return TableCellText(Cell(index), *columns_[index]);
}

QVariant TableRecordset::Value(const QString& name) {
  return Cell(ColumnIndex(name));
}

FileRecordset::FileRecordset(LocalStorePtr store, QString relPath,
                             std::shared_ptr<const FolderListing> listing,
                             std::vector<const TableColumn*> columns)
    : TableRecordset(std::move(columns)),
      store_(std::move(store)),
      relPath_(std::move(relPath)),
      listing_(std::move(listing)) {}

QVariant FileRecordset::ReadCell(size_t row, const TableColumn& column) {
  // Reached only while row < RowCount(), because Cell checks Eof first.
  if (!item_) item_ = MakeLocalItem(store_, relPath_, listing_->items[row]);
  return ReadTableCell(*item_, column);
}
