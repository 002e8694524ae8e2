// The window's settings across restarts: stored control properties, placement, field
// checklists and column widths, from a first start to damaged files.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSplitter>
#include <QTreeView>

#include "VorError.h"
#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "config/FormStorage.h"
#include "config/XmlStorage.h"
#include "log/LogFile.h"
#include "support/QtPrinters.h"
#include "support/SettingsTestForm.h"

namespace {

// Position of the first checked QRadioButton among the group's descendants, in findChildren order,
// or -1 when none is checked.
int CheckedIndex(QGroupBox* group) {
  const auto radios = group->findChildren<QRadioButton*>();
  for (int i = 0; i < radios.size(); ++i)
    if (radios[i]->isChecked()) return i;
  return -1;
}

// Reads the whole file as UTF-8; a file that cannot be opened gives an empty string, so contains
// checks on it fail.
QString FileText(const QString& fileName) {
  QFile file(fileName);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Each test deletes the settings folder when it ends, so the next test starts as a first start.
class ConfigFormTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApplication(); }
  QString Folder() const { return SettingsFolder("Quillow for Outlook"); }
  QString ConfigFile() const { return Folder() + "/config.xml"; }
  void TearDown() override { QDir(Folder()).removeRecursively(); }
};

// The folder is expected one level below XDG_CONFIG_HOME, inside a folder named after the vendor.
TEST_F(ConfigFormTest, SettingsFolderLiesUnderTheUsersConfigFolder) {
  EXPECT_EQ(SettingsFolder("Quillow for Outlook"),
            qEnvironmentVariable("XDG_CONFIG_HOME") + "/Vornex/Quillow for Outlook");
}

// Making the session creates the folder; showing and closing the form stores every key of the
// table with its default, and booleans are written as the text TRUE or FALSE.
TEST_F(ConfigFormTest, AFirstStartWritesEveryKeyOfTheTableWithItsDefault) {
  ASSERT_FALSE(QDir(Folder()).exists());
  {
    SettingsSession session(Folder());
    EXPECT_TRUE(QDir(Folder()).exists());
    session.Show();
    session.Close();
  }
  XmlStorage file;
  file.SetFileName(ConfigFile());
  const QString form = "MainForm\\";
  for (const auto& property : ConfigKeys::StoredProperties()) {
    SCOPED_TRACE(property.name.toStdString());
    ASSERT_TRUE(file.ValueExists(form + property.name));
    const QString stored = file.ReadString(form + property.name, "");
    if (property.defaultValue.typeId() == QMetaType::Bool)
      EXPECT_EQ(stored, property.defaultValue.toBool() ? "TRUE" : "FALSE");
    else
      EXPECT_EQ(stored, property.defaultValue.toString());
  }
  // Each of the seven items per list holds its design-time tick, so items 0, 3 and 6 are TRUE and
  // the rest FALSE.
  for (const QString& list : ConfigKeys::CheckListNames())
    for (int i = 0; i < SettingsTestForm::kItemsPerList; ++i)
      EXPECT_EQ(file.ReadString(form + ConfigKeys::CheckListKey(list, i), ""),
                SettingsTestForm::DesignTimeCheck(i) ? "TRUE" : "FALSE")
          << list.toStdString() << i;
  // The five ItemsVST column widths must equal kItemsColumnWidths.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(file.ReadInteger(form + ConfigKeys::ColumnWidthKey("ItemsVST", i), -1),
              ConfigKeys::kItemsColumnWidths[i]);
  for (const char* key : {"Left", "Top", "Width", "Height", "State"})
    EXPECT_TRUE(file.ValueExists(form + "Placement\\" + key)) << key;
  // The move target and the checked folders are written by their own commands only.
  EXPECT_FALSE(file.ValueExists(form + ConfigKeys::kMoveFolderEntryID));
  // Searched in the raw text, so no element with that name may appear anywhere in the file.
  EXPECT_FALSE(FileText(ConfigFile()).contains("CheckedFolders"));
}

