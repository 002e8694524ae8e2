#include "ContentsTable.h"

#include <QHash>
#include <QRegularExpression>

#include "LocalItem.h"
#include "LocalStore.h"
#include "OleDate.h"
#include "VorError.h"

namespace {

constexpr qsizetype kMaxTextLength = 255;

const QString& LongTermIdColumn() {
  static const QString name =
      QStringLiteral("\"http://schemas.microsoft.com/mapi/proptag/0x66700102\"");
  return name;
}

const QStringList& DateColumns() {
  static const QStringList names{
      QStringLiteral("CreationTime"), QStringLiteral("LastModificationTime"),
      QStringLiteral("ReceivedTime"), QStringLiteral("SentOn"),
      QStringLiteral("Start"),        QStringLiteral("End"),
      QStringLiteral("StartDate"),    QStringLiteral("DueDate"),
  };
  return names;
}

// Proper column name by lower-case name.
const QHash<QString, QString>& ColumnsByLowerName() {
  static const QHash<QString, QString> map = [] {
    QHash<QString, QString> result;
    for (const QString& column : ContentsTableColumns()) result.insert(column.toLower(), column);
    return result;
  }();
  return map;
}

class FolderRecordset : public Recordset {
 public:
  FolderRecordset(LocalStorePtr store, QString relPath,
                  std::shared_ptr<const FolderListing> listing, QStringList columns)
      : store_(std::move(store)),
        relPath_(std::move(relPath)),
        listing_(std::move(listing)),
        columns_(std::move(columns)) {}

  bool Eof() override { return row_ >= listing_->items.size(); }
  void MoveNext() override {
    if (Eof()) throw EVorError(QStringLiteral("The recordset is past its last row"));
    ++row_;
    item_.reset();
    values_.clear();
  }
  int RecordCount() override { return static_cast<int>(listing_->items.size()); }
  QStringList FieldNames() override { return columns_; }
  bool HasField(const QString& name) override { return !Column(name).isEmpty(); }
  QString AsString(const QString& name) override { return Text(Value(name), Column(name)); }
  double AsDateTime(const QString& name) override { return Value(name).toDouble(); }
  qint64 AsLargeInt(const QString& name) override { return Value(name).toLongLong(); }
  QVariant Value(const QString& name) override;

 private:
  QString Column(const QString& name) const {
    for (const QString& column : columns_)
      if (column.compare(name, Qt::CaseInsensitive) == 0) return column;
    return {};
  }
  static QString Text(const QVariant& value, const QString& column);
  QVariant Read(const QString& column);

  LocalStorePtr store_;
  QString relPath_;
  std::shared_ptr<const FolderListing> listing_;
  QStringList columns_;
  size_t row_ = 0;
  RDOMailPtr item_;
  QHash<QString, QVariant> values_;
};

QString FolderRecordset::Text(const QVariant& value, const QString& column) {
  if (DateColumns().contains(column)) return FormatOleDate(value.toDouble());
  if (value.typeId() == QMetaType::Bool)
    return value.toBool() ? QStringLiteral("-1") : QStringLiteral("0");
  return value.toString();
}

QVariant FolderRecordset::Value(const QString& name) {
  const QString column = Column(name);
  if (column.isEmpty())
    throw EVorError(QStringLiteral("The result has no column \"%1\"").arg(name));
  if (Eof()) throw EVorError(QStringLiteral("The recordset is past its last row"));
  auto it = values_.find(column);
  if (it == values_.end()) it = values_.insert(column, Read(column));
  return *it;
}

QVariant FolderRecordset::Read(const QString& column) {
  if (!item_) item_ = MakeLocalItem(store_, relPath_, listing_->items[row_]);
  if (column == LongTermIdColumn() || column == QLatin1String("EntryID")) return item_->EntryID();
  if (column == QLatin1String("Attachments")) {
    QString names;
    const RDOAttachmentsPtr attachments = item_->Attachments();
    for (int i = 1; i <= attachments->Count(); ++i) names += attachments->Item(i)->FileName();
    return names.left(kMaxTextLength);
  }
  QVariant value;
  try {
    value = item_->Property(column);
  } catch (const EPropertyNotFound&) {
    // An item of another kind in the folder: the column is empty for it.
    return DateColumns().contains(column) ? QVariant(0.0) : QVariant(QString());
  }
  if (value.typeId() == QMetaType::QString) return value.toString().left(kMaxTextLength);
  return value;
}

class FolderTable : public MAPITable {
 public:
  explicit FolderTable(std::shared_ptr<LocalFolder> folder) : folder_(std::move(folder)) {}

