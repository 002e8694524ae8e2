// The removal on generated sample stores: every action checked in the files on disk, the
// confirmation, the running count, cancel, failing items and a missing target folder, and
// a search after the removal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "Merging.h"
#include "Removal.h"
#include "RemovalFixture.h"
#include "Session.h"

namespace {

// Counts the snapshot entries whose node was ticked before the run. The tests use this as the
// run's expected maximum and final count; for example, three ticked nodes out of eight give 3.
int TickedCount(const std::vector<TNodeItem>& snapshot) {
  return int(std::count_if(snapshot.begin(), snapshot.end(),
                           [](const TNodeItem& item) { return item.ticked; }));
}

// Builds the status texts a run is expected to show: one per removed item, numbered from 1 up to
// `removed`, each against the same maximum. For example, (2, 3) gives the texts for 1 of 3 and 2
// of 3. An item that fails or is skipped adds no text, so the list can stop short of the maximum.
QStringList CountTexts(int removed, int maximum) {
  QStringList texts;
  for (int i = 1; i <= removed; ++i) texts << RemovedCountText(i, maximum);
  return texts;
}

// A kept item is untouched: same file, same bytes.
void ExpectUnchanged(const TNodeItem& item) {
  // The entry id must still resolve to the path recorded in the snapshot, so a file that was
  // renamed also fails this check, not only one whose bytes changed.
  EXPECT_EQ(FileOf(item.entryId), item.file);
  EXPECT_EQ(ReadBytes(item.file), item.bytes) << item.file.toStdString();
}

// A deleted duplicate left its folder and lies whole in the deleted-items folder of its
// store.
void ExpectInDeletedItems(TRemovalRig& rig, const TNodeItem& item) {
  // An empty path from FileOf means the entry id no longer resolves to any file in its folder.
  EXPECT_TRUE(FileOf(item.entryId).isEmpty()) << item.file.toStdString();
  EXPECT_FALSE(QFile::exists(item.file));
  // The deleted items are keyed by the unique part of the file name, so this lookup holds even if
  // the file gets a new name in the deleted-items folder.
  const QHash<QString, QByteArray> deleted = rig.DeletedItemsOf(item.storeId);
  ASSERT_TRUE(deleted.contains(UniqueOf(item.file))) << item.file.toStdString();
  EXPECT_EQ(deleted.value(UniqueOf(item.file)), item.bytes);
}

// Counts the nodes still in the Checked state. After a run, only items that were not handled
// should remain ticked.
int TickedNodes(const VirtualTree& tree) {
  return tree.CheckedCount(TCheckState::Checked);
}

// The expected rule: the first selected flag wins, checked in the order delete, move, prefix. When
// no flag is set, the action is Merge.
TEST(RemovalAction, FirstSelectedButtonElseMerging) {
  struct Case {
    bool deleting, moving, prefixing;
    TRemovalAction action;
  };
  const Case cases[] = {
      {true, false, false, TRemovalAction::Delete},
      {false, true, false, TRemovalAction::MoveToFolder},
      {false, false, true, TRemovalAction::ChangeSubject},
      {false, false, false, TRemovalAction::Merge},  // "Merging and Deleting", or none at all
      {true, true, true, TRemovalAction::Delete},    // a hand-edited file selecting several
      {false, true, true, TRemovalAction::MoveToFolder},
  };
  // The three flags are streamed into the failure message so that a failing row identifies itself.
  for (const Case& c : cases)
    EXPECT_EQ(RemovalActionOf(c.deleting, c.moving, c.prefixing), c.action)
        << c.deleting << c.moving << c.prefixing;
}

TEST(Removal, DeletingMovesEveryTickedItemIntoItsStoresDeletedItems) {
  TRemovalRig rig;
  const std::vector<TNodeItem> before = rig.Snapshot();
  // At least five ticked items, so the progress and the count take several steps.
  const int ticked = TickedCount(before);
  ASSERT_GE(ticked, 5);
  const int groups = rig.GroupCount();

  // A single call drives the whole run: confirmation, running state, progress, status texts and
  // results, all recorded by the rig's callbacks.
  rig.Remove();

  // Exactly one confirmation is asked, and it uses the fixed removal text.
  EXPECT_EQ(rig.callbacks.confirmations, QStringList{RemoveConfirmationText});
  // The running state is set once on and once off, in that order.
  EXPECT_EQ(rig.callbacks.runningStates, (QList<bool>{true, false}));
  EXPECT_EQ(rig.callbacks.resultsShown, 1);
  // The maximum and the final position both equal the number of ticked items, so every ticked item
  // counted as removed.
  EXPECT_EQ(rig.callbacks.maximum, ticked);
  EXPECT_EQ(rig.callbacks.position, ticked);
  EXPECT_EQ(rig.callbacks.statusTexts, CountTexts(ticked, ticked));
  EXPECT_TRUE(rig.callbacks.messages.isEmpty());
  for (const TNodeItem& item : before) {
    if (item.ticked)
      ExpectInDeletedItems(rig, item);
    else
      ExpectUnchanged(item);
  }
  // Group nodes stay with their kept item; handled nodes are gone.
  EXPECT_EQ(rig.GroupCount(), groups);
  // One item node leaves the tree for each handled item. The unticked nodes remain.
  EXPECT_EQ(rig.ItemNodeCount(), int(before.size()) - ticked);
  EXPECT_EQ(TickedNodes(rig.items), 0);

  // The duplicates are gone from the searched folders: a new search finds no group.
  rig.Search();
  // A new search finds no group, because only one item of each former group is left in the
  // searched folders.
  EXPECT_EQ(rig.GroupCount(), 0);
}

// Answering no to the confirmation must stop the run before it starts.
TEST(Removal, AnsweringNoChangesNothing) {
  TRemovalRig rig;
  rig.callbacks.answer = false;
  const std::vector<TNodeItem> before = rig.Snapshot();
  rig.Remove();
  EXPECT_EQ(rig.callbacks.confirmations.size(), 1);
  // With no answer of yes, the run never reports a running state, a result or a status text.
  EXPECT_TRUE(rig.callbacks.runningStates.isEmpty());
  EXPECT_EQ(rig.callbacks.resultsShown, 0);
  EXPECT_TRUE(rig.callbacks.statusTexts.isEmpty());
  const std::vector<TNodeItem> after = rig.Snapshot();
  ASSERT_EQ(after.size(), before.size());
  // The entries are compared index by index, so both the tree order and each tick must survive the
  // refused run.
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].entryId, before[i].entryId);
    EXPECT_EQ(after[i].ticked, before[i].ticked);
    ExpectUnchanged(before[i]);
  }
}

