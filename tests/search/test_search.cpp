// The search over stores on disk, opened through the provider library: folder walk,
// matching scope, deleted items, cancel, failing items and the texts it shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QFile>

#include "Catalogue.h"
#include "SearchDriver.h"
#include "SearchFixture.h"

namespace {

QString Path(const char* path) {
  return QString::fromUtf8(path);
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }

  TTestStores stores;
};

TEST_F(Search, NothingTickedShowsTheMessageAndZeroCounts) {
  stores.AddStore(Path("Store"), {Path("Inbox")});
  stores.Folder(Path("Store"), Path("Inbox")).Put(MakeMessage(Path("a"), Path("b")));
  TSearchRig rig(stores.Logon());
  rig.Run();
  EXPECT_EQ(rig.callbacks.messages, QStringList{NothingCheckedMessage});
  EXPECT_EQ(rig.callbacks.messages.first(),
            Path("Expand and check some folders to search in folder list."));
  EXPECT_EQ(rig.callbacks.statusTexts.last(), Path("0 duplicates and 0 original items found."));
  EXPECT_EQ(rig.callbacks.hints, (QStringList{SearchRunningHint, SearchFinishedHint}));
  EXPECT_EQ(rig.callbacks.runningStates, (QList<bool>{true, false}));
  EXPECT_EQ(rig.callbacks.resultsShown, 1);
  EXPECT_EQ(rig.items.TotalCount(), 0);
}

// Store A: Inbox, Inbox/Sub and Deleted Items; store B: Inbox.
class SearchScope : public Search, public ::testing::WithParamInterface<bool> {
 protected:
  void Fill() {
    stores.AddStore(Path("A"), {Path("Inbox"), Path("Inbox/Sub"), Path("Deleted Items")});
    stores.AddStore(Path("B"), {Path("Inbox")});
    TTestFolder inbox = stores.Folder(Path("A"), Path("Inbox"));
    TTestFolder sub = stores.Folder(Path("A"), Path("Inbox/Sub"));
    TTestFolder deleted = stores.Folder(Path("A"), Path("Deleted Items"));
    TTestFolder other = stores.Folder(Path("B"), Path("Inbox"));
    inbox.Put(MakeMessage(Path("Across folders"), Path("x")));
    inbox.Put(MakeMessage(Path("Across stores"), Path("y")));
    sub.Put(MakeMessage(Path("Across folders"), Path("x")));
    sub.Put(MakeMessage(Path("In one folder"), Path("z")));
    sub.Put(MakeMessage(Path("In one folder"), Path("z")));
    deleted.Put(MakeMessage(Path("Across folders"), Path("x")));
    deleted.Put(MakeMessage(Path("In deleted items"), Path("w")));
    deleted.Put(MakeMessage(Path("In deleted items"), Path("w")));
    other.Put(MakeMessage(Path("Across stores"), Path("y")));
    other.Put(MakeMessage(Path("In one folder"), Path("z")));
  }
};

TEST_P(SearchScope, GroupsWithinTheScopeNeverAcrossStoresNorInDeletedItems) {
  const bool sameFolder = GetParam();
  Fill();
  TSearchRig rig(stores.Logon());
  rig.settings.sameFolder = sameFolder;
  TickFolder(rig.folders, Path("A"));
  TickFolder(rig.folders, Path("B"));
  rig.Run();

  const QStringList expected = sameFolder ? QStringList{Path("In one folder, In one folder*")}
                                          : QStringList{Path("Across folders, Across folders*"),
                                                        Path("In one folder, In one folder*")};
  EXPECT_EQ(rig.Groups(), expected);
  EXPECT_EQ(rig.callbacks.statusTexts.last(),
            sameFolder ? Path("1 duplicates and 1 original items found.")
                       : Path("2 duplicates and 2 original items found."));
  // The deleted-items folder lost its tick and was never searched.
  EXPECT_EQ(rig.folders.CheckState(FindFolderNode(rig.folders, Path("A/Deleted Items"))),
            TCheckState::Unchecked);
  for (const QString& status : rig.callbacks.statusTexts)
    EXPECT_FALSE(status.contains(Path("Deleted")));
  EXPECT_TRUE(rig.callbacks.statusTexts.contains(SearchingStatusPrefix + Path("\\\\B\\Inbox")))
      << rig.callbacks.statusTexts.join('|').toStdString();
  if (!sameFolder) {
    // The first item's node shows its own folder, the later one the folder searched.
    const PVirtualNode group = rig.items.GetFirst();
    EXPECT_EQ(rig.items.Data(rig.items.GetFirstChild(group)).Folder, Path("\\\\A\\Inbox"));
    EXPECT_EQ(rig.items.Data(rig.items.GetLastChild(group)).Folder, Path("\\\\A\\Inbox\\Sub"));
    EXPECT_EQ(rig.items.Data(group).EntryID,
              rig.items.Data(rig.items.GetFirstChild(group)).EntryID);
    EXPECT_EQ(rig.items.Data(group).Folder, QString());
  }
}

