/*
 * Runs the duplicate search over a folder's contents table instead of opening each item.
 * SearchFolderFast selects the ticked columns for the folder's kind, plus the base, long-term id
 * and change-key columns. SearchTableRows then turns each row into a search string, digests it,
 * and passes the digest and the row's entry id to the search. A digest is kept with its row under
 * a context string that names the field list, collation, locale, Qt version and time zone.
 * UseFastFolderSearch installs this path as the search's folder callback.
 */
#include "FastSearch.h"

#include <time.h>

#include <QCollator>
#include <QLocale>
#include <QTimeZone>
#include <algorithm>
#include <cstring>

#include "Catalogue.h"
#include "DetailedCompare.h"
#include "OleDate.h"
#include "SearchSettings.h"
#include "SearchStrings.h"

// These are always selected, so that the subject, times, size and entry id can be read even when
// they are not ticked.
const QStringList TableBaseColumns{
    QStringLiteral("CreationTime"),
    QStringLiteral("EntryID"),
    QStringLiteral("LastModificationTime"),
    QStringLiteral("Size"),
    QStringLiteral("Subject"),
};

// RowEntryID prefers this column to EntryID when the table has it and its value is non-empty.
const QString LongTermIdColumn =
    QStringLiteral("\"http://schemas.microsoft.com/mapi/proptag/0x66700102\"");

const QString ChangeKeyColumn = QStringLiteral("\"vorre:ChangeKey\"");

namespace {

// Inserts `name` at its sorted place unless an equal name is there already.
void AddSorted(QStringList& list, const QString& name, const QCollator& collator) {
  // The binary search needs the list already sorted with the same collator. Case-insensitive
  // equality drops duplicates, so a ticked Subject and the base Subject column appear only once.
  const auto at = std::lower_bound(
      list.begin(), list.end(), name,
      [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  if (at != list.end() && collator.compare(*at, name) == 0) return;
  list.insert(at, name);
}

// Only these three names are formatted as dates in a row's search string; every other column is
// read with AsString.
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

using TDigest = TSearchStrings::TDigest;

// The row's key digest: the one kept beside the row for this context, else made from the
// row's search string and given to the row to keep.
TDigest RowKeyDigest(TDuplicateSearch& search, Recordset& row, const QStringList& tableFields,
                     const QByteArray& context) {
  TDigest digest;
  const QByteArray kept = row.RowDigest(context);
  // A kept value of any other length, an empty one included, is treated as absent, and the digest
  // is made again.
  if (kept.size() == qsizetype(sizeof digest)) {
    std::memcpy(digest.data(), kept.constData(), sizeof digest);
    return digest;
  }
  digest = search.SearchStrings().KeyDigest(CleanSearchString(RowSearchString(row, tableFields)));
  row.KeepRowDigest(
      context, QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(sizeof digest)));
  return digest;
}

void SearchRow(TDuplicateSearch& search, RDOFolder& folder, Recordset& row,
               const QStringList& tableFields, const QByteArray& context, bool hasChangeKey) {
  const TDigest digest = RowKeyDigest(search, row, tableFields, context);
  const QString entryId = RowEntryID(row);
  // The row's values are read only inside this callback, so whether they are read at all is up to
  // CheckSearchDigest.
  search.CheckSearchDigest(digest, entryId, folder, [&row, hasChangeKey](TFirstRows::TRow& values) {
    values.subject = row.AsString(QStringLiteral("Subject"));
    values.creationTime = DateOrZero(row, QStringLiteral("CreationTime"));
    values.lastModificationTime = DateOrZero(row, QStringLiteral("LastModificationTime"));
    values.size = qint32(row.AsLargeInt(QStringLiteral("Size")));
    if (hasChangeKey) values.changeKey = row.AsString(ChangeKeyColumn);
  });
  // This line runs only when nothing above threw, so a failed row adds no progress step.
  search.Callbacks().StepProgress();
}

// The C library's time zone as it turns instants into wall clocks: its name and its offsets
// from UTC now and half a year on (daylight saving time, where it has one).
QByteArray TimeZoneName() {
  // The name holds TZ from the environment, the system zone id, and the UTC offset in seconds now
  // and 183 days later. A change of zone or of daylight-saving rule therefore changes the name
  // even when the id stays the same. When localtime_r fails, that offset is left out.
  QByteArray name = qgetenv("TZ") + ' ' + QTimeZone::systemTimeZoneId();
  const time_t now = ::time(nullptr);
  for (const time_t at : {now, now + 183 * 86400}) {
    struct tm local;
    if (::localtime_r(&at, &local)) name += ' ' + QByteArray::number(qint64(local.tm_gmtoff));
  }
  return name;
}

}  // namespace

// The kind comes from the folder's default item type, not from each item's class. Example: the
// base columns plus a ticked Body and Subject give
// Body,CreationTime,EntryID,LastModificationTime,Size,Subject.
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

// Columns are joined in sorted field order, not check-list order, with nothing between them.
// Example: fields Size and Subject, with 5000 bytes and "Hi", give "4Hi".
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

QByteArray FastKeyContext(const QStringList& tableFields, const TSearchStrings& searchStrings) {
  // The first line tags this context's format. A change in any of the later lines gives a
  // different context, and so a kept digest made under the old one is not looked up.
  return "fast key 1\n" + tableFields.join(QLatin1Char(',')).toUtf8() + '\n' +
         searchStrings.CollationName() + '\n' + QLocale().name().toUtf8() + ' ' +
         QLocale().bcp47Name().toUtf8() + ' ' + qVersion() + '\n' + TimeZoneName();
}

void SearchFolderFast(TDuplicateSearch& search, RDOFolder& folder, QStringList& tableFields,
                      RecordsetPtr& tableData) {
  const TSearchSettings& settings = search.Settings();
  const int defaultItemType = folder.DefaultItemType();
  // The first call builds the SELECT list with the base columns; the long-term id and change-key
  // columns are appended after them, unsorted.
  const QString columns = BuildTableFields(tableFields, settings, defaultItemType, true) +
                          QLatin1Char(',') + LongTermIdColumn + QLatin1Char(',') + ChangeKeyColumn;
  // The second call, without base columns, leaves tableFields with only the ticked fields, so a
  // row's search string holds no untracked base column.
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
  const QByteArray context = FastKeyContext(tableFields, search.SearchStrings());
  const bool hasChangeKey = tableData.HasField(ChangeKeyColumn);
  TDuplicateSearch::TItemStretch stretch(search);
  // With no ticked field there is nothing to compare, so no row is read.
  while (!tableData.Eof() && !tableFields.isEmpty() && !callbacks.Cancelled()) {
    stretch.BeforeItem();
    try {
      SearchRow(search, folder, tableData, tableFields, context, hasChangeKey);
    } catch (const std::exception&) {
      // The row is skipped; the progress bar does not advance for it.
    }
    tableData.MoveNext();
  }
}

void UseFastFolderSearch(TDuplicateSearch& search, QStringList& tableFields,
                         RecordsetPtr& tableData) {
  // tableFields and tableData are captured by reference, so both must outlive every folder search
  // that runs through this callback.
  search.FastFolderSearch = [&tableFields, &tableData](TDuplicateSearch& running,
                                                       RDOFolder& folder) {
    SearchFolderFast(running, folder, tableFields, tableData);
  };
}