TEST(Removal, NoTickedNodeRunsAndChangesNothing) {
  TRemovalRig rig(40);
  // Every node is unticked, so the run has nothing to act on. It is still expected to report its
  // start, its end and a result with a maximum of 0.
  rig.itemsLogic.UncheckAll1Click();
  const std::vector<TNodeItem> before = rig.Snapshot();
  rig.Remove();
  EXPECT_EQ(rig.callbacks.runningStates, (QList<bool>{true, false}));
  EXPECT_EQ(rig.callbacks.resultsShown, 1);
  EXPECT_EQ(rig.callbacks.maximum, 0);
  EXPECT_TRUE(rig.callbacks.statusTexts.isEmpty());
  EXPECT_EQ(rig.ItemNodeCount(), int(before.size()));
  for (const TNodeItem& item : before) ExpectUnchanged(item);
}

// Runs the prefix test once for each subject prefix value.
class SubjectPrefixTest : public ::testing::TestWithParam<QString> {};

TEST_P(SubjectPrefixTest, PrefixIsWrittenIntoTheFileAndTheItemStays) {
  TRemovalRig rig(60);
  rig.removalSettings.action = TRemovalAction::ChangeSubject;
  // The prefix is taken from the test parameter. One instance uses an empty prefix.
  rig.removalSettings.subjectPrefix = GetParam();
  const std::vector<TNodeItem> before = rig.Snapshot();
  QHash<QString, QString> subjects;
  // The subjects are recorded before the run, so the expected subject after it is the prefix
  // followed by the old subject.
  for (const TNodeItem& item : before)
    subjects.insert(item.entryId, rig.session->GetMessageFromID(item.entryId)->Subject());

  rig.Remove();

  const int ticked = TickedCount(before);
  EXPECT_EQ(rig.callbacks.statusTexts, CountTexts(ticked, ticked));
  const auto fresh = LogonSample();  // reads the files again
  for (const TNodeItem& item : before) {
    if (!item.ticked) {
      ExpectUnchanged(item);
      continue;
    }
    // The ticked item must keep its entry id and its file: a prefix change does not move the item.
    // ASSERT ends the whole test if this fails.
    ASSERT_FALSE(FileOf(item.entryId).isEmpty()) << "the item stays in its folder";
    EXPECT_EQ(fresh->GetMessageFromID(item.entryId)->Subject(),
              GetParam() + subjects.value(item.entryId));
    EXPECT_TRUE(fresh->GetMessageFromID(item.entryId)->Subject().startsWith(GetParam()));
  }
  // Prefixed items also lose their tick, even though their nodes are not deleted.
  EXPECT_EQ(TickedNodes(rig.items), 0);
}

// Two instances: the default prefix and an empty one.
INSTANTIATE_TEST_SUITE_P(Prefixes, SubjectPrefixTest,
                         ::testing::Values(QStringLiteral("***DUPLICATE***"), QString()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                           // gtest instance names must be plain identifiers, so each instance is
                           // named from whether its prefix is empty, not from the prefix text.
                           return info.param.isEmpty() ? std::string("Empty")
                                                       : std::string("Default");
                         });

// The first group whose items all have the message class, with at least `members` items.
int GroupOfClass(const std::vector<TNodeItem>& snapshot, const QString& messageClass, int members) {
  // `counts` tallies, per group, the items that have the class. `others` gathers every group that
  // holds at least one item of another class; such a group cannot be chosen.
  QHash<int, int> counts;
  QSet<int> others;
  for (const TNodeItem& item : snapshot) {
    if (item.messageClass == messageClass)
      ++counts[item.group];
    else
      others.insert(item.group);
  }
  // QHash iteration order is unspecified, so "first" means first in hash order, not the lowest
  // group number.
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (!others.contains(it.key()) && it.value() >= members) return it.key();
  // -1 means no group qualifies. Callers assert on this value.
  return -1;
}

