#pragma once
// A results tree filled from real items: a sample store made by the generator, opened
// through the provider library as the program opens it (the loader and a profile inside
// the test's sandbox), its items grouped by their default comparison fields and added to
// the tree as the search adds them: group node, then each item node, validated at once.
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "ItemsVST.h"
#include "Mapi.h"
#include "VirtualTree.h"

// Whether the sample generator has been built beside the tests.
bool SampleGeneratorBuilt();

// Generates about `items` items with the sample generator (two stores and the profile
// naming them) and logs a session on through the loader.
class TGeneratedStore {
 public:
  explicit TGeneratedStore(int items);
  const RDOSessionPtr& Session() const { return session_; }
  const QString& Root() const { return root_; }
  // Every folder of every store, in pre-order.
  std::vector<RDOFolderPtr> Folders() const;

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString root_;
  RDOSessionPtr session_;
};

// One item as the search records it in the results tree.
struct TFoundItem {
  RDOMailPtr item;
  RDOFolderPtr folder;  // the folder searched when it was found
};

// Groups the store's items by their default comparison fields (catalogue ticks at first
// start) within each store; groups of two or more, in the order they were found.
std::vector<std::vector<TFoundItem>> FindGroups(const TGeneratedStore& store);

// Adds the groups to the tree as the search does: one update bracket per item, the group
// node (first item's subject and entry ID) and its first item's node when the second item
// arrives, then a node per further item, each validated right after its record is filled.
void AddGroups(VirtualTree& tree, const std::vector<std::vector<TFoundItem>>& groups);
