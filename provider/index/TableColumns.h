#pragma once
// The fixed column set of the contents table: every comparable item property, EntryID and
// the long-term entry identifier, with the kind of value each column carries and how a
// column's value is read from an item. The file-based answer and the index share these
// rules, so a row reads the same whichever of them answers it.
#include <QString>
#include <QVariant>
#include <vector>

#include "Mapi.h"

enum class ColumnKind {
  Identifier,  // the item's EntryID text (EntryID and the long-term identifier)
  ChangeKey,   // the item's ChangeKey text (this library's own column "vorre:ChangeKey")
  Text,        // at most 255 characters
  Date,        // an OLE date
  Number,      // an integer
  Flag,        // true or false
};

struct TableColumn {
  QString name;  // proper spelling; the long-term identifier in its double quotes
  ColumnKind kind;
  // A message must be parsed beyond its header block for this column.
  bool wholeMessage = false;
  // Position among the columns the index stores (identifiers and change keys are not
  // stored): -1 for those.
  int stored = -1;
};

inline constexpr qsizetype kMaxTableText = 255;

// The whole set, in its documented order.
const std::vector<TableColumn>& TableColumnSet();
// The columns the index stores, by their `stored` position.
const std::vector<const TableColumn*>& StoredTableColumns();
// A column by name, letter case ignored; nullptr when the set lacks it.
const TableColumn* FindTableColumn(const QString& name);
const QString& LongTermIdColumnName();
const QString& ChangeKeyColumnName();

// The value a row carries for the column: the item's identifier or change key for those,
// texts cut to 255 characters, the attachments' file names joined with nothing between them, and an
// empty value (empty text, or 0 for a date) when the item's kind lacks the property. Other failures
// of the item throw.
QVariant ReadTableCell(RDOMail& item, const TableColumn& column);
// A text cut to at most 255 characters, never between the halves of a surrogate pair.
QString CutTableText(const QString& text);
// The text of a cell: dates rendered in the default locale, flags as "-1" and "0".
QString TableCellText(const QVariant& value, const TableColumn& column);