// The group's unticked item and its ticked duplicates.
void SplitGroup(const std::vector<TNodeItem>& snapshot, int group, QString* keptId,
                QStringList* duplicateIds) {
  // Walks the whole snapshot. If a group holds more than one unticked item, the last one seen
  // becomes the kept id.
  for (const TNodeItem& item : snapshot) {
    if (item.group != group) continue;
    if (item.ticked)
      *duplicateIds << item.entryId;
    else
      *keptId = item.entryId;
  }
}

// Writes one field and saves at once. The tests then search again, so the tree matches the files
// on disk.
void SetAndSave(RDOSession& session, const QString& entryId, const QString& field,
                const QVariant& value) {
  const RDOMailPtr item = session.GetMessageFromID(entryId);
  item->SetProperty(field, value);
  item->Save();
}

TEST(Removal, MergingFillsTheContactsEmptySecondAddressAndTouchesNoFilledField) {
  TRemovalRig rig(120);
  rig.removalSettings.action = TRemovalAction::Merge;
  // The group must contain contacts only, with at least two members, so it has both a kept item
  // and a duplicate.
  const int group = GroupOfClass(rig.Snapshot(), QStringLiteral("IPM.Contact"), 2);
  ASSERT_GE(group, 0) << "the sample holds a contact group";
  QString keptId;
  QStringList duplicateIds;
  SplitGroup(rig.Snapshot(), group, &keptId, &duplicateIds);
  ASSERT_FALSE(keptId.isEmpty());
  // The kept item's second address is blanked and every duplicate gets one. This gives the merge
  // exactly one known empty field to fill.
  SetAndSave(*rig.session, keptId, "Email2Address", QString());
  for (const QString& id : duplicateIds)
    SetAndSave(*rig.session, id, "Email2Address", QStringLiteral("second@example.org"));
  rig.SearchKeepingTicks();  // the results show the items as they are now

  // The row of fields merged for contacts. The test checks each of these fields below.
  const QStringList fields = MergeFieldsOf(QStringLiteral("IPM.Contact"));
  QHash<QString, QString> keptBefore, duplicateValues;
  {
    const RDOMailPtr kept = rig.session->GetMessageFromID(keptId);
    const RDOMailPtr duplicate = rig.session->GetMessageFromID(duplicateIds.first());
    for (const QString& field : fields) {
      keptBefore.insert(field, kept->Property(field).toString());
      duplicateValues.insert(field, duplicate->Property(field).toString());
    }
  }
  const std::vector<TNodeItem> before = rig.Snapshot();

  rig.Remove();

  const RDOMailPtr kept = LogonSample()->GetMessageFromID(keptId);
  EXPECT_EQ(kept->Property("Email2Address").toString(), QStringLiteral("second@example.org"));
  // The address must also appear in the raw bytes of the file, which proves it was written to disk
  // and not only into a cached value.
  EXPECT_TRUE(ReadBytes(FileOf(keptId)).contains("second@example.org"));
  for (const QString& field : fields) {
    const QString now = kept->Property(field).toString();
    // Only fields that were filled before the run are compared. Fields that were empty may have
    // been filled by the merge.
    if (!keptBefore.value(field).isEmpty()) {
      EXPECT_EQ(now, keptBefore.value(field)) << "filled field " << field.toStdString();
    }
  }
  // The duplicates are deleted once their values have been merged.
  for (const TNodeItem& item : before)
    if (item.ticked) ExpectInDeletedItems(rig, item);

  rig.Search();
  EXPECT_EQ(rig.GroupCount(), 0);
}

TEST(Removal, MergingReachesEveryUntickedItemOfTheGroup) {
  TRemovalRig rig(120);
  rig.removalSettings.action = TRemovalAction::Merge;
  // A group of three notes, so that unticking one duplicate still leaves at least one ticked.
  const int group = GroupOfClass(rig.Snapshot(), QStringLiteral("IPM.Note"), 3);
  ASSERT_GE(group, 0) << "the sample holds a mail group of three";
  // The user unticks one duplicate: the group keeps two items.
  const PVirtualNode groupNode = rig.items.Child(nullptr, group);
  // This is done as a user action on the first ticked child. It leaves the group with two unticked
  // items.
  rig.items.UserSetCheckState(rig.items.GetNextChecked(groupNode), TCheckState::Unchecked);
  QStringList keptIds, duplicateIds;
  // Sorts the group's children into kept and duplicate lists by their current check state.
  for (PVirtualNode node = rig.items.GetFirstChild(groupNode); node;
       node = rig.items.GetNextSibling(node))
    (rig.items.CheckState(node) == TCheckState::Checked ? duplicateIds : keptIds)
        << rig.items.Data(node).EntryID;
  ASSERT_EQ(keptIds.size(), 2);
  ASSERT_GE(duplicateIds.size(), 1);
  // The kept items start empty and the duplicates hold the value, so the test can show that each
  // kept item received the value.
  for (const QString& id : keptIds) SetAndSave(*rig.session, id, "Mileage", QString());
  for (const QString& id : duplicateIds)
    SetAndSave(*rig.session, id, "Mileage", QStringLiteral("42 km"));
  rig.SearchKeepingTicks();  // the results show the items as they are now

  rig.Remove();

  const auto fresh = LogonSample();
  for (const QString& id : keptIds)
    EXPECT_EQ(fresh->GetMessageFromID(id)->Property("Mileage").toString(), QStringLiteral("42 km"));
  // Each duplicate is deleted after the merge.
  for (const QString& id : duplicateIds) EXPECT_TRUE(FileOf(id).isEmpty());
}

