/*
 * Runs the duplicate search without the window. The folder tree is built by TFoldersVST exactly as
 * for the window, but with a folder window and a storage that do nothing, and every store is
 * expanded so that its folders can be found by path. SelectFolders ticks the folders to search and
 * PreferFolders records the preferred folder paths; Run then searches with the fast folder search.
 * The items tree's MarkNode callback points at this object, so whenever the items logic marks an
 * item, preferred folders are weighed before the rule.
 */
#include "CliSearch.h"

#include "CliOptions.h"
#include "FastSearch.h"
#include "FoldersVST.h"
#include "Marking.h"
#include "SearchDriver.h"

namespace {

// The folder tree asks nothing of a terminal, and keeps no ticks between runs.
class TNoFoldersWindow : public TFoldersWindow {
 public:
  void ShowHourglass() override {}
  void RestoreCursor() override {}
  void SetHint(const QString&) override {}
};

// Reads give back the default and writes are dropped, so no folder ticks come from, or go to, any
// storage.
class TNoStorage : public TKeyValueStorage {
 public:
  QString ReadString(const QString&, const QString& defaultValue) override { return defaultValue; }
  void WriteString(const QString&, const QString&) override {}
};

// Shared by every TCliSearch; neither of them holds state.
TNoFoldersWindow noWindow;
TNoStorage noStorage;

// "\\Store\Folder", "Store\Folder", "Store/Folder" or "Store" -> {"Store", "Folder"}.
QStringList PathNames(const QString& path) {
  // The leading "\\" only yields empty parts, which are skipped. A path falls back to "/" only
  // when it has no backslash at all, so "\\Mail\A/B" gives {"Mail", "A/B"}.
  QStringList names = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  if (names.size() == 1 && !path.contains(QLatin1Char('\\')))
    names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return names;
}

bool IsSameOrBelow(const QString& folder, const QString& top) {
  // The added backslash keeps "\\Mail\Inbox" from matching "\\Mail\Inbox2".
  return folder == top || folder.startsWith(top + QLatin1Char('\\'));
}

}  // namespace

TCliSearch::TCliSearch(RDOSessionPtr session, const TSearchSettings& settings,
                       TRunCallbacks& callbacks)
    : session_(std::move(session)), settings_(settings), callbacks_(callbacks) {
  foldersLogic_ = std::make_unique<TFoldersVST>(folders_, session_, noStorage, noWindow);
  {
    TTreeUpdateGuard bracket(folders_);
    LoadStores(folders_, session_->Stores());
  }
  // Stores the window loads on first expansion are searched too.
  for (PVirtualNode store = folders_.GetFirst(); store; store = folders_.GetNextSibling(store))
    if (!folders_.Expanded(store)) folders_.Expand(store);
  // The lambda holds this; the destructor clears it first, so the items logic cannot call into
  // this object while its members are being destroyed.
  itemsLogic_.MarkNode = [this](VirtualTree& tree, PVirtualNode node) { MarkNode(tree, node); };
}

TCliSearch::~TCliSearch() {
  itemsLogic_.MarkNode = nullptr;
}

PVirtualNode TCliSearch::FindFolder(const QString& path) const {
  // The walk starts above the stores. Names must match Subject exactly, and among siblings with
  // the same name the first wins. An empty path has no names and gives nullptr, not the root.
  PVirtualNode node = nullptr;
  for (const QString& name : PathNames(path)) {
    PVirtualNode child = folders_.GetFirstChild(node);
    while (child && folders_.Data(child).Subject != name) child = folders_.GetNextSibling(child);
    if (!child) return nullptr;
    node = child;
  }
  return node;
}

QString TCliSearch::PathOf(PVirtualNode node) const {
  QStringList names;
  // A folder "Inbox" in the store "Mail" gives "\\Mail\Inbox".
  for (; node; node = folders_.Parent(node)) names.prepend(folders_.Data(node).Subject);
  return QStringLiteral("\\\\") + names.join(QLatin1Char('\\'));
}

void TCliSearch::SelectFolders(const QStringList& paths) {
  // Paths are ticked one by one, so an unknown path throws after the earlier ones are already
  // ticked.
  if (paths.isEmpty()) {
    for (PVirtualNode store = folders_.GetFirst(); store; store = folders_.GetNextSibling(store))
      folders_.UserSetCheckState(store, TCheckState::Checked);
    return;
  }
  for (const QString& path : paths) {
    const PVirtualNode node = FindFolder(path);
    if (!node) throw TUsageError(QStringLiteral("unknown folder \"%1\"").arg(path));
    folders_.UserSetCheckState(node, TCheckState::Checked);
  }
}

void TCliSearch::PreferFolders(const QStringList& paths) {
  preferred_.clear();
  for (const QString& path : paths) {
    const PVirtualNode node = FindFolder(path);
    if (!node) throw TUsageError(QStringLiteral("unknown folder \"%1\"").arg(path));
    // The path is stored in PathOf's form, so "Mail/Inbox" and "\\Mail\Inbox" are kept the same
    // way and compared as item.Folder is.
    preferred_ << PathOf(node);
  }
}

void TCliSearch::Run() {
  TDuplicateSearch search(*session_, folders_, items_, searchStrings_, settings_, callbacks_);
  UseFastFolderSearch(search, tableFields_, tableData_);
  search.Run();
  // The count is read off the finished search, which lives only for this call.
  unreadable_ = search.Unreadable();
}

int TCliSearch::PreferenceRank(const TTreeData& item) const {
  // Example: with preferred {"\\M\Keep", "\\M"}, an item in "\\M\Keep\Sub" ranks 0, one in
  // "\\M\Other" ranks 1, and one in another store ranks 2. With no preferred folders every item
  // ranks 0, and the rule alone decides.
  for (int rank = 0; rank < preferred_.size(); ++rank)
    if (IsSameOrBelow(item.Folder, preferred_[rank])) return rank;
  return int(preferred_.size());
}

// The marking of the window, with one step before the rule: of two items, the one in the
// earlier preferred folder stays. Ranks order the items the same way at every comparison,
// so the group still ends with one item kept.
void TCliSearch::MarkNode(VirtualTree& tree, PVirtualNode node) const {
  // Only the items (level 1) below a group node are marked.
  if (tree.Level(node) != 1) return;
  const int rule = settings_.MarkRule();
  const int nodeRank = PreferenceRank(tree.Data(node));
  const PVirtualNode group = tree.Parent(node);
  for (PVirtualNode p = tree.GetFirstChild(group); p; p = tree.GetNextSibling(p)) {
    if (p == node) continue;
    const int earlierRank = PreferenceRank(tree.Data(p));
    // The lower rank stays: node rank 0 against p rank 1 ticks p. Only equal ranks fall through to
    // the rule, where a result of 1 ticks p and any other result ticks node.
    const bool earlierLoses = nodeRank != earlierRank
                                  ? nodeRank < earlierRank
                                  : CompareForMarking(rule, tree.Data(node), tree.Data(p)) == 1;
    tree.SetCheckState(earlierLoses ? p : node, TCheckState::Checked);
  }
}
