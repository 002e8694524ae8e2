/*
 * Builds a form whose widgets carry fixed object names, then ties it to form storage so tests can
 * check how settings are saved and restored. SettingsSession creates config files in a folder and
 * attaches a FormStorage over an XmlStorage to the form. Show and Close restore and save the check
 * lists and column widths around the form's own show and close. EnsureApplication creates a
 * QApplication if none exists yet.
 */
#include "SettingsTestForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <QTreeView>
#include <QVBoxLayout>

#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "config/FormStorage.h"
#include "config/XmlStorage.h"
#include "log/LogFile.h"

namespace {

// The parent owns the widget and deletes it. The object name is how the widget can be found later.
template <class T>
T* Named(QWidget* parent, const char* name) {
  auto* widget = new T(parent);
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// Only the first button starts checked. The buttons share one box, so they are mutually exclusive.
QGroupBox* RadioGroup(QWidget* parent, const char* name, int items) {
  auto* box = Named<QGroupBox>(parent, name);
  auto* layout = new QVBoxLayout(box);
  for (int i = 0; i < items; ++i) {
    auto* radio = new QRadioButton(QStringLiteral("Item %1").arg(i), box);
    radio->setChecked(i == 0);
    layout->addWidget(radio);
  }
  return box;
}

}  // namespace

SettingsTestForm::SettingsTestForm() {
  setObjectName(QStringLiteral("MainForm"));
  resize(800, 600);
  auto* layout = new QVBoxLayout(this);
  auto* settings = new QWidget(this);
  auto* settingsLayout = new QHBoxLayout(settings);
  layout->addWidget(settings);

  SearchMode = RadioGroup(settings, "SearchMode", 2);
  SameFolderCheckBox = Named<QCheckBox>(settings, "SameFolderCheckBox");
  MarkAsDuplicates = RadioGroup(settings, "MarkAsDuplicates", 6);
  // This box gets no object name; only its children are named.
  auto* removal = new QGroupBox(settings);
  auto* removalLayout = new QVBoxLayout(removal);
  DeleteRadio = Named<QRadioButton>(removal, "DeleteRadio");
  MoveToFolderRadio = Named<QRadioButton>(removal, "MoveToFolderRadio");
  ChangeSubjectRadio = Named<QRadioButton>(removal, "ChangeSubjectRadio");
  MergeRadio = Named<QRadioButton>(removal, "MergeRadio");
  DeleteRadio->setChecked(true);
  MoveToFolderEdit = Named<QLineEdit>(removal, "MoveToFolderEdit");
  ChangeSubjectEdit = Named<QLineEdit>(removal, "ChangeSubjectEdit");
  ChangeSubjectEdit->setText(ConfigKeys::kDefaultSubjectPrefix);
  SignaturesCSVEdit = Named<QLineEdit>(removal, "SignaturesCSVEdit");
  SignaturesCSVEdit->setText(ConfigKeys::kDefaultSignatures);
  OmitSignaturesCheckBox = Named<QCheckBox>(removal, "OmitSignaturesCheckBox");
  OmitSignaturesCheckBox->setChecked(true);
  for (QWidget* w : std::initializer_list<QWidget*>{
           DeleteRadio, MoveToFolderRadio, ChangeSubjectRadio, MergeRadio, MoveToFolderEdit,
           ChangeSubjectEdit, SignaturesCSVEdit, OmitSignaturesCheckBox})
    removalLayout->addWidget(w);
  settingsLayout->addWidget(SearchMode);
  settingsLayout->addWidget(SameFolderCheckBox);
  settingsLayout->addWidget(MarkAsDuplicates);
  settingsLayout->addWidget(removal);
  // One checkable list is made per name in CheckListNames, and each starts with the checks
  // DesignTimeCheck gives. CheckLists gathers the lists for Show and Close.
  for (const QString& name : ConfigKeys::CheckListNames()) {
    auto* list = new QListWidget(settings);
    list->setObjectName(name);
    for (int i = 0; i < kItemsPerList; ++i) {
      auto* item = new QListWidgetItem(QStringLiteral("Field %1").arg(i), list);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(DesignTimeCheck(i) ? Qt::Checked : Qt::Unchecked);
    }
    settingsLayout->addWidget(list);
    CheckLists << list;
  }

  // FoldersVST sits on the left. On the right, VSplitter holds ItemsVST above Preview.
  HSplitter = Named<QSplitter>(this, "HSplitter");
  HSplitter->setOrientation(Qt::Horizontal);
  FoldersVST = Named<QTreeView>(HSplitter, "FoldersVST");
  VSplitter = Named<QSplitter>(HSplitter, "VSplitter");
  VSplitter->setOrientation(Qt::Vertical);
  ItemsVST = Named<QTreeView>(VSplitter, "ItemsVST");
  auto* model = new QStandardItemModel(0, 5, ItemsVST);
  model->setHorizontalHeaderLabels(
      {"Subject", "Folder", "Creation Time", "Last Modification Time", "Size"});
  ItemsVST->setModel(model);
  // With the last section not stretching, the widths set from kItemsColumnWidths[0..4] stay
  // exactly as given.
  ItemsVST->header()->setStretchLastSection(false);
  for (int i = 0; i < 5; ++i)
    ItemsVST->header()->resizeSection(i, ConfigKeys::kItemsColumnWidths[i]);
  Named<QTextBrowser>(VSplitter, "Preview");
  // Index 1 (VSplitter and Preview) takes any extra space.
  HSplitter->setStretchFactor(1, 1);
  VSplitter->setStretchFactor(1, 1);
  HSplitter->setSizes({220, 580});
  VSplitter->setSizes({240, 200});
  layout->addWidget(HSplitter, 1);
}

SettingsSession::SettingsSession(const QString& folder)
    : log_(std::make_unique<LogFile>()),
      storage_(std::make_unique<XmlStorage>()),
      form_(std::make_unique<SettingsTestForm>()),
      formStorage_(std::make_unique<FormStorage>(*storage_)) {
  // Config files are created before the storage path is set and before the form is attached.
  CreateConfigFiles(folder, *log_, *storage_);
  formStorage_->SetStoragePath(ConfigKeys::kFormStoragePath);
  formStorage_->StoredProps = ConfigKeys::StoredPropertyNames();
  formStorage_->Attach(form_.get());
}

SettingsSession::~SettingsSession() {
  // Detaching first leaves the storage with no pointer to the form while the members are
  // destroyed.
  formStorage_->Attach(nullptr);
}

void SettingsSession::Show() {
  // Check lists and widths are loaded only after show has let the storage restore the form.
  form_->show();  // the form storage restores first
  for (QListWidget* list : form_->CheckLists) LoadCheckList(list, *formStorage_);
  ReadColumnWidth(form_->ItemsVST, *formStorage_);
}

void SettingsSession::Close() {
  // close saves the form first; widths and lists are then written in the reverse of the order Show
  // used.
  form_->close();  // the form storage saves first
  WriteColumnWidth(form_->ItemsVST, *formStorage_);
  for (QListWidget* list : form_->CheckLists) SaveCheckList(list, *formStorage_);
}

void EnsureApplication() {
  if (QApplication::instance()) return;
  // The values are static because QApplication keeps argc and argv for its whole life. The object
  // is never deleted and lasts until the process exits.
  static int argc = 1;
  static char name[] = "quillow-test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}
