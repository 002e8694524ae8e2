// Choosing the move target through the provider's folder picker: the chosen folder's path
// and identifiers, and nothing on cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "RemovalFixture.h"
#include "Session.h"
#include "TargetFolder.h"

namespace {

// Acts on the picker as soon as it is open.
void WhenPickerOpens(const std::function<void(QDialog&)>& act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    act(*dialog);
  });
  timer->start();
}

void ChooseInPicker(QDialog& dialog, const QString& store, const QString& folder) {
  auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("FolderTree"));
  ASSERT_NE(tree, nullptr);
  for (QTreeWidgetItem* item : tree->findItems(folder, Qt::MatchExactly | Qt::MatchRecursive)) {
    QTreeWidgetItem* top = item;
    while (top->parent()) top = top->parent();
    if (top->text(0) == store) tree->setCurrentItem(item);
  }
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

class TargetFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GenerateSampleProfile(20); }
  std::shared_ptr<LocalSession> session_ = LogonSample();
};

TEST_F(TargetFolderTest, ChosenFolderGivesItsPathAndIdentifiers) {
  WhenPickerOpens([](QDialog& dialog) {
    ChooseInPicker(dialog, QStringLiteral("Archive"), QStringLiteral("Sent Items"));
  });
  const std::optional<TTargetFolder> target = PickTargetFolder(*session_);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->Path, QStringLiteral("\\\\Archive\\Sent Items"));
  const RDOFolderPtr folder = session_->GetFolderFromID(target->EntryID, target->StoreID);
  EXPECT_EQ(folder->Name(), QStringLiteral("Sent Items"));
  EXPECT_EQ(folder->Store()->Name(), QStringLiteral("Archive"));
}

TEST_F(TargetFolderTest, CancelGivesNothing) {
  WhenPickerOpens([](QDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(PickTargetFolder(*session_).has_value());
}

}  // namespace
