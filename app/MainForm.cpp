/*
 * Builds the main window's widgets, opens the mail session, and runs the window's life cycle and
 * its short handlers. The constructor builds every control, runs the SetUp steps of each
 * subsystem, then calls FormCreate, which opens the session and loads the folder tree. A failed
 * session sets fStartupFailed, which the destructor, showEvent and closeEvent check before reading
 * or writing stored settings. Field ticks, folder ticks and column widths are read in FormShow and
 * written in FormClose, around the form storage's own restore and save of the window's properties.
 * Cancel is the shared flag set by the Cancel button and by closing the window.
 */
#include "MainForm.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "Catalogue.h"
#include "CheckListBox.h"
#include "FoldersVST.h"
#include "FoldersWindow.h"
#include "HintLabel.h"
#include "ItemsVST.h"
#include "Preview.h"
#include "RedemptionLoader.h"
#include "RestrictedViewer.h"
#include "SearchStrings.h"
#include "VirtualTreeModel.h"
#include "VirtualTreeView.h"
#include "WebPages.h"
#include "WindowRunCallbacks.h"
#include "WindowSearchSettings.h"
#include "WindowWaitHandler.h"
#include "about/AboutForm.h"
#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "config/FormStorage.h"
#include "config/XmlStorage.h"
#include "log/LogFile.h"
#include "log/VorDebug.h"
#include "ui/RadioGroup.h"
#include "ui/StatusBar.h"

// Both hints are rich text (<br>) shown on the Hints label by FormShow and SwitchClick.
const QString ResultsViewHint = QStringLiteral(
    "To begin, select some folders to search and click \"Search\" button.<br>Found duplicates are "
    "displayed in the right part of the window. Select a duplicate to preview it.");
const QString SettingsViewHint = QStringLiteral(
    "Select fields for comparison. Item is marked as duplicate if all selected fields are the "
    "same. So to "
    "find more duplicates select fewer fields.<br>Uncheck \"Search for same folder duplicates "
    "only\" if "
    "duplicate items accross different folders should be marked as duplicate.");
// Placed in the preview by FormShow, before any item is focused.
const QString NoItemSelectedHtml = QStringLiteral(
    "<p style=\"font-family: tahoma; color: grey; font-size: 12px;\">No item selected for "
    "preview.</p>");

namespace {

// Also give the initial splitter sizes: folders 220 and the right panel 580 wide; items 240 and
// the preview 360 high.
constexpr int kClientWidth = 800;
constexpr int kClientHeight = 600;
constexpr int kToolbarHeight = 81;
constexpr int kFooterHeight = 32;
constexpr int kFoldersWidth = 220;
constexpr int kItemsHeight = 240;
constexpr int kStatusTextPanelWidth = 50;

// StartupFailure compares the executable's file name with kHandOverFileName and starts
// kCompanionProgram on a match, else shows kOutlookNotAvailable.
const QString kCompanionProgram = QStringLiteral("Zadizev-adi.exe");
const QString kHandOverFileName = QStringLiteral("Quillow.exe");
const QString kOutlookNotAvailable = QStringLiteral("Microsoft Office Outlook is not available.");

template <class T>
T* Named(T* widget, const char* name) {
  // Object names matter: FillCheckLists finds each check list by its name.
  widget->setObjectName(QLatin1String(name));
  return widget;
}

QPushButton* Button(const QString& caption, const char* name, QWidget* parent) {
  return Named(new QPushButton(caption, parent), name);
}

}  // namespace

// FormCreate runs last because it uses the status bar, the progress bar and the folder tree, all
// built or set up before it; fServices is filled with defaults first, since OpenSession and
// StartupFailure read it.
TMainForm::TMainForm(const TStartupServices& services, QWidget* parent)
    : QMainWindow(parent),
      aXMLStorage(std::make_unique<XmlStorage>()),
      aLogFile(std::make_unique<LogFile>()),
      fServices(services.WithDefaults()) {
  setObjectName(QStringLiteral("MainForm"));
  BuildControls();
  SetUpFoldersVST();
  SetUpFieldLists();
  SetUpItemsVST();
  SetUpSearch();
  SetUpPreview();
  SetUpRemoval();
  ConnectHandlers();
  FormCreate();
}

