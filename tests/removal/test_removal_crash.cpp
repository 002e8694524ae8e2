// A removal killed at any moment loses no item. A child process runs the removal on a
// generated sample and is killed (SIGKILL) at the n-th crash point of the provider's file
// writes; the parent then reads the stores from disk again and finds every duplicate whole
// and once, in its folder, in the deleted items of its store or in the target folder, and
// every kept item unchanged or fully saved. The sample is written anew for every n.
#include <gtest/gtest.h>

#include <QDir>
#include <QSet>

#include "FileOps.h"
#include "Journal.h"
#include "KilledRun.h"
#include "Merging.h"
#include "Removal.h"
#include "RemovalFixture.h"
#include "Session.h"

namespace {

constexpr int kItems = 40;
constexpr int kSeed = 5;
constexpr int kGroupsKept = 5;

struct Scenario {
  const char* name;
  TRemovalAction action;
};

// An item node before the run, with the merge fields of kept items.
struct TBefore {
  TNodeItem node;
  QHash<QString, QString> fields;
  QString subject;
};

int CountItems(RDOFolders& folders) {
  int count = 0;
  for (RDOFolderPtr folder = folders.GetFirst(); folder; folder = folders.GetNext())
    count += folder->Items()->Count() + CountItems(*folder->Folders());
  return count;
}

int CountAllItems(RDOSession& session) {
  int count = 0;
  const RDOStoresPtr stores = session.Stores();
  for (int i = 1; i <= stores->Count(); ++i)
    count += CountItems(*stores->Item(i)->RootFolder()->Folders());
  return count;
}

class RemovalCrashTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    sampleDir_ = GenerateSampleProfile(kItems, kSeed);
    rig_ = std::make_unique<TRemovalRig>(sampleDir_);
    // A few groups keep the number of crash points small; every kind of write is among them.
    while (rig_->GroupCount() > kGroupsKept) rig_->items.DeleteNode(rig_->items.GetLast());
    ASSERT_GT(rig_->items.CheckedCount(), 2);
    target_ = rig_->FolderByPath(QStringLiteral("Archive"), {"Sent Items"});
    ASSERT_NE(target_, nullptr);
    rig_->removalSettings.action = GetParam().action;
    rig_->removalSettings.moveFolderEntryID = target_->EntryID();
    rig_->removalSettings.moveFolderStoreID = target_->StoreID();
    for (const TNodeItem& node : rig_->Snapshot()) {
      TBefore item{node, {}, {}};
      const RDOMailPtr mail = rig_->session->GetMessageFromID(node.entryId);
      item.subject = mail->Subject();
      for (const QString& field : MergeFieldsOf(node.messageClass))
        item.fields.insert(field, mail->Property(field).toString());
      before_.push_back(item);
    }
    total_ = CountAllItems(*rig_->session);
  }

  // The sample written anew holds the same bytes in new files: the nodes take the change
  // keys of those files, as a search of them would give.
  void TakeChangeKeysOfTheNewFiles() {
    const auto session = LogonSample();
    VirtualTree& items = rig_->items;
    for (PVirtualNode group = items.GetFirst(); group; group = items.GetNextSibling(group))
      for (PVirtualNode node = items.GetFirstChild(group); node; node = items.GetNextSibling(node))
        items.EditData(node).ChangeKey =
            session->GetMessageFromID(items.Data(node).EntryID)->ChangeKey();
  }

  // Runs the removal in a child killed at crash point n; true when it was killed there.
  bool RemovalKilledAt(int n) {
    return RunKilledAt(n, [this] {
      const auto session = LogonSample();
      TRecordingCallbacks callbacks;
      TDuplicateRemoval(*session, rig_->items, rig_->removalSettings, callbacks).Run();
    });
  }

  // Where the duplicate lies now: 1 for each whole copy found.
  int PlacesOf(const TBefore& item, TRemovalRig& reader) {
    const TNodeItem& node = item.node;
    int places = 0;
    const QString now = FileOf(node.entryId);
    if (!now.isEmpty()) {
      const QByteArray bytes = ReadBytes(now);
      const bool prefixed = GetParam().action == TRemovalAction::ChangeSubject &&
                            reader.session->GetMessageFromID(node.entryId)->Subject() ==
                                reader.removalSettings.subjectPrefix + item.subject;
      EXPECT_TRUE(bytes == node.bytes || prefixed) << node.file.toStdString();
      ++places;
    }
    const QString unique = UniqueOf(node.file);
    const RDOFolderPtr target = reader.FolderByPath(QStringLiteral("Archive"), {"Sent Items"});
    for (const auto& folder : {reader.DeletedItemsOf(node.storeId), reader.ItemsOf(target)}) {
      if (!folder.contains(unique)) continue;
      EXPECT_EQ(folder.value(unique), node.bytes) << node.file.toStdString();
      ++places;
    }
    return places;
  }

  // A kept item is in its folder with every filled field as it was; merged fields come
  // from a duplicate of its group.
  void ExpectKeptWhole(const TBefore& item, RDOSession& session) {
    const QString now = FileOf(item.node.entryId);
    ASSERT_FALSE(now.isEmpty()) << item.node.file.toStdString();
    if (ReadBytes(now) == item.node.bytes) return;
    const RDOMailPtr mail = session.GetMessageFromID(item.node.entryId);
    for (auto it = item.fields.cbegin(); it != item.fields.cend(); ++it) {
      const QString value = mail->Property(it.key()).toString();
      if (!it.value().isEmpty()) {
        EXPECT_EQ(value, it.value()) << it.key().toStdString();
        continue;
      }
      bool fromGroup = value.isEmpty();
      for (const TBefore& other : before_)
        if (other.node.group == item.node.group && other.fields.value(it.key()) == value)
          fromGroup = true;
      EXPECT_TRUE(fromGroup) << it.key().toStdString();
    }
  }

  void CheckStores(int n) {
    SCOPED_TRACE(testing::Message() << GetParam().name << " killed at point " << n);
    TRemovalRig reader(sampleDir_);  // a fresh session over the files on disk
    EXPECT_EQ(CountAllItems(*reader.session), total_) << "no item lost or doubled";
    for (const TBefore& item : before_) {
      if (item.node.ticked)
        EXPECT_EQ(PlacesOf(item, reader), 1) << item.node.file.toStdString();
      else
        ExpectKeptWhole(item, *reader.session);
    }
  }

  QString sampleDir_;
  std::unique_ptr<TRemovalRig> rig_;
  RDOFolderPtr target_;
  std::vector<TBefore> before_;
  int total_ = 0;
};

