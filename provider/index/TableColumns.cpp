/*
 * Defines the contents table's fixed column list once, and derives from it both the list of stored
 * columns and a lookup by lower-cased name. All three are function-local statics built on first
 * use, and the pointers they hand out point into the one vector, which never changes afterwards.
 * ReadTableCell gets a column's value from an item according to the column's kind, and
 * TableCellText renders such a value as text. LongTermIdColumnName and ChangeKeyColumnName rely on
 * list positions: index 1 and the last entry.
 */
#include "TableColumns.h"

#include <QHash>

#include "OleDate.h"
#include "VorError.h"

namespace {

std::vector<TableColumn> MakeColumnSet() {
  using K = ColumnKind;
  // The order of entries matters. Entry 1 must remain the long-term identifier and the last entry
  // the change key, and each `stored` position follows from the order below.
  std::vector<TableColumn> columns{
      {QStringLiteral("EntryID"), K::Identifier},
      {QStringLiteral("\"http://schemas.microsoft.com/mapi/proptag/0x66700102\""), K::Identifier},
      {QStringLiteral("Subject"), K::Text},
      {QStringLiteral("Body"), K::Text, true},
      {QStringLiteral("Attachments"), K::Text, true},
      {QStringLiteral("Bcc"), K::Text},
      {QStringLiteral("BillingInformation"), K::Text},
      {QStringLiteral("Categories"), K::Text},
      {QStringLiteral("Cc"), K::Text},
      {QStringLiteral("Companies"), K::Text},
      {QStringLiteral("ConversationIndex"), K::Text},
      {QStringLiteral("ConversationTopic"), K::Text},
      {QStringLiteral("CreationTime"), K::Date},
      {QStringLiteral("Importance"), K::Number},
      {QStringLiteral("LastModificationTime"), K::Date},
      {QStringLiteral("Mileage"), K::Text},
      {QStringLiteral("NoAging"), K::Flag},
      {QStringLiteral("SenderName"), K::Text},
      {QStringLiteral("Sensitivity"), K::Number},
      {QStringLiteral("Size"), K::Number},
      {QStringLiteral("To"), K::Text},
      {QStringLiteral("UnRead"), K::Flag},
      {QStringLiteral("ReceivedTime"), K::Date},
      {QStringLiteral("Start"), K::Date},
      {QStringLiteral("End"), K::Date},
      {QStringLiteral("Location"), K::Text},
      {QStringLiteral("Email1Address"), K::Text},
      {QStringLiteral("FirstName"), K::Text},
      {QStringLiteral("LastName"), K::Text},
      {QStringLiteral("AssistantTelephoneNumber"), K::Text},
      {QStringLiteral("Business2TelephoneNumber"), K::Text},
      {QStringLiteral("BusinessFaxNumber"), K::Text},
      {QStringLiteral("BusinessTelephoneNumber"), K::Text},
      {QStringLiteral("CallbackTelephoneNumber"), K::Text},
      {QStringLiteral("CarTelephoneNumber"), K::Text},
      {QStringLiteral("CompanyName"), K::Text},
      {QStringLiteral("CompanyMainTelephoneNumber"), K::Text},
      {QStringLiteral("Email1DisplayName"), K::Text},
      {QStringLiteral("FullName"), K::Text},
      {QStringLiteral("Home2TelephoneNumber"), K::Text},
      {QStringLiteral("HomeFaxNumber"), K::Text},
      {QStringLiteral("HomeTelephoneNumber"), K::Text},
      {QStringLiteral("ISDNNumber"), K::Text},
      {QStringLiteral("MobileTelephoneNumber"), K::Text},
      {QStringLiteral("OtherFaxNumber"), K::Text},
      {QStringLiteral("OtherTelephoneNumber"), K::Text},
      {QStringLiteral("PagerNumber"), K::Text},
      {QStringLiteral("PrimaryTelephoneNumber"), K::Text},
      {QStringLiteral("RadioTelephoneNumber"), K::Text},
      {QStringLiteral("TelexNumber"), K::Text},
      {QStringLiteral("TTYTDDTelephoneNumber"), K::Text},
      {QStringLiteral("StartDate"), K::Date},
      {QStringLiteral("DueDate"), K::Date},
      {QStringLiteral("ActualWork"), K::Number},
      {QStringLiteral("Owner"), K::Text},
      {QStringLiteral("TotalWork"), K::Number},
      {QStringLiteral("\"vorre:ChangeKey\""), K::ChangeKey},
  };
  // Identifier and ChangeKey columns are skipped, and every other column gets the next number.
  // With the 57 entries above, Subject gets 0, Body 1, and TotalWork, the last stored column, 53.
  int stored = 0;
  for (TableColumn& column : columns)
    if (column.kind != K::Identifier && column.kind != K::ChangeKey) column.stored = stored++;
  return columns;
}

QString AttachmentNames(RDOMail& item) {
  QString names;
  const RDOAttachmentsPtr attachments = item.Attachments();
  const int count = attachments->Count();
  // Attachments are numbered from 1. Reading stops once the joined names exceed 255 characters, so
  // the names of any later attachments are never fetched; the caller then cuts the text.
  for (int i = 1; i <= count && names.size() <= kMaxTableText; ++i)
    names += attachments->Item(i)->FileName();
  return names;
}

}  // namespace

