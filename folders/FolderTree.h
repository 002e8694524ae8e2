#pragma once
// Building the folder tree: one root-level node per store of the session, the store's
// folder hierarchy below it.
//
// Node kinds and their records:
//   store node        Subject = store name, EntryID = store's, StoreID = StoreNotLoaded
//                     until its folders are loaded, then empty; no check box until loaded,
//                     then a tri-state box. DefaultItemType 0.
//   folder node       DefaultItemType, Subject, EntryID and StoreID of the folder; a
//                     tri-state box from the start.
//   placeholder node  the one empty child of an unloaded store, there only so that the
//                     view draws an expand button; no check box, no text.
// Nodes hold entry identifiers only, never store or folder objects.
#include <QString>

#include "Mapi.h"
#include "VirtualTree.h"

// StoreID of a store node whose folders are not loaded yet.
inline const QString StoreNotLoaded = QStringLiteral("EX");

// Store kinds of local personal folders: their folders are loaded at start.
bool IsLoadedAtStart(int storeKind);

// Adds one root-level node per store, in the collection's order (1 to Count). A store of a
// kind loaded at start is expanded at once, which raises the tree's expanding event that
// loads it, and then gets its tri-state box; any other store gets a placeholder child and
// stays unloaded until expanded. A failure while handling one store ends that store's
// handling only: its node keeps what was filled in, and the next store follows.
void LoadStores(VirtualTree& tree, const RDOStoresPtr& stores);

// Adds one child of `parent` per folder of the collection, depth first, every level. A
// failure while reading one folder leaves its node with the fields read so far and without
// the subfolders not yet read, and the walk goes on with the next sibling; a failure to
// fetch the next sibling ends that level.
void LoadRFolders(VirtualTree& tree, PVirtualNode parent, const RDOFoldersPtr& folders);
