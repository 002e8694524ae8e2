#pragma once
// Marking duplicates: in every group of the results tree all items but one are ticked.
// Each new item node is compared, at its initialisation, with every earlier item of its
// group by the rule of "Mark as Duplicates", and the loser of each comparison is ticked.
// Ticks are only ever set here, never removed.
#include "Mapi.h"
#include "VirtualTree.h"

class TItemsVST;
class TSearchSettings;

// The rules of "Mark as Duplicates", by item index. Any index outside 0..7 acts as
// ItemsWithLessEmptyFields.
enum TMarkRule : int {
  OldestByLastModification = 0,  // keeps the latest last modification time
  OldestByCreation = 1,          // keeps the latest creation time
  SmallestBySize = 2,            // keeps the largest size
  NewestByLastModification = 3,  // keeps the earliest last modification time
  NewestByCreation = 4,          // keeps the earliest creation time
  LargestBySize = 5,             // keeps the smallest size
  ItemsWithMoreEmptyFields = 6,  // keeps the fewest empty fields
  ItemsWithLessEmptyFields = 7,  // keeps the most empty fields
};

// Whether the rule needs the empty-field count of each item node.
bool RuleCountsEmptyFields(int rule);

// The comparison of the new node's record N with an earlier one P: 1 means P loses (is
// ticked), 0 or -1 that N loses. Equal values keep the earlier item.
int CompareForMarking(int rule, const TTreeData& n, const TTreeData& p);

// The marking step for a new item node: compares it with each earlier sibling and ticks
// the loser of each comparison. Does nothing for nodes outside level 1.
void MarkDuplicates(VirtualTree& tree, PVirtualNode node, int rule);

// Routes the results tree's marking hook to MarkDuplicates with the rule read from the
// settings at each node. The settings must outlive the hook (or the hook be reset).
void AttachDuplicateMarking(TItemsVST& items, const TSearchSettings& settings);

// The number of the item's fields that are empty, by the fixed per-kind list (the kind
// decided from MessageClass as the detailed search decides it). The attachments term adds
// 1 when the item has no attachment. A failing read ends the count: the count so far is
// the result.
int CountEmptyFields(RDOMail& item);
