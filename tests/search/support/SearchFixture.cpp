/*
 * Builds on-disk Maildir stores, a provider profile and a logged-on session for the search tests,
 * then drives one duplicate search and reads its results back as text. A test adds stores through
 * TTestStores, writes messages with MakeMessage and TTestFolder::Put, and only then calls Logon,
 * because the profile lists just the stores added so far. TSearchRig fills its folder tree from
 * that session, ticks folders through TickFolder, and Run feeds the search. TTestCallbacks keeps
 * everything the search reports, including one (steps, maximum) record per folder, which
 * SetProgress and CloseFolder open and close in turn.
 */
#include "SearchFixture.h"

#include "FastSearch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <QFile>
#include <QFileInfo>

#include "Marking.h"
#include "RedemptionLoader.h"
#include "SearchDriver.h"
#include "VorTree.h"

QByteArray MakeMessage(const QString& subject, const QString& body, const QString& messageClass,
                       const QByteArray& extraHeaders) {
  QByteArray text = "From: Ann Example <ann@example.org>\r\nTo: bob@example.org\r\n";
  text += "Subject: " + subject.toUtf8() + "\r\n";
  // The Message-ID is derived from subject plus body, so two calls with equal text give equal
  // identifiers.
  text += "Date: Mon, 02 Jan 2023 10:00:00 +0000\r\nMessage-ID: <" +
          QByteArray::number(qHash(subject + body)) + "@example.org>\r\n";
  if (!messageClass.isEmpty()) text += "X-Message-Class: " + messageClass.toUtf8() + "\r\n";
  text += extraHeaders;
  text +=
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n";
  text += body.toUtf8();
  return text;
}

QByteArray MakeMessageWithAttachment(const QString& subject, const QString& body,
                                     const QString& fileName) {
  QByteArray text = "From: ann@example.org\r\nTo: bob@example.org\r\n";
  text += "Subject: " + subject.toUtf8() + "\r\n";
  text += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
  text += "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body.toUtf8() + "\r\n";
  text +=
      "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
      "filename=\"" +
      fileName.toUtf8() + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  text += QByteArray("attached bytes").toBase64() + "\r\n--b1--\r\n";
  return text;
}

namespace {

// The directory and any missing parents are created, so "Inbox/Work" also creates Inbox, but
// without its own cur, new and tmp.
void MakeMaildir(const QString& dir) {
  for (const char* sub : {"cur", "new", "tmp"}) QDir().mkpath(dir + "/" + sub);
}

// A failed open is a fatal gtest failure that returns only from this helper, so the caller goes on
// running.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

}  // namespace

TTestFolder::TTestFolder(QString dir) : dir_(std::move(dir)) {
  // Continue after the files already there.
  next_ = int(QDir(dir_ + "/cur").entryList(QDir::Files).size());
}

QString TTestFolder::Put(const QByteArray& message) {
  // The counter is zero-padded to eight digits so names sort in call order; next_ = 3 gives
  // "1700000003.M1P1.quillowtest:2,S". The ":2,S" suffix is the Maildir info part flagging the
  // message as seen.
  const QString path = QStringLiteral("%1/cur/17%2.M1P1.quillowtest:2,S")
                           .arg(dir_)
                           .arg(next_++, 8, 10, QLatin1Char('0'));
  WriteBytes(path, message);
  return path;
}

void TTestFolder::SetFileTime(const QString& path, const QDateTime& time) {
  struct utimbuf times;
  // Access and modification times are both set, in whole seconds; any sub-second part of `time` is
  // dropped.
  times.actime = times.modtime = time.toSecsSinceEpoch();
  utime(QFile::encodeName(path).constData(), &times);
}

TTestStores::TTestStores() {
  const QByteArray sandbox = qgetenv("QUILLOW_TEST_SANDBOX");
  // Without QUILLOW_TEST_SANDBOX the directory goes to the system's temporary location; either way
  // QTemporaryDir removes it when temp_ is destroyed.
  temp_ = sandbox.isEmpty()
              ? std::make_unique<QTemporaryDir>()
              : std::make_unique<QTemporaryDir>(QString::fromLocal8Bit(sandbox) + "/stores-XXXXXX");
  dir_ = temp_->path();
}