// aFormStorage is created in FormCreate before the session is opened, so it exists here even after
// a failed start.
TMainForm::~TMainForm() {
  // A window destroyed without a close request still keeps its placement and properties;
  // one that never started keeps nothing.
  if (!fStartupFailed && aFormStorage->Restored()) aFormStorage->SaveIfNotSaved();
  aFormStorage->Attach(nullptr);
  FormDestroy();
  TearDownFoldersVST();
  TearDownItemsVST();
}

// ---------------------------------------------------------------------------------------
// Controls

void TMainForm::BuildControls() {
  setWindowTitle(QStringLiteral("Quillow for Outlook"));
  // Tahoma at 8 points, with a sans-serif fallback where Tahoma is missing.
  QFont tahoma(QStringLiteral("Tahoma"), 8);
  tahoma.setStyleHint(QFont::SansSerif);
  setFont(tahoma);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(BuildToolbar());

  // Page 0 is the results view and page 1 the settings view; SwitchClick selects them by these
  // indexes.
  MainPage = Named(new QStackedWidget(central), "MainPage");
  MainPage->addWidget(BuildSearchResultsPage());
  MainPage->addWidget(BuildSettingsView());
  MainPage->setCurrentIndex(0);
  layout->addWidget(MainPage, 1);
  layout->addWidget(BuildFooter());
  setCentralWidget(central);

  // Must follow setCentralWidget, because the progress bar is first parented to the central
  // widget.
  BuildStatusBar();
  // The client area is 800 by 600 and cannot shrink below it (on Windows the same limit
  // reads 816 by 638, frame included).
  setMinimumSize(kClientWidth, kClientHeight);
  resize(kClientWidth, kClientHeight);
}

QFrame* TMainForm::BuildToolbar() {
  Toolbar = Named(new QFrame(this), "Toolbar");
  Toolbar->setFixedHeight(kToolbarHeight);
  auto* layout = new QHBoxLayout(Toolbar);
  layout->setContentsMargins(4, 2, 4, 4);
  layout->setSpacing(6);

  ActionBox = Named(new QGroupBox(QStringLiteral("Action"), Toolbar), "ActionBox");
  auto* actions = new QHBoxLayout(ActionBox);
  SearchButton = Button(QStringLiteral("Search"), "SearchButton", ActionBox);
  RemoveButton = Button(QStringLiteral("Remove"), "RemoveButton", ActionBox);
  CancelButton = Button(QStringLiteral("Cancel"), "CancelButton", ActionBox);
  for (QPushButton* button : {SearchButton, RemoveButton, CancelButton}) actions->addWidget(button);
  layout->addWidget(ActionBox);

  SwitchViewBox = Named(new QGroupBox(QStringLiteral("Switch View"), Toolbar), "SwitchViewBox");
  auto* views = new QHBoxLayout(SwitchViewBox);
  ResultsButton = Button(QStringLiteral("Search Results"), "ResultsButton", SwitchViewBox);
  SettingsButton = Button(QStringLiteral("Settings"), "SettingsButton", SwitchViewBox);
  views->addWidget(ResultsButton);
  views->addWidget(SettingsButton);
  layout->addWidget(SwitchViewBox);

  // Two choices in one column; index 0, "Detailed", is the default.
  SearchMode =
      Named(new TRadioGroup(QStringLiteral("Search Mode"),
                            {QStringLiteral("Detailed"), QStringLiteral("Fast")}, 1, Toolbar),
            "SearchMode");
  SearchMode->SetItemIndex(0);
  layout->addWidget(SearchMode);

  HelpBox = Named(new QGroupBox(QStringLiteral("Help"), Toolbar), "HelpBox");
  auto* help = new QHBoxLayout(HelpBox);
  bMenu = Named(new QMenu(this), "bMenu");
  Web = Named(bMenu->addAction(QStringLiteral("Quillow on the Web")), "Web");
  Help = Named(bMenu->addAction(QStringLiteral("Help")), "Help");
  bMenu->addSeparator();
  SendErrorReport =
      Named(bMenu->addAction(QStringLiteral("Send Error Report...")), "SendErrorReport");
  About = Named(bMenu->addAction(QStringLiteral("About...")), "About");
  HelpButton = Named(new QToolButton(HelpBox), "HelpButton");
  HelpButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarContextHelpButton));
  HelpButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
  HelpButton->setMenu(bMenu);
  HelpButton->setPopupMode(QToolButton::InstantPopup);  // the whole button opens the menu
  HelpButton->setMinimumSize(44, 26);
  help->addWidget(HelpButton);
  layout->addWidget(HelpBox);

  // The stretch pushes the upgrade box to the right end of the toolbar.
  layout->addStretch(1);

  UpgradeBox = Named(new QGroupBox(QStringLiteral("More Add-ins"), Toolbar), "UpgradeBox");
  auto* upgrade = new QHBoxLayout(UpgradeBox);
  UpgradeButton = Button(QStringLiteral("Get More Add-ins"), "UpgradeButton", UpgradeBox);
  upgrade->addWidget(UpgradeButton);
  layout->addWidget(UpgradeBox);
  return Toolbar;
}