TEST(Removal, ItemUntickedDuringTheRunReceivesTheNextMerges) {
  TRemovalRig rig(120);
  rig.removalSettings.action = TRemovalAction::Merge;
  const int group = GroupOfClass(rig.Snapshot(), QStringLiteral("IPM.Note"), 3);
  ASSERT_GE(group, 0) << "the sample holds a mail group of three";
  // Only this group's first three items are ticked: they are handled in this order.
  rig.itemsLogic.UncheckAll1Click();
  const PVirtualNode groupNode = rig.items.Child(nullptr, group);
  QList<PVirtualNode> nodes;
  QStringList ids;
  // The loop stops after three children or when the children run out. GroupOfClass guarantees
  // there are at least three.
  for (PVirtualNode node = rig.items.GetFirstChild(groupNode); node && nodes.size() < 3;
       node = rig.items.GetNextSibling(node)) {
    rig.items.SetCheckState(node, TCheckState::Checked);
    nodes << node;
    ids << rig.items.Data(node).EntryID;
  }
  // Each item gets its own value, so the result shows which duplicate merged into the third item.
  SetAndSave(*rig.session, ids[0], "Mileage", QStringLiteral("first"));
  SetAndSave(*rig.session, ids[1], "Mileage", QStringLiteral("second"));
  SetAndSave(*rig.session, ids[2], "Mileage", QString());
  rig.SearchKeepingTicks();  // the results show the items as they are now
  // After the new search, node handles are looked up again by entry id instead of reusing the ones
  // gathered before it.
  for (int i = 0; i < 3; ++i) nodes[i] = rig.NodeOf(ids[i]);
  // At the second pump, the third item becomes unticked. That turns it into a kept item before the
  // second item is handled.
  rig.callbacks.onPump = [&](int pumps) {
    if (pumps == 2) rig.items.UserSetCheckState(nodes[2], TCheckState::Unchecked);
  };

  rig.Remove();

  // The first had no unticked item to merge into; the second merged into the third.
  EXPECT_EQ(LogonSample()->GetMessageFromID(ids[2])->Property("Mileage").toString(),
            QStringLiteral("second"));
  EXPECT_TRUE(FileOf(ids[0]).isEmpty());
  EXPECT_TRUE(FileOf(ids[1]).isEmpty());
  // Two removals out of a maximum of three, because the third item stopped being ticked during the
  // run.
  EXPECT_EQ(rig.callbacks.statusTexts, CountTexts(2, 3));
}

TEST(Removal, AllTickedGroupIsDeletedWithoutMerging) {
  TRemovalRig rig(60);
  rig.removalSettings.action = TRemovalAction::Merge;
  // Ticking every node leaves no group with an unticked item, so there is nothing to merge into.
  rig.itemsLogic.CheckAll1Click();
  const std::vector<TNodeItem> before = rig.Snapshot();
  ASSERT_EQ(TickedCount(before), int(before.size()));

  rig.Remove();

  EXPECT_EQ(rig.callbacks.statusTexts, CountTexts(int(before.size()), int(before.size())));
  // Nothing was saved: every item lies in the deleted items byte for byte.
  for (const TNodeItem& item : before) ExpectInDeletedItems(rig, item);
  // Every item node is gone, but the group nodes remain in the tree.
  EXPECT_EQ(rig.ItemNodeCount(), 0);
  EXPECT_GT(rig.GroupCount(), 0) << "group nodes stay";
}

TEST(Removal, CancelFinishesTheCurrentItemAndLeavesTheRest) {
  TRemovalRig rig;
  const std::vector<TNodeItem> before = rig.Snapshot();
  const int ticked = TickedCount(before);
  ASSERT_GE(ticked, 4);
  // Cancel is set at the second pump. The expectations below require that exactly two items are
  // handled.
  rig.callbacks.onPump = [&rig](int pumps) {
    if (pumps == 2) rig.callbacks.cancelled = true;  // "Cancel" clicked while item 2 is next
  };

  rig.Remove();

  EXPECT_EQ(rig.callbacks.statusTexts, CountTexts(2, ticked));
  // The two handled nodes lose their ticks; every other ticked node stays ticked.
  EXPECT_EQ(TickedNodes(rig.items), ticked - 2);
  int handled = 0;
  for (const TNodeItem& item : before) {
    if (!item.ticked) continue;
    // The snapshot order of the ticked items is taken as the handling order: the first two must be
    // in deleted items, and the rest unchanged.
    if (handled++ < 2)
      ExpectInDeletedItems(rig, item);
    else
      ExpectUnchanged(item);
  }
}

