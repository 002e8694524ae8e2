#pragma once
// The main window: the two views (search results and settings), the toolbar, the hint
// line and the status bar, and the run's shared state (the session, the cancel flag and
// the search lists). Handlers keep their names and stay short; the work lives in the
// routines of each subsystem.
//
// Start-up: constructing the window runs FormCreate. When the session cannot be opened,
// the failure path has already handed over or told the user, StartupFailed() is true,
// and the caller ends the program without showing the window.
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QStringList>
#include <memory>

#include "Mapi.h"
#include "Startup.h"
#include "VirtualTree.h"

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QTreeView;
class FormStorage;
class LogFile;
class TAboutForm;
class TCheckListBox;
class XmlStorage;
class THintLabel;
class TWindowWaitHandler;
class RestrictedViewer;
class TRadioGroup;
class TStatusBar;
class FormStorage;
class XmlStorage;
class TFoldersVST;
class TFormStorageKeys;
class TWindowFolders;
class VirtualTree;
class TPreview;
class TItemsVST;
class TWindowSearchSettings;
class TWindowRunCallbacks;
class TSearchStrings;
class VirtualTreeModel;
class VirtualTreeView;

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainForm(const TStartupServices& services = {}, QWidget* parent = nullptr);
  ~TMainForm() override;

  bool StartupFailed() const { return fStartupFailed; }

  // Shared state of the run.
  RDOSessionPtr RSession;
  bool Cancel = false;
  // The search strings of the current matching scope, each with the EntryID of its first
  // item (the lists SearchStrings and EntryIDs in one structure, looked up by hash).
  std::unique_ptr<TSearchStrings> SearchStrings;
  std::unique_ptr<QStringList> TableFields;  // kept sorted by the fast search
  RecordsetPtr TableData;                    // the fast search's last contents-table query
  QString AppName;
  QString OfficeVersion;

  // Settings file, the window's stored properties in it, and the exception log.
  std::unique_ptr<XmlStorage> aXMLStorage;
  FormStorage* aFormStorage = nullptr;
  std::unique_ptr<LogFile> aLogFile;
  // The About window, created by the program block after this window (CreateAboutForm).
  TAboutForm* AboutForm = nullptr;
  void CreateAboutForm();

  // Toolbar.
  QFrame* Toolbar;
  QGroupBox* ActionBox;
  QPushButton* SearchButton;
  QPushButton* RemoveButton;
  QPushButton* CancelButton;
  QGroupBox* SwitchViewBox;
  QPushButton* ResultsButton;
  QPushButton* SettingsButton;
  TRadioGroup* SearchMode;
  QGroupBox* HelpBox;
  QToolButton* HelpButton;
  QGroupBox* UpgradeBox;
  QPushButton* UpgradeButton;
  QMenu* bMenu;
  QAction* Web;
  QAction* Help;
  QAction* SendErrorReport;
  QAction* About;

  // Views.
  QStackedWidget* MainPage;
  QWidget* SearchResults;
  QSplitter* HSplitter;
  VirtualTreeView* FoldersVST;
  QWidget* RightPanel;
  QSplitter* VSplitter;
  VirtualTreeView* ItemsVST;
  RestrictedViewer* Preview;

  // Settings view: "Search Settings".
  QTabWidget* lSettings;
  QWidget* SearchSettingsPage;
  QTabWidget* CheckListPages;
  TCheckListBox* EmailsCheckList;
  TCheckListBox* CalendarCheckList;
  TCheckListBox* ContactsCheckList;
  TCheckListBox* TasksCheckList;
  TCheckListBox* JournalCheckList;
  TCheckListBox* NotesCheckList;
  QCheckBox* OmitSignaturesCheckBox;
  QLabel* SignatureListLabel;
  QLineEdit* SignaturesCSVEdit;
  QPushButton* CheckDefaultFieldsButton;
  QPushButton* UncheckAllButton;
  QCheckBox* SameFolderCheckBox;

  // Settings view: "Removal Settings".
  QWidget* RemovalSettingsPage;
  TRadioGroup* MarkAsDuplicates;
  QGroupBox* RemoveDuplicatesBox;
  QRadioButton* DeleteRadio;
  QRadioButton* MoveToFolderRadio;
  QRadioButton* ChangeSubjectRadio;
  QRadioButton* MergeRadio;
  QLineEdit* MoveToFolderEdit;
  QPushButton* BrowseButton;
  QLineEdit* ChangeSubjectEdit;

  // Bottom.
  QFrame* Footer;
  THintLabel* Hints;
  TStatusBar* StatusBar;
  QProgressBar* ProgressBar;

  // The folder tree: its nodes, its logic, what the logic asks of the window, and the
  // model the view shows; PopupMenu2 is its context menu. OutlookImages are the item-kind
  // icons of both trees.
  std::unique_ptr<VirtualTree> FoldersTree;
  std::unique_ptr<TFormStorageKeys> FoldersStorage;
  std::unique_ptr<TWindowFolders> FoldersWindow;
  std::unique_ptr<TFoldersVST> FoldersLogic;
  std::unique_ptr<VirtualTreeModel> FoldersModel;
  QMenu* PopupMenu2 = nullptr;
  QList<QIcon> OutlookImages;

  // The results tree: its nodes, its logic, and the model the view shows; PopupMenu1 is its
  // context menu.
  std::unique_ptr<VirtualTree> ItemsTree;
  std::unique_ptr<TItemsVST> ItemsLogic;
  std::unique_ptr<VirtualTreeModel> ItemsModel;
  QMenu* PopupMenu1 = nullptr;
  // The search settings and field check lists, read by the long operations at each use.
  std::unique_ptr<TWindowSearchSettings> SearchSettings;
  // What the long operations drive in the window: buttons, progress, status, hints.
  std::unique_ptr<TWindowRunCallbacks> RunCallbacks;

  // Handlers.
  void FormCreate();
  void FormShow();
  void FormClose();
  void FormDestroy();
  void SwitchClick(QObject* Sender);
  void SearchButtonClick();
  void CancelButtonClick();
  void WebClick();
  void HelpClick();
  void UpgradeButtonClick();
  void SendErrorReportClick();
  void AboutClick();
  void StatusBarDrawPanel(TStatusBar* StatusBar, int Panel, const QRect& Rect);
  void FoldersVSTKeyDown(int Key, Qt::KeyboardModifiers Shift);
  void CollapseAll2Click();
  void ExpandAll2Click();
  void UncheckAll2Click();
  void CheckAll2Click();
  // Results tree: the focused item in the preview; a double-click opens it in its own window.
  void ItemsVSTFocusChanged(const VirtualTree& Sender, PVirtualNode Node);
  void ItemsVSTDblClick(const VirtualTree& Sender);
  void CheckDefaultFieldsButtonClick();
  void UncheckAllButtonClick();
  QString VSTGetText(PVirtualNode node, int column) const;
  void ItemsVSTInitNode(PVirtualNode node);
  void ItemsVSTHeaderClick(int column);
  void CollapseAll1Click();
  void ExpandAll1Click();
  void UncheckAll1Click();
  void CheckAll1Click();
  void UncheckSelectedGroup1Click();
  void CheckSelectedGroup1Click();
  void RemoveButtonClick();
  void BrowseButtonClick();
  void MoveToFolderRadioMouseDown();

 signals:
  // The window accepted a close: the program ends, whatever other windows are open.
  void Closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  QFrame* BuildToolbar();
  QWidget* BuildSearchResultsPage();
  QTabWidget* BuildSettingsView();
  QWidget* BuildSearchSettingsPage();
  QWidget* BuildEmailsTab();
  void FillCheckLists();
  QWidget* BuildRemovalSettingsPage();
  QGroupBox* BuildRemoveDuplicatesBox();
  QFrame* BuildFooter();
  void BuildStatusBar();
  void ConnectHandlers();
  void SetUpFoldersVST();
  void BuildPopupMenu2();
  void TearDownFoldersVST();
  void SetUpPreview();
  void SetUpFieldLists();
  void SetUpItemsVST();
  void SetUpSearch();
  void BuildPopupMenu1();
  void TearDownItemsVST();
  void SetUpRemoval();
  QList<TCheckListBox*> CheckLists() const;
  void OpenSession();
  void CloseSession();
  void StartupFailure();

  TStartupServices fServices;
  bool fStartupFailed = false;
  bool fShown = false;
  std::unique_ptr<TPreview> fPreview;  // what Preview shows for the focused item
  // Keeps the window alive while the library waits on a mail server on this thread.
  std::unique_ptr<TWindowWaitHandler> fWaitHandler;
};

// The hint texts of the two views.
extern const QString ResultsViewHint;
extern const QString SettingsViewHint;
// What the preview shows while no item is focused.
extern const QString NoItemSelectedHtml;
