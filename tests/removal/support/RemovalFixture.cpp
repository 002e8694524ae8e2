/*
 * Builds the removal tests' rigs on disk and reads their results back. A sample profile comes from
 * running the generator program into the sandbox, and VORRE_PROFILE is pointed at it. A session
 * then logs on, every store and folder is put in the folder tree and ticked, duplicate marking is
 * attached, and a search fills the results tree. Snapshot, ItemsOf and the file helpers reach
 * items through their entry identifiers, so tests can compare bytes before and after a removal.
 * The profile must be generated before the rig's LogonSample, so that logon finds VORRE_PROFILE
 * already set.
 */
#include "RemovalFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeWidget>

#include "LocalPaths.h"
#include "Marking.h"
#include "Removal.h"
#include "SearchDriver.h"
#include "Session.h"

namespace {

const QString kGenerator = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store");

// An unset or empty QUILLOW_TEST_SANDBOX falls back to the system temp directory.
QString SandboxDir() {
  const QByteArray sandbox = qgetenv("QUILLOW_TEST_SANDBOX");
  return sandbox.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(sandbox);
}

// Recurses depth first, so the tree has the same shape as the folder hierarchy; each node gets its
// data, a tri-state box and its initialized mark before its children are added below it.
void AddFolders(VirtualTree& tree, PVirtualNode parent, RDOFolders& folders) {
  for (RDOFolderPtr folder = folders.GetFirst(); folder; folder = folders.GetNext()) {
    const PVirtualNode node = tree.AddChild(parent);
    TTreeData& data = tree.EditData(node);
    data.DefaultItemType = quint8(folder->DefaultItemType());
    data.Subject = folder->Name();
    data.EntryID = folder->EntryID();
    data.StoreID = folder->StoreID();
    tree.SetCheckType(node, TCheckType::TriStateBox);
    tree.MarkInitialized(node);
    AddFolders(tree, node, *folder->Folders());
  }
}

// Every store with its folders loaded and every folder ticked, as the window shows them.
void FillTickedFolderTree(VirtualTree& tree, RDOSession& session) {
  // The guard spans the whole fill; each store node is ticked through UserSetCheckState only after
  // all its folders are in the tree.
  TTreeUpdateGuard update(tree);
  const RDOStoresPtr stores = session.Stores();
  for (int i = 1; i <= stores->Count(); ++i) {
    const RDOStorePtr store = stores->Item(i);
    const PVirtualNode node = tree.AddChild(nullptr);
    tree.EditData(node).Subject = store->Name();
    tree.EditData(node).EntryID = store->EntryID();
    tree.SetCheckType(node, TCheckType::TriStateBox);
    tree.MarkInitialized(node);
    AddFolders(tree, node, *store->RootFolder()->Folders());
    tree.UserSetCheckState(node, TCheckState::Checked);
  }
}

}  // namespace

// The process id and a per-process counter keep folders apart, e.g. the third call in process 4120
// gives <sandbox>/sample-4120-3.
QString GenerateSampleProfile(int items, int seed, const QString& format) {
  static int serial = 0;
  const QString out =
      QStringLiteral("%1/sample-%2-%3").arg(SandboxDir()).arg(::getpid()).arg(++serial);
  GenerateSampleProfileAt(out, items, seed, format);
  return out;
}

void GenerateSampleProfileAt(const QString& out, int items, int seed, const QString& format) {
  QProcess process;
  process.start(kGenerator, {"--out", out, "--items", QString::number(items), "--seed",
                             QString::number(seed), "--format", format});
  // Waits at most 120000 ms; ran is false on a timeout, a crash or a nonzero exit code. The
  // failure prints the generator's stderr, but VORRE_PROFILE is still set and the test goes on.
  const bool ran = process.waitForFinished(120000) &&
                   process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  EXPECT_TRUE(ran) << process.readAllStandardError().toStdString();
  qputenv("VORRE_PROFILE", QFile::encodeName(out + QStringLiteral("/profile.ini")));
}