// Moves every kind of setting away from its default in one session, closes it, and checks that a
// fresh session brings all of them back, geometry included.
TEST_F(ConfigFormTest, EverySettingSurvivesARestart) {
  QRect placement;
  {
    SettingsSession session(Folder());
    session.Show();
    SettingsTestForm& f = session.Form();
    const QSize least = f.minimumSizeHint();
    // Building the size on minimumSizeHint keeps it above the least size the form allows.
    placement = QRect(40, 30, least.width() + 37, least.height() + 323);
    f.setGeometry(placement);
    QCoreApplication::processEvents();
    f.SearchMode->findChildren<QRadioButton*>()[1]->setChecked(true);
    f.SameFolderCheckBox->setChecked(true);
    f.MarkAsDuplicates->findChildren<QRadioButton*>()[4]->setChecked(true);
    f.ChangeSubjectRadio->setChecked(true);
    f.MoveToFolderEdit->setText("Personal Folders\\Archive");
    f.ChangeSubjectEdit->setText("[dup] ");
    f.SignaturesCSVEdit->setText("\"Sent from my phone\"");
    f.OmitSignaturesCheckBox->setChecked(false);
    // Gives the first pane 300 while keeping the sum of both panes; for example, 200 and 600
    // become 300 and 500.
    f.HSplitter->setSizes({300, f.HSplitter->sizes()[1] + f.HSplitter->sizes()[0] - 300});
    f.VSplitter->setSizes({150, f.VSplitter->sizes()[1] + f.VSplitter->sizes()[0] - 150});
    // Every item gets the opposite of its design-time tick, so a restore that fell back to
    // defaults would fail.
    for (QListWidget* list : f.CheckLists)
      for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(SettingsTestForm::DesignTimeCheck(i) ? Qt::Unchecked
                                                                          : Qt::Checked);
    // Widths 60, 70, 80, 90 and 100 for columns 0 to 4.
    for (int i = 0; i < 5; ++i) f.ItemsVST->header()->resizeSection(i, 60 + 10 * i);
    session.Close();
  }
  SettingsSession session(Folder());
  session.Show();
  SettingsTestForm& f = session.Form();
  EXPECT_EQ(CheckedIndex(f.SearchMode), 1);
  EXPECT_TRUE(f.SameFolderCheckBox->isChecked());
  EXPECT_EQ(CheckedIndex(f.MarkAsDuplicates), 4);
  EXPECT_FALSE(f.DeleteRadio->isChecked());
  EXPECT_FALSE(f.MoveToFolderRadio->isChecked());
  EXPECT_TRUE(f.ChangeSubjectRadio->isChecked());
  EXPECT_FALSE(f.MergeRadio->isChecked());
  EXPECT_EQ(f.MoveToFolderEdit->text(), "Personal Folders\\Archive");
  EXPECT_EQ(f.ChangeSubjectEdit->text(), "[dup] ");
  EXPECT_EQ(f.SignaturesCSVEdit->text(), "\"Sent from my phone\"");
  EXPECT_FALSE(f.OmitSignaturesCheckBox->isChecked());
  EXPECT_EQ(f.HSplitter->sizes()[0], 300);
  EXPECT_EQ(f.VSplitter->sizes()[0], 150);
  for (QListWidget* list : f.CheckLists)
    for (int i = 0; i < list->count(); ++i)
      EXPECT_EQ(list->item(i)->checkState() == Qt::Checked, !SettingsTestForm::DesignTimeCheck(i))
          << list->objectName().toStdString() << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.ItemsVST->header()->sectionSize(i), 60 + 10 * i);
  EXPECT_EQ(f.geometry(), placement);
}

// The normal geometry is set before maximizing; the file must hold state 2 and a second session
// must come back maximized.
TEST_F(ConfigFormTest, AMaximizedWindowComesBackMaximizedWithItsNormalPlacement) {
  {
    SettingsSession session(Folder());
    session.Show();
    session.Form().setGeometry(10, 20, 600, 400);
    session.Form().setWindowState(Qt::WindowMaximized);
    session.Close();
  }
  XmlStorage file;
  file.SetFileName(ConfigFile());
  EXPECT_EQ(file.ReadInteger("MainForm\\Placement\\State", -1), 2);
  SettingsSession session(Folder());
  session.Show();
  EXPECT_TRUE(session.Form().windowState().testFlag(Qt::WindowMaximized));
}

