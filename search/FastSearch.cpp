#include "FastSearch.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>

#include "Catalogue.h"
#include "DetailedCompare.h"
#include "OleDate.h"
#include "SearchSettings.h"

const QStringList TableBaseColumns{
    QStringLiteral("CreationTime"),
    QStringLiteral("EntryID"),
    QStringLiteral("LastModificationTime"),
    QStringLiteral("Size"),
    QStringLiteral("Subject"),
};

const QString LongTermIdColumn =
    QStringLiteral("\"http://schemas.microsoft.com/mapi/proptag/0x66700102\"");

namespace {

// Inserts `name` at its sorted place unless an equal name is there already.
void AddSorted(QStringList& list, const QString& name, const QCollator& collator) {
  const auto at = std::lower_bound(
      list.begin(), list.end(), name,
      [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  if (at != list.end() && collator.compare(*at, name) == 0) return;
  list.insert(at, name);
}

bool IsTimeColumn(const QString& name) {
  return name.compare(QLatin1String("CreationTime"), Qt::CaseInsensitive) == 0 ||
         name.compare(QLatin1String("ReceivedTime"), Qt::CaseInsensitive) == 0 ||
         name.compare(QLatin1String("LastModificationTime"), Qt::CaseInsensitive) == 0;
}

// An unreadable time leaves the node's field at zero.
double DateOrZero(Recordset& row, const QString& name) {
  try {
    return row.AsDateTime(name);
  } catch (const std::exception&) {
    return 0;
  }
}

void SearchRow(TDuplicateSearch& search, RDOFolder& folder, Recordset& row,
               const QStringList& tableFields) {
  const QString searchString = CleanSearchString(RowSearchString(row, tableFields));
  const QString entryId = RowEntryID(row);
  search.CheckSearchString(searchString, entryId, folder, [&row](TTreeData& record) {
    record.Subject = row.AsString(QStringLiteral("Subject"));
    record.CreationTime = DateOrZero(row, QStringLiteral("CreationTime"));
    record.LastModificationTime = DateOrZero(row, QStringLiteral("LastModificationTime"));
    record.Size = qint32(row.AsLargeInt(QStringLiteral("Size")));
  });
  search.Callbacks().StepProgress();
}

}  // namespace

QString BuildTableFields(QStringList& tableFields, const TSearchSettings& settings,
                         int defaultItemType, bool withBaseColumns) {
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  tableFields.clear();
  if (withBaseColumns)
    for (const QString& column : TableBaseColumns) AddSorted(tableFields, column, collator);
  const TItemKind kind = ItemKindOfFolderType(defaultItemType);
  const auto entries = settings.Entries(kind).Entries;
  for (int position = 0; position < int(entries.size()); ++position) {
    if (settings.EntryTicked(kind, position))
      AddSorted(tableFields, PropertyNameFromCaption(QLatin1String(entries[position].Caption)),
                collator);
  }
  return tableFields.join(QLatin1Char(','));
}

QString TableQueryText(const QString& columns) {
  return QStringLiteral("SELECT ") + columns + QStringLiteral(" from Folder");
}

QString RowSearchString(Recordset& tableData, const QStringList& tableFields) {
  QString key;
  for (const QString& name : tableFields) {
    if (name.compare(QLatin1String("Size"), Qt::CaseInsensitive) == 0)
      key += KilobytesText(tableData.AsLargeInt(name));
    else if (IsTimeColumn(name))
      key += FormatOleDate(tableData.AsDateTime(name));
    else
      key += tableData.AsString(name);
  }
  return key;
}

QString RowEntryID(Recordset& tableData) {
  if (tableData.HasField(LongTermIdColumn)) {
    const QString longTermId = tableData.AsString(LongTermIdColumn);
    if (!longTermId.isEmpty()) return longTermId;
  }
  return tableData.AsString(QStringLiteral("EntryID"));
}

void SearchFolderFast(TDuplicateSearch& search, RDOFolder& folder, QStringList& tableFields,
                      RecordsetPtr& tableData) {
  const TSearchSettings& settings = search.Settings();
  const int defaultItemType = folder.DefaultItemType();
  const QString columns = BuildTableFields(tableFields, settings, defaultItemType, true) +
                          QLatin1Char(',') + LongTermIdColumn;
  BuildTableFields(tableFields, settings, defaultItemType, false);
  RecordsetPtr rows = folder.Items()->MAPITable()->ExecSQL(TableQueryText(columns));
  if (!rows) throw EVorError(QStringLiteral("The contents table gave no result"));
  tableData = std::move(rows);
  // Held by value: the window may attach another result only after this folder.
  const RecordsetPtr data = tableData;
  SearchTableRows(search, folder, tableFields, *data);
}

void SearchTableRows(TDuplicateSearch& search, RDOFolder& folder, const QStringList& tableFields,
                     Recordset& tableData) {
  TRunCallbacks& callbacks = search.Callbacks();
  while (!tableData.Eof() && !tableFields.isEmpty() && !callbacks.Cancelled()) {
    callbacks.ProcessEvents();
    try {
      SearchRow(search, folder, tableData, tableFields);
    } catch (const std::exception&) {
      // The row is skipped; the progress bar does not advance for it.
    }
    tableData.MoveNext();
  }
}

void UseFastFolderSearch(TDuplicateSearch& search, QStringList& tableFields,
                         RecordsetPtr& tableData) {
  search.FastFolderSearch = [&tableFields, &tableData](TDuplicateSearch& running,
                                                       RDOFolder& folder) {
    SearchFolderFast(running, folder, tableFields, tableData);
  };
}
