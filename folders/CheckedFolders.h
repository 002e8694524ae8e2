#pragma once
// Ticking folders beyond the tree's own click handling, and remembering the ticked folders
// between runs.
//
// Saved entry, one per loaded store, in the window's settings:
//   key    <prefix>\CheckedFolders-<digest of the store's EntryID>
//   value  the digests of the EntryIDs of the store's ticked folders, each once, ascending,
//          joined by "," with no blanks or quotes; empty when none is ticked.
// Only nodes in the checked state count; mixed nodes are neither saved nor searched.
// Stores and folders are recognised by the digests of their entry identifiers alone.
#include <QString>
#include <QtGlobal>

#include "VirtualTree.h"

// The key-value settings the ticks are kept in. The window's form storage implements it;
// a key is resolved below the window's own section.
class TKeyValueStorage {
 public:
  virtual ~TKeyValueStorage() = default;
  virtual QString ReadString(const QString& key, const QString& defaultValue) = 0;
  virtual void WriteString(const QString& key, const QString& value) = 0;
};

// Key prefix of the folder tree's entries.
inline const QString FoldersVSTPrefix = QStringLiteral("FoldersVST");

// MD5 (RFC 1321) of the text's characters taken one byte each, as 32 upper-case
// hexadecimal digits.
QString GetMD5(const QString& text);

QString CheckedFoldersKey(const QString& prefix, const QString& storeEntryID);

// Ticks the saved folders below `storeNode` (the store node itself is not visited) and
// expands each ticked folder's parent, inside one update bracket. Only adds ticks, writes
// each node directly (no propagation to subfolders or ancestors, no checked event); digests
// match without regard to letter case. A missing key ticks nothing. Nodes without an
// EntryID (placeholders) are never ticked.
void ReadCheckedNodes(VirtualTree& tree, PVirtualNode storeNode, TKeyValueStorage& storage,
                      const QString& prefix);

// Saves the ticked folders of every loaded store, root-level nodes in tree order; a store
// still unloaded keeps its earlier entry. Writes an empty value for a store with no ticks.
void WriteCheckedNodes(VirtualTree& tree, TKeyValueStorage& storage, const QString& prefix);

// The folder tree's keys: Insert flips the focused node alone (unchecked becomes checked,
// checked or mixed becomes unchecked); Delete unticks every checked node, leaving mixed
// ones mixed. Both write the states directly: no propagation, no checked event. Other keys
// and the modifiers are not used.
void FVSTKeyDown(VirtualTree& tree, int key, Qt::KeyboardModifiers shift);

// Every node of the tree in state `from` takes state `to`, directly, inside one update
// bracket ("Check All", "Uncheck All"): nodes without a check box included, mixed nodes
// untouched unless `from` is mixed.
void SetAllCheckStates(VirtualTree& tree, TCheckState from, TCheckState to);
