#pragma once
// The duplicate search: walks the ticked folders of the folder tree in pre-order, turns
// every item of each folder into its search string and groups items with equal strings
// in the results tree, where each new item node is marked by the rule of "Mark as
// Duplicates" as it is initialised.
//
// The search reads every setting through TSearchSettings at each use and drives the
// window through TRunCallbacks, so it runs the same under the window, in tests and in
// benchmarks. One object serves one click on "Search"; the lists of search strings outlive
// it (the window owns them).
#include <QHash>
#include <QSet>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "FirstRows.h"
#include "Mapi.h"
#include "VirtualTree.h"

class TSearchSettings;
class TRunCallbacks;
class TSearchStrings;

// The texts the search shows.
extern const QString SearchRunningHint;
extern const QString SearchFinishedHint;
extern const QString NothingCheckedMessage;
extern const QString SearchingStatusPrefix;
// "4 items could not be read."
QString UnreadableItemsText(int unreadable);
// "3 duplicates and 2 original items found.", followed by UnreadableItemsText when items
// were left out.
QString SearchCountsText(int duplicates, int originals, int unreadable = 0);

class TDuplicateSearch : private IVirtualTreeObserver {
 public:
  // Searches one folder in fast mode (one table query, keys built from the rows), calling
  // CheckSearchString for every row. While unset, fast mode searches in detailed mode.
  using TFolderSearch = std::function<void(TDuplicateSearch& search, RDOFolder& folder)>;
  // Fills the subject, the two dates and the size of an item from the current table row
  // (fast mode), and its change key when the row has it: what a new node shows, or what the
  // first item of a new string keeps until the string gets a group.
  using TRowValues = std::function<void(TFirstRows::TRow& row)>;

  TDuplicateSearch(RDOSession& session, VirtualTree& foldersVST, VirtualTree& itemsVST,
                   TSearchStrings& searchStrings, const TSearchSettings& settings,
                   TRunCallbacks& callbacks);
  ~TDuplicateSearch() override;
  TDuplicateSearch(const TDuplicateSearch&) = delete;
  TDuplicateSearch& operator=(const TDuplicateSearch&) = delete;

  TFolderSearch FastFolderSearch;

  // The whole work of a click on "Search", from disabling the buttons to the counts text.
  void Run();

  // Looks the cleaned string up. New: remembers it with the entry identifier. Known: adds
  // the current item to the group of the string's first item (creating the group with
  // that first item when needed), all inside one update of the results tree; an item that
  // is that first item, or already in the results, is not added again. The new node's
  // values come from `rowValues` in fast mode, from `openItem` in detailed mode (the item
  // is already open: opening it again would read the same values), else from the item
  // opened again by its identifier. Every item node keeps the item's change key, read
  // from the item (fast mode opens it by its identifier for that). Failures of session or
  // item calls propagate to the caller's per-item guard; no node is left half-filled.
  void CheckSearchString(const QString& searchString, const QString& entryId, RDOFolder& folder,
                         const TRowValues& rowValues = {}, RDOMail* openItem = nullptr);
  // The same for a string known by its digest (TSearchStrings::KeyDigest). A row that
  // gives its item's change key spares opening the item, unless the marking rule counts
  // empty fields.
  void CheckSearchDigest(const std::array<quint64, 4>& digest, const QString& entryId,
                         RDOFolder& folder, const TRowValues& rowValues = {},
                         RDOMail* openItem = nullptr);

  RDOSession& Session() const { return session_; }
  const TSearchStrings& SearchStrings() const { return searchStrings_; }
  // The items the last run could not read and left out.
  int Unreadable() const { return unreadable_; }
  const TSearchSettings& Settings() const { return settings_; }
  TRunCallbacks& Callbacks() const { return callbacks_; }

  // The pause between two items of a folder, where the window handles its events. The
  // results tree sorts its groups when the outermost update bracket closes, and a sort after
  // every new group moves every group after its place: work that grows with the square of a
  // large store's groups. So one bracket stays open over the items between two event pumps,
  // and the groups are sorted once per stretch, before the window looks at them; it closes
  // when the folder's loop ends (also by an exception).
  class TItemStretch {
   public:
    explicit TItemStretch(TDuplicateSearch& search)
        : tree_(search.items_), callbacks_(search.callbacks_) {}
    TItemStretch(const TItemStretch&) = delete;
    TItemStretch& operator=(const TItemStretch&) = delete;
    // Before each item: pumps the window's events when they are due, the bracket closed.
    void BeforeItem();

   private:
    VirtualTree& tree_;
    TRunCallbacks& callbacks_;
    std::optional<TTreeUpdateGuard> bracket_;
  };

