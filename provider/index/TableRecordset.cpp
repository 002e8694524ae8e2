#include "TableRecordset.h"

#include "LocalItem.h"
#include "VorError.h"

TableRecordset::TableRecordset(std::vector<const TableColumn*> columns)
    : columns_(std::move(columns)) {}

void TableRecordset::MoveNext() {
  if (Eof()) throw EVorError(QStringLiteral("The recordset is past its last row"));
  ++row_;
  cells_.clear();
  LeaveRow();
}

QStringList TableRecordset::FieldNames() {
  QStringList names;
  for (const TableColumn* column : columns_) names << column->name;
  return names;
}

const TableColumn* TableRecordset::Find(const QString& name) const {
  for (const TableColumn* column : columns_)
    if (column->name.compare(name, Qt::CaseInsensitive) == 0) return column;
  return nullptr;
}

const TableColumn& TableRecordset::Column(const QString& name) const {
  const TableColumn* column = Find(name);
  if (!column) throw EVorError(QStringLiteral("The result has no column \"%1\"").arg(name));
  return *column;
}

QVariant TableRecordset::Cell(const TableColumn& column) {
  if (Eof()) throw EVorError(QStringLiteral("The recordset is past its last row"));
  auto it = cells_.find(&column);
  if (it == cells_.end()) {
    QVariant value = ReadCell(row_, column);
    if (column.kind == ColumnKind::Flag && value.typeId() == QMetaType::LongLong)
      value = value.toLongLong() != 0;
    it = cells_.insert(&column, value);
  }
  return *it;
}

QString TableRecordset::AsString(const QString& name) {
  const TableColumn& column = Column(name);
  return TableCellText(Cell(column), column);
}

QVariant TableRecordset::Value(const QString& name) {
  return Cell(Column(name));
}

FileRecordset::FileRecordset(LocalStorePtr store, QString relPath,
                             std::shared_ptr<const FolderListing> listing,
                             std::vector<const TableColumn*> columns)
    : TableRecordset(std::move(columns)),
      store_(std::move(store)),
      relPath_(std::move(relPath)),
      listing_(std::move(listing)) {}

QVariant FileRecordset::ReadCell(size_t row, const TableColumn& column) {
  if (!item_) item_ = MakeLocalItem(store_, relPath_, listing_->items[row]);
  return ReadTableCell(*item_, column);
}
