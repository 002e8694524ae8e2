#pragma once
// The keys of config.xml. All of them lie below the root element and the main window's
// section "MainForm\"; the functions here compose the part after that section.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <vector>

namespace ConfigKeys {

inline const QString kRootName = QStringLiteral("Configuration");
inline const QString kFormName = QStringLiteral("MainForm");
inline const QString kFormStoragePath = QStringLiteral("%FORM_NAME%\\");

// The control properties the form storage keeps, in the order it keeps them, with the
// design-time value each has when nothing is stored.
struct StoredProperty {
  QString name;
  QVariant defaultValue;
};
const std::vector<StoredProperty>& StoredProperties();
QStringList StoredPropertyNames();

// The six field checklists, in the order the window restores and saves them.
QStringList CheckListNames();
QString CheckListKey(const QString& boxName, int index);

// Results-tree column widths; the design-time widths of its five columns.
QString ColumnWidthKey(const QString& treeName, int column);
inline const QString kItemsTreeName = QStringLiteral("ItemsVST");
inline constexpr std::array<int, 5> kItemsColumnWidths{184, 48, 120, 120, 48};

// Ticked folders of one store, by the digest of the store's entry identifier.
QString CheckedFoldersKey(const QString& prefix, const QString& storeDigest);
inline const QString kFoldersTreeName = QStringLiteral("FoldersVST");

// The target folder of "Moving to Folder".
inline const QString kMoveFolderEntryID = QStringLiteral("MoveFolderEntryID");
inline const QString kMoveFolderStoreID = QStringLiteral("MoveFolderStoreID");

inline const QString kDefaultSubjectPrefix = QStringLiteral("***DUPLICATE***");
inline const QString kDefaultSignatures = QStringLiteral(
    "\"Email scanned by PC Tools\",\"Checked by AVG\",\"Information from ESET NOD32 "
    "Antivirus\",\"No virus found in this message.\"");

}  // namespace ConfigKeys
