/*
 * Builds the folder tests' world: TTestStore makes Maildir folders on disk, TTestProfile places
 * numbered stores under one temporary directory and writes the profile file listing them,
 * OpenLocalSession logs on a provider session, TTestSettings binds an XML settings file through
 * form storage as the window does, and TFolderPane loads a tree from a session, restores ticks
 * from those settings and saves them back.
 */
#include "FolderFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "FolderMarker.h"
#include "Session.h"
#include "config/ConfigKeys.h"
#include "config/FormStorage.h"
#include "config/XmlStorage.h"

TTestStore& TTestStore::Folder(const QString& path, int defaultItemType) {
  // For "A/B/C/D", mkpath also creates A, A/B and A/B/C as plain directories; only the leaf gets
  // cur, new and tmp and a marker.
  const QString dir = root_ + QLatin1Char('/') + path;
  for (const char* sub : {"cur", "new", "tmp"}) {
    if (!QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(sub)))
      throw std::runtime_error("cannot create a test folder");
  }
  // A negative type, the default -1, writes no marker.
  if (defaultItemType >= 0) WriteFolderMarker(dir, FolderMarker{defaultItemType, false});
  return *this;
}

TTestProfile::TTestProfile() {
  // Fails at once rather than later, when stores would be created under an invalid path.
  if (!dir_.isValid()) throw std::runtime_error("no temporary directory");
}

TTestStore TTestProfile::AddStore(const QString& name, int kind) {
  // Roots are numbered from 1 in order added (store1, store2, ...), so the store name never
  // reaches the file system.
  const QString root = dir_.path() + QStringLiteral("/store%1").arg(stores_.size() + 1);
  QDir().mkpath(root);
  stores_.push_back(ProfileStore{name, root, kind});
  // Folders can still be added through the returned handle, but only stores added before Write are
  // listed in the profile.
  return TTestStore(root);
}

void TTestProfile::Write() const {
  const QString fileName = ProfileFilePath();
  // QFile does not create missing directories, so the profile's directory is made first.
  QDir().mkpath(QFileInfo(fileName).absolutePath());
  QFile file(fileName);
  // Truncate makes the file list exactly stores_; a failed open or write throws.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(FormatProfile(stores_)) < 0)
    throw std::runtime_error("cannot write the profile");
}

RDOSessionPtr OpenLocalSession() {
  auto session = std::make_shared<LocalSession>();
  session->Logon();
  return session;
}

// Order matters: the XML storage gets its root name and file before the form storage is built over
// it, and keys_ goes last over form_. Members are destroyed in reverse order, so keys_ goes before
// owner_ and storage_ goes last.
TTestSettings::TTestSettings(const QString& fileName) : storage_(std::make_unique<XmlStorage>()) {
  storage_->SetRootName(ConfigKeys::kRootName);
  storage_->SetFileName(fileName);
  owner_ = std::make_unique<FormStorage>(*storage_);
  owner_->setObjectName(QStringLiteral("aFormStorage"));
  owner_->SetStoragePath(QStringLiteral("MainForm\\"));
  form_ = owner_.get();
  keys_ = std::make_unique<TFormStorageKeys>(form_);
}

TTestSettings::~TTestSettings() = default;

QString TTestSettings::Raw(const QString& key) {
  // An absent key reads as "<missing>", so a test can tell it from an entry written empty.
  return storage_->ReadString(QStringLiteral("MainForm\\") + key, QStringLiteral("<missing>"));
}

bool TTestSettings::Exists(const QString& key) {
  return storage_->ValueExists(QStringLiteral("MainForm\\") + key);
}

TFolderPane::TFolderPane(RDOSessionPtr session, TKeyValueStorage& storage)
    : session(std::move(session)), logic(tree, this->session, storage, window), storage_(storage) {}

void TFolderPane::Load() {
  TTreeUpdateGuard bracket(tree);
  LoadStores(tree, session->Stores());
}

void TFolderPane::Show() {
  // Starts from tree.GetFirst(), the first store node.
  ReadCheckedNodes(tree, tree.GetFirst(), storage_, FoldersVSTPrefix);
}

void TFolderPane::Close() {
  WriteCheckedNodes(tree, storage_, FoldersVSTPrefix);
}

PVirtualNode TFolderPane::Find(const QString& path) const {
  PVirtualNode parent = nullptr;
  // Each segment must equal a child's Subject exactly, the first one a store's: "Personal
  // Folders/A/B" walks three levels, taking the first match at each.
  for (const QString& name : path.split(QLatin1Char('/'))) {
    PVirtualNode match = nullptr;
    for (PVirtualNode child = tree.GetFirstChild(parent); child && !match;
         child = tree.GetNextSibling(child)) {
      if (tree.Data(child).Subject == name) match = child;
    }
    // Any segment without a match ends the search with nullptr, including names under a store not
    // yet loaded.
    if (!match) return nullptr;
    parent = match;
  }
  return parent;
}

QStringList TFolderPane::ChildNames(PVirtualNode parent) const {
  // With nullptr, as Find starts, this lists the top-level names.
  QStringList names;
  for (PVirtualNode child = tree.GetFirstChild(parent); child; child = tree.GetNextSibling(child))
    names << tree.Data(child).Subject;
  return names;
}