TTestStores::~TTestStores() = default;

QString TTestStores::AddStore(const QString& name, const QStringList& folders) {
  // Only the directory name replaces spaces: "Personal Folders" becomes root
  // ".../Personal_Folders", while stores_ keeps the name as given for the profile and for Folder
  // lookups.
  const QString root = dir_ + "/" + QString(name).replace(' ', '_');
  QDir().mkpath(root);
  for (const QString& folder : folders) MakeMaildir(root + "/" + folder);
  stores_.emplace_back(name, root);
  return root;
}

TTestFolder TTestStores::Folder(const QString& store, const QString& path) const {
  // The first store with that exact name wins.
  for (const auto& [name, root] : stores_)
    if (name == store) return TTestFolder(root + "/" + path);
  // An unknown store is a non-fatal failure; the temporary root is returned so the test can go on.
  ADD_FAILURE() << "no store " << store.toStdString();
  return TTestFolder(dir_);
}

RDOSessionPtr TTestStores::Logon() {
  QByteArray profile;
  for (size_t i = 0; i < stores_.size(); ++i) {
    // Sections are numbered from 1 in the order the stores were added, e.g.
    // "[Store1]\nName=Personal Folders\nPath=.../Personal_Folders\nKind=1".
    profile += QStringLiteral("[Store%1]\nName=%2\nPath=%3\nKind=1\n\n")
                   .arg(i + 1)
                   .arg(stores_[i].first, stores_[i].second)
                   .toUtf8();
  }
  const QString profilePath = QString::fromLocal8Bit(qgetenv("VORRE_PROFILE"));
  // Non-fatal: with the variable unset, the failure is recorded and the write below then fails on
  // an empty path.
  EXPECT_FALSE(profilePath.isEmpty()) << "tests run through tests/isolated.sh";
  QDir().mkpath(QFileInfo(profilePath).absolutePath());
  WriteBytes(profilePath, profile);
  // The provider location has to be set before new_RDOSession creates the session that reads this
  // profile.
  RedemptionLoader.SetDllLocation64Bit(ProviderLibraryPath());
  RDOSessionPtr session = RedemptionLoader.new_RDOSession();
  session->Logon();
  return session;
}

QString ProviderLibraryPath() {
  return QStringLiteral(QUILLOW_BINARY_DIR "/lib/Vornex/vorre64.so");
}