QWidget* TMainForm::BuildSearchResultsPage() {
  SearchResults = Named(new QWidget(this), "SearchResults");
  auto* layout = new QHBoxLayout(SearchResults);
  layout->setContentsMargins(0, 0, 0, 0);

  HSplitter = Named(new QSplitter(Qt::Horizontal, SearchResults), "HSplitter");
  // Panes can shrink to their minimum but never collapse to nothing.
  HSplitter->setChildrenCollapsible(false);
  FoldersVST = Named(new VirtualTreeView(HSplitter), "FoldersVST");
  FoldersVST->setHeaderHidden(true);
  RightPanel = Named(new QWidget(HSplitter), "RightPanel");
  auto* right = new QVBoxLayout(RightPanel);
  right->setContentsMargins(0, 0, 0, 0);

  VSplitter = Named(new QSplitter(Qt::Vertical, RightPanel), "VSplitter");
  VSplitter->setChildrenCollapsible(false);
  ItemsVST = Named(new VirtualTreeView(VSplitter), "ItemsVST");
  // Item HTML is outside input: the viewer loads nothing beyond the item itself.
  Preview = Named(new RestrictedViewer(VSplitter), "Preview");
  right->addWidget(VSplitter);

  HSplitter->addWidget(FoldersVST);
  HSplitter->addWidget(RightPanel);
  // Stretch 0 on the folders pane keeps its width on resize; the right panel takes all extra
  // width.
  HSplitter->setStretchFactor(0, 0);
  HSplitter->setStretchFactor(1, 1);
  HSplitter->setSizes({kFoldersWidth, kClientWidth - kFoldersWidth});
  // Likewise the results tree keeps its height and the preview takes the extra height.
  VSplitter->setStretchFactor(0, 0);
  VSplitter->setStretchFactor(1, 1);
  VSplitter->setSizes({kItemsHeight, kClientHeight - kItemsHeight});
  layout->addWidget(HSplitter);
  return SearchResults;
}

QTabWidget* TMainForm::BuildSettingsView() {
  lSettings = Named(new QTabWidget(this), "lSettings");
  lSettings->addTab(BuildSearchSettingsPage(), QStringLiteral("Search Settings"));
  lSettings->addTab(BuildRemovalSettingsPage(), QStringLiteral("Removal Settings"));
  lSettings->setCurrentIndex(0);
  return lSettings;
}

QWidget* TMainForm::BuildSearchSettingsPage() {
  SearchSettingsPage = Named(new QWidget(this), "SearchSettingsPage");
  auto* layout = new QVBoxLayout(SearchSettingsPage);

  // The six field lists, filled from the field catalogue with their first-start ticks.
  CheckListPages = Named(new QTabWidget(SearchSettingsPage), "CheckListPages");
  CheckListPages->addTab(BuildEmailsTab(), QStringLiteral("Emails"));
  CalendarCheckList = Named(new TCheckListBox(CheckListPages), "CalendarCheckList");
  CheckListPages->addTab(CalendarCheckList, QStringLiteral("Calendar Appointments"));
  ContactsCheckList = Named(new TCheckListBox(CheckListPages), "ContactsCheckList");
  CheckListPages->addTab(ContactsCheckList, QStringLiteral("Contacts"));
  TasksCheckList = Named(new TCheckListBox(CheckListPages), "TasksCheckList");
  CheckListPages->addTab(TasksCheckList, QStringLiteral("Tasks"));
  JournalCheckList = Named(new TCheckListBox(CheckListPages), "JournalCheckList");
  CheckListPages->addTab(JournalCheckList, QStringLiteral("Journal Entries"));
  NotesCheckList = Named(new TCheckListBox(CheckListPages), "NotesCheckList");
  CheckListPages->addTab(NotesCheckList, QStringLiteral("Notes"));
  CheckListPages->setCurrentIndex(0);
  // Must run after every list is created and named, because FillCheckLists finds them by name.
  FillCheckLists();
  layout->addWidget(CheckListPages, 1);

  auto* footer = new QHBoxLayout;
  SameFolderCheckBox =
      Named(new QCheckBox(QStringLiteral("Search for same folder duplicates"), SearchSettingsPage),
            "SameFolderCheckBox");
  CheckDefaultFieldsButton = Button(QStringLiteral("Check Default Fields *"),
                                    "CheckDefaultFieldsButton", SearchSettingsPage);
  UncheckAllButton = Button(QStringLiteral("Uncheck All"), "UncheckAllButton", SearchSettingsPage);
  footer->addWidget(SameFolderCheckBox);
  footer->addStretch(1);
  footer->addWidget(CheckDefaultFieldsButton);
  footer->addWidget(UncheckAllButton);
  layout->addLayout(footer);
  return SearchSettingsPage;
}

