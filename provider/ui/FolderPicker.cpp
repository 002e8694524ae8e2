/*
 * Shows a modal tree of every store with its folders beneath it and returns the folder the user
 * picks. Each store's top node holds the store's index in the vector under Qt::UserRole + 1 and
 * cannot be selected. Each folder node holds its relative path under Qt::UserRole. Once the dialog
 * is accepted, the chosen node is walked up to its store node, and that store turns the path into
 * a folder.
 */
#include "FolderPicker.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "VorError.h"

namespace {

// Bounds the recursion: depths 0 through 64 are filled, so at most 65 levels of folders appear
// under one store.
constexpr int kDepthLimit = 64;

void AddFolders(const LocalStorePtr& store, const QString& relPath, QTreeWidgetItem* parent,
                int depth) {
  if (depth > kDepthLimit) return;
  for (const QString& child : store->ChildFolders(relPath)) {
    auto* node = new QTreeWidgetItem(parent, QStringList{store->FolderName(child)});
    node->setData(0, Qt::UserRole, child);
    AddFolders(store, child, node, depth + 1);
  }
}

}  // namespace

RDOFolderPtr PickFolderModal(const std::vector<LocalStorePtr>& stores) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw EVorError(QStringLiteral("The folder picker needs a window program"));
  QDialog dialog;
  dialog.setObjectName(QStringLiteral("FolderPicker"));
  dialog.setWindowTitle(QStringLiteral("Select Folder"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* tree = new QTreeWidget(&dialog);
  tree->setObjectName(QStringLiteral("FolderTree"));
  tree->setHeaderHidden(true);
  for (size_t i = 0; i < stores.size(); ++i) {
    auto* storeNode = new QTreeWidgetItem(tree, QStringList{stores[i]->Name()});
    storeNode->setData(0, Qt::UserRole + 1, static_cast<int>(i));
    storeNode->setFlags(storeNode->flags() & ~Qt::ItemIsSelectable);
    AddFolders(stores[i], QString(), storeNode, 0);
    storeNode->setExpanded(true);
  }
  layout->addWidget(tree);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  // OK starts disabled and is enabled only while the current item has a parent, that is, a folder
  // and not a store node. Double-clicking a store node is ignored for the same reason.
  buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(tree, &QTreeWidget::currentItemChanged, buttons,
                   [buttons](QTreeWidgetItem* item) {
                     buttons->button(QDialogButtonBox::Ok)->setEnabled(item && item->parent());
                   });
  QObject::connect(tree, &QTreeWidget::itemDoubleClicked, &dialog,
                   [&dialog](QTreeWidgetItem* item) {
                     if (item && item->parent()) dialog.accept();
                   });
  layout->addWidget(buttons);
  dialog.resize(420, 480);
  if (dialog.exec() != QDialog::Accepted) return nullptr;
  QTreeWidgetItem* chosen = tree->currentItem();
  // A cancel, or an accepted dialog with no folder current, gives nullptr.
  if (!chosen || !chosen->parent()) return nullptr;
  QTreeWidgetItem* top = chosen;
  while (top->parent()) top = top->parent();
  const int storeIndex = top->data(0, Qt::UserRole + 1).toInt();
  return stores[static_cast<size_t>(storeIndex)]->Folder(chosen->data(0, Qt::UserRole).toString());
}