 private:
  void SearchCheckedFolders();
  void SearchNode(PVirtualNode node);
  // Asks each store once a run: finding the folder may walk the store's folder tree.
  bool IsDeletedItemsFolder(RDOFolder& folder, const QString& storeId);
  void SearchFolderDetailed(RDOFolder& folder, quint32 heldNumber, RDOItems& items, int count);
  void SearchItem(RDOFolder& folder, quint32 heldNumber, RDOItems& items, int position);
  // CheckSearchDigest for an item that detailed mode names by `reference` (HeldReference).
  // `openSubject` is the open item's subject when its search string read it.
  void CheckItem(const std::array<quint64, 4>& digest, const QString& entryId,
                 std::optional<quint64> reference, RDOFolder& folder, const TRowValues& rowValues,
                 RDOMail* openItem, const std::optional<QString>& openSubject = std::nullopt);
  // The folder's item collection held for the run, and its number: a folder listed again
  // is searched through the same collection, whose listing never changes under it, so
  // that a place in it names the same item all run long.
  RDOItemsPtr HeldItems(RDOFolder& folder, quint32* number);
  static quint64 HeldReference(quint32 heldNumber, int position) {
    return quint64(heldNumber) << 32 | quint32(position);
  }
  QString HeldEntryID(quint64 reference);
  void ClearScope();
  // The identifier as a node keeps it: an identifier of an item of the held folder
  // `heldNumber` shares that folder's identifier bytes with the folder's other items.
  TCompactText NodeEntryID(const QString& entryId, quint32 heldNumber) const;
  PVirtualNode AddGroup(const QString& firstEntryId, std::optional<quint64> firstReference,
                        quint32 stringNumber, RDOFolder& folder);
  bool FolderNamesObjects(const std::function<RDOMail&()>& item);
  bool AppearsInGroupAlready(const QString& firstEntryId, RDOMail& item, const QString& storeId);
  void RememberFirstRow(quint32 stringNumber, RDOFolder& folder, const TRowValues& rowValues);
  void RememberOpenItem(quint32 stringNumber, RDOFolder& folder, RDOMail& item,
                        const std::optional<QString>& subject);
  void Finish();

  // What every node added for a folder takes from it. Read once per folder: the texts are
  // then shared by all the folder's nodes instead of copied into each.
  struct TFolderValues {
    const RDOFolder* folder = nullptr;
    quint32 heldNumber = 0;
    quint8 defaultItemType = 0;
    TCompactText folderPath;  // the run's one copy, shared by the folder's nodes
    QString storeId;
    TCompactText nodeStoreId;                         // the same, shared by the folder's nodes
    std::optional<bool> namesObjects = std::nullopt;  // whether its server names message objects
  };
  const TFolderValues& FolderValues(RDOFolder& folder);
  TFolderValues ValuesOf(RDOFolder& folder, quint32 heldNumber);
  // The run's one copy of a store identifier: every node that shows it shares that text
  // instead of holding its own.
  QString Shared(const QString& text);
  // The same for a folder path, in the form the nodes hold it.
  TCompactText SharedPath(const QString& path);

  void NodesAboutToBeRemoved(PVirtualNode parent, int first, int last) override;

  RDOSession& session_;
  VirtualTree& folders_;
  VirtualTree& items_;
  TSearchStrings& searchStrings_;
  const TSearchSettings& settings_;
  TRunCallbacks& callbacks_;
  QString scopeStore_;  // StoreID of the folder searched last
  // The groups of the current scope by their search string's number, and back.
  QHash<quint32, PVirtualNode> groups_;
  QHash<PVirtualNode, quint32> groupNumbers_;
  // An item node's EntryID with its hash beside it: when the set of a large search grows,
  // its entries move without each identifier's text being read and hashed again (at a
  // million items that took a quarter of a second in one piece, the window waiting).
  struct THashedEntryId {
    explicit THashedEntryId(TCompactText entryId)
        : id(std::move(entryId)), hash(qHash(id, QHashSeed::globalSeed())) {}
    bool operator==(const THashedEntryId& other) const {
      return hash == other.hash && id == other.id;
    }
    // The seed is in the kept hash already.
    friend size_t qHash(const THashedEntryId& key, size_t) { return key.hash; }

    TCompactText id;
    size_t hash;
  };
  QSet<THashedEntryId> grouped_;  // EntryIDs of the item nodes added by this run
  // "<first EntryID>\n<object>": the message objects each group holds (for stores whose
  // server names them), and "<first EntryID>\n" once the group's first item was asked.
  QSet<QString> groupObjects_;
  int unreadable_ = 0;          // items the detailed mode could not read
  TFolderValues folderValues_;  // of the folder being searched
  // What the run holds of each folder it searched, by the folder's held number.
  struct THeldFolder {
    RDOItemsPtr items;
    TCompactText path;  // the run's shared copy
    // The folder's identifier, which its items' identifiers begin with.
    QString entryIdText;
    TCompactText entryId;
  };
  std::vector<THeldFolder> heldFolders_;
  QHash<QString, quint32> heldNumbers_;  // by folder and store identifier
  // The identifier of each searched store's deleted-items folder (empty: it has none).
  QHash<QString, QString> deletedItemsIds_;
  QSet<QString> sharedTexts_;
  QHash<QString, TCompactText> sharedPaths_;

  // The values of the item that brought each search string of the scope (fast mode: from
  // its row; detailed mode: from the item while it is open), until the string's group
  // exists. The group then takes its first item's values from here instead of opening that
  // item again.
  TFirstRows firstRows_;
};