void TMainForm::FillCheckLists() {
  for (const TCheckList& list : Catalogue()) {
    // findChild searches recursively, so EmailsCheckList is found inside the Emails tab page too;
    // a catalogue list without a matching box is skipped.
    auto* box = CheckListPages->findChild<TCheckListBox*>(QLatin1String(list.CheckListName));
    if (!box) continue;
    for (const TCatalogueEntry& entry : list.Entries)
      box->AddEntry(QLatin1String(entry.Caption), entry.TickedAtFirstStart);
  }
}

QWidget* TMainForm::BuildEmailsTab() {
  auto* tab = Named(new QWidget(this), "EmailsTab");
  auto* layout = new QVBoxLayout(tab);
  EmailsCheckList = Named(new TCheckListBox(tab), "EmailsCheckList");
  layout->addWidget(EmailsCheckList, 1);

  OmitSignaturesCheckBox =
      Named(new QCheckBox(QStringLiteral("Omit Antivirus Signatures in an Email Body (Quillow "
                                         "does not compare Antivirus software signature parts "
                                         "in body if checked)"),
                          tab),
            "OmitSignaturesCheckBox");
  OmitSignaturesCheckBox->setChecked(true);
  layout->addWidget(OmitSignaturesCheckBox);

  auto* signatures = new QHBoxLayout;
  SignatureListLabel =
      Named(new QLabel(QStringLiteral("Antivirus Signatures List"), tab), "SignatureListLabel");
  SignaturesCSVEdit = Named(new QLineEdit(tab), "SignaturesCSVEdit");
  // The default list is comma-separated, each signature in double quotes.
  SignaturesCSVEdit->setText(
      QStringLiteral("\"Email scanned by PC Tools\",\"Checked by AVG\",\"Information from ESET "
                     "NOD32 Antivirus\",\"No virus "
                     "found in this message.\""));
  SignaturesCSVEdit->setCursorPosition(0);  // show the list from its start
  SignatureListLabel->setBuddy(SignaturesCSVEdit);
  signatures->addWidget(SignatureListLabel);
  signatures->addWidget(SignaturesCSVEdit, 1);
  layout->addLayout(signatures);
  return tab;
}

QWidget* TMainForm::BuildRemovalSettingsPage() {
  RemovalSettingsPage = Named(new QWidget(this), "RemovalSettingsPage");
  auto* layout = new QVBoxLayout(RemovalSettingsPage);
  // Eight choices laid out in two columns; index 0, oldest by last modification time, is the
  // default.
  MarkAsDuplicates = Named(
      new TRadioGroup(QStringLiteral("Mark as Duplicates"),
                      {
                          QStringLiteral("Oldest Items (according to Last Modification Time)"),
                          QStringLiteral("Oldest Items (according to Creation Time)"),
                          QStringLiteral("Smallest Items (according to Size)"),
                          QStringLiteral("Newest Items (according to Last Modification Time)"),
                          QStringLiteral("Newest Items (according to Creation Time)"),
                          QStringLiteral("Largest Items (according to Size)"),
                          QStringLiteral("Items containing more empty fields"),
                          QStringLiteral("Items containing less empty fields"),
                      },
                      2, RemovalSettingsPage),
      "MarkAsDuplicates");
  MarkAsDuplicates->SetItemIndex(0);
  layout->addWidget(MarkAsDuplicates);
  layout->addWidget(BuildRemoveDuplicatesBox());
  layout->addStretch(1);
  return RemovalSettingsPage;
}