TEST_P(RemovalCrashTest, NoItemIsLostAtAnyCrashPoint) {
  for (int n = 1;; ++n) {
    GenerateSampleProfileAt(sampleDir_, kItems, kSeed);
    TakeChangeKeysOfTheNewFiles();
    const bool killed = RemovalKilledAt(n);
    CheckStores(n);
    if (HasFailure() || !killed) {
      RecordProperty("crash_points", n - 1);
      EXPECT_GT(n, 2) << "the removal passed crash points";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, RemovalCrashTest,
                         ::testing::Values(Scenario{"delete", TRemovalAction::Delete},
                                           Scenario{"move", TRemovalAction::MoveToFolder},
                                           Scenario{"prefix", TRemovalAction::ChangeSubject},
                                           Scenario{"merge", TRemovalAction::Merge}),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

// The same removal over mbox stores: the run's writes are held and made by its commit (the
// appends to the deleted items first, then the rewrites of the files they came from), and
// the journal's records of them are flushed once, before the commit. Killed at any moment,
// the run loses no message, and every message that reached the deleted items was recorded
// in the journal before.
TEST(MboxRemovalCrash, NoMessageIsLostAndEveryWriteIsRecordedFirst) {
  const QString sampleDir = GenerateSampleProfile(kItems * 2, kSeed, QStringLiteral("mbox"));
  TRemovalRig rig(sampleDir);
  while (rig.GroupCount() > kGroupsKept) rig.items.DeleteNode(rig.items.GetLast());
  rig.removalSettings.action = TRemovalAction::Delete;
  const auto digestOf = [](RDOMail& item) {
    return JournalDigest(item.Property(QStringLiteral("vorre:Content")).toByteArray());
  };
  // The digests of the messages in the deleted items of every store, with their counts.
  const auto deletedDigests = [&](RDOSession& session) {
    QHash<QString, int> digests;
    const RDOStoresPtr stores = session.Stores();
    for (int i = 1; i <= stores->Count(); ++i) {
      const RDOItemsPtr items = stores->Item(i)->GetDefaultFolder(olFolderDeletedItems)->Items();
      for (int k = 1; k <= items->Count(); ++k) ++digests[digestOf(*items->Item(k))];
    }
    return digests;
  };
  QHash<QString, QString> tickedDigests;  // entry id -> digest
  for (const TNodeItem& node : rig.Snapshot())
    if (node.ticked)
      tickedDigests.insert(node.entryId, digestOf(*rig.session->GetMessageFromID(node.entryId)));
  ASSERT_GE(tickedDigests.size(), 2);
  const QHash<QString, int> deletedBefore = deletedDigests(*rig.session);
  const int total = CountAllItems(*rig.session);

  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "killed at point " << n);
    GenerateSampleProfileAt(sampleDir, kItems * 2, kSeed, QStringLiteral("mbox"));
    const QString journalFolder = sampleDir + QStringLiteral("/journal-%1").arg(n);
    const bool killed = RunKilledAt(n, [&] {
      const auto session = LogonSample();
      TRecordingCallbacks callbacks;
      TDuplicateRemoval(*session, rig.items, rig.removalSettings, callbacks, journalFolder).Run();
    });

    const auto session = LogonSample();
    const int now = CountAllItems(*session);
    EXPECT_GE(now, total);
    EXPECT_LE(now, total + tickedDigests.size());
    const QHash<QString, int> deleted = deletedDigests(*session);
    QSet<QString> recorded;
    for (const TJournalRun& run : TRemovalJournal(journalFolder).Read().runs)
      for (const TJournalRecord& record : run.records) recorded.insert(record.digest);
    for (auto it = deleted.cbegin(); it != deleted.cend(); ++it) {
      if (it.value() > deletedBefore.value(it.key())) {
        EXPECT_TRUE(recorded.contains(it.key())) << "a message deleted without its record";
      }
    }
    for (auto it = tickedDigests.cbegin(); it != tickedDigests.cend(); ++it) {
      bool inPlace = true;
      try {
        session->GetMessageFromID(it.key());
      } catch (const std::exception&) {
        inPlace = false;
      }
      const bool inDeleted = deleted.value(it.value()) > deletedBefore.value(it.value());
      EXPECT_TRUE(inPlace || inDeleted) << "a message lost";
      if (!killed) {
        EXPECT_TRUE(!inPlace && inDeleted) << "a finished run removed it";
      }
    }
    if (HasFailure() || !killed) {
      EXPECT_GT(n, tickedDigests.size() + 2) << "the run passed its commit's crash points";
      break;
    }
  }
}

}  // namespace