namespace {

void AddFolders(VirtualTree& tree, PVirtualNode parent, RDOFolders& folders) {
  // Depth first: each folder's node is completed and its subfolders added below it before the next
  // sibling is read.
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

}  // namespace

void FillFolderTree(VirtualTree& tree, RDOSession& session) {
  // The comparer is installed before any node is added; the lambda holds a reference to `tree`, so
  // it is valid only while that tree lives.
  tree.OnCompareNodes = [&tree](PVirtualNode a, PVirtualNode b, int column) {
    return VorTree::FVSTCompareNodes(tree, a, b, column);
  };
  TTreeUpdateGuard update(tree);
  const RDOStoresPtr stores = session.Stores();
  // Store indices are 1-based, up to and including Count().
  for (int i = 1; i <= stores->Count(); ++i) {
    const RDOStorePtr store = stores->Item(i);
    const PVirtualNode node = tree.AddChild(nullptr);
    tree.EditData(node).Subject = store->Name();
    tree.EditData(node).EntryID = store->EntryID();
    tree.SetCheckType(node, TCheckType::TriStateBox);
    tree.MarkInitialized(node);
    // The root folder gets no node of its own; its subfolders hang directly below the store node.
    AddFolders(tree, node, *store->RootFolder()->Folders());
  }
}

PVirtualNode FindFolderNode(const VirtualTree& tree, const QString& path) {
  PVirtualNode node = nullptr;
  // Each name selects a child of the previous node, starting at the top level (nullptr), so
  // "Store/Inbox/Work" takes three steps. Among siblings with the same Subject, the first one
  // wins.
  for (const QString& name : path.split('/')) {
    PVirtualNode child = tree.GetFirstChild(node);
    while (child && tree.Data(child).Subject != name) child = tree.GetNextSibling(child);
    if (!child) return nullptr;
    node = child;
  }
  return node;
}

void TickFolder(VirtualTree& tree, const QString& path, bool ticked) {
  const PVirtualNode node = FindFolderNode(tree, path);
  // A path that is not found ends only this helper, as a fatal failure.
  ASSERT_NE(node, nullptr) << path.toStdString();
  tree.UserSetCheckState(node, ticked ? TCheckState::Checked : TCheckState::Unchecked);
}

void TTestCallbacks::ProcessEvents() {
  // `calls` counts only while pumpEvery is above 1. With pumpEvery = 3, onDuePump runs at calls 3,
  // 6 and so on, matching what EventsDue predicted for the next call; `pumps` counts every call.
  if (pumpEvery > 1 && ++calls % pumpEvery == 0 && onDuePump) onDuePump();
  ++pumps;
  if (onPump) onPump(pumps);
}

void TTestCallbacks::SetProgress(int newPosition, int newMaximum) {
  // Starting a new progress range first closes the record of the previous folder.
  CloseFolder();
  position = newPosition;
  maximum = newMaximum;
}

void TTestCallbacks::CloseFolder() {
  // maximum = -1 means no record is open. A range that ends with no steps and a zero maximum, such
  // as (0, 0), is dropped. SetProgress(0, 5) followed by three StepProgress calls records (3, 5).
  if (maximum >= 0 && (position > 0 || maximum > 0))
    progressPerFolder.emplace_back(position, maximum);
  position = 0;
  maximum = -1;
}

TSearchRig::TSearchRig(RDOSessionPtr s) : session(std::move(s)) {
  // Marking by size: equal messages have equal sizes, so the first found stays, while the
  // times of files written a few microseconds apart may or may not share a millisecond.
  settings.markRule = 2;
  FillFolderTree(folders, *session);
  AttachDuplicateMarking(itemsLogic, settings);
  // Starting with no open record means steps taken before the first SetProgress produce no
  // spurious (steps, 0) entry.
  callbacks.maximum = -1;
}

TSearchRig::~TSearchRig() {
  // The destructor body runs before any member is destroyed, so itemsLogic has lost the hook
  // before settings and the members declared after it are torn down.
  itemsLogic.MarkNode = nullptr;
}

void TSearchRig::Run() {
  TDuplicateSearch search(*session, folders, items, searchStrings, settings, callbacks);
  // As the window sets it up: fast mode reads the folders' contents tables.
  QStringList tableFields;
  // Both locals are declared after `search`, so they stay alive through search.Run().
  RecordsetPtr tableData;
  UseFastFolderSearch(search, tableFields, tableData);
  search.Run();
  // The last folder is never followed by another SetProgress, so its record is closed here.
  callbacks.CloseFolder();
}

QStringList TSearchRig::Groups() const {
  QStringList groups;
  // Top-level nodes are the groups and their children are the items; a group with items "a"
  // (ticked) and "b" reads "a*, b".
  for (PVirtualNode group = items.GetFirst(); group; group = items.GetNextSibling(group)) {
    QStringList members;
    for (PVirtualNode item = items.GetFirstChild(group); item; item = items.GetNextSibling(item)) {
      const bool ticked = items.CheckState(item) == TCheckState::Checked;
      members << items.Data(item).Subject + (ticked ? "*" : "");
    }
    groups << members.join(", ");
  }
  return groups;
}

QList<QStringList> TSearchRig::GroupEntryIds() const {
  QList<QStringList> groups;
  for (PVirtualNode group = items.GetFirst(); group; group = items.GetNextSibling(group)) {
    QStringList members;
    // Unlike Groups, check states are ignored here.
    for (PVirtualNode item = items.GetFirstChild(group); item; item = items.GetNextSibling(item))
      members << items.Data(item).EntryID;
    groups << members;
  }
  return groups;
}
