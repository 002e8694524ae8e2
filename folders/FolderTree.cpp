#include "FolderTree.h"

namespace {

void AddStoreNode(VirtualTree& tree, RDOStore& store) {
  PVirtualNode node = tree.AddChild(nullptr);
  tree.EditData(node).Subject = store.Name();
  tree.EditData(node).EntryID = store.EntryID();
  tree.EditData(node).StoreID = StoreNotLoaded;
  tree.MarkInitialized(node);

  if (IsLoadedAtStart(store.StoreKind())) {
    tree.Expand(node);
    tree.SetCheckType(node, TCheckType::TriStateBox);
  } else {
    PVirtualNode placeholder = tree.AddChild(node);
    tree.MarkInitialized(placeholder);
  }
}

// Each field is written as soon as it is read, so a failure keeps the ones before it.
void AddFolderNode(VirtualTree& tree, PVirtualNode parent, RDOFolder& folder) {
  PVirtualNode node = tree.AddChild(parent);
  tree.SetCheckType(node, TCheckType::TriStateBox);
  tree.EditData(node).DefaultItemType = quint8(folder.DefaultItemType());
  tree.EditData(node).Subject = folder.Name();
  tree.EditData(node).EntryID = folder.EntryID();
  tree.EditData(node).StoreID = folder.StoreID();
  tree.MarkInitialized(node);
  LoadRFolders(tree, node, folder.Folders());
}

}  // namespace

bool IsLoadedAtStart(int storeKind) {
  return storeKind == 1 || storeKind == 2;
}

void LoadStores(VirtualTree& tree, const RDOStoresPtr& stores) {
  const int count = stores->Count();
  for (int index = 1; index <= count; ++index) {
    try {
      const RDOStorePtr store = stores->Item(index);
      AddStoreNode(tree, *store);
    } catch (...) {
      // This store is left as far as it got; the others still load.
    }
  }
}

void LoadRFolders(VirtualTree& tree, PVirtualNode parent, const RDOFoldersPtr& folders) {
  RDOFolderPtr folder = folders->GetFirst();
  while (folder) {
    try {
      AddFolderNode(tree, parent, *folder);
    } catch (...) {
      // The node keeps what was read; its siblings still load.
    }
    try {
      folder = folders->GetNext();
    } catch (...) {
      return;
    }
  }
}
