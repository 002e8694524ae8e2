#pragma once
// Shared fixtures of the folder-tree tests: stores built in temporary directories and
// listed in the provider profile named by VORRE_PROFILE, the real session over them, the
// window's settings file, and a folder tree loaded from that session.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <ostream>
#include <vector>

#include "FoldersVST.h"
#include "FoldersWindow.h"
#include "Mapi.h"
#include "Profile.h"
#include "VirtualTree.h"

class FormStorage;
class XmlStorage;

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << '[' << list.join(QStringLiteral(" | ")).toStdString() << ']';
}

// A local store in nested layout: every folder a Maildir directory.
class TTestStore {
 public:
  explicit TTestStore(const QString& root) : root_(root) {}
  const QString& Root() const { return root_; }
  // Creates the folder and its parents ("Inbox/Work/Projects"); a marker gives the folder
  // its default item type.
  TTestStore& Folder(const QString& path, int defaultItemType = -1);

 private:
  QString root_;
};

// Stores under one temporary directory, written into the profile.
class TTestProfile {
 public:
  TTestProfile();
  TTestStore AddStore(const QString& name, int kind);
  // Writes the profile file of the stores added so far.
  void Write() const;
  QString Dir() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  std::vector<ProfileStore> stores_;
};

// A logged-on session of the provider over the current profile.
RDOSessionPtr OpenLocalSession();

// The window's settings file and its form storage, as the window binds them.
class TTestSettings {
 public:
  explicit TTestSettings(const QString& fileName);
  ~TTestSettings();
  TKeyValueStorage& Keys() { return *keys_; }
  XmlStorage& Storage() { return *storage_; }
  // The value as the file holds it under the window's section.
  QString Raw(const QString& key);
  bool Exists(const QString& key);

 private:
  std::unique_ptr<XmlStorage> storage_;
  FormStorage* form_ = nullptr;
  std::unique_ptr<FormStorage> owner_;
  std::unique_ptr<TFormStorageKeys> keys_;
};

// What the tree asked of the window.
class TRecordingWindow : public TFoldersWindow {
 public:
  void ShowHourglass() override { ++hourglassShown; }
  void RestoreCursor() override { ++cursorRestored; }
  void SetHint(const QString& text) override {
    hint = text;
    ++hints;
  }
  int hourglassShown = 0;
  int cursorRestored = 0;
  int hints = 0;
  QString hint;
};

// One start of the folder pane: a tree over a session, loaded as the window loads it.
class TFolderPane {
 public:
  TFolderPane(RDOSessionPtr session, TKeyValueStorage& storage);
  // LoadStores inside an update bracket, as at window creation.
  void Load();
  // ReadCheckedNodes for the first store, as when the window is shown.
  void Show();
  // WriteCheckedNodes, as when the window closes.
  void Close();

  VirtualTree tree;
  RDOSessionPtr session;
  TRecordingWindow window;
  TFoldersVST logic;

  // The node at "Store/Folder/Sub" by subjects, nullptr if none.
  PVirtualNode Find(const QString& path) const;
  QStringList ChildNames(PVirtualNode parent) const;
  QString Name(PVirtualNode node) const { return tree.Data(node).Subject; }

 private:
  TKeyValueStorage& storage_;
};
