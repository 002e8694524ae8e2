// The window's controls and the handlers that need no session: the two views and their
// hints, the cancel flag, the removal settings' companion controls, the web pages and
// the idle status bar. The window is built with a start that found no library (the
// failure is recorded, not shown): every control exists all the same.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "CheckListBox.h"
#include "HintLabel.h"
#include "MainForm.h"
#include "support/StartupRecorder.h"
#include "ui/RadioGroup.h"
#include "ui/StatusBar.h"

// Receives the URLs QDesktopServices would open. setUrlHandler looks up the slot by the name
// "Open", so it must stay a slot taking a QUrl.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened.append(url); }
};

namespace {

class MainFormTest : public testing::Test {
 protected:
  // Each test builds a fresh window through recording services. The program path points to a
  // sandbox folder that does not exist, so the start finds no library.
  MainFormTest()
      : record_(std::make_shared<StartupRecord>()),
        window_(
            RecordingServices(SandboxFolder() + QStringLiteral("/nowhere/bin/quillow"), record_)) {}

  std::shared_ptr<StartupRecord> record_;
  // Declared after record_, so the record exists before the window is constructed with it.
  TMainForm window_;
};

TEST_F(MainFormTest, WindowHasItsNameCaptionSizeAndFont) {
  EXPECT_EQ(window_.objectName(), QStringLiteral("MainForm"));
  EXPECT_EQ(window_.windowTitle(), QStringLiteral("Quillow for Outlook"));
  EXPECT_EQ(window_.size(), QSize(800, 600));
  EXPECT_EQ(window_.minimumSize(), QSize(800, 600));
  EXPECT_EQ(window_.font().family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(window_.Toolbar->height(), 81);
  EXPECT_EQ(window_.Footer->height(), 32);
}

TEST_F(MainFormTest, ButtonsAndBoxesCarryTheirCaptions) {
  const std::pair<const char*, const char*> buttons[] = {
      {"SearchButton", "Search"},
      {"RemoveButton", "Remove"},
      {"CancelButton", "Cancel"},
      {"ResultsButton", "Search Results"},
      {"SettingsButton", "Settings"},
      {"UpgradeButton", "Get More Add-ins"},
      {"CheckDefaultFieldsButton", "Check Default Fields *"},
      {"UncheckAllButton", "Uncheck All"},
      {"SameFolderCheckBox", "Search for same folder duplicates"},
      {"DeleteRadio", "Deleting"},
      {"MoveToFolderRadio", "Moving to Folder"},
      {"ChangeSubjectRadio", "Adding Subject Prefix"},
      {"MergeRadio", "Merging and Deleting"},
      {"BrowseButton", "Browse"},
  };
  for (const auto& [name, caption] : buttons) {
    // Controls are looked up by object name and exact caption; renaming a control breaks this
    // lookup.
    const auto* button = window_.findChild<QAbstractButton*>(QLatin1String(name));
    ASSERT_TRUE(button) << name;
    EXPECT_EQ(button->text(), QLatin1String(caption)) << name;
  }
  const std::pair<const char*, const char*> boxes[] = {
      {"ActionBox", "Action"},
      {"SwitchViewBox", "Switch View"},
      {"SearchMode", "Search Mode"},
      {"HelpBox", "Help"},
      {"UpgradeBox", "More Add-ins"},
      {"MarkAsDuplicates", "Mark as Duplicates"},
      {"RemoveDuplicatesBox", "Remove Duplicates by"},
  };
  for (const auto& [name, title] : boxes) {
    const auto* box = window_.findChild<QGroupBox*>(QLatin1String(name));
    ASSERT_TRUE(box) << name;
    EXPECT_EQ(box->title(), QLatin1String(title)) << name;
  }
}

TEST_F(MainFormTest, HelpMenuListsItsItemsInOrder) {
  // The help button opens bMenu at once on press, with a separator before the error report item.
  const QList<QAction*> actions = window_.bMenu->actions();
  ASSERT_EQ(actions.size(), 5);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Quillow on the Web"));
  EXPECT_EQ(actions[1]->text(), QStringLiteral("Help"));
  EXPECT_TRUE(actions[2]->isSeparator());
  EXPECT_EQ(actions[3]->text(), QStringLiteral("Send Error Report..."));
  EXPECT_EQ(actions[4]->text(), QStringLiteral("About..."));
  EXPECT_EQ(window_.HelpButton->menu(), window_.bMenu);
  EXPECT_EQ(window_.HelpButton->popupMode(), QToolButton::InstantPopup);
}

TEST_F(MainFormTest, SettingsPagesHoldTheirTabsAndFirstStartValues) {
  ASSERT_EQ(window_.lSettings->count(), 2);
  EXPECT_EQ(window_.lSettings->tabText(0), QStringLiteral("Search Settings"));
  EXPECT_EQ(window_.lSettings->tabText(1), QStringLiteral("Removal Settings"));
  EXPECT_EQ(window_.lSettings->currentIndex(), 0);

  const std::pair<TCheckListBox*, const char*> lists[] = {
      {window_.EmailsCheckList, "Emails"},
      {window_.CalendarCheckList, "Calendar Appointments"},
      {window_.ContactsCheckList, "Contacts"},
      {window_.TasksCheckList, "Tasks"},
      {window_.JournalCheckList, "Journal Entries"},
      {window_.NotesCheckList, "Notes"},
  };
  // Each list must be the page of its tab or lie inside it, in the tab order given above.
  for (int tab = 0; tab < 6; ++tab) {
    EXPECT_EQ(window_.CheckListPages->tabText(tab), QLatin1String(lists[tab].second));
    EXPECT_TRUE(window_.CheckListPages->widget(tab)->isAncestorOf(lists[tab].first) ||
                window_.CheckListPages->widget(tab) == lists[tab].first);
  }
  EXPECT_EQ(window_.CheckListPages->currentIndex(), 0);
  // The lists hold the catalogue's entries with their first-start ticks.
  const int sizes[] = {21, 19, 40, 21, 18, 6};
  for (int tab = 0; tab < 6; ++tab) EXPECT_EQ(lists[tab].first->Count(), sizes[tab]) << tab;
  EXPECT_EQ(window_.ContactsCheckList->Caption(36), QStringLiteral("Subject"));
  EXPECT_TRUE(window_.ContactsCheckList->Checked(36));
  EXPECT_TRUE(window_.EmailsCheckList->Checked(1));
  EXPECT_FALSE(window_.EmailsCheckList->Checked(2));

  EXPECT_TRUE(window_.OmitSignaturesCheckBox->isChecked());
  EXPECT_EQ(window_.SignaturesCSVEdit->text(),
            QStringLiteral(
                "\"Email scanned by PC Tools\",\"Checked by AVG\",\"Information from ESET NOD32 "
                "Antivirus\",\"No virus found in this message.\""));
  EXPECT_FALSE(window_.SameFolderCheckBox->isChecked());
  EXPECT_EQ(window_.SearchMode->ItemIndex(), 0);
  EXPECT_EQ(window_.SearchMode->Button(0)->text(), QStringLiteral("Detailed"));
  EXPECT_EQ(window_.SearchMode->Button(1)->text(), QStringLiteral("Fast"));
  // Eight marking rules, with the first one selected.
  EXPECT_EQ(window_.MarkAsDuplicates->Count(), 8);
  EXPECT_EQ(window_.MarkAsDuplicates->ItemIndex(), 0);
  EXPECT_EQ(window_.MarkAsDuplicates->Button(7)->text(),
            QStringLiteral("Items containing less empty fields"));
  EXPECT_EQ(window_.ChangeSubjectEdit->text(), QStringLiteral("***DUPLICATE***"));
  EXPECT_TRUE(window_.MoveToFolderEdit->text().isEmpty());
}

TEST_F(MainFormTest, MarkAsDuplicatesShowsItsRulesInTwoColumns) {
  // Shows the removal settings page, so the rules have a real on-screen layout. Rules 0 to 3 share
  // one column and 4 to 7 another, each lower than the one before.
  window_.MainPage->setCurrentIndex(1);
  window_.lSettings->setCurrentIndex(1);
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  const int firstColumn = window_.MarkAsDuplicates->Button(0)->x();
  const int secondColumn = window_.MarkAsDuplicates->Button(4)->x();
  EXPECT_GT(secondColumn, firstColumn);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(window_.MarkAsDuplicates->Button(i)->x(), firstColumn);
    EXPECT_EQ(window_.MarkAsDuplicates->Button(i + 4)->x(), secondColumn);
    EXPECT_GT(window_.MarkAsDuplicates->Button(i)->y(),
              window_.MarkAsDuplicates->Button(i - 1)->y());
  }
}

TEST_F(MainFormTest, CompanionControlsFollowTheirRadioButton) {
  window_.MainPage->setCurrentIndex(1);
  window_.lSettings->setCurrentIndex(1);
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  struct Step {
    QRadioButton* radio;
    bool moveEnabled, prefixEnabled;
  };
  // The path edit and Browse are enabled only with Moving to Folder, and the prefix edit only with
  // Adding Subject Prefix; the sequence ends back on Deleting.
  const Step steps[] = {
      {window_.DeleteRadio, false, false},       {window_.MoveToFolderRadio, true, false},
      {window_.ChangeSubjectRadio, false, true}, {window_.MergeRadio, false, false},
      {window_.MoveToFolderRadio, true, false},  {window_.ChangeSubjectRadio, false, true},
      {window_.DeleteRadio, false, false}};
  EXPECT_TRUE(window_.DeleteRadio->isChecked());
  // A mouse press on "Moving to Folder" shows its note; it is acknowledged here.
  int notes = 0;
  // Polls every 10 ms for a modal message box and accepts it, so a click that opens one does not
  // block the test.
  QTimer acknowledge;
  acknowledge.setInterval(10);
  QObject::connect(&acknowledge, &QTimer::timeout, [&notes] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ++notes;
      box->accept();
    }
  });
  acknowledge.start();
  for (const Step& step : steps) {
    // On the indicator: a radio button takes clicks on its indicator and caption only.
    QTest::mouseClick(step.radio, Qt::LeftButton, {}, QPoint(6, step.radio->height() / 2));
    EXPECT_TRUE(step.radio->isChecked()) << step.radio->objectName().toStdString();
    EXPECT_EQ(window_.MoveToFolderEdit->isEnabled(), step.moveEnabled);
    EXPECT_EQ(window_.BrowseButton->isEnabled(), step.moveEnabled);
    EXPECT_EQ(window_.ChangeSubjectEdit->isEnabled(), step.prefixEnabled);
  }
  // Moving to Folder is pressed twice in the steps, and each press shows its note.
  EXPECT_EQ(notes, 2);
}