std::shared_ptr<LocalSession> LogonSample() {
  auto session = std::make_shared<LocalSession>();
  session->Logon();
  return session;
}

QString FileOf(const QString& entryId) {
  return ItemFilePathOfEntryId(entryId);
}

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Cuts at the first ',' or ':', e.g. "1000.M1.host:2,S" gives "1000.M1.host"; a name with neither
// character is returned whole.
QString UniqueOf(const QString& filePath) {
  const QString name = QFileInfo(filePath).fileName();
  const qsizetype end = name.indexOf(QRegularExpression(QStringLiteral("[,:]")));
  return end < 0 ? name : name.left(end);
}

void TRecordingCallbacks::ProcessEvents() {
  ++pumps;
  // The count is raised first, so onPump receives 1 on the first pump.
  if (onPump) onPump(pumps);
}

void TRecordingCallbacks::SetProgress(int newPosition, int newMaximum) {
  position = newPosition;
  maximum = newMaximum;
}

bool TRecordingCallbacks::Confirm(const QString& text) {
  confirmations << text;
  return answer;
}

TRemovalRig::TRemovalRig(int itemCount, int seed, const QString& format)
    : TRemovalRig(GenerateSampleProfile(itemCount, seed, format)) {}

TRemovalRig::TRemovalRig(const QString& sampleDir) : dir(sampleDir) {
  session = LogonSample();
  FillTickedFolderTree(folders, *session);
  AttachDuplicateMarking(itemsLogic, searchSettings);
  Search();
}

// Clears MarkNode so that no marking callback is left on itemsLogic while the rig's members are
// destroyed.
TRemovalRig::~TRemovalRig() {
  itemsLogic.MarkNode = nullptr;
}

void TRemovalRig::Search() {
  TRecordingCallbacks searchCallbacks;
  // The search gets its own callbacks, so the rig's callbacks record only what Remove reports.
  TDuplicateSearch search(*session, folders, items, searchStrings, searchSettings, searchCallbacks);
  search.Run();
}

// Ticks are keyed by entry identifier; a node whose identifier was not in the old snapshot keeps
// the check state the new search gave it.
void TRemovalRig::SearchKeepingTicks() {
  QHash<QString, bool> ticks;
  for (const TNodeItem& item : Snapshot()) ticks.insert(item.entryId, item.ticked);
  Search();
  for (PVirtualNode group = items.GetFirst(); group; group = items.GetNextSibling(group)) {
    for (PVirtualNode node = items.GetFirstChild(group); node; node = items.GetNextSibling(node)) {
      const auto tick = ticks.constFind(items.Data(node).EntryID);
      if (tick != ticks.cend())
        items.SetCheckState(node, *tick ? TCheckState::Checked : TCheckState::Unchecked);
    }
  }
}

// A linear scan over each group's children; group nodes themselves are never returned.
PVirtualNode TRemovalRig::NodeOf(const QString& entryId) const {
  for (PVirtualNode group = items.GetFirst(); group; group = items.GetNextSibling(group))
    for (PVirtualNode node = items.GetFirstChild(group); node; node = items.GetNextSibling(node))
      if (items.Data(node).EntryID == entryId) return node;
  return nullptr;
}

void TRemovalRig::Remove() {
  TDuplicateRemoval removal(*session, items, removalSettings, callbacks);
  removal.Run();
}

