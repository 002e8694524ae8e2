/*
 * Binds the log and settings files to a per-user folder and moves checklist states and column
 * widths between widgets and the form storage. Each load reads a value with the widget's current
 * state as the default, so a missing key changes nothing. Each save writes every item inside one
 * Batch of the underlying storage. The tree overloads take the key prefix from the tree's object
 * name.
 */
#include "ConfigFiles.h"

#include <QDir>
#include <QHeaderView>
#include <QListWidget>
#include <QStandardPaths>
#include <QTreeView>

#include "ConfigKeys.h"
#include "FormStorage.h"
#include "XmlStorage.h"
#include "log/LogFile.h"

QString SettingsFolder(const QString& appName) {
  // GenericConfigLocation is ~/.config on a default Linux setup.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Vornex/") + appName;
}

void CreateConfigFiles(const QString& folder, LogFile& logFile, XmlStorage& storage) {
  if (!QDir().mkpath(folder))
    qWarning("The settings folder %s cannot be created", qUtf8Printable(folder));
  logFile.SetFileName(folder + QStringLiteral("/error.log"));
  logFile.SetAutoSave(true);
  storage.SetFileName(folder + QStringLiteral("/config.xml"));
}

void LoadCheckList(QListWidget* box, FormStorage& storage) {
  for (int n = 0; n < box->count(); ++n) {
    QListWidgetItem* item = box->item(n);
    // The third item of "EmailsCheckList", for example, is read under "CLB\EmailsCheckList\Item2".
    const bool checked = storage.ReadBoolean(ConfigKeys::CheckListKey(box->objectName(), n),
                                             item->checkState() == Qt::Checked);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  }
}

void SaveCheckList(QListWidget* box, FormStorage& storage) {
  storage.Storage().Batch([&] {
    for (int n = 0; n < box->count(); ++n)
      storage.WriteBoolean(ConfigKeys::CheckListKey(box->objectName(), n),
                           box->item(n)->checkState() == Qt::Checked);
  });
}

void ReadColumnWidth(QHeaderView* header, const QString& treeName, FormStorage& storage) {
  for (int n = 0; n < header->count(); ++n) {
    const int width =
        storage.ReadInteger(ConfigKeys::ColumnWidthKey(treeName, n), header->sectionSize(n));
    // A negative stored width is ignored and the current width stays.
    if (width >= 0) header->resizeSection(n, width);
  }
}

void WriteColumnWidth(QHeaderView* header, const QString& treeName, FormStorage& storage) {
  storage.Storage().Batch([&] {
    // Every section is written, including ones never resized. For example, column 0 of "ItemsVST"
    // goes to "ItemsVST\Column0Width".
    for (int n = 0; n < header->count(); ++n)
      storage.WriteInteger(ConfigKeys::ColumnWidthKey(treeName, n), header->sectionSize(n));
  });
}

void ReadColumnWidth(QTreeView* tree, FormStorage& storage) {
  ReadColumnWidth(tree->header(), tree->objectName(), storage);
}

void WriteColumnWidth(QTreeView* tree, FormStorage& storage) {
  WriteColumnWidth(tree->header(), tree->objectName(), storage);
}
