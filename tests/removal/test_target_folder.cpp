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

// Each test logs on to the sample profile through the fixture; the suite set-up generates the
// profile once, and that runs before any test's session_ is made.
class TargetFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GenerateSampleProfile(20); }
  std::shared_ptr<LocalSession> session_ = LogonSample();
};

TEST_F(TargetFolderTest, ChosenFolderGivesItsPathAndIdentifiers) {
  // The answer is set up before PickTargetFolder runs, since the picker is shown from inside that
  // call.
  WhenModalOpens([](QWidget& dialog) {
    ChooseInPicker(dialog, QStringLiteral("Archive"), QStringLiteral("Sent Items"));
  });
  const std::optional<TTargetFolder> target = PickTargetFolder(*session_);
  ASSERT_TRUE(target.has_value());
  // The path is the store name and then the folder name, each preceded by a backslash, with a
  // double backslash at the front.
  EXPECT_EQ(target->Path, QStringLiteral("\\\\Archive\\Sent Items"));
  // The identifiers are checked by opening the folder through the same session, not by comparing
  // their strings.
  const RDOFolderPtr folder = session_->GetFolderFromID(target->EntryID, target->StoreID);
  EXPECT_EQ(folder->Name(), QStringLiteral("Sent Items"));
  EXPECT_EQ(folder->Store()->Name(), QStringLiteral("Archive"));
}

TEST_F(TargetFolderTest, CancelGivesNothing) {
  // Rejecting the dialog stands for the user's Cancel.
  WhenModalOpens([](QWidget& dialog) { qobject_cast<QDialog*>(&dialog)->reject(); });
  EXPECT_FALSE(PickTargetFolder(*session_).has_value());
}

}  // namespace