INSTANTIATE_TEST_SUITE_P(SameFolder, SearchScope, ::testing::Bool());

TEST_F(Search, MixedFolderIsPassedOverButItsTickedChildrenAreSearched) {
  stores.AddStore(Path("A"), {Path("Inbox"), Path("Inbox/Sub"), Path("Inbox/Sub/Deep")});
  TSearchRig rig(stores.Logon());
  TickFolder(rig.folders, Path("A/Inbox"));
  rig.folders.SetCheckState(FindFolderNode(rig.folders, Path("A/Inbox/Sub")), TCheckState::Mixed);
  rig.Run();
  QStringList searched;
  for (const QString& status : rig.callbacks.statusTexts)
    if (status.startsWith(SearchingStatusPrefix))
      searched << status.mid(SearchingStatusPrefix.size());
  EXPECT_EQ(searched, (QStringList{Path("\\\\A\\Inbox"), Path("\\\\A\\Inbox\\Sub\\Deep")}));
}

// One folder per case, same-folder option on: each pair either forms a group or not.
struct TPairCase {
  const char* name;
  const char* subject1;
  const char* body1;
  const char* class1;
  const char* subject2;
  const char* body2;
  const char* class2;
  bool match;
};

const TPairCase kPairCases[] = {
    {"letter_case", "Quarterly Report", "Numbers", "", "QUARTERLY report", "numbers", "", true},
    {"punctuation_and_breaks", "Hello, World.", "Line one\r\nline-two!", "", "hello world",
     "Line oneline two", "", true},
    {"colon_counts", "Re: Plans", "Text", "", "Re Plans", "Text", "", false},
    {"fields_run_together", "ab", "c", "", "a", "bc", "", true},
    {"email_matches_note", "Memo", "Buy milk", "", "Memo", "Buy milk", "IPM.StickyNote", true},
    {"signature_cut", "Scan", "Hello\r\nChecked by AVG - www.avg.com\r\nVersion 1", "", "Scan",
     "Hello", "", true},
    {"signature_case_kept", "Scan", "Hello\r\nchecked by avg", "", "Scan", "Hello", "", false},
    {"note_signature_kept", "Scan", "Hello Checked by AVG", "IPM.StickyNote", "Scan", "Hello",
     "IPM.StickyNote", false},
    {"suffixed_class_is_note", "Memo", "Body", "IPM.Note.SMIME", "Memo", "Body", "IPM.StickyNote",
     true},
};

TEST_F(Search, ComparisonTextsFoldCaseAndPunctuationAndCutSignatures) {
  QStringList folders;
  for (const TPairCase& c : kPairCases) folders << QString::fromLatin1(c.name);
  stores.AddStore(Path("S"), folders);
  for (const TPairCase& c : kPairCases) {
    TTestFolder folder = stores.Folder(Path("S"), QString::fromLatin1(c.name));
    folder.Put(MakeMessage(Path(c.subject1), Path(c.body1), Path(c.class1)));
    folder.Put(MakeMessage(Path(c.subject2), Path(c.body2), Path(c.class2)));
  }
  TSearchRig rig(stores.Logon());
  rig.settings.sameFolder = true;
  TickFolder(rig.folders, Path("S"));
  rig.Run();
  QSet<QString> grouped;
  for (PVirtualNode group = rig.items.GetFirst(); group; group = rig.items.GetNextSibling(group))
    grouped << rig.items.Data(rig.items.GetFirstChild(group)).Folder.ToString().section('\\', -1);
  for (const TPairCase& c : kPairCases)
    EXPECT_EQ(grouped.contains(QString::fromLatin1(c.name)), c.match) << c.name;
}

