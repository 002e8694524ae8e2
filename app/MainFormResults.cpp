// The window's side of the field check lists and of the results tree: filling and
// resetting the lists, and showing ItemsVST through VirtualTreeModel with its columns,
// colours and popup menu. The work itself lives in search/ and results/.
#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "ItemsVST.h"
#include "MainForm.h"
#include "VirtualTreeModel.h"
#include "VirtualTreeView.h"
#include "VorTree.h"
#include "WindowSearchSettings.h"

// SearchSettings is made here and dereferenced by both button handlers below and by SetUpSearch,
// so this must run before either of them is used.
void TMainForm::SetUpFieldLists() {
  SearchSettings = std::make_unique<TWindowSearchSettings>(*this);
  OmitSignaturesCheckBox->setChecked(OmitSignaturesAtFirstStart);
  SignaturesCSVEdit->setText(DefaultSignaturesText());
  connect(CheckDefaultFieldsButton, &QPushButton::clicked, this,
          [this] { CheckDefaultFieldsButtonClick(); });
  connect(UncheckAllButton, &QPushButton::clicked, this, [this] { UncheckAllButtonClick(); });
}

void TMainForm::CheckDefaultFieldsButtonClick() {
  CheckDefaultFields(*SearchSettings);
}

void TMainForm::UncheckAllButtonClick() {
  UncheckAllLists(*SearchSettings);
}

// The tree, the logic and the model share ItemsTree by reference, so the tree must outlive both.
// SetUpPreview and SetUpSearch dereference ItemsTree and ItemsLogic, so this runs before them.
void TMainForm::SetUpItemsVST() {
  ItemsTree = std::make_unique<VirtualTree>();
  ItemsLogic = std::make_unique<TItemsVST>(*ItemsTree);
  ItemsModel = std::make_unique<VirtualTreeModel>(*ItemsTree);
  QStringList captions;
  // A column's index is its position in ItemsVSTColumns; the same index picks its width below.
  for (const TResultsColumn& column : ItemsVSTColumns) captions << QLatin1String(column.Caption);
  ItemsModel->SetColumns(captions);
  ItemsModel->SetEmptyListMessage(QLatin1String(ItemsVSTEmptyListMessage));
  ItemsModel->OnGetText = [this](PVirtualNode node, int column) {
    return VSTGetText(node, column);
  };
  // The icon is the node's item type, in the first column only; the shared image list of
  // both trees supplies the images.
  ItemsModel->OnGetImageIndex = [this](PVirtualNode node, int column) {
    // The node's DefaultItemType, as an int, is the image index; column 2, for example, gets -1.
    return column == NoColumn || column == 0 ? int(ItemsTree->Data(node).DefaultItemType) : -1;
  };
  // Clicks on a header section reach ItemsLogic through ItemsVSTHeaderClick with the column's
  // index.
  ItemsModel->OnHeaderClick = [this](int column) { ItemsVSTHeaderClick(column); };
  ItemsModel->SetImages(OutlookImages);  // drawn by SetUpFoldersVST, which runs first
  ItemsVST->SetTreeModel(ItemsModel.get());

  ItemsVST->setSelectionBehavior(QAbstractItemView::SelectRows);
  ItemsVST->setAllColumnsShowFocus(true);
  ItemsVST->setExpandsOnDoubleClick(true);
  QHeaderView* header = ItemsVST->header();
  header->setSectionsMovable(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  // Without stretching, the widths from ItemsVSTColumns stay as given; the loop assumes
  // ItemsVSTColumnCount entries.
  header->setStretchLastSection(false);
  for (int i = 0; i < ItemsVSTColumnCount; ++i) header->resizeSection(i, ItemsVSTColumns[i].Width);

  const QColor selection(ItemsVSTSelectionColor.Red, ItemsVSTSelectionColor.Green,
                         ItemsVSTSelectionColor.Blue);
  QPalette palette = ItemsVST->palette();
  // Setting both groups keeps the selection the same colour when the window loses focus; the
  // Disabled group keeps its own.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::Highlight, selection);
  ItemsVST->setPalette(palette);

  BuildPopupMenu1();
}

// Items whose Command is None become separators. Every other action runs its own command, captured
// by value. The menu's parent is the window, which deletes it.
void TMainForm::BuildPopupMenu1() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  for (const TPopupMenuItem& item : PopupMenu1Items) {
    QAction* action = item.Command == TItemsCommand::None
                          ? PopupMenu1->addSeparator()
                          : PopupMenu1->addAction(QLatin1String(item.Caption));
    action->setObjectName(QLatin1String(item.Name));
    const TItemsCommand command = item.Command;
    if (command != TItemsCommand::None)
      connect(action, &QAction::triggered, this, [this, command] { ItemsLogic->Run(command); });
  }
  // The view reports the request in viewport coordinates, so the point is mapped through the
  // viewport to place the menu at the click.
  ItemsVST->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ItemsVST, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(ItemsVST->viewport()->mapToGlobal(at)); });
}

// The view drops the model first; the model and the logic go before the tree they refer to. The
// check allows for a view that is already gone.
void TMainForm::TearDownItemsVST() {
  if (ItemsVST) ItemsVST->SetTreeModel(nullptr);
  ItemsModel.reset();
  ItemsLogic.reset();
  ItemsTree.reset();
}

QString TMainForm::VSTGetText(PVirtualNode node, int column) const {
  return VorTree::VSTGetText(*ItemsTree, node, column);
}

void TMainForm::ItemsVSTInitNode(PVirtualNode node) {
  ItemsLogic->ItemsVSTInitNode(node);
}

void TMainForm::ItemsVSTHeaderClick(int column) {
  ItemsLogic->ItemsVSTHeaderClick(column);
}

void TMainForm::CollapseAll1Click() {
  ItemsLogic->CollapseAll1Click();
}

void TMainForm::ExpandAll1Click() {
  ItemsLogic->ExpandAll1Click();
}

void TMainForm::UncheckAll1Click() {
  ItemsLogic->UncheckAll1Click();
}

void TMainForm::CheckAll1Click() {
  ItemsLogic->CheckAll1Click();
}

void TMainForm::UncheckSelectedGroup1Click() {
  ItemsLogic->UncheckSelectedGroup1Click();
}

void TMainForm::CheckSelectedGroup1Click() {
  ItemsLogic->CheckSelectedGroup1Click();
}