const std::vector<TableColumn>& TableColumnSet() {
  static const std::vector<TableColumn> columns = MakeColumnSet();
  return columns;
}

const std::vector<const TableColumn*>& StoredTableColumns() {
  static const std::vector<const TableColumn*> stored = [] {
    std::vector<const TableColumn*> result;
    for (const TableColumn& column : TableColumnSet())
      if (column.stored >= 0) result.push_back(&column);
    return result;
  }();
  return stored;
}

const TableColumn* FindTableColumn(const QString& name) {
  static const QHash<QString, const TableColumn*> byLowerName = [] {
    QHash<QString, const TableColumn*> map;
    // Keys are lower-cased so that lookups ignore case. If two names were equal apart from case,
    // the later column would replace the earlier one.
    for (const TableColumn& column : TableColumnSet()) map.insert(column.name.toLower(), &column);
    return map;
  }();
  // value() returns a default-constructed pointer, nullptr, for an unknown name.
  return byLowerName.value(name.toLower());
}

const QString& LongTermIdColumnName() {
  return TableColumnSet()[1].name;
}

const QString& ChangeKeyColumnName() {
  return TableColumnSet().back().name;
}

QString CutTableText(const QString& text) {
  if (text.size() <= kMaxTableText) return text;
  qsizetype length = kMaxTableText;
  // If character 255 (index 254) is a high surrogate, the cut happens at 254, so its low half is
  // not left behind alone.
  if (text.at(length - 1).isHighSurrogate()) --length;
  return text.left(length);
}

QVariant ReadTableCell(RDOMail& item, const TableColumn& column) {
  if (column.kind == ColumnKind::Identifier) return item.EntryID();
  if (column.kind == ColumnKind::ChangeKey) return item.ChangeKey();
  // Attachments is built from the items' file names instead of being read as a property.
  if (column.name == QLatin1String("Attachments")) return CutTableText(AttachmentNames(item));
  QVariant value;
  try {
    value = item.Property(column.name);
  } catch (const EPropertyNotFound&) {
    // An item of another kind in the folder: the column is empty for it.
    return column.kind == ColumnKind::Date ? QVariant(0.0) : QVariant(QString());
  }
  // Only text is cut. Numbers, dates and booleans are returned exactly as the item gave them.
  if (value.typeId() == QMetaType::QString) return CutTableText(value.toString());
  return value;
}

QString TableCellText(const QVariant& value, const TableColumn& column) {
  // A value that is not a number converts to 0.0 here and is formatted as that date.
  if (column.kind == ColumnKind::Date) return FormatOleDate(value.toDouble());
  // A bool is treated as a flag in any column. In a Flag column, any non-text value is also a
  // flag, so 1 renders as "-1". Text in a Flag column, such as the empty text given for a missing
  // property, is passed through unchanged.
  const bool isFlag = value.typeId() == QMetaType::Bool ||
                      (column.kind == ColumnKind::Flag && value.typeId() != QMetaType::QString);
  if (isFlag) return value.toBool() ? QStringLiteral("-1") : QStringLiteral("0");
  return value.toString();
}