QGroupBox* TMainForm::BuildRemoveDuplicatesBox() {
  RemoveDuplicatesBox =
      Named(new QGroupBox(QStringLiteral("Remove Duplicates by"), RemovalSettingsPage),
            "RemoveDuplicatesBox");
  auto* grid = new QGridLayout(RemoveDuplicatesBox);
  DeleteRadio =
      Named(new QRadioButton(QStringLiteral("Deleting"), RemoveDuplicatesBox), "DeleteRadio");
  MoveToFolderRadio =
      Named(new QRadioButton(QStringLiteral("Moving to Folder"), RemoveDuplicatesBox),
            "MoveToFolderRadio");
  ChangeSubjectRadio =
      Named(new QRadioButton(QStringLiteral("Adding Subject Prefix"), RemoveDuplicatesBox),
            "ChangeSubjectRadio");
  MergeRadio = Named(new QRadioButton(QStringLiteral("Merging and Deleting"), RemoveDuplicatesBox),
                     "MergeRadio");
  MoveToFolderEdit = Named(new QLineEdit(RemoveDuplicatesBox), "MoveToFolderEdit");
  BrowseButton = Button(QStringLiteral("Browse"), "BrowseButton", RemoveDuplicatesBox);
  ChangeSubjectEdit = Named(new QLineEdit(QStringLiteral("***DUPLICATE***"), RemoveDuplicatesBox),
                            "ChangeSubjectEdit");

  grid->addWidget(DeleteRadio, 0, 0);
  grid->addWidget(MoveToFolderRadio, 1, 0);
  grid->addWidget(MoveToFolderEdit, 1, 1);
  grid->addWidget(BrowseButton, 1, 2);
  grid->addWidget(ChangeSubjectRadio, 2, 0);
  grid->addWidget(ChangeSubjectEdit, 2, 1);
  grid->addWidget(MergeRadio, 3, 0);
  grid->setColumnStretch(1, 1);

  // The four radios share a parent, so Qt keeps them mutually exclusive.
  DeleteRadio->setChecked(true);
  // A companion control is usable only while its radio button is selected.
  const auto enableCompanions = [this] {
    MoveToFolderEdit->setEnabled(MoveToFolderRadio->isChecked());
    BrowseButton->setEnabled(MoveToFolderRadio->isChecked());
    ChangeSubjectEdit->setEnabled(ChangeSubjectRadio->isChecked());
  };
  // toggled fires for both the radio being cleared and the one being set, so the lambda runs twice
  // per change; it recomputes every state, so the order does not matter.
  for (QRadioButton* radio : {DeleteRadio, MoveToFolderRadio, ChangeSubjectRadio, MergeRadio})
    connect(radio, &QRadioButton::toggled, this, enableCompanions);
  // Sets the initial states for the preselected "Deleting": all three companions disabled.
  enableCompanions();
  return RemoveDuplicatesBox;
}

QFrame* TMainForm::BuildFooter() {
  Footer = Named(new QFrame(this), "Footer");
  Footer->setFixedHeight(kFooterHeight);
  auto* layout = new QHBoxLayout(Footer);
  layout->setContentsMargins(6, 0, 6, 0);
  Hints = Named(new THintLabel(Footer), "Hints");
  layout->addWidget(Hints);
  return Footer;
}

void TMainForm::BuildStatusBar() {
  StatusBar = Named(new TStatusBar(this), "StatusBar");
  StatusBar->AddPanel(0, true);  // the progress bar's place: 0 while idle
  StatusBar->AddPanel(kStatusTextPanelWidth, false);
  setStatusBar(StatusBar);
  // Hidden until a run shows it; FormCreate later moves it onto the status bar.
  ProgressBar = Named(new QProgressBar(centralWidget()), "ProgressBar");
  ProgressBar->setTextVisible(false);
  ProgressBar->hide();
}