TEST_F(Search, ARuleChangedDuringTheSearchAppliesFromTheNextItem) {
  stores.AddStore(Path("S"), {Path("Inbox")});
  TTestFolder inbox = stores.Folder(Path("S"), Path("Inbox"));
  inbox.Put(MakeMessage(Path("Same"), Path("Body"), {}, "X-Pad: 1\r\n"));
  inbox.Put(
      MakeMessage(Path("Same"), Path("Body"), {}, "X-Pad: " + QByteArray(3000, 'p') + "\r\n"));
  inbox.Put(
      MakeMessage(Path("Same"), Path("Body"), {}, "X-Pad: " + QByteArray(1500, 'p') + "\r\n"));
  TSearchRig rig(stores.Logon());
  rig.settings.markRule = 2;  // largest kept
  rig.callbacks.onPump = [&](int pumps) {
    if (pumps == 3) rig.settings.markRule = 5;  // smallest kept, from the third item on
  };
  TickFolder(rig.folders, Path("S/Inbox"));
  rig.Run();
  // Largest kept among the first two; then the middle-sized third beats the largest and
  // loses to the smallest: every item ends ticked.
  EXPECT_EQ(rig.Groups(), QStringList{Path("Same*, Same*, Same*")});
  EXPECT_EQ(rig.callbacks.statusTexts.last(), Path("3 duplicates and 1 original items found."));
}

TEST_F(Search, CancelEndsTheSearchInsideTheFolder) {
  stores.AddStore(Path("S"), {Path("A"), Path("B")});
  TTestFolder a = stores.Folder(Path("S"), Path("A"));
  for (int round = 0; round < 2; ++round)
    for (int k = 1; k <= 5; ++k) a.Put(MakeMessage(QStringLiteral("Key %1").arg(k), Path("body")));
  TTestFolder b = stores.Folder(Path("S"), Path("B"));
  b.Put(MakeMessage(Path("Later"), Path("x")));
  b.Put(MakeMessage(Path("Later"), Path("x")));
  TSearchRig rig(stores.Logon());
  rig.callbacks.onPump = [&](int pumps) {
    if (pumps == 8) rig.callbacks.cancelled = true;  // as a click on "Cancel" would
  };
  TickFolder(rig.folders, Path("S"));
  rig.Run();
  // Items 1 to 7 were handled: keys 1 and 2 found twice.
  EXPECT_EQ(rig.Groups(), (QStringList{Path("Key 1, Key 1*"), Path("Key 2, Key 2*")}));
  EXPECT_EQ(rig.callbacks.statusTexts.last(), Path("2 duplicates and 2 original items found."));
  EXPECT_EQ(rig.callbacks.runningStates, (QList<bool>{true, false}));
  for (const QString& status : rig.callbacks.statusTexts)
    EXPECT_FALSE(status.endsWith(Path("\\B")));
  ASSERT_EQ(rig.callbacks.progressPerFolder.size(), 1u);
  EXPECT_EQ(rig.callbacks.progressPerFolder[0], std::make_pair(7, 10));
}

TEST_F(Search, AnItemThatFailsIsSkippedAndTheProgressStopsShort) {
  stores.AddStore(Path("S"), {Path("Inbox")});
  TTestFolder inbox = stores.Folder(Path("S"), Path("Inbox"));
  inbox.Put(MakeMessage(Path("One"), Path("1")));
  inbox.Put(MakeMessage(Path("Two"), Path("2")));
  const QString third = inbox.Put(MakeMessage(Path("Three"), Path("3")));
  inbox.Put(MakeMessage(Path("Four"), Path("4")));
  inbox.Put(MakeMessage(Path("Two"), Path("2")));
  TSearchRig rig(stores.Logon());
  rig.callbacks.onPump = [&](int pumps) {
    if (pumps == 3) QFile::remove(third);  // gone between the count and its fetch
  };
  TickFolder(rig.folders, Path("S/Inbox"));
  rig.Run();
  EXPECT_EQ(rig.Groups(), QStringList{Path("Two, Two*")});
  ASSERT_EQ(rig.callbacks.progressPerFolder.size(), 1u);
  EXPECT_EQ(rig.callbacks.progressPerFolder[0], std::make_pair(4, 5));
  EXPECT_EQ(rig.callbacks.statusTexts.last(),
            Path("1 duplicates and 1 original items found. 1 items could not be read."));
  EXPECT_EQ(rig.callbacks.logs, QStringList{Path("Duplicate search: 1 items could not be read.")});
}

