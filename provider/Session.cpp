/*
 * Serves a session over the stores named in the profile. Logon loads the profile, drops
 * overlapping stores and opens one LocalStore for each of the rest. Every lookup throws until
 * Logon has run. Entry IDs are decoded, and the store is found by exact match of its root. Held
 * writes are committed in two passes over all stores, both on request and on destruction.
 */
#include "Session.h"

#include "EntryId.h"
#include "LocalItem.h"
#include "VorError.h"
#include "WaitHandler.h"
#include "ui/FolderPicker.h"
#include "ui/ItemWindow.h"

namespace {

// Items are numbered from 1: Item(1) is the first store, and both 0 and Count()+1 throw.
class StoreList : public RDOStores {
 public:
  explicit StoreList(std::vector<LocalStorePtr> stores) : stores_(std::move(stores)) {}
  int Count() override { return static_cast<int>(stores_.size()); }
  RDOStorePtr Item(int index) override {
    if (index < 1 || index > Count())
      throw EVorError(QStringLiteral("Store index %1 is out of range").arg(index));
    return stores_[static_cast<size_t>(index - 1)];
  }

 private:
  std::vector<LocalStorePtr> stores_;
};

// An empty storeId skips the check; otherwise it must equal the store's own entry ID.
void CheckStoreId(const QString& storeId, const LocalStorePtr& store) {
  if (!storeId.isEmpty() && storeId != store->EntryID())
    throw EVorError(QStringLiteral("The entry ID does not belong to the given store"));
}

}  // namespace

// Item windows are closed before the final commit. Errors are swallowed because a destructor must
// not throw, and the failure list is dropped.
LocalSession::~LocalSession() {
  CloseAllItemWindows();
  // Held writes that no run committed are made now rather than lost.
  try {
    CommitWrites();
  } catch (...) {
  }
}

// Appends go first for every store, so no message exists only in the file it is being removed
// from.
std::vector<std::pair<QString, QString>> LocalSession::CommitWrites() {
  // Every message moved into an mbox file during the run is on disk there before any file
  // it came from is rewritten without it.
  for (const LocalStorePtr& store : stores_) store->CommitHeldAppends();
  std::vector<std::pair<QString, QString>> failures;
  for (const LocalStorePtr& store : stores_) {
    auto failed = store->CommitHeldWrites();
    failures.insert(failures.end(), failed.begin(), failed.end());
  }
  return failures;
}

void LocalSession::SetWaitHandler(RDOWaitHandler* handler) {
  SetThreadWaitHandler(handler);
}

// The list is built locally, so if loading the profile or opening a store throws, the previous
// stores and logon state stay as they were.
void LocalSession::Logon() {
  std::vector<LocalStorePtr> stores;
  for (const ProfileStore& entry : WithoutOverlappingStores(LoadOrCreateProfile()))
    stores.push_back(std::make_shared<LocalStore>(entry));
  stores_ = std::move(stores);
  loggedOn_ = true;
}

void LocalSession::RequireLogon() const {
  if (!loggedOn_) throw EVorError(QStringLiteral("The session is not logged on"));
}

RDOStoresPtr LocalSession::Stores() {
  RequireLogon();
  // The list gets its own copy of the store pointers, so a later Logon does not change a list
  // already handed out.
  return std::make_shared<StoreList>(stores_);
}

QString LocalSession::OutlookVersion() {
  return QStringLiteral("16.0.0.0");
}

// The root must match exactly, as decoded from the entry ID.
LocalStorePtr LocalSession::StoreOfRoot(const QString& root) const {
  for (const LocalStorePtr& store : stores_)
    if (store->Root() == root) return store;
  throw EVorError(QStringLiteral("The entry ID names no store of the profile"));
}

RDOStorePtr LocalSession::GetStoreFromID(const QString& storeId) {
  RequireLogon();
  const DecodedEntryId decoded = DecodeEntryId(storeId);
  if (decoded.kind != DecodedEntryId::Store)
    throw EVorError(QStringLiteral("The entry ID does not name a store"));
  return StoreOfRoot(decoded.root);
}

RDOFolderPtr LocalSession::GetFolderFromID(const QString& entryId, const QString& storeId) {
  RequireLogon();
  const DecodedEntryId decoded = DecodeEntryId(entryId);
  if (decoded.kind != DecodedEntryId::Folder)
    throw EVorError(QStringLiteral("The entry ID does not name a folder"));
  const LocalStorePtr store = StoreOfRoot(decoded.root);
  CheckStoreId(storeId, store);
  if (!store->FolderExists(decoded.relPath))
    throw EVorError(QStringLiteral("The folder was not found"));
  return store->Folder(decoded.relPath);
}

RDOMailPtr LocalSession::GetMessageFromID(const QString& entryId, const QString& storeId) {
  RequireLogon();
  const DecodedEntryId decoded = DecodeEntryId(entryId);
  if (decoded.kind != DecodedEntryId::Item)
    throw EVorError(QStringLiteral("The entry ID does not name an item"));
  const LocalStorePtr store = StoreOfRoot(decoded.root);
  CheckStoreId(storeId, store);
  // An item ID with an empty folder path is refused, as is one whose folder no longer exists.
  if (decoded.relPath.isEmpty() || !store->FolderExists(decoded.relPath))
    throw EVorError(QStringLiteral("The message was not found"));
  // The listed item's unique value can differ from the decoded one. In that case an empty ID is
  // passed, so MakeLocalItem does not reuse the stale entry ID.
  const std::optional<ListedItem> listed = store->FindListed(decoded.relPath, decoded.unique);
  if (!listed) throw EVorError(QStringLiteral("The message was not found"));
  // The identifier decoded is the item's own: it need not be made again.
  return MakeLocalItem(store, decoded.relPath, *listed,
                       listed->unique == decoded.unique ? entryId : QString());
}

// Offers every open store, including ones with overlapping roots already removed at Logon.
RDOFolderPtr LocalSession::PickFolder() {
  RequireLogon();
  return PickFolderModal(stores_);
}
