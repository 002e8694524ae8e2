#include "SearchDriver.h"

#include "DetailedCompare.h"
#include "Marking.h"
#include "SearchSettings.h"
#include "SearchStrings.h"

const QString SearchRunningHint = QStringLiteral(
    "Search can be canceled by clicking \"Cancel button\".<br>Already found duplicates remains "
    "listed and can be removed. The remaining search can be restarted later.");
const QString SearchFinishedHint = QStringLiteral(
    "Change search settings in \"Search Settings\" to fewer fields to find more duplicates. If "
    "false duplicates are found, add more fields.<br>\"Fast\" mode compares only first 255 "
    "characters of each field, to compare whole field change it to \"Detailed\".");
const QString NothingCheckedMessage =
    QStringLiteral("Expand and check some folders to search in folder list.");
const QString SearchingStatusPrefix = QStringLiteral("Searching for duplicates in ");

QString UnreadableItemsText(int unreadable) {
  return QStringLiteral("%1 items could not be read.").arg(unreadable);
}

QString SearchCountsText(int duplicates, int originals, int unreadable) {
  const QString counts =
      QStringLiteral("%1 duplicates and %2 original items found.").arg(duplicates).arg(originals);
  return unreadable == 0 ? counts : counts + QLatin1Char(' ') + UnreadableItemsText(unreadable);
}

namespace {

// What a node of the results tree shows of one item, read in full before any node is
// added, so that a failing read leaves no half-filled node behind.
struct TItemValues {
  QString ChangeKey;
  QString Subject;
  double CreationTime = 0;
  double LastModificationTime = 0;
  qint32 Size = 0;
  qint32 EmptyFields = 0;
};

// `subject`, when known, is the item's subject as its search string read it just now.
TItemValues ReadItemValues(RDOMail& item, int rule,
                           const std::optional<QString>& subject = std::nullopt) {
  TItemValues values;
  // The key first: should the file change while the values are read, the key is the older
  // one, and the removal then leaves the item alone rather than act on a stale match.
  values.ChangeKey = item.ChangeKey();
  values.Subject = subject ? *subject : item.Subject();
  values.CreationTime = item.CreationTime();
  values.LastModificationTime = item.LastModificationTime();
  values.Size = item.Size();
  if (RuleCountsEmptyFields(rule)) values.EmptyFields = CountEmptyFields(item);
  return values;
}

void WriteItemValues(TTreeData& record, const TItemValues& values) {
  record.Subject = values.Subject;
  record.CreationTime = values.CreationTime;
  record.LastModificationTime = values.LastModificationTime;
  record.Size = values.Size;
  record.EmptyFields = values.EmptyFields;
  record.ChangeKey = values.ChangeKey;
}

// The change key of the item a table row describes, opened now by its identifier. A size
// other than the row's means that the file changed after the table was read: the row's
// key text no longer tells the item, so the row is left out.
QString ChangeKeyOfRowItem(RDOMail& item, qint32 rowSize) {
  const QString changeKey = item.ChangeKey();
  if (item.Size() != rowSize)
    throw EVorError(QStringLiteral("The item changed after its folder's table was read"));
  return changeKey;
}

}  // namespace

TDuplicateSearch::TDuplicateSearch(RDOSession& session, VirtualTree& foldersVST,
                                   VirtualTree& itemsVST, TSearchStrings& searchStrings,
                                   const TSearchSettings& settings, TRunCallbacks& callbacks)
    : session_(session),
      folders_(foldersVST),
      items_(itemsVST),
      searchStrings_(searchStrings),
      settings_(settings),
      callbacks_(callbacks) {
  items_.AddObserver(this);
}

TDuplicateSearch::~TDuplicateSearch() {
  items_.RemoveObserver(this);
}