TEST_F(MainFormTest, ViewButtonsSwitchPageAndHint) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  const QString settingsHint = QStringLiteral(
      "Select fields for comparison. Item is marked as duplicate if all selected fields are the "
      "same. So to find "
      "more duplicates select fewer fields.<br>Uncheck \"Search for same folder duplicates only\" "
      "if duplicate "
      "items accross different folders should be marked as duplicate.");
  const QString resultsHint = QStringLiteral(
      "To begin, select some folders to search and click \"Search\" button.<br>Found duplicates "
      "are displayed in "
      "the right part of the window. Select a duplicate to preview it.");
  EXPECT_EQ(window_.MainPage->currentIndex(), 0);
  for (int click = 0; click < 2; ++click) {  // the same button twice changes nothing
    QTest::mouseClick(window_.SettingsButton, Qt::LeftButton);
    EXPECT_EQ(window_.MainPage->currentWidget(), window_.lSettings);
    EXPECT_EQ(window_.Hints->text(), settingsHint);
  }
  for (int click = 0; click < 2; ++click) {
    QTest::mouseClick(window_.ResultsButton, Qt::LeftButton);
    EXPECT_EQ(window_.MainPage->currentWidget(), window_.SearchResults);
    EXPECT_EQ(window_.Hints->text(), resultsHint);
  }
}

