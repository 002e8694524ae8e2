// The window's side of the removal on a generated sample: "Browse" through the provider's
// folder picker and the stored target, a move after a restart without browsing again, the
// confirmation box, the status bar and buttons after a run, and the note of "Moving to
// Folder" on mouse presses only.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include "ItemsVST.h"
#include "MainForm.h"
#include "Marking.h"
#include "Removal.h"
#include "RemovalFixture.h"
#include "SearchDriver.h"
#include "TargetFolder.h"
#include "VirtualTree.h"
#include "WindowSearchSettings.h"
#include "config/ConfigKeys.h"
#include "config/FormStorage.h"
#include "log/LogFile.h"
#include "ui/StatusBar.h"

namespace {

// Start-up services that collect each message in `messages` instead of showing it and start no
// program, so start-up shows no box and the test can print what it got.
TStartupServices QuietServices(QStringList* messages) {
  TStartupServices services;
  services.ShowMessage = [messages](QWidget*, const QString& text) { *messages << text; };
  services.StartProgram = [](const QString&) {};
  return services;
}

// Answers the next message box with `button` and keeps its text.
void AnswerNextBox(QMessageBox::StandardButton button, QStringList* texts) {
  WhenModalOpens([button, texts](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    // A modal that is not a message box is left as it is.
    if (!box) return;
    *texts << box->text();
    // The caller must name a button the box has, since QMessageBox::button returns null for a
    // button it lacks.
    box->button(button)->click();
  });
}

// Ticks every folder of every store and clicks "Search".
void SearchAll(TMainForm& window) {
  // Only the top-level store nodes are ticked, through UserSetCheckState as a user's click would
  // be, and the folders beneath are taken to follow that tick.
  for (PVirtualNode store = window.FoldersTree->GetFirst(); store;
       store = window.FoldersTree->GetNextSibling(store))
    window.FoldersTree->UserSetCheckState(store, TCheckState::Checked);
  window.SearchButton->click();
}

// Entry IDs of the checked nodes in tree order, so what stays ticked can be compared before and
// after a run.
QStringList TickedEntryIds(const VirtualTree& tree) {
  QStringList ids;
  for (PVirtualNode node = tree.GetFirstChecked(); node; node = tree.GetNextChecked(node))
    ids << tree.Data(node).EntryID;
  return ids;
}

class WindowRemoval : public ::testing::Test {
 protected:
  // A store of its own for every test: each one removes its duplicates.
  void SetUp() override {
    // The returned directory holds the generated stores' files, which the tests look at directly.
    sampleDir_ = GenerateSampleProfile(60, 7);
    const QString target = sampleDir_ + QStringLiteral("/Personal Folders/Duplicates");
    // The target is made as a directory with cur, new and tmp beneath it, the Maildir layout, so
    // moved mail files can land in its cur.
    for (const char* sub : {"cur", "new", "tmp"}) QDir().mkpath(target + "/" + sub);
  }

