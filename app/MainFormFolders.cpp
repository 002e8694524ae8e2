// The window's side of the folder tree: showing FoldersVST through VirtualTreeModel with
// the item-kind icons, its popup menu and its keys. The work itself lives in folders/.
#include <QAction>
#include <QMenu>

#include "FoldersVST.h"
#include "FoldersWindow.h"
#include "HintLabel.h"
#include "MainForm.h"
#include "VirtualTreeModel.h"
#include "VirtualTreeView.h"
#include "VorTree.h"
#include "ui/OutlookImages.h"

void TMainForm::SetUpFoldersVST() {
  OutlookImages = MakeOutlookImages();
  FoldersTree = std::make_unique<VirtualTree>();
  FoldersStorage = std::make_unique<TFormStorageKeys>(aFormStorage);
  FoldersWindow = std::make_unique<TWindowFolders>(Hints);
  FoldersLogic =
      std::make_unique<TFoldersVST>(*FoldersTree, RSession, *FoldersStorage, *FoldersWindow);
  FoldersModel = std::make_unique<VirtualTreeModel>(*FoldersTree);
  FoldersModel->OnGetText = [this](PVirtualNode node, int column) {
    return VorTree::VSTGetText(*FoldersTree, node, column);
  };
  FoldersModel->OnGetImageIndex = [this](PVirtualNode node, int column) {
    bool ghosted = false;
    int index = -1;
    VorTree::FVSTGetImageIndex(*FoldersTree, node, VorTree::TImageKind::Normal, column, ghosted,
                               index);
    return index;
  };
  FoldersModel->SetImages(OutlookImages);
  FoldersVST->SetTreeModel(FoldersModel.get());

  // No header; the whole row selects; a double click opens or closes a node.
  FoldersVST->setHeaderHidden(true);
  FoldersVST->setSelectionBehavior(QAbstractItemView::SelectRows);
  FoldersVST->setAllColumnsShowFocus(true);
  FoldersVST->setExpandsOnDoubleClick(true);
  FoldersVST->setIconSize(QSize(OutlookImageSize, OutlookImageSize));
  FoldersVST->installEventFilter(new TKeyDownFilter(
      [this](int key, Qt::KeyboardModifiers shift) { FoldersVSTKeyDown(key, shift); }, FoldersVST));
  BuildPopupMenu2();
}

void TMainForm::BuildPopupMenu2() {
  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
  for (const TFoldersMenuItem& item : PopupMenu2Items) {
    QAction* action = item.Command == TFoldersCommand::None
                          ? PopupMenu2->addSeparator()
                          : PopupMenu2->addAction(QLatin1String(item.Caption));
    action->setObjectName(QLatin1String(item.Name));
    const TFoldersCommand command = item.Command;
    if (command != TFoldersCommand::None)
      connect(action, &QAction::triggered, this, [this, command] { FoldersLogic->Run(command); });
  }
  FoldersVST->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FoldersVST, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu2->popup(FoldersVST->viewport()->mapToGlobal(at)); });
}

// The view lets go of the model before the model, the logic and the nodes go, in that order.
void TMainForm::TearDownFoldersVST() {
  if (FoldersVST) FoldersVST->SetTreeModel(nullptr);
  FoldersModel.reset();
  FoldersLogic.reset();
  FoldersTree.reset();
}

void TMainForm::FoldersVSTKeyDown(int Key, Qt::KeyboardModifiers Shift) {
  FoldersLogic->FoldersVSTKeyDown(Key, Shift);
}

void TMainForm::CollapseAll2Click() {
  FoldersLogic->CollapseAll2Click();
}

void TMainForm::ExpandAll2Click() {
  FoldersLogic->ExpandAll2Click();
}

void TMainForm::UncheckAll2Click() {
  FoldersLogic->UncheckAll2Click();
}

void TMainForm::CheckAll2Click() {
  FoldersLogic->CheckAll2Click();
}
