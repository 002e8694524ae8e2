/*
 * Looks up the focused node's item by its entry and store IDs and displays it.
 */
#include "OpenItem.h"

void OpenFocusedItem(RDOSession& session, const VirtualTree& tree) {
  const PVirtualNode node = tree.FocusedNode();
  if (!node) return;
  const TTreeData& data = tree.Data(node);
  const RDOMailPtr item = session.GetMessageFromID(data.EntryID, data.StoreID);
  item->Display();
}
