// The main window keeps its settings across restarts: what a first start writes, what a
// restart brings back, and that a failed start writes none of them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>

#include "CheckListBox.h"
#include "MainForm.h"
#include "VirtualTreeView.h"
#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "config/XmlStorage.h"
#include "log/LogFile.h"
#include "support/QtPrinters.h"
#include "support/SettingsTestForm.h"
#include "ui/RadioGroup.h"

namespace {

// config.xml in the program's settings folder.
QString ConfigFile() {
  return SettingsFolder("Quillow for Outlook") + "/config.xml";
}

// Hooks that do nothing, so a failed start shows no dialog and starts no program.
TStartupServices QuietServices() {
  TStartupServices services;
  services.ShowMessage = [](QWidget*, const QString&) {};
  services.StartProgram = [](const QString&) {};
  return services;
}

// The window's six checklists, for the loops that read or set their ticks.
QList<TCheckListBox*> CheckLists(TMainForm& f) {
  return {f.CalendarCheckList, f.ContactsCheckList, f.EmailsCheckList,
          f.JournalCheckList,  f.NotesCheckList,    f.TasksCheckList};
}

class MainFormSettingsTest : public ::testing::Test {
 protected:
  // Each test starts with no settings folder, so the first window is a first start.
  void SetUp() override {
    EnsureApplication();
    QDir(SettingsFolder("Quillow for Outlook")).removeRecursively();
  }
};

// Design-time ticks and the column count are read before show, because show restores settings and
// close saves them; the test then checks every table key, every tick, the default widths and a
// stored placement.
TEST_F(MainFormSettingsTest, AFirstStartWritesTheKeyTableWithItsDefaults) {
  QMap<QString, QList<bool>> designTimeTicks;
  int columns = 0;
  {
    TMainForm form(QuietServices());
    ASSERT_FALSE(form.StartupFailed());
    for (TCheckListBox* list : CheckLists(form))
      for (int i = 0; i < list->Count(); ++i)
        designTimeTicks[list->objectName()] << list->Checked(i);
    columns = form.ItemsVST->header()->count();
    form.show();
    form.close();
  }
  XmlStorage file;
  file.SetFileName(ConfigFile());
  const QString section = "MainForm\\";
  for (const auto& property : ConfigKeys::StoredProperties()) {
    SCOPED_TRACE(property.name.toStdString());
    ASSERT_TRUE(file.ValueExists(section + property.name));
    const QString stored = file.ReadString(section + property.name, "");
    if (property.defaultValue.typeId() == QMetaType::Bool)
      EXPECT_EQ(stored, property.defaultValue.toBool() ? "TRUE" : "FALSE");
    else
      EXPECT_EQ(stored, property.defaultValue.toString());
  }
  for (const QString& list : ConfigKeys::CheckListNames()) {
    const QList<bool>& ticks = designTimeTicks[list];
    for (int i = 0; i < ticks.size(); ++i)
      EXPECT_EQ(file.ReadString(section + ConfigKeys::CheckListKey(list, i), ""),
                ticks[i] ? "TRUE" : "FALSE")
          << list.toStdString() << i;
    // No key may exist for the index one past the last item.
    EXPECT_FALSE(file.ValueExists(section + ConfigKeys::CheckListKey(list, ticks.size())));
  }
  for (int i = 0; i < columns; ++i)
    EXPECT_EQ(file.ReadInteger(section + ConfigKeys::ColumnWidthKey("ItemsVST", i), -1),
              ConfigKeys::kItemsColumnWidths[i]);
  EXPECT_TRUE(file.ValueExists(section + "Placement\\Width"));
}

// Sets every kind of control, closes, and checks that a second window brings them back; ticks
// alternate, starting with item 0 ticked.
TEST_F(MainFormSettingsTest, ChangedSettingsComeBackAfterARestart) {
  QMap<QString, QList<bool>> ticks;
  {
    TMainForm form(QuietServices());
    ASSERT_FALSE(form.StartupFailed());
    form.show();
    form.SearchMode->SetItemIndex(1);
    form.MarkAsDuplicates->SetItemIndex(5);
    form.SameFolderCheckBox->setChecked(true);
    form.MergeRadio->setChecked(true);
    form.ChangeSubjectEdit->setText("DUP: ");
    form.MoveToFolderEdit->setText("Store\\Folder");
    form.OmitSignaturesCheckBox->setChecked(false);
    // The first pane becomes 300 and the second shrinks by 80; only the first size is checked
    // after the restart.
    form.HSplitter->setSizes({300, form.HSplitter->sizes().value(1) - 80});
    for (TCheckListBox* list : CheckLists(form))
      for (int i = 0; i < list->Count(); ++i) {
        list->SetChecked(i, i % 2 == 0);
        ticks[list->objectName()] << (i % 2 == 0);
      }
    form.close();
  }
  TMainForm form(QuietServices());
  ASSERT_FALSE(form.StartupFailed());
  form.show();
  EXPECT_EQ(form.SearchMode->ItemIndex(), 1);
  EXPECT_EQ(form.MarkAsDuplicates->ItemIndex(), 5);
  EXPECT_TRUE(form.SameFolderCheckBox->isChecked());
  EXPECT_TRUE(form.MergeRadio->isChecked());
  EXPECT_FALSE(form.DeleteRadio->isChecked());
  EXPECT_EQ(form.ChangeSubjectEdit->text(), "DUP: ");
  EXPECT_EQ(form.MoveToFolderEdit->text(), "Store\\Folder");
  EXPECT_FALSE(form.OmitSignaturesCheckBox->isChecked());
  EXPECT_EQ(form.HSplitter->sizes().value(0), 300);
  for (TCheckListBox* list : CheckLists(form))
    for (int i = 0; i < list->Count(); ++i)
      EXPECT_EQ(list->Checked(i), ticks[list->objectName()].value(i))
          << list->objectName().toStdString() << i;
  form.close();
}

// Runs in a process of its own, where the provider library was never loaded.
[[noreturn]] void FailedStart() {
  bool failed = false;
  {
    // The block ends before the log is read, so the form and this folder are already gone.
    QTemporaryDir nowhere;  // an executable folder without the provider library beside it
    TStartupServices services = QuietServices();
    services.ExecutablePath = nowhere.filePath("bin/quillow");
    TMainForm form(services);
    failed = form.StartupFailed();
  }
  LogFile log;
  log.SetFileName(SettingsFolder("Quillow for Outlook") + "/error.log");
  const auto records = log.Records();
  // The failure must be logged as at least four records, with the exception title in the second
  // and the location line in the third.
  const bool logged = records.size() >= 4 && records[1].title.startsWith("Exception ") &&
                      records[2].title.startsWith("  Exception occured at $");
  // Prints each result as 0 or 1 on one stderr line, which the parent matches against its expected
  // text.
  std::fprintf(stderr, "failed=%d settings=%d logged=%d\n", failed, QFile::exists(ConfigFile()),
               logged);
  // _Exit ends the child with code 0 at once, running no atexit handlers or static destructors.
  std::_Exit(0);
}

// Runs FailedStart in a child process; the threadsafe death-test style runs the test program again
// for this test alone, and the results come back through the exit code and the stderr line.
TEST_F(MainFormSettingsTest, AFailedStartWritesNoSettingsButLogsTheFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FailedStart(), ::testing::ExitedWithCode(0), "failed=1 settings=0 logged=1");
}

}  // namespace