  std::unique_ptr<TMainForm> StartWindow() {
    auto window = std::make_unique<TMainForm>(QuietServices(&startMessages_));
    // A failed start is reported with the collected start-up messages, one per line.
    EXPECT_FALSE(window->StartupFailed()) << startMessages_.join('\n').toStdString();
    // The window is shown and exposed before the tests click, type and answer modals in it.
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  QString sampleDir_;
  QStringList startMessages_;
};

TEST_F(WindowRemoval, BrowsedTargetIsUsedAfterARestartWithoutBrowsingAgain) {
  QString entryId, storeId;
  {
    const auto window = StartWindow();
    // Only mouse presses bring the note box, so nothing has to be answered here.
    window->MoveToFolderRadio->setChecked(true);  // by the keyboard's way: no note
    ASSERT_TRUE(window->BrowseButton->isEnabled());
    WhenModalOpens([](QWidget& picker) {
      ChooseInPicker(picker, QStringLiteral("Personal Folders"), QStringLiteral("Duplicates"));
    });
    // Browse opens the picker, and the answer set up above chooses Duplicates in Personal Folders.
    window->BrowseButton->click();
    EXPECT_EQ(window->MoveToFolderEdit->text(), QStringLiteral("\\\\Personal Folders\\Duplicates"));
    // The choice is stored as an entry ID and a store ID in the form storage; opening a folder
    // from them proves they name Duplicates.
    entryId = window->aFormStorage->ReadString(ConfigKeys::kMoveFolderEntryID, {});
    storeId = window->aFormStorage->ReadString(ConfigKeys::kMoveFolderStoreID, {});
    const RDOFolderPtr folder = window->RSession->GetFolderFromID(entryId, storeId);
    EXPECT_EQ(folder->Name(), QStringLiteral("Duplicates"));

    // Cancelling the picker changes nothing.
    WhenModalOpens([](QWidget& picker) { qobject_cast<QDialog*>(&picker)->reject(); });
    window->BrowseButton->click();
    EXPECT_EQ(window->MoveToFolderEdit->text(), QStringLiteral("\\\\Personal Folders\\Duplicates"));
    EXPECT_EQ(window->aFormStorage->ReadString(ConfigKeys::kMoveFolderEntryID, {}), entryId);
    // Closing saves the form's state, which the second start reads back.
    window->close();
  }

  const auto window = StartWindow();  // the program started again
  EXPECT_TRUE(window->MoveToFolderRadio->isChecked());
  EXPECT_EQ(window->MoveToFolderEdit->text(), QStringLiteral("\\\\Personal Folders\\Duplicates"));
  // The edit now names no folder, yet the move must still reach Duplicates, which shows that the
  // target comes from the stored IDs and not from the edit.
  window->MoveToFolderEdit->setText(QStringLiteral("typed by hand"));  // for display only
  // A marker text in panel 1, so the test can see that the run replaced it.
  window->StatusBar->SetPanelText(1, QStringLiteral("before"));
  SearchAll(*window);
  const QStringList ticked = TickedEntryIds(*window->ItemsTree);
  ASSERT_GE(ticked.size(), 3);
  QStringList files;
  // FileOf gives an empty path once an item is gone, so the paths are taken before the run.
  for (const QString& id : ticked) files << FileOf(id);

  QStringList boxes;
  // The confirmation box is answered before Remove is clicked, as the box opens from inside the
  // click.
  AnswerNextBox(QMessageBox::Yes, &boxes);
  window->RemoveButton->click();

  EXPECT_EQ(boxes, QStringList{RemoveConfirmationText});
  // With every ticked item removed, the count text gets the ticked count as both numbers, e.g. 3
  // of 3.
  EXPECT_EQ(window->StatusBar->PanelText(1), RemovedCountText(ticked.size(), ticked.size()));
  EXPECT_TRUE(window->SearchButton->isEnabled());
  EXPECT_TRUE(window->RemoveButton->isEnabled());
  // After a run the window is back at rest: panel 0 shrinks to no width, the progress bar is
  // hidden, the first page is shown and no ticks are left.
  EXPECT_EQ(window->StatusBar->PanelWidth(0), 0);
  EXPECT_FALSE(window->ProgressBar->isVisible());
  EXPECT_EQ(window->MainPage->currentIndex(), 0);
  EXPECT_EQ(window->ItemsTree->CheckedCount(), 0);
  const QString targetDir = sampleDir_ + QStringLiteral("/Personal Folders/Duplicates");
  // Mail files land in cur, while cards and calendar items land as .vcf and .ics files in the
  // folder itself.
  const QStringList moved = QDir(targetDir + "/cur").entryList(QDir::Files) +
                            QDir(targetDir).entryList({"*.vcf", "*.ics"}, QDir::Files);
  for (const QString& file : files) {
    EXPECT_FALSE(QFile::exists(file)) << file.toStdString();
    EXPECT_TRUE(std::any_of(moved.begin(), moved.end(), [&](const QString& name) {
      // Each moved file is matched to its original by UniqueOf of both names rather than by the
      // whole name.
      return UniqueOf(name) == UniqueOf(file);
    })) << file.toStdString();
  }
}

// With no removal mode ticked in the settings, a run merges the duplicates into the kept item and
// deletes them.
TEST_F(WindowRemoval, NoRadioButtonSelectedInTheSettingsFileMergesAndDeletes) {
  {
    const auto window = StartWindow();
    window->close();  // saves the stored properties; the file is then edited by hand
    // The writes come after the close, since the close itself saves the radio states and would
    // undo them.
    for (const char* radio :
         {"DeleteRadio", "MoveToFolderRadio", "ChangeSubjectRadio", "MergeRadio"})
      window->aFormStorage->WriteBoolean(QLatin1String(radio) + ".Checked", false);
  }
  const auto window = StartWindow();
  for (QRadioButton* radio : {window->DeleteRadio, window->MoveToFolderRadio,
                              window->ChangeSubjectRadio, window->MergeRadio})
    ASSERT_FALSE(radio->isChecked()) << radio->objectName().toStdString();
  SearchAll(*window);
  // A mail group: the duplicates carry a value that the kept item lacks.
  const VirtualTree& tree = *window->ItemsTree;
  QString keptId;
  QStringList duplicateIds;
  // The loop stops at the first mail group that has a kept item: its ticked children are the
  // duplicates, and its unticked child (the last one, if there are several) is the kept item.
  for (PVirtualNode group = tree.GetFirst(); group && keptId.isEmpty();
       group = tree.GetNextSibling(group)) {
    if (tree.Data(group).DefaultItemType != olMailItem) continue;
    // Cleared for each group, so only the chosen group's duplicates remain.
    duplicateIds.clear();
    for (PVirtualNode node = tree.GetFirstChild(group); node; node = tree.GetNextSibling(node)) {
      if (tree.CheckState(node) == TCheckState::Checked)
        duplicateIds << tree.Data(node).EntryID;
      else
        keptId = tree.Data(node).EntryID;
    }
  }
  ASSERT_FALSE(keptId.isEmpty());
  const auto write = [&](const QString& id, const QString& value) {
    const RDOMailPtr item = window->RSession->GetMessageFromID(id);
    item->SetProperty("Mileage", value);
    item->Save();
  };
  // The kept item gets an empty Mileage and each duplicate gets "merged", so the value can only
  // reach the kept item by a merge.
  write(keptId, QString());
  for (const QString& id : duplicateIds) write(id, QStringLiteral("merged"));
  // Changed on purpose: a new search shows the items as they are now, ticked as before.
  SearchAll(*window);
  VirtualTree& results = *window->ItemsTree;
  for (PVirtualNode group = results.GetFirst(); group; group = results.GetNextSibling(group)) {
    for (PVirtualNode node = results.GetFirstChild(group); node;
         node = results.GetNextSibling(node)) {
      const QString id = results.Data(node).EntryID;
      // Ticks are set again by entry ID, so the item with the empty Mileage is the one kept,
      // whatever the new search ticked.
      if (id == keptId) results.SetCheckState(node, TCheckState::Unchecked);
      if (duplicateIds.contains(id)) results.SetCheckState(node, TCheckState::Checked);
    }
  }

  QStringList boxes;
  AnswerNextBox(QMessageBox::Yes, &boxes);
  window->RemoveButton->click();

  // The kept item now holds the duplicates' value, and no duplicate has a file left.
  EXPECT_EQ(window->RSession->GetMessageFromID(keptId)->Property("Mileage").toString(),
            QStringLiteral("merged"));
  for (const QString& id : duplicateIds) EXPECT_TRUE(FileOf(id).isEmpty());
}

// A duplicate that another program changed after the search stays, ticked, and error.log
// names it; the others are removed.
TEST_F(WindowRemoval, AnItemChangedSinceTheSearchStaysAndTheLogNamesIt) {
  const auto window = StartWindow();
  // Delete mode, so the removed items leave no file behind.
  window->DeleteRadio->setChecked(true);
  SearchAll(*window);
  const VirtualTree& tree = *window->ItemsTree;
  const QStringList ticked = TickedEntryIds(tree);
  ASSERT_GE(ticked.size(), 2);
  const PVirtualNode changedNode = tree.GetFirstChecked();
  const QString changedId = tree.Data(changedNode).EntryID;
  // The expected log title is built from the node's subject and folder before the run changes
  // anything.
  const QString logLine =
      ChangedSinceSearchText(tree.Data(changedNode).Subject, tree.Data(changedNode).Folder);
  {
    // Another program changes the item itself: a line more in a card or calendar item, a
    // line more at the end of a message.
    QFile file(FileOf(changedId));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    qsizetype end = -1;
    // The first marker found wins: a card gets the line before END:VCARD, and an event before
    // END:VEVENT.
    for (const char* marker : {"END:VCARD", "END:VEVENT", "END:VTODO", "END:VJOURNAL"})
      if (end < 0) end = bytes.indexOf(marker);
    // The line goes before the end marker so the entry stays whole; a file without any marker is
    // taken as a message and gets a line break at its end.
    if (end >= 0)
      bytes.insert(end, "COMMENT:changed elsewhere\r\n");
    else
      bytes += "\r\n";
    // Opening WriteOnly truncates the file, so the whole changed content is written back.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QStringList boxes;
  AnswerNextBox(QMessageBox::Yes, &boxes);
  window->RemoveButton->click();

  // Only the changed item stays ticked and on disk; with n ticked, the status reads n - 1 of n,
  // e.g. 3 of 4.
  EXPECT_EQ(TickedEntryIds(tree), QStringList{changedId});
  EXPECT_FALSE(FileOf(changedId).isEmpty());
  EXPECT_EQ(window->StatusBar->PanelText(1), RemovedCountText(ticked.size() - 1, ticked.size()));
  QStringList titles;
  // The log's records are searched by title for the line naming the changed item.
  for (const LogRecord& record : window->aLogFile->Records()) titles << record.title;
  EXPECT_TRUE(titles.contains(logLine)) << titles.join('\n').toStdString();
}

TEST_F(WindowRemoval, AnsweringNoLeavesTreeFilesAndStatusBar) {
  const auto window = StartWindow();
  window->DeleteRadio->setChecked(true);
  SearchAll(*window);
  // A marker text that must still be there after the No.
  window->StatusBar->SetPanelText(1, QStringLiteral("before"));
  const QStringList ticked = TickedEntryIds(*window->ItemsTree);
  ASSERT_FALSE(ticked.isEmpty());
  QStringList boxes;
  AnswerNextBox(QMessageBox::No, &boxes);
  window->RemoveButton->click();
  // The box was shown once with the confirmation text, and the No left the ticks, the files and
  // the marker as they were.
  EXPECT_EQ(boxes, QStringList{RemoveConfirmationText});
  EXPECT_EQ(TickedEntryIds(*window->ItemsTree), ticked);
  for (const QString& id : ticked) EXPECT_FALSE(FileOf(id).isEmpty());
  EXPECT_EQ(window->StatusBar->PanelText(1), QStringLiteral("before"));
}

TEST_F(WindowRemoval, NoteOnEveryMousePressOnlyNotOnKeyboardSelection) {
  const auto window = StartWindow();
  window->DeleteRadio->setChecked(true);
  QStringList notes;
  // Two mouse presses, and the note must come on each, although the second press changes no
  // selection.
  for (int press = 0; press < 2; ++press) {  // the second press finds it selected already
    // A new Ok answer is set up before each press, one for each note box.
    AnswerNextBox(QMessageBox::Ok, &notes);
    QTest::mouseClick(window->MoveToFolderRadio, Qt::LeftButton);
    EXPECT_TRUE(window->MoveToFolderRadio->isChecked());
  }
  EXPECT_EQ(notes, QStringList(2, MoveToFolderNote));

  // Delete is selected again, so the Space key really changes the selection.
  window->DeleteRadio->setChecked(true);
  window->MoveToFolderRadio->setFocus();
  // Space on the focused radio button selects it as a keyboard user would.
  QTest::keyClick(window->MoveToFolderRadio, Qt::Key_Space);
  EXPECT_TRUE(window->MoveToFolderRadio->isChecked());
  EXPECT_EQ(notes.size(), 2) << "no note for the keyboard";
}

}  // namespace