void TMainForm::ConnectHandlers() {
  connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
  // SwitchClick tells the two buttons apart by the sender pointer.
  connect(ResultsButton, &QPushButton::clicked, this, [this] { SwitchClick(ResultsButton); });
  connect(SettingsButton, &QPushButton::clicked, this, [this] { SwitchClick(SettingsButton); });
  connect(Web, &QAction::triggered, this, [this] { WebClick(); });
  connect(Help, &QAction::triggered, this, [this] { HelpClick(); });
  connect(UpgradeButton, &QPushButton::clicked, this, [this] { UpgradeButtonClick(); });
  connect(StatusBar, &TStatusBar::DrawPanel, this, &TMainForm::StatusBarDrawPanel);
  connect(SendErrorReport, &QAction::triggered, this, [this] { SendErrorReportClick(); });
  connect(About, &QAction::triggered, this, [this] { AboutClick(); });
  // Search, Remove, the field-list buttons, Browse and the tree events are connected by
  // their subsystems.
}

// ---------------------------------------------------------------------------------------
// Life cycle

void TMainForm::FormCreate() {
  AppName = QStringLiteral("Quillow for Outlook");
  // Registered first, so exceptions raised during the rest of startup reach the log file.
  RegisterExceptionNotifier([this](const ThrownException& e) { LogException(*aLogFile, e); });
  // The settings files are created before the root name is set and the form storage is built over
  // them.
  CreateConfigFiles(SettingsFolder(AppName), *aLogFile, *aXMLStorage);
  // The form storage keeps the placement and the stored properties under "MainForm\":
  // restored when the window is first shown, before FormShow, and saved when it is asked
  // to close, before FormClose.
  aXMLStorage->SetRootName(ConfigKeys::kRootName);
  aFormStorage = new FormStorage(*aXMLStorage, this);
  aFormStorage->setObjectName(QStringLiteral("aFormStorage"));
  aFormStorage->SetStoragePath(ConfigKeys::kFormStoragePath);
  aFormStorage->StoredProps = ConfigKeys::StoredPropertyNames();
  aFormStorage->SetErrorHandler([this](QObject* sender, std::exception_ptr error) {
    aAppEventsException(AppName, sender, error);
  });
  // Trees: FoldersVST and ItemsVST hold one TTreeData per node once their VirtualTree
  // models are attached.
  try {
    OpenSession();
  } catch (...) {
    StartupFailure();
    return;
  }
  // Attached only after the session is open, so properties are restored only for a window that
  // will be shown.
  aFormStorage->Attach(this);
  {
    // The scope ends the update bracket as soon as the stores are loaded.
    TTreeUpdateGuard bracket(*FoldersTree);
    LoadStores(*FoldersTree, RSession->Stores());
  }
  SearchStrings = std::make_unique<TSearchStrings>();
  TableFields = std::make_unique<QStringList>();
  ProgressBar->setParent(StatusBar);
  ProgressBar->hide();
  // Lays the progress bar over panel 0 at once instead of waiting for the status bar to draw.
  StatusBarDrawPanel(StatusBar, 0, StatusBar->PanelRect(0));
}

void TMainForm::OpenSession() {
  // The library's location is derived from the executable's folder and the application-data
  // folder.
  RedemptionLoader.SetDllLocation64Bit(
      ProviderLibraryLocation(QFileInfo(fServices.ExecutablePath).absolutePath(), AppDataFolder()));
  RSession = RedemptionLoader.new_RDOSession();
  // Logon or any earlier step may throw; FormCreate catches it and takes the failure path.
  RSession->Logon();
  OfficeVersion = RSession->OutlookVersion();
  fWaitHandler = std::make_unique<TWindowWaitHandler>(*this);
  // The handler is owned by fWaitHandler; CloseSession clears it from the session before the
  // session is released.
  RSession->SetWaitHandler(fWaitHandler.get());
}

void TMainForm::CloseSession() {
  // Safe to call twice, from StartupFailure and from FormDestroy: the second call finds RSession
  // empty.
  if (RSession) RSession->SetWaitHandler(nullptr);
  RSession.reset();
}

// Whatever failed, the session is not there: hand over to the companion program when
// running as "Quillow.exe", else tell the user; either way the program ends without
// writing its own keys.
void TMainForm::StartupFailure() {
  fStartupFailed = true;
  CloseSession();
  // The comparison is exact and case-sensitive: started under any other file name, the user gets
  // the message instead.
  if (QFileInfo(fServices.ExecutablePath).fileName() == kHandOverFileName)
    fServices.StartProgram(kCompanionProgram);
  else
    fServices.ShowMessage(this, kOutlookNotAvailable);
}

