// Clicking and double-clicking in the results tree of the real window, on items of a store
// opened through the provider library: a click shows the item in the preview, a
// double-click opens the provider's own item window, not modal, while the main window
// goes on working.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>

#include "HintLabel.h"
#include "MainForm.h"
#include "Preview.h"
#include "RestrictedViewer.h"
#include "VirtualTreeModel.h"
#include "VirtualTreeView.h"
#include "support/PreviewStore.h"
#include "support/StartupRecorder.h"

namespace {

QList<QWidget*> ItemWindows() {
  QList<QWidget*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String("ItemWindow") && widget->isVisible())
      windows << widget;
  return windows;
}

class OpenItems : public testing::Test {
 protected:
  OpenItems() : record_(std::make_shared<StartupRecord>()) {
    store_.PutMail(QStringLiteral("1700000000.M1P1.host"),
                   MailMessage("Ann <ann@example.org>", "Budget review", "<p>numbers</p>"));
    store_.PutMail(QStringLiteral("1700000001.M2P1.host"),
                   MailMessage("Ann <ann@example.org>", "Budget review", "<p>numbers</p>"));
    TStartupServices services = RecordingServices(QString(), record_);
    services.ExecutablePath.clear();  // the real executable, so the real library is found
    window_ = std::make_unique<TMainForm>(services);
  }
  ~OpenItems() override {
    for (QWidget* window : ItemWindows()) window->close();
    window_.reset();
  }

  // Fills the results tree with the two copies as one group, shows the window, and returns
  // the item nodes.
  std::pair<PVirtualNode, PVirtualNode> ShowGroup() {
    VirtualTree& tree = *window_->ItemsTree;
    const std::vector<RDOMailPtr> items = FolderItems(*window_->RSession, QStringLiteral("Inbox"));
    EXPECT_EQ(items.size(), 2u);
    tree.BeginUpdate();
    const PVirtualNode group = AddGroup(tree, items);
    tree.EndUpdate();
    tree.FullExpand();
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return {tree.GetFirstChild(group), tree.GetLastChild(group)};
  }

  QPoint CenterOf(PVirtualNode node) const {
    return window_->ItemsVST->visualRect(window_->ItemsModel->IndexFromNode(node)).center();
  }

  TPreviewStore store_;
  std::shared_ptr<StartupRecord> record_;
  std::unique_ptr<TMainForm> window_;
};

TEST_F(OpenItems, ClickShowsTheItemAndDoubleClickOpensItsOwnWindow) {
  ASSERT_FALSE(window_->StartupFailed());
  const auto [first, second] = ShowGroup();
  QWidget* viewport = window_->ItemsVST->viewport();

  QTest::mouseClick(viewport, Qt::LeftButton, {}, CenterOf(second));
  EXPECT_EQ(window_->ItemsTree->FocusedNode(), second);
  EXPECT_EQ(window_->Hints->text(), PreviewHint);
  EXPECT_TRUE(window_->Preview->toPlainText().startsWith(QStringLiteral("From: Ann")));

  QTest::mouseDClick(viewport, Qt::LeftButton, {}, CenterOf(second));
  const QList<QWidget*> opened = ItemWindows();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.front()->windowTitle(), QStringLiteral("Budget review"));
  EXPECT_FALSE(opened.front()->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // The main window goes on working while the item window is open.
  EXPECT_TRUE(window_->isEnabled());
  QTest::mouseClick(window_->SettingsButton, Qt::LeftButton);
  EXPECT_EQ(window_->MainPage->currentIndex(), 1);
  QTest::mouseClick(window_->ResultsButton, Qt::LeftButton);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, CenterOf(first));
  EXPECT_EQ(window_->ItemsTree->FocusedNode(), first);
  EXPECT_EQ(ItemWindows().size(), 1);
}

TEST_F(OpenItems, DoubleClickOnAGroupOpensItsFirstItemAndTogglesIt) {
  ASSERT_FALSE(window_->StartupFailed());
  const auto [first, second] = ShowGroup();
  const PVirtualNode group = window_->ItemsTree->Parent(first);
  QWidget* viewport = window_->ItemsVST->viewport();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, CenterOf(group));
  EXPECT_EQ(window_->Preview->document()->toRawText(), QString(QChar::Nbsp));
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, CenterOf(group));
  ASSERT_EQ(ItemWindows().size(), 1);
  EXPECT_EQ(ItemWindows().front()->windowTitle(), QStringLiteral("Budget review"));
  EXPECT_FALSE(window_->ItemsTree->Expanded(group));
}

TEST_F(OpenItems, DoubleClickOnAnEmptyTreeDoesNothing) {
  ASSERT_FALSE(window_->StartupFailed());
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  QTest::mouseDClick(window_->ItemsVST->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_TRUE(ItemWindows().isEmpty());
  EXPECT_NO_THROW(window_->ItemsVSTDblClick(*window_->ItemsTree));
  EXPECT_TRUE(ItemWindows().isEmpty());
}

TEST_F(OpenItems, ItemDeletedOutsideTheProgramFailsWithoutAWindow) {
  ASSERT_FALSE(window_->StartupFailed());
  const auto [first, second] = ShowGroup();
  QTest::mouseClick(window_->ItemsVST->viewport(), Qt::LeftButton, {}, CenterOf(first));
  const QString path = store_.Root() + QStringLiteral("/Inbox/cur/1700000000.M1P1.host:2,S");
  ASSERT_TRUE(QFile::remove(path));
  // The failure goes on to the application's handler; nothing opens, the tree is unchanged.
  EXPECT_THROW(window_->ItemsVSTDblClick(*window_->ItemsTree), EVorError);
  EXPECT_TRUE(ItemWindows().isEmpty());
  EXPECT_EQ(window_->ItemsTree->TotalCount(), 3);
  EXPECT_TRUE(record_->messages.isEmpty());
}

}  // namespace
