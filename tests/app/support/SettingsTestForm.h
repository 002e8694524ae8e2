#pragma once
// A small stand-in for the main window's controls that the settings keep: the same
// objectNames and design-time states, built from plain Qt widgets.
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSplitter;
class QTreeView;
class QStandardItemModel;
class FormStorage;
class LogFile;
class XmlStorage;

class SettingsTestForm : public QWidget {
 public:
  SettingsTestForm();
  QGroupBox* SearchMode;
  QCheckBox* SameFolderCheckBox;
  QGroupBox* MarkAsDuplicates;
  QRadioButton* DeleteRadio;
  QRadioButton* MoveToFolderRadio;
  QRadioButton* ChangeSubjectRadio;
  QRadioButton* MergeRadio;
  QLineEdit* MoveToFolderEdit;
  QLineEdit* ChangeSubjectEdit;
  QLineEdit* SignaturesCSVEdit;
  QCheckBox* OmitSignaturesCheckBox;
  QSplitter* HSplitter;
  QSplitter* VSplitter;
  QTreeView* FoldersVST;
  QTreeView* ItemsVST;
  QList<QListWidget*> CheckLists;  // in the order the window restores them

  // Items in each checklist and their design-time ticks: every third item ticked.
  static constexpr int kItemsPerList = 7;
  static bool DesignTimeCheck(int index) { return index % 3 == 0; }
};

// One start of the program as far as the settings go: binds the files, restores on show
// and saves on close, as the main window does.
class SettingsSession {
 public:
  explicit SettingsSession(const QString& folder);
  ~SettingsSession();
  void Show();   // form storage restore, then checklists and column widths
  void Close();  // form storage save, then column widths and checklists
  SettingsTestForm& Form() { return *form_; }
  XmlStorage& Storage() { return *storage_; }
  FormStorage& Forms() { return *formStorage_; }
  LogFile& Log() { return *log_; }

 private:
  std::unique_ptr<LogFile> log_;
  std::unique_ptr<XmlStorage> storage_;
  std::unique_ptr<SettingsTestForm> form_;
  std::unique_ptr<FormStorage> formStorage_;
};

// The QApplication of the test program, created on first use.
void EnsureApplication();
