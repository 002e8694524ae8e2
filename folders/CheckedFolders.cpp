/*
 * Remembers which folders are ticked, per store, as a comma-joined list of MD5 digests of their
 * entry IDs, stored under a key derived from the store's own digest. WriteCheckedNodes builds that
 * list for each loaded root-level store, and ReadCheckedNodes later ticks the matching nodes below
 * one store. Both walk a store's subtree in pre-order, from its first descendant up to the node
 * GetNextSkipChildren returns. The remaining functions change tick states directly for the Insert
 * and Delete keys and for Check All and Uncheck All.
 */
#include "CheckedFolders.h"

#include <QCryptographicHash>
#include <QSet>
#include <QStringList>
#include <algorithm>

#include "FolderTree.h"

namespace {

// Digests read back from the settings, upper case, for lookups that ignore letter case.
QSet<QString> SavedDigests(const QString& value) {
  QSet<QString> digests;
  // Blanks between commas are dropped, and " ab12 " becomes "AB12" before it is stored.
  for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString digest = part.trimmed().toUpper();
    if (!digest.isEmpty()) digests.insert(digest);
  }
  return digests;
}

QStringList TickedDigestsBelow(const VirtualTree& tree, PVirtualNode storeNode) {
  QStringList digests;
  // end is the first node after the store's subtree; it is null for the last store, and the loop
  // also stops on null.
  const PVirtualNode end = tree.GetNextSkipChildren(storeNode);
  for (PVirtualNode node = tree.GetNext(storeNode); node && node != end;
       node = tree.GetNext(node)) {
    const QString& entryID = tree.Data(node).EntryID;
    if (tree.CheckState(node) == TCheckState::Checked && !entryID.isEmpty())
      digests << GetMD5(entryID);
  }
  // Sorting and then removing adjacent repeats leaves each digest once, in ascending order, even
  // when two folders share an entry ID.
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
  return digests;
}

}  // namespace

QString GetMD5(const QString& text) {
  QByteArray bytes(text.size(), '\0');
  // Only the low byte of each UTF-16 unit is hashed, so U+0141 is hashed as the byte 0x41.
  for (qsizetype i = 0; i < text.size(); ++i) bytes[i] = char(text.at(i).unicode() & 0xFF);
  // toHex gives lower-case digits; the upper-casing makes them match the saved, upper-cased set.
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())
      .toUpper();
}

QString CheckedFoldersKey(const QString& prefix, const QString& storeEntryID) {
  // For example, the key is "FoldersVST\CheckedFolders-" followed by 32 hex digits.
  return prefix + QStringLiteral("\\CheckedFolders-") + GetMD5(storeEntryID);
}

void ReadCheckedNodes(VirtualTree& tree, PVirtualNode storeNode, TKeyValueStorage& storage,
                      const QString& prefix) {
  if (!storeNode) return;  // no store in the tree
  const QSet<QString> saved = SavedDigests(
      storage.ReadString(CheckedFoldersKey(prefix, tree.Data(storeNode).EntryID), QString()));
  if (saved.isEmpty()) return;

  TTreeUpdateGuard bracket(tree);
  // Ticking and expanding a loaded folder change no structure, so the end stays valid.
  const PVirtualNode end = tree.GetNextSkipChildren(storeNode);
  for (PVirtualNode node = tree.GetNext(storeNode); node && node != end;
       node = tree.GetNext(node)) {
    const QString& entryID = tree.Data(node).EntryID;
    if (entryID.isEmpty() || !saved.contains(GetMD5(entryID))) continue;
    tree.SetCheckState(node, TCheckState::Checked);
    // Expanding the parent shows the ticked folder; for a direct child of the store, this expands
    // the store itself.
    tree.Expand(tree.Parent(node));
  }
}

void WriteCheckedNodes(VirtualTree& tree, TKeyValueStorage& storage, const QString& prefix) {
  for (PVirtualNode store = tree.GetFirst(); store; store = tree.GetNextSibling(store)) {
    // An unloaded store holds only its placeholder, so skipping it keeps its earlier list instead
    // of overwriting it with an empty one.
    if (tree.Data(store).StoreID == StoreNotLoaded) continue;
    storage.WriteString(CheckedFoldersKey(prefix, tree.Data(store).EntryID),
                        TickedDigestsBelow(tree, store).join(QLatin1Char(',')));
  }
}

void FVSTKeyDown(VirtualTree& tree, int key, Qt::KeyboardModifiers) {
  if (key == Qt::Key_Insert) {
    PVirtualNode node = tree.FocusedNode();
    if (!node) return;
    // Only Unchecked maps to Checked, so a mixed node also becomes Unchecked.
    tree.SetCheckState(node, tree.CheckState(node) == TCheckState::Unchecked
                                 ? TCheckState::Checked
                                 : TCheckState::Unchecked);
  } else if (key == Qt::Key_Delete) {
    for (PVirtualNode node = tree.GetFirstChecked(); node; node = tree.GetNextChecked(node))
      tree.SetCheckState(node, TCheckState::Unchecked);
  }
}

void SetAllCheckStates(VirtualTree& tree, TCheckState from, TCheckState to) {
  TTreeUpdateGuard bracket(tree);
  for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNext(node)) {
    // Only nodes exactly in `from` change; every other state is left as it is.
    if (tree.CheckState(node) == from) tree.SetCheckState(node, to);
  }
}