void TDuplicateSearch::Run() {
  callbacks_.SetOperationRunning(true);
  try {
    callbacks_.SetHint(SearchRunningHint);
    callbacks_.ShowSearchResults();
    items_.Clear();
    ClearScope();
    heldFolders_.clear();
    heldNumbers_.clear();
    deletedItemsIds_.clear();
    grouped_.clear();
    groupObjects_.clear();
    sharedTexts_.clear();
    sharedPaths_.clear();
    unreadable_ = 0;
    callbacks_.SetCancelled(false);
    SearchCheckedFolders();
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

void TDuplicateSearch::SearchCheckedFolders() {
  PVirtualNode node = folders_.GetFirstChecked();
  if (!node) {
    callbacks_.ShowMessage(NothingCheckedMessage);
    return;
  }
  scopeStore_.clear();
  while (node && !callbacks_.Cancelled()) {
    SearchNode(node);
    items_.FullExpand();
    node = folders_.GetNextChecked(node);
  }
}

void TDuplicateSearch::SearchNode(PVirtualNode node) {
  // Copies: the window may change the tree while the folder's items are read.
  const QString entryId = folders_.Data(node).EntryID;
  const QString storeId = folders_.Data(node).StoreID;
  if (storeId.isEmpty()) return;  // a loaded store node or a placeholder
  try {
    const RDOFolderPtr folder = session_.GetFolderFromID(entryId, storeId);
    if (IsDeletedItemsFolder(*folder, storeId)) {
      folders_.SetCheckState(node, TCheckState::Unchecked);
      return;
    }
    // One collection for the whole folder: its listing is read once, not once per item.
    quint32 heldNumber = 0;
    const RDOItemsPtr items = HeldItems(*folder, &heldNumber);
    const int count = items->Count();
    callbacks_.SetProgress(0, count);
    const QString folderPath = heldFolders_[heldNumber].path.ToString();
    callbacks_.SetStatusText(SearchingStatusPrefix + folderPath);
    if (settings_.SameFolder() || storeId != scopeStore_) ClearScope();
    scopeStore_ = storeId;
    folderValues_ = ValuesOf(*folder, heldNumber);
    if (settings_.SearchMode() != 0 && FastFolderSearch)
      FastFolderSearch(*this, *folder);
    else
      SearchFolderDetailed(*folder, heldNumber, *items, count);
  } catch (const std::exception&) {
    // The folder is skipped; its tick stays.
  }
  folderValues_ = {};
}

const TDuplicateSearch::TFolderValues& TDuplicateSearch::FolderValues(RDOFolder& folder) {
  if (folderValues_.folder != &folder) {
    quint32 heldNumber = 0;
    HeldItems(folder, &heldNumber);
    folderValues_ = ValuesOf(folder, heldNumber);
  }
  return folderValues_;
}

TDuplicateSearch::TFolderValues TDuplicateSearch::ValuesOf(RDOFolder& folder, quint32 heldNumber) {
  const QString storeId = Shared(folder.StoreID());
  return {&folder,
          heldNumber,
          quint8(folder.DefaultItemType()),
          heldFolders_[heldNumber].path,
          storeId,
          TCompactText(storeId)};
}

QString TDuplicateSearch::Shared(const QString& text) {
  auto found = sharedTexts_.constFind(text);
  if (found == sharedTexts_.cend()) found = sharedTexts_.insert(text);
  return *found;
}

TCompactText TDuplicateSearch::SharedPath(const QString& path) {
  auto found = sharedPaths_.constFind(path);
  if (found == sharedPaths_.cend()) found = sharedPaths_.insert(path, TCompactText(path));
  return *found;
}

void TDuplicateSearch::ClearScope() {
  searchStrings_.Clear();
  firstRows_.Clear();
  groups_.clear();
  groupNumbers_.clear();
}

RDOItemsPtr TDuplicateSearch::HeldItems(RDOFolder& folder, quint32* number) {
  const QString entryId = folder.EntryID();
  const QString key = entryId + QLatin1Char('\n') + folder.StoreID();
  const auto found = heldNumbers_.constFind(key);
  if (found != heldNumbers_.cend()) {
    *number = found.value();
    return heldFolders_[found.value()].items;
  }
  RDOItemsPtr items = folder.Items();
  *number = quint32(heldFolders_.size());
  heldFolders_.push_back({items, SharedPath(folder.FolderPath()), entryId, TCompactText(entryId)});
  heldNumbers_.insert(key, *number);
  return items;
}

QString TDuplicateSearch::HeldEntryID(quint64 reference) {
  return heldFolders_.at(size_t(reference >> 32)).items->EntryIDOf(int(quint32(reference)));
}

TCompactText TDuplicateSearch::NodeEntryID(const QString& entryId, quint32 heldNumber) const {
  return TCompactText(entryId, heldFolders_.at(heldNumber).entryId);
}

bool TDuplicateSearch::IsDeletedItemsFolder(RDOFolder& folder, const QString& storeId) {
  auto known = deletedItemsIds_.constFind(storeId);
  if (known == deletedItemsIds_.cend()) {
    const RDOFolderPtr deletedItems = folder.Store()->GetDefaultFolder(olFolderDeletedItems);
    known = deletedItemsIds_.insert(storeId, deletedItems ? deletedItems->EntryID() : QString());
  }
  return !known->isEmpty() && *known == folder.EntryID();
}

void TDuplicateSearch::TItemStretch::BeforeItem() {
  if (callbacks_.EventsDue()) bracket_.reset();
  callbacks_.ProcessEvents();
  if (!bracket_) bracket_.emplace(tree_);
}

void TDuplicateSearch::SearchFolderDetailed(RDOFolder& folder, quint32 heldNumber, RDOItems& items,
                                            int count) {
  TItemStretch stretch(*this);
  for (int position = 1; position <= count; ++position) {
    stretch.BeforeItem();
    if (callbacks_.Cancelled()) break;
    try {
      SearchItem(folder, heldNumber, items, position);
    } catch (const std::exception&) {
      // The item is skipped, counted, and the progress bar does not advance for it.
      ++unreadable_;
    }
  }
}

void TDuplicateSearch::SearchItem(RDOFolder& folder, quint32 heldNumber, RDOItems& items,
                                  int position) {
  const RDOMailPtr item = items.Item(position);
  std::optional<QString> subject;
  const QString searchString = CleanSearchString(GetSearchString(*item, settings_, &subject));
  const QString entryId = item->EntryID();
  CheckItem(searchStrings_.KeyDigest(searchString), entryId, HeldReference(heldNumber, position),
            folder, {}, item.get(), subject);
  callbacks_.StepProgress();
}

void TDuplicateSearch::CheckSearchString(const QString& searchString, const QString& entryId,
                                         RDOFolder& folder, const TRowValues& rowValues,
                                         RDOMail* openItem) {
  CheckSearchDigest(searchStrings_.KeyDigest(searchString), entryId, folder, rowValues, openItem);
}

void TDuplicateSearch::CheckSearchDigest(const std::array<quint64, 4>& digest,
                                         const QString& entryId, RDOFolder& folder,
                                         const TRowValues& rowValues, RDOMail* openItem) {
  CheckItem(digest, entryId, std::nullopt, folder, rowValues, openItem);
}

void TDuplicateSearch::CheckItem(const std::array<quint64, 4>& digest, const QString& entryId,
                                 std::optional<quint64> reference, RDOFolder& folder,
                                 const TRowValues& rowValues, RDOMail* openItem,
                                 const std::optional<QString>& openSubject) {
  quint32 stringNumber = 0;
  std::optional<TSearchStrings::TFirst> first;
  bool firstIdentified = true;  // false: the first item's identifier is still to be asked
  if (reference) {
    first = searchStrings_.FindOrAddReference(digest, *reference, &stringNumber);
  } else {
    const TFolderValues& values = FolderValues(folder);
    if (searchStrings_.FindOrAddInFolder(digest, entryId, values.heldNumber,
                                         heldFolders_[values.heldNumber].entryIdText,
                                         &stringNumber)) {
      first = TSearchStrings::TFirst{};
      firstIdentified = false;
    }
  }
  if (!first) {
    if (rowValues)
      RememberFirstRow(stringNumber, folder, rowValues);
    else if (openItem)
      RememberOpenItem(stringNumber, folder, *openItem, openSubject);
    return;
  }
  // A folder listed twice meets its items again: an item is never its own duplicate, nor
  // shown twice.
  if (first->reference && first->reference == reference) return;
  const TFolderValues& folderValues = FolderValues(folder);
  const TCompactText nodeEntryId = NodeEntryID(entryId, folderValues.heldNumber);
  const THashedEntryId hashedEntryId(nodeEntryId);
  if (grouped_.contains(hashedEntryId)) return;
  PVirtualNode group = groups_.value(stringNumber);
  // The identifier of a first item named by its place is made only when its group is (or a
  // server's message objects are compared).
  const auto firstEntryId = [&]() -> const QString& {
    if (!firstIdentified) {
      first->entryId = searchStrings_.FirstEntryID(stringNumber);
      firstIdentified = true;
    }
    if (first->entryId.isEmpty() && first->reference)
      first->entryId = HeldEntryID(*first->reference);
    return first->entryId;
  };
  if (!group && firstEntryId() == entryId) return;

  // The item, opened when first needed (fast mode reads most of what it needs from rows).
  RDOMailPtr opened;
  const std::function<RDOMail&()> item = [&]() -> RDOMail& {
    if (openItem) return *openItem;
    if (!opened) opened = session_.GetMessageFromID(entryId, folderValues.storeId);
    return *opened;
  };
  if (FolderNamesObjects(item) &&
      AppearsInGroupAlready(group ? items_.Data(group).EntryID.ToString() : firstEntryId(), item(),
                            folderValues.storeId))
    return;

  TTreeUpdateGuard update(items_);
  if (!group) group = AddGroup(firstEntryId(), first->reference, stringNumber, folder);

  TTreeData record;
  record.DefaultItemType = folderValues.defaultItemType;
  record.Folder = folderValues.folderPath;
  record.EntryID = nodeEntryId;
  record.StoreID = folderValues.nodeStoreId;
  const int rule = settings_.MarkRule();
  if (rowValues) {
    TFirstRows::TRow row;
    rowValues(row);
    record.Subject = std::move(row.subject);
    record.CreationTime = row.creationTime;
    record.LastModificationTime = row.lastModificationTime;
    record.Size = row.size;
    record.ChangeKey = row.changeKey;
    if (record.ChangeKey.isEmpty()) record.ChangeKey = ChangeKeyOfRowItem(item(), record.Size);
    if (RuleCountsEmptyFields(rule)) record.EmptyFields = CountEmptyFields(item());
  } else {
    WriteItemValues(record, ReadItemValues(item(), rule, openItem ? openSubject : std::nullopt));
  }
  // A duplicate mostly bears its group's subject: the text is then kept once for both.
  const QString& groupSubject = items_.Data(group).Subject;
  if (record.Subject == groupSubject) record.Subject = groupSubject;

  const PVirtualNode child = items_.AddChild(group);
  items_.EditData(child) = std::move(record);
  items_.ValidateNode(child);  // gives the check box and marks it against its group
  grouped_.insert(hashedEntryId);
}

namespace {

QString ObjectIdOf(RDOMail& item) {
  try {
    return item.Property(QStringLiteral("vorre:ObjectId")).toString();
  } catch (const EPropertyNotFound&) {
    return {};
  }
}

}  // namespace

// Whether the folder's server names message objects, asked of the folder's first duplicate
// candidate only: a folder of files, or of a server that names none, opens no item more.
bool TDuplicateSearch::FolderNamesObjects(const std::function<RDOMail&()>& item) {
  if (!folderValues_.namesObjects) folderValues_.namesObjects = !ObjectIdOf(item()).isEmpty();
  return *folderValues_.namesObjects;
}

// A server may show one message in several folders (a label of Gmail's, say): removing one
// appearance there removes them all, so appearances of one message object are one item to
// the search, never duplicates of each other, in the group's first item or any other.
bool TDuplicateSearch::AppearsInGroupAlready(const QString& firstEntryId, RDOMail& item,
                                             const QString& storeId) {
  const QString object = ObjectIdOf(item);
  if (object.isEmpty()) return false;
  if (!groupObjects_.contains(firstEntryId + QLatin1Char('\n'))) {
    groupObjects_.insert(firstEntryId + QLatin1Char('\n'));
    const QString firstObject = ObjectIdOf(*session_.GetMessageFromID(firstEntryId, storeId));
    if (!firstObject.isEmpty())
      groupObjects_.insert(firstEntryId + QLatin1Char('\n') + firstObject);
  }
  const QString key = firstEntryId + QLatin1Char('\n') + object;
  if (groupObjects_.contains(key)) return true;
  groupObjects_.insert(key);
  return false;
}

void TDuplicateSearch::RememberFirstRow(quint32 stringNumber, RDOFolder& folder,
                                        const TRowValues& rowValues) {
  TFirstRows::TRow row;
  rowValues(row);
  row.heldNumber = FolderValues(folder).heldNumber;
  firstRows_.Put(stringNumber, row);
}

// Detailed mode: the values of the open item that brought a new string, so that should the
// string get a group, the group shows its first item without opening and reading it again.
// An item whose values cannot be read now is left to be opened then, as before; the marking
// rules that count empty fields need the item itself anyway.
void TDuplicateSearch::RememberOpenItem(quint32 stringNumber, RDOFolder& folder, RDOMail& item,
                                        const std::optional<QString>& subject) {
  const int rule = settings_.MarkRule();
  if (RuleCountsEmptyFields(rule)) return;
  TItemValues values;
  try {
    values = ReadItemValues(item, rule, subject);
  } catch (const std::exception&) {
    return;
  }
  firstRows_.Put(stringNumber,
                 {values.Subject, values.ChangeKey, values.CreationTime,
                  values.LastModificationTime, values.Size, FolderValues(folder).heldNumber});
}

PVirtualNode TDuplicateSearch::AddGroup(const QString& firstEntryId,
                                        std::optional<quint64> firstReference, quint32 stringNumber,
                                        RDOFolder& folder) {
  const TFolderValues& folderValues = FolderValues(folder);
  const std::optional<TFirstRows::TRow> remembered = firstRows_.Take(stringNumber);
  // The folder the first item was listed in: its place or its row tells it; else it is
  // most likely this one (the identifier is whole either way).
  const quint32 firstHeld = firstReference ? quint32(*firstReference >> 32)
                            : remembered   ? remembered->heldNumber
                                           : folderValues.heldNumber;
  TTreeData record;
  record.DefaultItemType = folderValues.defaultItemType;
  record.EntryID = NodeEntryID(firstEntryId, firstHeld);
  record.StoreID = folderValues.nodeStoreId;
  TCompactText firstFolder;
  // The empty-field count of rules 6 and 7 is not in the row: that needs the item.
  if (remembered && !RuleCountsEmptyFields(settings_.MarkRule())) {
    const TFirstRows::TRow& row = *remembered;
    record.Subject = row.subject;
    record.CreationTime = row.creationTime;
    record.LastModificationTime = row.lastModificationTime;
    record.Size = row.size;
    record.ChangeKey = row.changeKey;
    if (row.changeKey.isEmpty())
      record.ChangeKey = ChangeKeyOfRowItem(
          *session_.GetMessageFromID(firstEntryId, folderValues.storeId), row.size);
    firstFolder = heldFolders_.at(row.heldNumber).path;
  } else {
    const RDOMailPtr first = session_.GetMessageFromID(firstEntryId, folderValues.storeId);
    WriteItemValues(record, ReadItemValues(*first, settings_.MarkRule()));
    firstFolder = SharedPath(first->Parent()->FolderPath());
  }
  TTreeData firstRecord = record;
  firstRecord.Folder = firstFolder;

  const PVirtualNode group = items_.AddChild(nullptr);
  items_.EditData(group) = std::move(record);
  items_.ValidateNode(group);
  const PVirtualNode firstNode = items_.AddChild(group);
  items_.EditData(firstNode) = std::move(firstRecord);
  items_.ValidateNode(firstNode);
  groups_.insert(stringNumber, group);
  groupNumbers_.insert(group, stringNumber);
  grouped_.insert(THashedEntryId(items_.Data(firstNode).EntryID));
  return group;
}

void TDuplicateSearch::Finish() {
  callbacks_.SetOperationRunning(false);
  if (unreadable_ > 0)
    callbacks_.Log(QStringLiteral("Duplicate search: ") + UnreadableItemsText(unreadable_));
  callbacks_.SetStatusText(SearchCountsText(items_.CheckedCount(TCheckState::Checked),
                                            items_.ChildCount(nullptr), unreadable_));
  callbacks_.SetHint(SearchFinishedHint);
}

void TDuplicateSearch::NodesAboutToBeRemoved(PVirtualNode parent, int first, int last) {
  if (parent) return;  // only groups are indexed
  for (int row = first; row <= last; ++row) {
    const PVirtualNode group = items_.Child(nullptr, row);
    const auto found = groupNumbers_.constFind(group);
    if (found == groupNumbers_.cend()) continue;
    groups_.remove(found.value());
    groupNumbers_.erase(found);
  }
}