TEST(SearchCounts, ItemsLeftOutFollowTheCountsOnlyWhenThereAreAny) {
  EXPECT_EQ(SearchCountsText(3, 2), Path("3 duplicates and 2 original items found."));
  EXPECT_EQ(SearchCountsText(3, 2, 0), Path("3 duplicates and 2 original items found."));
  EXPECT_EQ(SearchCountsText(0, 0, 4),
            Path("0 duplicates and 0 original items found. 4 items could not be read."));
}

// The subjects of each group's items, ticks left out.
QList<QStringList> GroupSubjects(const TSearchRig& rig) {
  QList<QStringList> groups;
  for (const QString& group : rig.Groups()) {
    QStringList subjects = group.split(Path(", "));
    for (QString& subject : subjects)
      if (subject.endsWith('*')) subject.chop(1);
    groups << subjects;
  }
  return groups;
}

// A key is made of every ticked field or not at all: an item whose ticked fields cannot be
// read is left out and counted, never matched on what was read before the failure.
TEST_F(Search, AnItemWhoseTickedFieldsCannotBeReadIsLeftOutAndCounted) {
  stores.AddStore(Path("S"), {Path("Inbox")});
  TTestFolder inbox = stores.Folder(Path("S"), Path("Inbox"));
  // A message has none of the contact fields that its class asks for.
  inbox.Put(MakeMessage(Path("Card"), QString(), Path("IPM.Contact")));
  inbox.Put(MakeMessage(Path("Sticky one"), Path("a"), Path("IPM.StickyNote")));
  inbox.Put(MakeMessage(Path("Sticky two"), Path("b"), Path("IPM.StickyNote")));
  TSearchRig rig(stores.Logon());
  // Notes compare on no field: all notes of the scope share the empty key, as intended.
  const int noteFields = int(CheckListOf(TItemKind::Note).Entries.size());
  for (int position = 0; position < noteFields; ++position)
    rig.settings.ticks.SetTicked(TItemKind::Note, position, false);
  TickFolder(rig.folders, Path("S/Inbox"));
  rig.Run();
  EXPECT_EQ(GroupSubjects(rig), (QList<QStringList>{{Path("Sticky one"), Path("Sticky two")}}));
  EXPECT_EQ(rig.callbacks.progressPerFolder,
            (std::vector<std::pair<int, int>>{std::make_pair(2, 3)}));
  EXPECT_EQ(rig.callbacks.statusTexts.last(),
            Path("1 duplicates and 1 original items found. 1 items could not be read."));
  EXPECT_EQ(rig.callbacks.logs, QStringList{Path("Duplicate search: 1 items could not be read.")});
}

// The results tree is sorted between the window's event pumps rather than after every item:
// at each pump the tree is outside any update and its groups are in order, and the groups end
// as a search that sorts after every item leaves them, in both modes.
TEST_F(Search, GroupsAreInOrderAtEveryPumpAndAtTheEnd) {
  stores.AddStore(Path("S"), {Path("Inbox")});
  TTestFolder inbox = stores.Folder(Path("S"), Path("Inbox"));
  for (int round = 0; round < 2; ++round)
    for (int k = 0; k < 60; ++k)  // subjects out of order: each new group has a place inside
      inbox.Put(MakeMessage(QStringLiteral("Key %1").arg((k * 37) % 60, 2, 10, QLatin1Char('0')),
                            Path("body")));
  const auto inOrder = [](const TSearchRig& rig) {
    for (PVirtualNode a = rig.items.GetFirst(), b = a ? rig.items.GetNextSibling(a) : nullptr; b;
         a = b, b = rig.items.GetNextSibling(b))
      if (rig.items.OnCompareNodes(a, b, rig.items.SortColumn()) > 0) return false;
    return true;
  };
  for (const int mode : {0, 1}) {
    QStringList sortedAfterEveryItem;
    for (const int pumpEvery : {0, 7}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", events every " << pumpEvery);
      TSearchRig rig(stores.Logon());
      rig.settings.searchMode = mode;
      rig.callbacks.pumpEvery = pumpEvery;
      int duePumps = 0;
      rig.callbacks.onDuePump = [&] {
        ++duePumps;
        EXPECT_FALSE(rig.items.IsUpdating());
        EXPECT_TRUE(inOrder(rig));
      };
      TickFolder(rig.folders, Path("S/Inbox"));
      rig.Run();
      EXPECT_FALSE(rig.items.IsUpdating());
      EXPECT_TRUE(inOrder(rig));
      ASSERT_EQ(rig.Groups().size(), 60);
      if (pumpEvery == 0) {
        sortedAfterEveryItem = rig.Groups();
      } else {
        EXPECT_EQ(duePumps, 120 / pumpEvery);
        EXPECT_EQ(rig.Groups(), sortedAfterEveryItem);
      }
    }
  }
}