TEST_F(MainFormTest, CancelOnlySetsTheFlag) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  // The hint and page are saved so the test can check the clicks leave them untouched.
  const QString hint = window_.Hints->text();
  const int page = window_.MainPage->currentIndex();
  QTest::mouseClick(window_.CancelButton, Qt::LeftButton);
  EXPECT_TRUE(window_.Cancel);
  QTest::mouseClick(window_.CancelButton, Qt::LeftButton);
  EXPECT_TRUE(window_.Cancel);
  EXPECT_EQ(window_.Hints->text(), hint);
  EXPECT_EQ(window_.MainPage->currentIndex(), page);
}

TEST_F(MainFormTest, WebPagesOpenBelowTheMakersHost) {
  UrlRecorder recorder;
  const QString scheme = QUrl(QStringLiteral(QUILLOW_WEB_HOST)).scheme();
  // Routes the scheme of QUILLOW_WEB_HOST to the recorder, so triggering the actions opens no
  // browser. The expected list follows the order of the triggers.
  QDesktopServices::setUrlHandler(scheme, &recorder, "Open");
  window_.Web->trigger();
  window_.Help->trigger();
  QTest::mouseClick(window_.UpgradeButton, Qt::LeftButton);
  // Removed before the checks, so no later test can reach the recorder after it is destroyed.
  QDesktopServices::unsetUrlHandler(scheme);
  const QList<QUrl> expected = {
      QUrl(QStringLiteral(QUILLOW_WEB_HOST "/quillow-outlook-duplicate-remover?ref=app")),
      QUrl(QStringLiteral(QUILLOW_WEB_HOST "/content/how-use-quillow-outlook?ref=app")),
      QUrl(QStringLiteral(QUILLOW_WEB_HOST "/")),
  };
  EXPECT_EQ(recorder.opened, expected);
}

TEST_F(MainFormTest, IdleStatusBarHasAnEmptyFirstPanelAndAHiddenProgressBar) {
  // The idle bar has two panels: the first has width 0 and the second width 50, and the progress
  // bar stays hidden.
  ASSERT_EQ(window_.StatusBar->PanelCount(), 2);
  EXPECT_EQ(window_.StatusBar->PanelWidth(0), 0);
  EXPECT_EQ(window_.StatusBar->PanelWidth(1), 50);
  EXPECT_TRUE(window_.ProgressBar->isHidden());
}

}  // namespace

#include "test_mainform.moc"