  RecordsetPtr ExecSQL(const QString& sql) override {
    static const QRegularExpression form(QStringLiteral("^SELECT (.+) from Folder$"));
    const auto match = form.match(sql);
    if (!match.hasMatch())
      throw EVorError(QStringLiteral("Only \"SELECT <columns> from Folder\" is supported"));
    QStringList columns;
    for (const QString& raw : match.captured(1).split(QLatin1Char(','))) {
      const QString name = raw.trimmed();
      if (name.isEmpty()) throw EVorError(QStringLiteral("Empty column name in the query"));
      const QString column = ColumnsByLowerName().value(name.toLower());
      // A name outside the column set is left out, so reading it throws per row.
      if (!column.isEmpty() && !columns.contains(column)) columns << column;
    }
    const LocalStorePtr& store = folder_->LocalStoreOf();
    return std::make_shared<FolderRecordset>(store, folder_->RelPath(),
                                             store->Listing(folder_->RelPath()), columns);
  }

 private:
  std::shared_ptr<LocalFolder> folder_;
};

}  // namespace

const QStringList& ContentsTableColumns() {
  static const QStringList columns{
      QStringLiteral("EntryID"),
      LongTermIdColumn(),
      // Every comparable property of the six item kinds.
      QStringLiteral("Subject"),
      QStringLiteral("Body"),
      QStringLiteral("Attachments"),
      QStringLiteral("Bcc"),
      QStringLiteral("BillingInformation"),
      QStringLiteral("Categories"),
      QStringLiteral("Cc"),
      QStringLiteral("Companies"),
      QStringLiteral("ConversationIndex"),
      QStringLiteral("ConversationTopic"),
      QStringLiteral("CreationTime"),
      QStringLiteral("Importance"),
      QStringLiteral("LastModificationTime"),
      QStringLiteral("Mileage"),
      QStringLiteral("NoAging"),
      QStringLiteral("SenderName"),
      QStringLiteral("Sensitivity"),
      QStringLiteral("Size"),
      QStringLiteral("To"),
      QStringLiteral("UnRead"),
      QStringLiteral("ReceivedTime"),
      QStringLiteral("Start"),
      QStringLiteral("End"),
      QStringLiteral("Location"),
      QStringLiteral("Email1Address"),
      QStringLiteral("FirstName"),
      QStringLiteral("LastName"),
      QStringLiteral("AssistantTelephoneNumber"),
      QStringLiteral("Business2TelephoneNumber"),
      QStringLiteral("BusinessFaxNumber"),
      QStringLiteral("BusinessTelephoneNumber"),
      QStringLiteral("CallbackTelephoneNumber"),
      QStringLiteral("CarTelephoneNumber"),
      QStringLiteral("CompanyName"),
      QStringLiteral("CompanyMainTelephoneNumber"),
      QStringLiteral("Email1DisplayName"),
      QStringLiteral("FullName"),
      QStringLiteral("Home2TelephoneNumber"),
      QStringLiteral("HomeFaxNumber"),
      QStringLiteral("HomeTelephoneNumber"),
      QStringLiteral("ISDNNumber"),
      QStringLiteral("MobileTelephoneNumber"),
      QStringLiteral("OtherFaxNumber"),
      QStringLiteral("OtherTelephoneNumber"),
      QStringLiteral("PagerNumber"),
      QStringLiteral("PrimaryTelephoneNumber"),
      QStringLiteral("RadioTelephoneNumber"),
      QStringLiteral("TelexNumber"),
      QStringLiteral("TTYTDDTelephoneNumber"),
      QStringLiteral("StartDate"),
      QStringLiteral("DueDate"),
      QStringLiteral("ActualWork"),
      QStringLiteral("Owner"),
      QStringLiteral("TotalWork"),
  };
  return columns;
}

MAPITablePtr MakeContentsTable(const std::shared_ptr<LocalFolder>& folder) {
  return std::make_shared<FolderTable>(folder);
}
