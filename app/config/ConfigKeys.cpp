/*
 * Holds the list of stored control properties with their defaults and builds the key names used in
 * config.xml. The list is built once on first use and shared by reference; StoredPropertyNames
 * copies its names in the same order. The key builders join parts with backslashes, so
 * CheckListKey("NotesCheckList", 3) gives "CLB\NotesCheckList\Item3".
 */
#include "ConfigKeys.h"

namespace ConfigKeys {

const std::vector<StoredProperty>& StoredProperties() {
  // A function-local static, built once in a thread-safe way. Each name has the form
  // "Component.Property", which the form storage splits at its last dot.
  static const std::vector<StoredProperty> properties{
      {QStringLiteral("SearchMode.ItemIndex"), 0},
      {QStringLiteral("SameFolderCheckBox.Checked"), false},
      {QStringLiteral("MarkAsDuplicates.ItemIndex"), 0},
      {QStringLiteral("DeleteRadio.Checked"), true},
      {QStringLiteral("MoveToFolderRadio.Checked"), false},
      {QStringLiteral("ChangeSubjectRadio.Checked"), false},
      {QStringLiteral("MergeRadio.Checked"), false},
      {QStringLiteral("MoveToFolderEdit.Text"), QString()},
      {QStringLiteral("ChangeSubjectEdit.Text"), kDefaultSubjectPrefix},
      {QStringLiteral("SignaturesCSVEdit.Text"), kDefaultSignatures},
      {QStringLiteral("OmitSignaturesCheckBox.Checked"), true},
      {QStringLiteral("HSplitter.Left"), 220},
      {QStringLiteral("VSplitter.Top"), 240},
      {QStringLiteral("FoldersVST.Width"), 220},
      {QStringLiteral("ItemsVST.Height"), 240},
  };
  return properties;
}

QStringList StoredPropertyNames() {
  QStringList names;
  // The names keep the list's order, which is the order they are restored and saved.
  for (const StoredProperty& property : StoredProperties()) names << property.name;
  return names;
}

QStringList CheckListNames() {
  return {QStringLiteral("CalendarCheckList"), QStringLiteral("ContactsCheckList"),
          QStringLiteral("EmailsCheckList"),   QStringLiteral("JournalCheckList"),
          QStringLiteral("NotesCheckList"),    QStringLiteral("TasksCheckList")};
}

QString CheckListKey(const QString& boxName, int index) {
  return QStringLiteral("CLB\\") + boxName + QStringLiteral("\\Item") + QString::number(index);
}

QString ColumnWidthKey(const QString& treeName, int column) {
  return treeName + QStringLiteral("\\Column") + QString::number(column) + QStringLiteral("Width");
}

QString CheckedFoldersKey(const QString& prefix, const QString& storeDigest) {
  // For example, prefix "P" and digest "d" give "P\CheckedFolders-d".
  return prefix + QStringLiteral("\\CheckedFolders-") + storeDigest;
}

}  // namespace ConfigKeys
