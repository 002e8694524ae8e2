#pragma once
// Sample stores for the removal tests: a profile written by quillow-sample-store inside
// the test's sandbox, a session of the provider on it, a folder tree with every folder
// ticked, a search that fills the results tree, and callbacks that record what a run
// shows. Files are checked on disk through their entry identifiers.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "ItemsVST.h"
#include "Mapi.h"
#include "SearchSettings.h"
#include "SearchStrings.h"
#include "VirtualTree.h"

class LocalSession;

QT_BEGIN_NAMESPACE
// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

// Runs the generator into a fresh folder of the sandbox and points VORRE_PROFILE at its
// profile. Returns the folder.
QString GenerateSampleProfile(int items, int seed = 1,
                              const QString& format = QStringLiteral("maildir"));
// The same into the given folder, replacing an earlier sample there byte for byte.
void GenerateSampleProfileAt(const QString& out, int items, int seed,
                             const QString& format = QStringLiteral("maildir"));
// A new session logged on to the profile of VORRE_PROFILE.
std::shared_ptr<LocalSession> LogonSample();

// The file behind an item identifier (empty when there is none), its bytes, and the
// unique part of its name (what the item's identifier keeps across moves).
QString FileOf(const QString& entryId);
QByteArray ReadBytes(const QString& path);
QString UniqueOf(const QString& filePath);

class TRecordingCallbacks : public TRunCallbacks {
 public:
  void ProcessEvents() override;
  bool Cancelled() const override { return cancelled; }
  void SetCancelled(bool value) override { cancelled = value; }
  void ShowMessage(const QString& text) override { messages << text; }
  void SetStatusText(const QString& text) override { statusTexts << text; }
  void SetProgress(int newPosition, int newMaximum) override;
  void StepProgress() override { ++position; }
  void SetHint(const QString& text) override { hints << text; }
  void SetOperationRunning(bool running) override { runningStates << running; }
  void ShowSearchResults() override { ++resultsShown; }
  bool Confirm(const QString& text) override;
  void Log(const QString& text) override { logs << text; }

  bool answer = true;                     // the answer to the confirmation
  std::function<void(int pumps)> onPump;  // runs at every pump, 1 for the first
  bool cancelled = false;
  int pumps = 0;
  int position = 0;
  int maximum = -1;
  QStringList confirmations, messages, statusTexts, hints, logs;
  QList<bool> runningStates;
  int resultsShown = 0;
};

// An item node of the results tree as it was before a run.
struct TNodeItem {
  QString entryId;
  QString storeId;
  QString file;
  QByteArray bytes;
  QString messageClass;
  int group = 0;  // index of its group node
  bool ticked = false;
};

// One sample profile searched into a results tree, ready for a removal.
class TRemovalRig {
 public:
  explicit TRemovalRig(int items = 80, int seed = 1,
                       const QString& format = QStringLiteral("maildir"));
  // A rig on the sample already written in `sampleDir`.
  explicit TRemovalRig(const QString& sampleDir);
  ~TRemovalRig();

  // Clears the results tree and searches every folder of every store.
  void Search();
  // Searches again after items were changed on purpose (the nodes then carry their new
  // change keys), and gives every item node found again the tick it had.
  void SearchKeepingTicks();
  // The item node of the entry identifier, else nullptr.
  PVirtualNode NodeOf(const QString& entryId) const;
  // Runs a removal with the rig's settings and callbacks on the results tree.
  void Remove();

  // Item nodes in tree order, with their files read now.
  std::vector<TNodeItem> Snapshot() const;
  int GroupCount() const { return items.ChildCount(nullptr); }
  int ItemNodeCount() const;
  // The deleted-items folder's directory entries (unique part -> bytes) of a store.
  QHash<QString, QByteArray> DeletedItemsOf(const QString& storeId) const;
  // The items of a folder (unique part -> bytes).
  QHash<QString, QByteArray> ItemsOf(const RDOFolderPtr& folder) const;
  RDOFolderPtr FolderByPath(const QString& storeName, const QStringList& names) const;

  QString dir;
  std::shared_ptr<LocalSession> session;
  VirtualTree folders;
  VirtualTree items;
  TItemsVST itemsLogic{items};
  TPlainSearchSettings searchSettings;
  TSearchStrings searchStrings;
  TPlainRemovalSettings removalSettings;
  TRecordingCallbacks callbacks;
};

// A new empty mail folder "name" directly below the store's root directory.
RDOFolderPtr MakeFolder(TRemovalRig& rig, const QString& storeDirName, const QString& name);

class QWidget;
// Acts on the next modal window (a message box, the folder picker) as soon as it is open.
void WhenModalOpens(const std::function<void(QWidget&)>& act);
// Chooses the folder of the store in the open folder picker and presses OK.
void ChooseInPicker(QWidget& dialog, const QString& store, const QString& folder);