// Two nodes of the folder tree naming one folder list its items twice: an item is never
// grouped with itself, nor shown twice, in either scope setting.
TEST_F(Search, AFolderListedTwiceNeverGroupsAnItemWithItself) {
  stores.AddStore(Path("S"), {Path("Inbox")});
  TTestFolder inbox = stores.Folder(Path("S"), Path("Inbox"));
  inbox.Put(MakeMessage(Path("Solo"), Path("s")));
  inbox.Put(MakeMessage(Path("Pair"), Path("p")));
  inbox.Put(MakeMessage(Path("Pair"), Path("p")));
  for (const bool sameFolder : {false, true}) {
    TSearchRig rig(stores.Logon());
    rig.settings.sameFolder = sameFolder;
    const PVirtualNode node = FindFolderNode(rig.folders, Path("S/Inbox"));
    const PVirtualNode again = rig.folders.AddChild(rig.folders.Parent(node));
    rig.folders.EditData(again) = rig.folders.Data(node);
    rig.folders.SetCheckType(again, TCheckType::TriStateBox);
    rig.folders.MarkInitialized(again);
    TickFolder(rig.folders, Path("S"));
    rig.Run();
    EXPECT_EQ(GroupSubjects(rig), (QList<QStringList>{{Path("Pair"), Path("Pair")}})) << sameFolder;
    const QList<QStringList> ids = rig.GroupEntryIds();
    ASSERT_EQ(ids.size(), 1);
    EXPECT_NE(ids[0][0], ids[0][1]);
    EXPECT_TRUE(rig.callbacks.logs.isEmpty());
  }
}

// A group's first item shows the values it gave when it was read for its search string, as
// the item itself gives them: its own subject (not that of the item that compares equal),
// folder, size, times and change key, in the group's row and in its own.
TEST_F(Search, AGroupsFirstItemShowsItsOwnValues) {
  stores.AddStore(Path("S"), {Path("A"), Path("B")});
  TTestFolder a = stores.Folder(Path("S"), Path("A"));
  TTestFolder b = stores.Folder(Path("S"), Path("B"));
  a.Put(MakeMessage(Path("Alone"), Path("x")));
  const QString first = a.Put(MakeMessage(Path("Quarterly report"), Path("Body")));
  TTestFolder::SetFileTime(first, QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC));
  b.Put(MakeMessage(Path("QUARTERLY REPORT"), Path("Body"), {},
                    "X-Pad: " + QByteArray(3000, 'p') + "\r\n"));
  TSearchRig rig(stores.Logon());
  TickFolder(rig.folders, Path("S"));
  rig.Run();
  ASSERT_EQ(GroupSubjects(rig),
            (QList<QStringList>{{Path("Quarterly report"), Path("QUARTERLY REPORT")}}));
  const PVirtualNode group = rig.items.GetFirst();
  const TTreeData& firstNode = rig.items.Data(rig.items.GetFirstChild(group));
  const RDOMailPtr item =
      rig.session->GetMessageFromID(firstNode.EntryID.ToString(), firstNode.StoreID.ToString());
  for (const TTreeData* shown : {&rig.items.Data(group), &firstNode}) {
    EXPECT_EQ(shown->Subject, item->Subject());
    EXPECT_EQ(shown->Size, item->Size());
    EXPECT_EQ(shown->CreationTime, item->CreationTime());
    EXPECT_EQ(shown->LastModificationTime, item->LastModificationTime());
    EXPECT_EQ(shown->ChangeKey, item->ChangeKey());
  }
  EXPECT_NE(firstNode.CreationTime, firstNode.LastModificationTime);
  // A message file's change key: its inode, size and modification time in nanoseconds.
  struct stat info;
  ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &info), 0);
  EXPECT_EQ(firstNode.ChangeKey,
            QStringLiteral("%1-%2-%3")
                .arg(info.st_ino)
                .arg(info.st_size)
                .arg(qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec));
  EXPECT_EQ(firstNode.Folder, item->Parent()->FolderPath());
  EXPECT_TRUE(firstNode.Folder.ToString().endsWith(Path("\\A")))
      << firstNode.Folder.ToString().toStdString();
}