TEST(Removal, ItemThatFailsStaysTickedAndTheCountShowsOneFewer) {
  TRemovalRig rig;
  const std::vector<TNodeItem> before = rig.Snapshot();
  const int ticked = TickedCount(before);
  std::vector<TNodeItem> duplicates;
  std::copy_if(before.begin(), before.end(), std::back_inserter(duplicates),
               [](const TNodeItem& item) { return item.ticked; });
  ASSERT_GE(duplicates.size(), 3u);
  // The second duplicate's file is deleted directly on disk. It is expected to fail while the
  // others go through.
  const TNodeItem& gone = duplicates[1];
  ASSERT_TRUE(QFile::remove(gone.file));  // removed behind the program's back

  rig.Remove();

  // The failed item adds no status text. The last text reads ticked - 1 of ticked.
  EXPECT_EQ(rig.callbacks.statusTexts.size(), ticked - 1);
  EXPECT_EQ(rig.callbacks.statusTexts.last(), RemovedCountText(ticked - 1, ticked));
  EXPECT_EQ(TickedNodes(rig.items), 1);
  // The only node left ticked must be the one whose file is missing.
  const PVirtualNode left = rig.items.GetFirstChecked();
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(rig.items.Data(left).EntryID, gone.entryId);
  for (const TNodeItem& item : duplicates)
    if (item.entryId != gone.entryId) ExpectInDeletedItems(rig, item);
}

TEST(Removal, MovingPutsEveryTickedItemIntoTheTargetFolder) {
  TRemovalRig rig;
  // Creates the target folder. The settings take both its entry id and its store id.
  const RDOFolderPtr target = MakeFolder(rig, QStringLiteral("Personal Folders"), "Duplicates");
  ASSERT_NE(target, nullptr);
  rig.removalSettings.action = TRemovalAction::MoveToFolder;
  rig.removalSettings.moveFolderEntryID = target->EntryID();
  rig.removalSettings.moveFolderStoreID = target->StoreID();
  const std::vector<TNodeItem> before = rig.Snapshot();
  const int ticked = TickedCount(before);

  rig.Remove();

  EXPECT_EQ(rig.callbacks.statusTexts, CountTexts(ticked, ticked));
  // The items in the target folder, keyed like the deleted items by the unique part of the file
  // name.
  const QHash<QString, QByteArray> moved = rig.ItemsOf(target);
  for (const TNodeItem& item : before) {
    if (!item.ticked) {
      ExpectUnchanged(item);
      continue;
    }
    // The original file is gone, and its bytes arrive unchanged in the target.
    EXPECT_FALSE(QFile::exists(item.file));
    ASSERT_TRUE(moved.contains(UniqueOf(item.file))) << item.file.toStdString();
    EXPECT_EQ(moved.value(UniqueOf(item.file)), item.bytes);
  }
}

TEST(Removal, MissingTargetFolderFailsEveryMoveAndLosesNothing) {
  TRemovalRig rig(60);
  // The folder's path on disk. The folder is created through the store, then removed below, so the
  // settings point at a folder that no longer exists.
  const QString dir = rig.dir + QStringLiteral("/Personal Folders/Gone");
  const RDOFolderPtr target = MakeFolder(rig, QStringLiteral("Personal Folders"), "Gone");
  ASSERT_NE(target, nullptr);
  rig.removalSettings.action = TRemovalAction::MoveToFolder;
  rig.removalSettings.moveFolderEntryID = target->EntryID();
  rig.removalSettings.moveFolderStoreID = target->StoreID();
  ASSERT_TRUE(QDir(dir).removeRecursively());
  const std::vector<TNodeItem> before = rig.Snapshot();

  rig.Remove();

  // Every move fails: no status text is shown, every tick stays, and every file is left as it was.
  EXPECT_TRUE(rig.callbacks.statusTexts.isEmpty());
  EXPECT_EQ(TickedNodes(rig.items), TickedCount(before));
  for (const TNodeItem& item : before) ExpectUnchanged(item);
  // The failed moves must not create the folder again.
  EXPECT_FALSE(QDir(dir).exists()) << "the move does not bring the folder back";
}

TEST(Removal, NoTargetEverChosenMovesNothing) {
  TRemovalRig rig(40);
  // The move action without any folder ids set.
  rig.removalSettings.action = TRemovalAction::MoveToFolder;
  const std::vector<TNodeItem> before = rig.Snapshot();
  rig.Remove();
  // Neither a status text nor a message is shown, and every file stays as it was.
  EXPECT_TRUE(rig.callbacks.statusTexts.isEmpty());
  EXPECT_TRUE(rig.callbacks.messages.isEmpty());
  for (const TNodeItem& item : before) ExpectUnchanged(item);
}

TEST(Removal, ActionIsReadAfreshForEveryItem) {
  TRemovalRig rig;
  rig.removalSettings.action = TRemovalAction::ChangeSubject;
  // The action is switched to delete at the second pump, between the first and second items.
  rig.callbacks.onPump = [&rig](int pumps) {
    if (pumps == 2) rig.removalSettings.action = TRemovalAction::Delete;
  };
  const std::vector<TNodeItem> before = rig.Snapshot();
  rig.Remove();
  int handled = 0;
  for (const TNodeItem& item : before) {
    if (!item.ticked) continue;
    // The first item was handled with the prefix action, so it keeps its file. Every later item
    // was deleted.
    if (handled++ == 0)
      EXPECT_FALSE(FileOf(item.entryId).isEmpty()) << "prefixed in place";
    else
      ExpectInDeletedItems(rig, item);
  }
}

