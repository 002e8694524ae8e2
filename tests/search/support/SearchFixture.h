#pragma once
// Stores on disk for the search tests, opened through the real provider library, a folder
// tree filled the way the window loads it, and callbacks that record what the search
// shows.
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "ItemsVST.h"
#include "Mapi.h"
#include "SearchSettings.h"
#include "SearchStrings.h"
#include "VirtualTree.h"

// A small RFC 5322 message; `messageClass` goes into X-Message-Class when not empty.
QByteArray MakeMessage(const QString& subject, const QString& body,
                       const QString& messageClass = {}, const QByteArray& extraHeaders = {});
// A message with one attachment of the given file name.
QByteArray MakeMessageWithAttachment(const QString& subject, const QString& body,
                                     const QString& fileName);

// A Maildir folder inside a store, in the nested layout (one Maildir per directory).
class TTestFolder {
 public:
  explicit TTestFolder(QString dir);
  // Writes a message into cur/ and returns its path. File names sort in call order, so
  // the folder lists items in the order they were put.
  QString Put(const QByteArray& message);
  // Sets the file's modification time (the item's creation and received time).
  static void SetFileTime(const QString& path, const QDateTime& time);
  const QString& Dir() const { return dir_; }

 private:
  QString dir_;
  int next_ = 0;
};

class TTestStores {
 public:
  TTestStores();
  ~TTestStores();
  // A new store root with the given folders (paths like "Inbox/Work"), added to the profile.
  QString AddStore(const QString& name, const QStringList& folders = {});
  TTestFolder Folder(const QString& store, const QString& path) const;
  // Writes the profile and logs a session on through the provider library.
  RDOSessionPtr Logon();
  const QString& Dir() const { return dir_; }

 private:
  std::unique_ptr<QTemporaryDir> temp_;
  QString dir_;
  std::vector<std::pair<QString, QString>> stores_;  // name, root
};

// The provider library built beside the tests.
QString ProviderLibraryPath();

// Fills a folder tree as the window does: one root node per store (its folders loaded,
// StoreID empty), folder nodes below with their entry identifiers, tri-state boxes.
void FillFolderTree(VirtualTree& tree, RDOSession& session);
// The node whose path of names below the root level is `path` ("Store/Inbox/Work").
PVirtualNode FindFolderNode(const VirtualTree& tree, const QString& path);
// A user's tick (tri-state tracking), by path.
void TickFolder(VirtualTree& tree, const QString& path, bool ticked = true);

class TTestCallbacks : public TRunCallbacks {
 public:
  void ProcessEvents() override;
  // Events are due at every pump unless `pumpEvery` is above 1: then at every pumpEvery-th
  // call only, as a window pumps once per frame.
  bool EventsDue() const override { return pumpEvery <= 1 || (calls + 1) % pumpEvery == 0; }
  bool Cancelled() const override { return cancelled; }
  void SetCancelled(bool value) override { cancelled = value; }
  void ShowMessage(const QString& text) override { messages << text; }
  void SetStatusText(const QString& text) override { statusTexts << text; }
  void SetProgress(int position, int maximum) override;
  void StepProgress() override { ++position; }
  void SetHint(const QString& text) override { hints << text; }
  void SetOperationRunning(bool running) override { runningStates << running; }
  void ShowSearchResults() override { ++resultsShown; }
  void Log(const QString& text) override { logs << text; }

  // Runs at every event pump, with the number of pumps so far (1 for the first).
  std::function<void(int pumps)> onPump;
  // With pumpEvery above 1, runs at every call of ProcessEvents that handles events.
  std::function<void()> onDuePump;
  int pumpEvery = 0;
  int calls = 0;
  bool cancelled = false;
  int pumps = 0;
  int position = 0;
  int maximum = 0;
  std::vector<std::pair<int, int>> progressPerFolder;  // (steps, maximum) of each folder
  QStringList messages, statusTexts, hints, logs;
  QList<bool> runningStates;
  int resultsShown = 0;

  // Closes the progress record of the folder searched last.
  void CloseFolder();
};

// One search over a session: folder tree, results tree with its marking, settings.
struct TSearchRig {
  explicit TSearchRig(RDOSessionPtr session);
  ~TSearchRig();
  void Run();
  // Groups as lists of item subjects, in tree order, with "*" after a ticked item.
  QStringList Groups() const;
  // The entry identifiers of the items of each group, in the order they were added.
  QList<QStringList> GroupEntryIds() const;

  RDOSessionPtr session;
  VirtualTree folders;
  VirtualTree items;
  TItemsVST itemsLogic{items};
  TPlainSearchSettings settings;
  TSearchStrings searchStrings;
  TTestCallbacks callbacks;
};