std::vector<TNodeItem> TRemovalRig::Snapshot() const {
  std::vector<TNodeItem> snapshot;
  int groupIndex = 0;
  // groupIndex advances with each sibling group, so an item's group is its parent's position among
  // the top-level nodes, counting from 0.
  for (PVirtualNode group = items.GetFirst(); group;
       group = items.GetNextSibling(group), ++groupIndex) {
    for (PVirtualNode node = items.GetFirstChild(group); node; node = items.GetNextSibling(node)) {
      TNodeItem item;
      item.entryId = items.Data(node).EntryID;
      item.storeId = items.Data(node).StoreID;
      // Read at snapshot time; ReadBytes gives an empty array when the file cannot be opened.
      item.file = FileOf(item.entryId);
      item.bytes = ReadBytes(item.file);
      item.messageClass = session->GetMessageFromID(item.entryId)->MessageClass();
      item.group = groupIndex;
      item.ticked = items.CheckState(node) == TCheckState::Checked;
      snapshot.push_back(item);
    }
  }
  return snapshot;
}

int TRemovalRig::ItemNodeCount() const {
  int count = 0;
  for (PVirtualNode group = items.GetFirst(); group; group = items.GetNextSibling(group))
    count += items.ChildCount(group);
  return count;
}

QHash<QString, QByteArray> TRemovalRig::ItemsOf(const RDOFolderPtr& folder) const {
  QHash<QString, QByteArray> found;
  const RDOItemsPtr list = folder->Items();
  // Items are numbered from 1. Keys are the unique parts of the file names, so two files with the
  // same unique part keep only the later one's bytes.
  for (int i = 1; i <= list->Count(); ++i) {
    const QString file = FileOf(list->Item(i)->EntryID());
    found.insert(UniqueOf(file), ReadBytes(file));
  }
  return found;
}

QHash<QString, QByteArray> TRemovalRig::DeletedItemsOf(const QString& storeId) const {
  return ItemsOf(session->GetStoreFromID(storeId)->GetDefaultFolder(olFolderDeletedItems));
}

// The first store with this name is used. At each step the last child with the name wins. A
// missing step gives nullptr, and an empty list gives the store's root folder.
RDOFolderPtr TRemovalRig::FolderByPath(const QString& storeName, const QStringList& names) const {
  const RDOStoresPtr stores = session->Stores();
  for (int i = 1; i <= stores->Count(); ++i) {
    if (stores->Item(i)->Name() != storeName) continue;
    RDOFolderPtr folder = stores->Item(i)->RootFolder();
    for (const QString& name : names) {
      RDOFolderPtr next;
      const RDOFoldersPtr children = folder->Folders();
      for (RDOFolderPtr child = children->GetFirst(); child; child = children->GetNext())
        if (child->Name() == name) next = child;
      if (!next) return nullptr;
      folder = next;
    }
    return folder;
  }
  return nullptr;
}

// Creates the maildir's cur, new and tmp directories; the lookup then uses storeDirName as the
// store's name, so the folder is only found when the two agree.
RDOFolderPtr MakeFolder(TRemovalRig& rig, const QString& storeDirName, const QString& name) {
  const QString dir = rig.dir + "/" + storeDirName + "/" + name;
  for (const char* sub : {"cur", "new", "tmp"}) QDir().mkpath(dir + "/" + sub);
  return rig.FolderByPath(storeDirName, {name});
}

// Must be called before the modal opens, since opening it blocks the caller. The timer polls every
// 10 ms; once a modal widget is active it stops and schedules its own deletion before acting, so
// act runs only once.
void WhenModalOpens(const std::function<void(QWidget&)>& act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    timer->stop();
    timer->deleteLater();
    act(*modal);
  });
  timer->start();
}

void ChooseInPicker(QWidget& dialog, const QString& store, const QString& folder) {
  auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("FolderTree"));
  ASSERT_NE(tree, nullptr);
  // Every match whose top-level ancestor's text equals store is made current in turn, so the last
  // such match stays selected; OK is clicked even when nothing matched.
  for (QTreeWidgetItem* item : tree->findItems(folder, Qt::MatchExactly | Qt::MatchRecursive)) {
    QTreeWidgetItem* top = item;
    while (top->parent()) top = top->parent();
    if (top->text(0) == store) tree->setCurrentItem(item);
  }
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}