TEST(Removal, NodeUntickedWhileEventsRunIsKept) {
  TRemovalRig rig;
  const std::vector<TNodeItem> before = rig.Snapshot();
  std::vector<TNodeItem> duplicates;
  std::copy_if(before.begin(), before.end(), std::back_inserter(duplicates),
               [](const TNodeItem& item) { return item.ticked; });
  ASSERT_GE(duplicates.size(), 3u);
  // At the second pump, the first node still ticked is the one about to be handled.
  rig.callbacks.onPump = [&rig](int pumps) {
    // The user unticks the item that is about to be handled.
    if (pumps == 2) {
      PVirtualNode node = rig.items.GetFirstChecked();
      rig.items.UserSetCheckState(node, TCheckState::Unchecked);
    }
  };
  rig.Remove();
  // The first duplicate is deleted, the second is kept because it was unticked, and the rest are
  // deleted.
  ExpectInDeletedItems(rig, duplicates[0]);
  ExpectUnchanged(duplicates[1]);
  for (size_t i = 2; i < duplicates.size(); ++i) ExpectInDeletedItems(rig, duplicates[i]);
}

// The first ticked item node of the message class.
const TNodeItem* FirstTickedOfClass(const std::vector<TNodeItem>& snapshot,
                                    const QString& messageClass) {
  // Returns a pointer into the snapshot vector. It stays valid only as long as that vector lives
  // unchanged.
  for (const TNodeItem& item : snapshot)
    if (item.ticked && item.messageClass == messageClass) return &item;
  return nullptr;
}

// Another program rewrites a message: new content in a new file (another inode) under a
// new name with the same unique part, as a mail client saving a draft does.
QByteArray RewriteMessage(const TNodeItem& item) {
  // New bytes: the old content with a postscript appended.
  const QByteArray bytes = item.bytes + "\r\nP.S. added later\r\n";
  // The new name keeps the unique part with a different suffix. The new file is written before the
  // old one is removed, so the two are distinct files.
  const QString renamed = QFileInfo(item.file).absolutePath() + "/" + UniqueOf(item.file) + ":2,RS";
  QFile file(renamed);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  file.close();
  EXPECT_TRUE(QFile::remove(item.file));
  return bytes;
}

// Another program changes a contact in place: a line added to its card.
QByteArray AppendToCard(const TNodeItem& item) {
  QByteArray bytes = item.bytes;
  // The note is inserted before the closing marker, so the card stays well formed. The check below
  // fails the test if the marker is missing.
  const qsizetype end = bytes.lastIndexOf("END:VCARD");
  EXPECT_GE(end, 0);
  bytes.insert(end, "NOTE:changed elsewhere\r\n");
  // The same path is rewritten, so the card's file name does not change.
  QFile file(item.file);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  file.close();
  return bytes;
}

// What the user saw is what a removal acts on: whatever the action, an item changed on
// disk since the search stays where it is, its node stays ticked and the log names it;
// the unchanged ones are handled.
TEST(Removal, ItemsChangedSinceTheSearchAreLeftInPlaceAndStayTicked) {
  // Each action runs in a fresh rig, so one action's changes cannot affect the next.
  for (const TRemovalAction action : {TRemovalAction::Delete, TRemovalAction::MoveToFolder,
                                      TRemovalAction::ChangeSubject, TRemovalAction::Merge}) {
    // Adds the action's integer value to every failure message inside this loop.
    SCOPED_TRACE(int(action));
    TRemovalRig rig(120);
    // A target folder is set for every action, though only the move uses it.
    const RDOFolderPtr target = MakeFolder(rig, QStringLiteral("Personal Folders"), "Duplicates");
    ASSERT_NE(target, nullptr);
    rig.removalSettings.action = action;
    rig.removalSettings.moveFolderEntryID = target->EntryID();
    rig.removalSettings.moveFolderStoreID = target->StoreID();
    const std::vector<TNodeItem> before = rig.Snapshot();
    const int ticked = TickedCount(before);
    const TNodeItem* mail = FirstTickedOfClass(before, QStringLiteral("IPM.Note"));
    const TNodeItem* card = FirstTickedOfClass(before, QStringLiteral("IPM.Contact"));
    ASSERT_TRUE(mail && card) << "the sample holds ticked mail and contacts";
    // Both changes are made after the search the snapshot reflects, so the tree still shows the
    // old state of these two items.
    const std::pair<const TNodeItem*, QByteArray> changed[] = {{mail, RewriteMessage(*mail)},
                                                               {card, AppendToCard(*card)}};
    QStringList logged;
    for (const auto& [item, bytes] : changed) {
      // The expected log line for each changed item is built from the subject and folder shown in
      // the tree.
      const TTreeData& data = rig.items.Data(rig.NodeOf(item->entryId));
      logged << ChangedSinceSearchText(data.Subject, data.Folder);
    }

    rig.Remove();

    for (const auto& [item, bytes] : changed) {
      // The changed files keep the other program's bytes: the removal wrote nothing over them.
      EXPECT_EQ(ReadBytes(FileOf(item->entryId)), bytes) << item->file.toStdString();
      const PVirtualNode node = rig.NodeOf(item->entryId);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(rig.items.CheckState(node), TCheckState::Checked);
    }
    // Both lists are sorted before the comparison, because the two log lines follow tree order.
    QStringList logs = rig.callbacks.logs;
    logs.sort();
    logged.sort();
    EXPECT_EQ(logs, logged);  // in tree order, whichever of the two comes first
    // Only the two changed items stay ticked.
    EXPECT_EQ(TickedNodes(rig.items), 2);
    EXPECT_EQ(rig.callbacks.statusTexts.last(), RemovedCountText(ticked - 2, ticked));
    for (const TNodeItem& item : before) {
      // The unchanged ticked items were handled: prefixed ones differ from their snapshot bytes,
      // and the others left their folders.
      if (!item.ticked || item.entryId == mail->entryId || item.entryId == card->entryId) continue;
      if (action == TRemovalAction::ChangeSubject)
        EXPECT_NE(ReadBytes(FileOf(item.entryId)), item.bytes) << "prefixed";
      else
        EXPECT_FALSE(QFile::exists(item.file)) << "handled";
    }
  }
}

