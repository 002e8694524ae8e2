#pragma once
// The rows of a contents-table query. TableRecordset holds what every answer shares: the
// asked columns, name matching without regard to case, the current row and its cells
// read once each. FileRecordset answers from the item files themselves; the index answers
// with its own subclass (ItemIndex.cpp).
#include <QHash>
#include <memory>
#include <optional>
#include <vector>

#include "FolderListing.h"
#include "LocalStore.h"
#include "Mapi.h"
#include "TableColumns.h"

class TableRecordset : public Recordset {
 public:
  explicit TableRecordset(std::vector<const TableColumn*> columns);

  bool Eof() override { return row_ >= RowCount(); }
  void MoveNext() override;
  int RecordCount() override { return static_cast<int>(RowCount()); }
  QStringList FieldNames() override;
  bool HasField(const QString& name) override { return Find(name) != nullptr; }
  QString AsString(const QString& name) override;
  double AsDateTime(const QString& name) override { return Value(name).toDouble(); }
  qint64 AsLargeInt(const QString& name) override { return Value(name).toLongLong(); }
  QVariant Value(const QString& name) override;

 protected:
  virtual size_t RowCount() const = 0;
  // The cell of the current row; called once per row and column.
  virtual QVariant ReadCell(size_t row, const TableColumn& column) = 0;
  // The current row is left for the next one.
  virtual void LeaveRow() {}
  const std::vector<const TableColumn*>& Columns() const { return columns_; }
  // The current row (RowCount() past the last).
  size_t Position() const { return row_; }

 private:
  const TableColumn* Find(const QString& name) const;
  int IndexOf(const QString& name) const;  // -1 when the result has no such column
  size_t ColumnIndex(const QString& name) const;
  // The cell of the current row in that column, read once per row.
  const QVariant& Cell(size_t index);

  std::vector<const TableColumn*> columns_;
  size_t row_ = 0;
  std::vector<std::optional<QVariant>> cells_;  // by column, of the current row
};

// Answers each row from its item file, parsed when the row is first read.
class FileRecordset : public TableRecordset {
 public:
  FileRecordset(LocalStorePtr store, QString relPath, std::shared_ptr<const FolderListing> listing,
                std::vector<const TableColumn*> columns);

 protected:
  size_t RowCount() const override { return listing_->items.size(); }
  QVariant ReadCell(size_t row, const TableColumn& column) override;
  void LeaveRow() override { item_.reset(); }

 private:
  LocalStorePtr store_;
  QString relPath_;
  std::shared_ptr<const FolderListing> listing_;
  RDOMailPtr item_;
};