// The six field lists in the order they are restored and saved.
QList<TCheckListBox*> TMainForm::CheckLists() const {
  return {CalendarCheckList, ContactsCheckList, EmailsCheckList,
          JournalCheckList,  NotesCheckList,    TasksCheckList};
}

void TMainForm::FormShow() {
  // The form storage has restored the stored properties and the placement already.
  for (TCheckListBox* list : CheckLists()) LoadCheckList(list, *aFormStorage);
  // Folder ticks are read through FoldersStorage under FoldersVSTPrefix, starting from the tree's
  // first node.
  ReadCheckedNodes(*FoldersTree, FoldersTree->GetFirst(), *FoldersStorage, FoldersVSTPrefix);
  ReadColumnWidth(ItemsVST->header(), ItemsVST->objectName(), *aFormStorage);
  Preview->setHtml(NoItemSelectedHtml);
  Hints->setText(ResultsViewHint);
}

// Writes the same three groups that FormShow reads, in the reverse order.
void TMainForm::FormClose() {
  // The form storage has saved the stored properties and the placement already.
  WriteColumnWidth(ItemsVST->header(), ItemsVST->objectName(), *aFormStorage);
  WriteCheckedNodes(*FoldersTree, *FoldersStorage, FoldersVSTPrefix);
  for (TCheckListBox* list : CheckLists()) SaveCheckList(list, *aFormStorage);
}

void TMainForm::FormDestroy() {
  SearchStrings.reset();
  TableFields.reset();
  CloseSession();  // ends the session; the library stays loaded until the program exits
  // Unregistered last, since the registered lambda uses this window's log file.
  UnregisterExceptionNotifier();
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous shows, such as restoring from minimized, skip FormShow, so stored ticks are not
  // reloaded over the user's changes; a failed start never loads them.
  if (!event->spontaneous() && !fStartupFailed) FormShow();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // A search or removal running under this close (it pumps the window's events) stops before
  // its next item, as on "Cancel": the window is gone, the work must not go on unseen.
  Cancel = true;
  // A failure to save goes to the error log; the window closes and the program ends anyway.
  if (!fStartupFailed) {
    try {
      FormClose();
    } catch (...) {
      aAppEventsException(AppName, this, std::current_exception());
    }
  }
  // The close is always accepted, even when saving threw.
  event->accept();
  emit Closed();
}

// ---------------------------------------------------------------------------------------
// Handlers

void TMainForm::SwitchClick(QObject* Sender) {
  // Any sender other than ResultsButton selects the settings view.
  if (Sender == ResultsButton) {
    MainPage->setCurrentIndex(0);
    Hints->setText(ResultsViewHint);
  } else {
    MainPage->setCurrentIndex(1);
    Hints->setText(SettingsViewHint);
  }
}

void TMainForm::CancelButtonClick() {
  // Only sets the flag; the running operation sees it before its next item.
  Cancel = true;
}

void TMainForm::WebClick() {
  OpenWebPage(QStringLiteral("quillow-outlook-duplicate-remover?ref=app"));
}

void TMainForm::HelpClick() {
  OpenWebPage(QStringLiteral("content/how-use-quillow-outlook?ref=app"));
}

void TMainForm::UpgradeButtonClick() {
  OpenWebPage(QString());
}

void TMainForm::CreateAboutForm() {
  AboutForm = new TAboutForm(this);
  // Until this runs, AboutForm is null and the Send Error Report and About actions do nothing.
  AboutForm->Bind(AppName, OfficeVersion, aLogFile.get(), aXMLStorage.get());
}

void TMainForm::SendErrorReportClick() {
  if (AboutForm) AboutForm->SendErrorReportButtonClick();
}

void TMainForm::AboutClick() {
  // exec() opens the About window modally.
  if (AboutForm) AboutForm->exec();
}

// The progress bar always covers panel 0, so its visible size follows that panel's width.
void TMainForm::StatusBarDrawPanel(TStatusBar* StatusBar, int Panel, const QRect& Rect) {
  if (Panel != 0) return;
  // The StatusBar parameter shadows the member. While panel 0 is 0 wide, as it is when idle, the
  // bar gets width 0 and stays invisible even if shown.
  ProgressBar->setGeometry(Rect.left(), Rect.top(), Rect.width(), Rect.height());
}