// A merge that did not reach every item that stays leaves the duplicate where it is,
// still ticked: its values are not lost.
TEST(Removal, MergingCancelledBeforeTheMergeKeepsTheDuplicate) {
  TRemovalRig rig(60);
  rig.removalSettings.action = TRemovalAction::Merge;
  const std::vector<TNodeItem> before = rig.Snapshot();
  const int ticked = TickedCount(before);
  ASSERT_GT(ticked, 0);
  // Cancel is set at the first pump, before any merge takes place.
  rig.callbacks.onPump = [&rig](int pumps) {
    if (pumps == 1) rig.callbacks.cancelled = true;  // "Cancel" clicked before the first merge
  };
  rig.Remove();
  // Nothing counts as removed: every tick stays and every file is unchanged.
  EXPECT_TRUE(rig.callbacks.statusTexts.isEmpty());
  EXPECT_EQ(TickedNodes(rig.items), ticked);
  for (const TNodeItem& item : before) ExpectUnchanged(item);
}

TEST(Removal, AKeptItemThatCannotBeSavedKeepsItsDuplicates) {
  TRemovalRig rig(120);
  rig.removalSettings.action = TRemovalAction::Merge;
  const int group = GroupOfClass(rig.Snapshot(), QStringLiteral("IPM.Note"), 2);
  ASSERT_GE(group, 0) << "the sample holds a mail group";
  QString keptId;
  QStringList duplicateIds;
  SplitGroup(rig.Snapshot(), group, &keptId, &duplicateIds);
  ASSERT_FALSE(keptId.isEmpty());
  ASSERT_FALSE(duplicateIds.isEmpty());
  // The kept item is empty and the duplicates have a value, so saving the kept item is required.
  SetAndSave(*rig.session, keptId, "Mileage", QString());
  for (const QString& id : duplicateIds)
    SetAndSave(*rig.session, id, "Mileage", QStringLiteral("42 km"));
  rig.SearchKeepingTicks();
  // Only this group's duplicates are handled.
  rig.itemsLogic.UncheckAll1Click();
  for (const QString& id : duplicateIds)
    rig.items.SetCheckState(rig.NodeOf(id), TCheckState::Checked);
  const std::vector<TNodeItem> before = rig.Snapshot();
  // The kept item's folder cannot take a new file: its tmp/ is a plain file (root, who
  // runs the tests here, writes into read-only directories).
  const QString tmp = QFileInfo(FileOf(keptId)).absolutePath() + "/../tmp";
  // The directory is replaced by an empty plain file of the same name.
  ASSERT_TRUE(QDir(tmp).removeRecursively());
  QFile blocker(tmp);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  rig.Remove();

  // The kept item could not be saved, so no duplicate was removed and each one stays ticked.
  EXPECT_TRUE(rig.callbacks.statusTexts.isEmpty());
  EXPECT_EQ(TickedNodes(rig.items), int(duplicateIds.size()));
  for (const TNodeItem& item : before) ExpectUnchanged(item);
  // The plain file is removed and the directory created again, which restores the folder's layout
  // after the test.
  ASSERT_TRUE(QFile::remove(tmp));
  ASSERT_TRUE(QDir().mkpath(tmp));
}

}  // namespace

namespace {

// A minimal vCard 3.0 with CRLF line ends. The tests search for the Ann card as an exact byte
// sequence.
QByteArray ContactCard(const QByteArray& name, const QByteArray& email) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + name + ";;;;\r\nFN:" + name +
         "\r\nEMAIL;TYPE=INTERNET:" + email + "\r\nEND:VCARD\r\n";
}

// Cards of address books in a store of their own, searched and removed like any item.
QString WriteCardStore(const QByteArray& book, const QByteArray& other) {
  const QString dir = GenerateSampleProfile(1);  // a sandbox folder of the test's own
  const QString root = dir + QStringLiteral("/cards");
  // Creates the Contacts folder and its cur directory. The two card files are written directly
  // into Contacts.
  QDir().mkpath(root + QStringLiteral("/Contacts/cur"));
  // ASSERT inside this lambda is allowed because the lambda returns void, which gtest requires for
  // ASSERT.
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  write(root + QStringLiteral("/Contacts/book.vcf"), book);
  write(root + QStringLiteral("/Contacts/other.vcf"), other);
  // The profile names one store, rooted at the cards directory.
  write(dir + QStringLiteral("/profile.ini"),
        "[Store1]\nName=Cards\nPath=" + root.toUtf8() + "\nKind=1\n");
  return dir;
}

}  // namespace

