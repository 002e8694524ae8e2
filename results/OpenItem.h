#pragma once
// Opening the results tree's focused item in its own window: a double-click on the tree
// shows the item through the session's Display, a window that is not modal, so the main
// window stays usable while it is open.
#include "Mapi.h"
#include "VirtualTree.h"

// Opens the focused node's item (by its EntryID and StoreID) in its own window; nothing
// happens without a focused node. The node's level is not looked at: a group node opens
// its first item by the group's entry ID. Failures to open or show the item propagate.
void OpenFocusedItem(RDOSession& session, const VirtualTree& tree);
