/*
 * Checks that a freshly built main window starts with the expected search settings, results tree
 * and popup menu, working only through TMainForm's public widgets. The suite creates one
 * QApplication, and each test builds a new form whose message and program-start callbacks do
 * nothing, so no dialog or process appears. The first test compares each check list with the
 * catalogue and its first-start ticks. The second clicks the reset buttons and reads the settings
 * back from the controls. The third checks the tree's columns, empty-list text, highlight colour
 * and menu entries.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "CheckListBox.h"
#include "ItemsVST.h"
#include "MainForm.h"
#include "VirtualTreeModel.h"
#include "VirtualTreeView.h"
#include "WindowSearchSettings.h"

namespace {

class MainFormFields : public ::testing::Test {
 protected:
  // A QApplication must exist before any widget is built. argc and argv are static because
  // QApplication keeps references to them, and the instance check stops a second QApplication from
  // being made in the same process.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    TStartupServices services;
    services.ExecutablePath = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-test");
    services.ShowMessage = [](QWidget*, const QString&) {};
    services.StartProgram = [](const QString&) {};
    form = std::make_unique<TMainForm>(services);
  }
  std::unique_ptr<TMainForm> form;
};

// Walks the catalogue in order, so row i of each box must match entry i of its list in both
// caption and tick state.
TEST_F(MainFormFields, CheckListsHoldTheCatalogueWithFirstStartTicks) {
  for (const TCheckList& list : Catalogue()) {
    TCheckListBox* box = form->SearchSettings->CheckList(list.Kind);
    EXPECT_EQ(box->objectName(), QLatin1String(list.CheckListName));
    // ASSERT instead of EXPECT stops the test before the inner loop could index past the shorter
    // of the two.
    ASSERT_EQ(box->Count(), int(list.Entries.size()));
    EXPECT_EQ(TCheckListBox::Columns, 3);
    for (int i = 0; i < box->Count(); ++i) {
      EXPECT_EQ(box->Caption(i), QLatin1String(list.Entries[i].Caption));
      EXPECT_EQ(box->Checked(i), list.Entries[i].TickedAtFirstStart);
    }
  }
  EXPECT_TRUE(form->OmitSignaturesCheckBox->isChecked());
  EXPECT_EQ(form->SignaturesCSVEdit->text(), DefaultSignaturesText());
}

TEST_F(MainFormFields, ButtonsResetTheTicksAndSettingsReadTheControls) {
  TWindowSearchSettings& settings = *form->SearchSettings;
  // Ticks an e-mail entry outside the defaults first, so the reset is shown to clear it while
  // contact entry 2 comes back ticked.
  settings.SetTicked(TItemKind::Email, 17, true);
  form->CheckDefaultFieldsButton->click();
  EXPECT_FALSE(form->ContactsCheckList->Checked(36));
  EXPECT_FALSE(settings.EntryTicked(TItemKind::Email, 17));
  EXPECT_TRUE(settings.EntryTicked(TItemKind::Contact, 2));

  form->UncheckAllButton->click();
  for (const TCheckList& list : Catalogue())
    for (int i = 0; i < int(list.Entries.size()); ++i)
      EXPECT_FALSE(settings.EntryTicked(list.Kind, i));

  // The accessors below are expected to reflect these widget changes with no further call in
  // between.
  form->OmitSignaturesCheckBox->setChecked(false);
  form->SignaturesCSVEdit->setText(QStringLiteral("Checked by AVG"));
  form->SameFolderCheckBox->setChecked(true);
  EXPECT_FALSE(settings.OmitSignatures());
  EXPECT_EQ(settings.SignaturesText(), "Checked by AVG");
  EXPECT_TRUE(settings.SameFolder());
  // Search mode and mark rule were never touched, so they must still be at index 0.
  EXPECT_EQ(settings.SearchMode(), 0);
  EXPECT_EQ(settings.MarkRule(), 0);
}

TEST_F(MainFormFields, ItemsVSTColumnsEmptyTextAndPopupMenu) {
  VirtualTreeModel* model = form->ItemsModel.get();
  // The view must draw the form's own model, so the header and empty-list checks read the same
  // object the view shows.
  ASSERT_EQ(form->ItemsVST->TreeModel(), model);
  ASSERT_EQ(model->columnCount(), ItemsVSTColumnCount);
  for (int i = 0; i < ItemsVSTColumnCount; ++i) {
    EXPECT_EQ(model->headerData(i, Qt::Horizontal).toString(),
              QLatin1String(ItemsVSTColumns[i].Caption));
    EXPECT_EQ(form->ItemsVST->header()->sectionSize(i), ItemsVSTColumns[i].Width);
  }
  EXPECT_EQ(model->EmptyListMessage(), QLatin1String(ItemsVSTEmptyListMessage));
  EXPECT_EQ(form->ItemsVST->palette().color(QPalette::Active, QPalette::Highlight),
            QColor(96, 141, 187));

  QStringList captions;
  // Separators are written as "-", so the expected list also shows where the menu is split.
  for (QAction* action : form->PopupMenu1->actions())
    captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(captions, QStringList({"Collapse All", "Expand All", "-", "Uncheck All", "Check All",
                                   "-", "Uncheck Selected Group", "Check Selected Group"}));
}

}  // namespace