TEST_F(Search, BrokenFilesDoNotStopTheSearch) {
  stores.AddStore(Path("S"), {Path("A"), Path("B")});
  TTestFolder a = stores.Folder(Path("S"), Path("A"));
  a.Put(QByteArray());
  a.Put(MakeMessage(Path("Pair"), Path("p")));
  a.Put(QByteArray("\xff\xfe\x00\x01garbage\r\n\r\n\x80\x81", 16));
  a.Put("Subject: =?x-unknown?B?////?=\r\nContent-Type: multipart/mixed; boundary=\r\n\r\n--\r\n");
  a.Put(MakeMessage(Path("Pair"), Path("p")));
  TTestFolder b = stores.Folder(Path("S"), Path("B"));
  b.Put(MakeMessage(Path("Next folder"), Path("n")));
  b.Put(MakeMessage(Path("Next folder"), Path("n")));
  TSearchRig rig(stores.Logon());
  rig.settings.sameFolder = true;
  TickFolder(rig.folders, Path("S"));
  rig.Run();
  const QStringList groups = rig.Groups();
  EXPECT_TRUE(groups.contains(Path("Pair, Pair*"))) << groups.join('|').toStdString();
  EXPECT_TRUE(groups.contains(Path("Next folder, Next folder*"))) << groups.join('|').toStdString();
}

}  // namespace

namespace {

// Counts of empty fields are taken only while rule 6 or 7 is in force.
TEST(SearchEmptyFields, CountedForRulesSixAndSevenOnly) {
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  for (const int rule : {0, 7}) {
    TTestStores stores;
    stores.AddStore(QStringLiteral("S"), {QStringLiteral("Inbox")});
    TTestFolder inbox = stores.Folder(QStringLiteral("S"), QStringLiteral("Inbox"));
    inbox.Put(MakeMessageWithAttachment(QStringLiteral("Same"), QStringLiteral("Body"),
                                        QStringLiteral("a.txt")));
    inbox.Put(MakeMessage(QStringLiteral("Same"), QStringLiteral("Body")));
    TSearchRig rig(stores.Logon());
    rig.settings.markRule = rule;
    TickFolder(rig.folders, QStringLiteral("S/Inbox"));
    rig.Run();
    ASSERT_EQ(rig.items.ChildCount(nullptr), 1) << rule;
    const PVirtualNode group = rig.items.GetFirst();
    const PVirtualNode first = rig.items.GetFirstChild(group);
    const PVirtualNode second = rig.items.GetLastChild(group);
    if (rule == 0) {
      EXPECT_EQ(rig.items.Data(first).EmptyFields, 0);
      EXPECT_EQ(rig.items.Data(second).EmptyFields, 0);
      EXPECT_EQ(rig.items.Data(group).EmptyFields, 0);
    } else {
      // The mail without an attachment has one more empty field and is the one kept.
      EXPECT_EQ(rig.items.Data(second).EmptyFields, rig.items.Data(first).EmptyFields + 1);
      EXPECT_EQ(rig.items.Data(group).EmptyFields, rig.items.Data(first).EmptyFields);
      EXPECT_EQ(rig.items.CheckState(first), TCheckState::Checked);
      EXPECT_EQ(rig.items.CheckState(second), TCheckState::Unchecked);
    }
  }
  QLocale::setDefault(QLocale::c());
}

}  // namespace
