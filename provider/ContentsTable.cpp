#include "ContentsTable.h"

#include <algorithm>

#include "LocalStore.h"
#include "index/ItemIndex.h"
#include "index/TableColumns.h"
#include "index/TableQuery.h"
#include "index/TableRecordset.h"

namespace {

class FolderTable : public MAPITable {
 public:
  explicit FolderTable(std::shared_ptr<LocalFolder> folder) : folder_(std::move(folder)) {}

  RecordsetPtr ExecSQL(const QString& sql) override {
    std::vector<const TableColumn*> columns;
    for (const QString& name : ParseTableQuery(sql)) {
      // A name outside the set is left out, so reading it throws per row.
      const TableColumn* column = FindTableColumn(name);
      if (column && std::find(columns.begin(), columns.end(), column) == columns.end())
        columns.push_back(column);
    }
    const LocalStorePtr& store = folder_->LocalStoreOf();
    if (RecordsetPtr rows = QueryItemIndex(store, folder_->RelPath(), columns)) return rows;
    // The index is locked by another program, or cannot be kept: the files answer.
    return std::make_shared<FileRecordset>(store, folder_->RelPath(),
                                           store->CheckedListing(folder_->RelPath()), columns);
  }

 private:
  std::shared_ptr<LocalFolder> folder_;
};

}  // namespace

const QStringList& ContentsTableColumns() {
  static const QStringList names = [] {
    QStringList list;
    for (const TableColumn& column : TableColumnSet()) list << column.name;
    return list;
  }();
  return names;
}

MAPITablePtr MakeContentsTable(const std::shared_ptr<LocalFolder>& folder) {
  return std::make_shared<FolderTable>(folder);
}
