#pragma once
// Fast search mode: one contents-table query per folder, each item's search string built
// from its table row instead of from the item itself.
//
// The query asks for the five base columns, the ticked fields of the check list chosen by
// the folder's default item type, then the row's long-term entry identifier and the item's
// change key. The key of a row is the ticked fields' values in ascending name order, joined
// with nothing between them: "Size" in kilobytes, the three time columns as rendered
// date-times, every other column as the table's own text (at most 255 characters). The
// key's digest is kept beside the row by the index, so a search with the same settings in
// the same locale and time zone neither builds nor collates the key of an unchanged row.
#include <QString>
#include <QStringList>

#include "Mapi.h"
#include "SearchDriver.h"

class TSearchSettings;
class TSearchStrings;

// The five columns every fast query asks for, whatever is ticked.
extern const QStringList TableBaseColumns;
// The long-term entry identifier column (property tag 0x66700102 by its DASL name), in
// its double quotes: the query asks for it by this name and the row knows it by it.
extern const QString LongTermIdColumn;
// The item's change key, a column of this program's provider (in its double quotes): the
// node of a duplicate takes it from the row instead of opening the item. A table without
// it leaves the column out, and the item is opened.
extern const QString ChangeKeyColumn;

// Empties `tableFields`, adds the base columns when asked and the field names of the
// ticked entries of the check list chosen by `defaultItemType`. The list stays sorted by
// the default locale's case-insensitive comparison, without repeats; returns it joined by
// commas.
QString BuildTableFields(QStringList& tableFields, const TSearchSettings& settings,
                         int defaultItemType, bool withBaseColumns);

// "SELECT " + columns + " from Folder".
QString TableQueryText(const QString& columns);

// The search string of the row `tableData` stands on, before cleaning. Throws when a
// column is missing or unreadable.
QString RowSearchString(Recordset& tableData, const QStringList& tableFields);
// The row's long-term entry identifier, else its "EntryID".
QString RowEntryID(Recordset& tableData);

// What a row's key digest depends on beside the row's values: the key's columns in their
// order, the collation, the locale that renders dates and the time zone. A digest kept
// beside a row is taken again only under the same context.
QByteArray FastKeyContext(const QStringList& tableFields, const TSearchStrings& searchStrings);

// Searches one folder in fast mode: builds the query, runs it on the folder's contents
// table and hands every row to CheckSearchString while `tableData` stands on it. A failing
// row is skipped; a failing query throws to the driver's folder guard. `tableFields` and
// `tableData` are the window's: both keep the last folder's state after the search.
void SearchFolderFast(TDuplicateSearch& search, RDOFolder& folder, QStringList& tableFields,
                      RecordsetPtr& tableData);

// The row loop of a fast folder search: every row, while `tableFields` has a name and the
// search is not cancelled, is keyed and handed to CheckSearchString after the window has
// processed its events; a row that fails is skipped.
void SearchTableRows(TDuplicateSearch& search, RDOFolder& folder, const QStringList& tableFields,
                     Recordset& tableData);

// Makes `search` search fast folders with SearchFolderFast over the window's lists.
void UseFastFolderSearch(TDuplicateSearch& search, QStringList& tableFields,
                         RecordsetPtr& tableData);