TEST(Removal, DuplicateCardsInsideAnAddressBookGoAndTheOthersStay) {
  const QByteArray ann = ContactCard("Ann", "ann@example.org");
  const QByteArray bob = ContactCard("Bob", "bob@example.org");
  // book.vcf holds Ann, Bob and Ann, and other.vcf holds one more Ann. That makes three Ann cards
  // in one group with two ticked.
  const QString dir = WriteCardStore(ann + bob + ann, ann);
  TRemovalRig rig(dir);
  ASSERT_EQ(rig.GroupCount(), 1);
  ASSERT_EQ(rig.ItemNodeCount(), 3);
  ASSERT_EQ(TickedNodes(rig.items), 2);

  rig.Remove();

  // Two cards were handled.
  EXPECT_EQ(rig.callbacks.position, 2);
  const QString contacts = dir + QStringLiteral("/cards/Contacts/");
  const QByteArray book = ReadBytes(contacts + QStringLiteral("book.vcf"));
  const QByteArray other = ReadBytes(contacts + QStringLiteral("other.vcf"));
  // Bob stays where he was, and exactly one Ann stays, whole.
  EXPECT_EQ(book.count("FN:Bob"), 1);
  // Exactly one Ann card remains across the two files, and it is whole.
  EXPECT_EQ(book.count("FN:Ann") + other.count("FN:Ann"), 1);
  EXPECT_TRUE((book + other).contains(ann));
  QDir deleted(dir + QStringLiteral("/cards/Deleted Items"));
  QByteArray removed;
  // Gathers every card file now in the deleted-items folder.
  for (const QString& name : deleted.entryList({"*.vcf"}, QDir::Files))
    removed += ReadBytes(deleted.filePath(name));
  // Both removed Ann cards arrived there.
  EXPECT_EQ(removed.count("FN:Ann"), 2);
  rig.Search();
  EXPECT_EQ(rig.GroupCount(), 0);
}

// Removals from an mbox file are made at the end of the run, one rewrite per file, and
// never over another program's write: when the file changes during the run, the item held
// before comes back ticked (a copy then lies in the deleted items too), and the items after
// it, found again in the file as it is now, go.
TEST(Removal, AnMboxFileChangedDuringTheRunKeepsTheItemHeldBefore) {
  TRemovalRig rig(80, 1, QStringLiteral("mbox"));
  // The item's file is the part of its location before the first '#'.
  const auto fileOf = [&](const QString& entryId) {
    return rig.session->GetMessageFromID(entryId)
        ->Property(QStringLiteral("vorre:Location"))
        .toString()
        .section(QLatin1Char('#'), 0, 0);
  };
  // Only the duplicates of the file with the most of them stay ticked.
  QHash<QString, int> tickedPerFile;
  // Counts the ticked items in each mbox file.
  for (PVirtualNode node = rig.items.GetFirstChecked(); node; node = rig.items.GetNextChecked(node))
    ++tickedPerFile[fileOf(rig.items.Data(node).EntryID)];
  // Dereferencing a QHash iterator yields the value, so this picks the file with the most ticked
  // items. A tie goes to the file that comes first in hash order.
  const auto busiest = std::max_element(tickedPerFile.cbegin(), tickedPerFile.cend());
  ASSERT_NE(busiest, tickedPerFile.cend());
  ASSERT_GE(busiest.value(), 2);
  const QString changed = busiest.key();
  const int ticked = busiest.value();
  // The next checked node is fetched before the current one may be unticked, so the walk never
  // starts from a node that has just lost its tick.
  for (PVirtualNode node = rig.items.GetFirstChecked(); node;) {
    const PVirtualNode next = rig.items.GetNextChecked(node);
    if (fileOf(rig.items.Data(node).EntryID) != changed)
      rig.items.SetCheckState(node, TCheckState::Unchecked);
    node = next;
  }
  // The first ticked item of the chosen file.
  const QString first = rig.items.Data(rig.items.GetFirstChecked()).EntryID;
  rig.callbacks.onPump = [&](int pumps) {
    // Appends a message to the file at the second pump, once the first item is held.
    if (pumps != 2) return;  // after the first item
    QFile file(changed);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("From someone@example.org Sat Jan  6 10:00:00 2024\nSubject: late\n\nhello\n\n");
  };

  rig.Remove();

  EXPECT_TRUE(ReadBytes(changed).contains("\nSubject: late\n"));
  // The first item still lies in the changed file.
  EXPECT_EQ(fileOf(first), changed);  // still in its file
  // Only that first item comes back ticked; the items after it were removed.
  ASSERT_EQ(TickedNodes(rig.items), 1);
  EXPECT_EQ(rig.items.Data(rig.items.GetFirstChecked()).EntryID, first);
  // The count shows one fewer than the ticked items of that file.
  EXPECT_EQ(rig.callbacks.statusTexts.last(), RemovedCountText(ticked - 1, ticked));
  EXPECT_TRUE(rig.callbacks.logs.join(QLatin1Char('\n')).contains("changed by another program"))
      << rig.callbacks.logs.join(QLatin1Char('\n')).toStdString();
}