// Writes only Left and Top, far outside any screen; the restore must keep the window on screen and
// leave its size unchanged.
TEST_F(ConfigFormTest, APlacementOffEveryScreenIsNotRestored) {
  QDir().mkpath(Folder());
  XmlStorage file;
  file.SetFileName(ConfigFile());
  file.WriteInteger("MainForm\\Placement\\Left", 90000);
  file.WriteInteger("MainForm\\Placement\\Top", 90000);
  SettingsSession session(Folder());
  // Read before Show, so it is the geometry the form has before any restore.
  const QRect designTime = session.Form().geometry();
  session.Show();
  EXPECT_LT(session.Form().geometry().left(), 10000);
  EXPECT_EQ(session.Form().size(), designTime.size());
}

// Only items 0 and 1 have stored values, and each gets the opposite tick; the others keep their
// design-time ticks, and closing writes the missing keys, so item 5 (5 % 3 is 2) is FALSE and item
// 6 (6 % 3 is 0) is TRUE.
TEST_F(ConfigFormTest, AChecklistLackingSomeItemsKeepsTheirDesignTimeTicks) {
  QDir().mkpath(Folder());
  {
    XmlStorage file;
    file.SetFileName(ConfigFile());
    // Items 0 and 1 saved with the opposite of their design-time state; the rest absent,
    // as after the list grew.
    file.WriteBoolean("MainForm\\CLB\\EmailsCheckList\\Item0", false);
    file.WriteBoolean("MainForm\\CLB\\EmailsCheckList\\Item1", true);
  }
  SettingsSession session(Folder());
  session.Show();
  QListWidget* emails = session.Form().findChild<QListWidget*>("EmailsCheckList");
  ASSERT_NE(emails, nullptr);
  EXPECT_EQ(emails->item(0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(emails->item(1)->checkState(), Qt::Checked);
  for (int i = 2; i < emails->count(); ++i)
    EXPECT_EQ(emails->item(i)->checkState() == Qt::Checked, SettingsTestForm::DesignTimeCheck(i))
        << i;
  session.Close();
  XmlStorage file;
  file.SetFileName(ConfigFile());
  EXPECT_EQ(file.ReadString("MainForm\\CLB\\EmailsCheckList\\Item5", ""), "FALSE");
  EXPECT_EQ(file.ReadString("MainForm\\CLB\\EmailsCheckList\\Item6", ""), "TRUE");
}

// A hand-written file with bad values: "fast" gives index 0, "YES" counts as ticked, "perhaps"
// leaves the box ticked, "wide" gives width 184 while 77 is used, and "sometimes" keeps item 0
// ticked; elements the form does not know survive the save.
TEST_F(ConfigFormTest, UnreadableValuesTakeTheirDefaultsAndTheRestIsRestored) {
  QDir().mkpath(Folder());
  {
    QFile file(ConfigFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "<?xml version=\"1.0\"?>\n<Configuration><MainForm>"
        "<SearchMode.ItemIndex>fast</SearchMode.ItemIndex>"
        "<SameFolderCheckBox.Checked>YES</SameFolderCheckBox.Checked>"
        "<MarkAsDuplicates.ItemIndex>3</MarkAsDuplicates.ItemIndex>"
        "<OmitSignaturesCheckBox.Checked>perhaps</OmitSignaturesCheckBox.Checked>"
        "<ChangeSubjectEdit.Text>PFX</ChangeSubjectEdit.Text>"
        "<ItemsVST><Column0Width>wide</Column0Width><Column1Width>77</Column1Width></ItemsVST>"
        "<CLB><EmailsCheckList><Item0>sometimes</Item0></EmailsCheckList></CLB>"
        "<NoSuchControl.Checked>TRUE</NoSuchControl.Checked><Unknown><X>1</X></Unknown>"
        "</MainForm></Configuration>\n");
  }
  SettingsSession session(Folder());
  session.Show();
  SettingsTestForm& f = session.Form();
  EXPECT_EQ(CheckedIndex(f.SearchMode), 0);
  EXPECT_TRUE(f.SameFolderCheckBox->isChecked());
  EXPECT_EQ(CheckedIndex(f.MarkAsDuplicates), 3);
  EXPECT_TRUE(f.OmitSignaturesCheckBox->isChecked());
  EXPECT_EQ(f.ChangeSubjectEdit->text(), "PFX");
  EXPECT_EQ(f.ItemsVST->header()->sectionSize(0), 184);
  EXPECT_EQ(f.ItemsVST->header()->sectionSize(1), 77);
  // CheckLists[2] is EmailsCheckList, whose item 0 is ticked at design time.
  EXPECT_EQ(f.CheckLists[2]->item(0)->checkState(), Qt::Checked);
  session.Close();
  EXPECT_TRUE(FileText(ConfigFile()).contains("<Unknown>"));
}

// All four removal radios are stored as false; none of them comes back checked, and DeleteRadio
// stays auto-exclusive.
TEST_F(ConfigFormTest, AHandEditedFileWithNoRemovalMethodLeavesAllFourUnticked) {
  QDir().mkpath(Folder());
  {
    XmlStorage file;
    file.SetFileName(ConfigFile());
    for (const char* radio :
         {"DeleteRadio", "MoveToFolderRadio", "ChangeSubjectRadio", "MergeRadio"})
      file.WriteBoolean(QString("MainForm\\%1.Checked").arg(radio), false);
  }
  SettingsSession session(Folder());
  session.Show();
  SettingsTestForm& f = session.Form();
  for (QRadioButton* radio :
       {f.DeleteRadio, f.MoveToFolderRadio, f.ChangeSubjectRadio, f.MergeRadio})
    EXPECT_FALSE(radio->isChecked()) << radio->objectName().toStdString();
  EXPECT_TRUE(f.DeleteRadio->autoExclusive());
}

// Cuts a saved file to half its text so it no longer parses; the next session starts with
// defaults, sets the file aside as exactly one config.xml.broken-* copy, and writes a new file on
// close.
TEST_F(ConfigFormTest, ATruncatedFileIsSetAsideAndTheWindowStartsWithDefaults) {
  {
    SettingsSession session(Folder());
    session.Show();
    session.Form().SameFolderCheckBox->setChecked(true);
    session.Close();
  }
  const QString whole = FileText(ConfigFile());
  {
    QFile file(ConfigFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(whole.left(whole.size() / 2).toUtf8());
  }
  SettingsSession session(Folder());
  session.Show();
  EXPECT_FALSE(session.Form().SameFolderCheckBox->isChecked());
  EXPECT_EQ(QDir(Folder()).entryList({"config.xml.broken-*"}).size(), 1);
  session.Close();
  XmlStorage file;
  file.SetFileName(ConfigFile());
  EXPECT_EQ(file.ReadString("MainForm\\SameFolderCheckBox.Checked", ""), "FALSE");
}

// A plain file put where the folder above the settings folder belongs stops the settings folder
// from being created; the form must still show its defaults and the log must keep its record in
// memory.
TEST_F(ConfigFormTest, ASettingsFolderThatCannotBeCreatedLeavesTheWindowWorking) {
  // A file stands where the folder "Vornex" should be.
  const QString vornex = QFileInfo(Folder()).path();
  QDir(vornex).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(vornex).path()));
  {
    QFile blocker(vornex);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  int formStorageErrors = 0;
  {
    SettingsSession session(Folder());
    // Counts the errors reported by the form storage and checks that each one is an EVorError.
    session.Forms().SetErrorHandler([&](QObject*, std::exception_ptr error) {
      ++formStorageErrors;
      EXPECT_THROW(std::rethrow_exception(error), EVorError);
    });
    EXPECT_FALSE(QDir(Folder()).exists());
    session.Show();
    EXPECT_TRUE(session.Form().DeleteRadio->isChecked());
    session.Log().Add("a record that cannot be saved");
    EXPECT_EQ(session.Log().Records().size(), 1u);
    session.Form().close();
    // Writing a width directly goes through no handler, so the failure reaches the caller as an
    // exception.
    EXPECT_THROW(WriteColumnWidth(session.Form().ItemsVST, session.Forms()), EVorError);
  }
  // Only one error reaches the handler during the whole session.
  EXPECT_EQ(formStorageErrors, 1);
  // Removes the blocking file so later tests can create the folder.
  QFile::remove(vornex);
}

}  // namespace
