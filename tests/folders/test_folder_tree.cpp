// The folder tree built from real stores: which stores load at start, lazy loading on
// expansion, the sort order, texts and images, the header click, and what is kept when the
// mail library fails part-way.
#include <gtest/gtest.h>

#include <QDir>
#include <climits>

#include "FaultySession.h"
#include "FolderFixture.h"
#include "OleDate.h"
#include "VorTree.h"

namespace {

class FolderTreeTest : public testing::Test {
 protected:
  // The profile member is declared before settings, so it is constructed first and Dir() is ready
  // here; the settings file then sits inside the test profile's own folder.
  FolderTreeTest() : settings(profile.Dir() + QStringLiteral("/config.xml")) {}

  // Start builds the pane on the given session, or on a local session when none is given, and runs
  // Load. A test must add all its stores before calling it.
  std::unique_ptr<TFolderPane> Start(RDOSessionPtr session = nullptr) {
    // Writing first is needed because the pane reads the stores from the profile on disk when the
    // session opens; stores added later would not be seen.
    profile.Write();
    auto pane =
        std::make_unique<TFolderPane>(session ? session : OpenLocalSession(), settings.Keys());
    pane->Load();
    return pane;
  }

  TTestProfile profile;
  TTestSettings settings;
};

TEST_F(FolderTreeTest, ProfileWithoutStoresGivesAnEmptyTree) {
  auto pane = Start();
  EXPECT_EQ(pane->tree.TotalCount(), 0);
  pane->Show();  // no first store: nothing to restore
  pane->Close();
  EXPECT_EQ(pane->tree.TotalCount(), 0);
}

TEST_F(FolderTreeTest, PersonalFoldersLoadAtStartSortedOtherKindsWaitForExpansion) {
  // The second argument of AddStore is the store kind. The expectations below show that kind 1
  // loads at start and kind 0 waits for expansion.
  profile.AddStore(QStringLiteral("Zed Archive"), 0).Folder(QStringLiteral("Old/2019"));
  profile.AddStore(QStringLiteral("Personal Folders"), 1)
      .Folder(QStringLiteral("Inbox/Work/Projects"))
      .Folder(QStringLiteral("inbox"))
      .Folder(QStringLiteral("Mailbox"))
      .Folder(QStringLiteral("Mail"))
      .Folder(QStringLiteral("alpha"))
      .Folder(QStringLiteral("Zeta"))
      .Folder(QStringLiteral("Calendar"), olAppointmentItem);
  auto pane = Start();
  VirtualTree& tree = pane->tree;

  // Top-level stores are sorted by name, not by the order they were added: "Zed Archive" was added
  // first but comes second.
  EXPECT_EQ(pane->ChildNames(nullptr),
            QStringList({QStringLiteral("Personal Folders"), QStringLiteral("Zed Archive")}));

  // Kind 1: loaded, expanded, ticked with a tri-state box, every level, names in order.
  PVirtualNode personal = pane->Find(QStringLiteral("Personal Folders"));
  ASSERT_TRUE(personal);
  EXPECT_TRUE(tree.Expanded(personal));
  // An empty StoreID on a store node marks it as loaded, in contrast to the StoreNotLoaded value
  // that an unloaded store carries.
  EXPECT_TRUE(tree.Data(personal).StoreID.isEmpty());
  EXPECT_EQ(tree.CheckType(personal), TCheckType::TriStateBox);
  // The expected order follows CompareText: "alpha" sorts before "Calendar" because a-z is folded
  // to upper case, "Mail" sorts before "Mailbox" as its prefix, and "Inbox" and "inbox" compare
  // equal.
  EXPECT_EQ(pane->ChildNames(personal),
            QStringList({"alpha", "Calendar", "Inbox", "inbox", "Mail", "Mailbox", "Zeta"}));
  PVirtualNode projects = pane->Find(QStringLiteral("Personal Folders/Inbox/Work/Projects"));
  ASSERT_TRUE(projects);
  EXPECT_EQ(tree.CheckType(projects), TCheckType::TriStateBox);
  // IsInitialized on a node three levels down shows that the immediate load reads every level, not
  // only the first.
  EXPECT_TRUE(tree.IsInitialized(projects));

  // A folder node names its folder and store; the identifiers open the same objects again.
  PVirtualNode calendar = pane->Find(QStringLiteral("Personal Folders/Calendar"));
  const TTreeData& record = tree.Data(calendar);
  EXPECT_EQ(record.DefaultItemType, olAppointmentItem);
  // Each folder node keeps the EntryID of its store node as its StoreID, so both identifiers can
  // reopen objects through the session.
  EXPECT_EQ(record.StoreID, tree.Data(personal).EntryID);
  EXPECT_EQ(pane->session->GetFolderFromID(record.EntryID)->Name(), QStringLiteral("Calendar"));
  EXPECT_EQ(pane->session->GetStoreFromID(tree.Data(personal).EntryID)->Name(),
            QStringLiteral("Personal Folders"));

  // Kind 0: collapsed, marked unloaded, no box, one empty placeholder for the expand button.
  PVirtualNode archive = pane->Find(QStringLiteral("Zed Archive"));
  ASSERT_TRUE(archive);
  EXPECT_FALSE(tree.Expanded(archive));
  EXPECT_EQ(tree.Data(archive).StoreID, StoreNotLoaded);
  EXPECT_EQ(tree.CheckType(archive), TCheckType::None);
  EXPECT_TRUE(tree.HasChildren(archive));
  ASSERT_EQ(tree.ChildCount(archive), 1);
  PVirtualNode placeholder = tree.GetFirstChild(archive);
  EXPECT_TRUE(tree.Data(placeholder).Subject.isEmpty());
  EXPECT_TRUE(tree.Data(placeholder).EntryID.isEmpty());
  EXPECT_EQ(tree.CheckType(placeholder), TCheckType::None);
  EXPECT_EQ(VorTree::VSTGetText(tree, placeholder, NoColumn), QString());
  EXPECT_EQ(pane->window.hourglassShown, 1);  // the personal folders only

  // The first expansion loads it, under the hourglass.
  tree.Expand(archive);
  EXPECT_TRUE(tree.Expanded(archive));
  // Once loaded, the store's StoreID changes from StoreNotLoaded to empty, the same state as a
  // store loaded at start.
  EXPECT_TRUE(tree.Data(archive).StoreID.isEmpty());
  EXPECT_EQ(tree.CheckType(archive), TCheckType::TriStateBox);
  EXPECT_EQ(pane->ChildNames(archive), QStringList({QStringLiteral("Old")}));
  EXPECT_TRUE(pane->Find(QStringLiteral("Zed Archive/Old/2019")));
  EXPECT_EQ(pane->window.hourglassShown, 2);
  // The hourglass and the cursor restore are counted separately, so a count of 2 each proves every
  // hourglass was taken down again.
  EXPECT_EQ(pane->window.cursorRestored, 2);

  // Collapsing and expanding again, or expanding everything, loads nothing twice.
  const int nodes = tree.TotalCount();
  tree.Collapse(archive);
  tree.Expand(archive);
  tree.FullExpand();
  EXPECT_EQ(tree.TotalCount(), nodes);
  EXPECT_EQ(pane->window.hourglassShown, 2);
}

// One row of the CompareText table. The loop also checks the reversed pair against the negated
// result, so each expected value must change sign when a and b swap.
struct TextOrderCase {
  const char16_t* a;
  const char16_t* b;
  int expected;
};

// CompareText returns the difference of the first pair of code units that differ after folding a-z
// only. For "[x" against "ax", 'a' becomes 'A' (65) and '[' is 91, which gives 26. For "Mail"
// against "Mailbox" the result is the length difference, 4 - 7 = -3.
TEST(FolderTreeOrder, TextsCompareWithOnlyAsciiLettersFolded) {
  const TextOrderCase cases[] = {
      {u"Inbox", u"inbox", 0},
      {u"\u00C9clair", u"\u00E9clair", 0xC9 - 0xE9},  // accented letters are not folded
      {u"Mail", u"Mailbox", -3},                      // a prefix sorts first
      {u"alpha", u"Beta", 'A' - 'B'},
      {u"[x", u"ax", '[' - 'A'},  // lower-case letters fold before "[" is reached
      {u"", u"", 0},
  };
  for (const TextOrderCase& c : cases) {
    const QString a = QString::fromUtf16(c.a), b = QString::fromUtf16(c.b);
    EXPECT_EQ(VorTree::CompareText(a, b), c.expected)
        << a.toStdString() << " vs " << b.toStdString();
    EXPECT_EQ(VorTree::CompareText(b, a), -c.expected);
  }
}

// CompareInteger returns only the sign. Subtracting INT_MAX from INT_MIN would overflow, which is
// why the extreme pair is tested.
TEST(FolderTreeOrder, IntegersAndDatesCompareToMinusOneZeroOrOne) {
  EXPECT_EQ(VorTree::CompareInteger(1, 2), -1);
  EXPECT_EQ(VorTree::CompareInteger(2, 1), 1);
  EXPECT_EQ(VorTree::CompareInteger(7, 7), 0);
  EXPECT_EQ(VorTree::CompareInteger(INT_MIN, INT_MAX), -1);  // no overflow
  EXPECT_EQ(VorTree::CompareInteger(INT_MAX, INT_MIN), 1);

  // Dates are OLE day counts held in doubles, so one millisecond is 1/86400000 of a day. A gap of
  // a tenth of that still compares as equal, while a full millisecond does not.
  const double day = 45000.5, millisecond = 1.0 / 86400000.0;
  EXPECT_EQ(VorTree::CompareDateTime(day, day + millisecond / 10), 0);
  EXPECT_EQ(VorTree::CompareDateTime(day, day + millisecond), -1);
  EXPECT_EQ(VorTree::CompareDateTime(day + millisecond, day), 1);
}

// The results tree's records: a group node with one item node below it.
class SharedRoutinesTest : public testing::Test {
 protected:
  // The fixture builds a root group node with one item node below it. The item has every field
  // set, so each column has a value to show or compare.
  SharedRoutinesTest() {
    group = tree.AddChild(nullptr);
    tree.EditData(group).Subject = QStringLiteral("Group");
    item = tree.AddChild(group);
    TTreeData& data = tree.EditData(item);
    data.DefaultItemType = olContactItem;
    data.Subject = QStringLiteral("Meeting");
    data.Folder = QStringLiteral("Inbox");
    data.CreationTime = ToOleDate(QDateTime(QDate(2024, 3, 1), QTime(0, 0)));
    data.LastModificationTime = ToOleDate(QDateTime(QDate(2024, 3, 2), QTime(9, 30, 15)));
    // 2047 bytes appears as "1 kb" further down, so the size text drops the fraction of a kilobyte
    // instead of rounding it up.
    data.Size = 2047;
  }
  VirtualTree tree;
  PVirtualNode group;
  PVirtualNode item;
};

// Group nodes show their subject in NoColumn and column 0 only. Item nodes fill columns 0 to 4,
// and column 5 has no field, so it stays blank.
TEST_F(SharedRoutinesTest, CellTextsByLevelAndColumn) {
  const TTreeData& data = tree.Data(item);
  EXPECT_EQ(VorTree::VSTGetText(tree, group, NoColumn), QStringLiteral("Group"));
  EXPECT_EQ(VorTree::VSTGetText(tree, group, 0), QStringLiteral("Group"));
  for (int column = 1; column <= 5; ++column)
    EXPECT_EQ(VorTree::VSTGetText(tree, group, column), QString()) << column;
  EXPECT_EQ(VorTree::VSTGetText(tree, item, 0), QStringLiteral("Meeting"));
  EXPECT_EQ(VorTree::VSTGetText(tree, item, 1), QStringLiteral("Inbox"));
  EXPECT_EQ(VorTree::VSTGetText(tree, item, 2), FormatOleDate(data.CreationTime));
  EXPECT_EQ(VorTree::VSTGetText(tree, item, 3), FormatOleDate(data.LastModificationTime));
  EXPECT_EQ(VorTree::VSTGetText(tree, item, 4), QStringLiteral("1 kb"));
  EXPECT_EQ(VorTree::VSTGetText(tree, item, 5), QString());
}

// FVSTGetImageIndex writes the item type only for Normal and Selected images in the main column
// (NoColumn or 0), writes -1 for other columns, and leaves State and Overlay alone. It clears
// ghosted in every case.
TEST_F(SharedRoutinesTest, ImageIndexIsTheItemTypeInTheMainColumnOnly) {
  struct Case {
    VorTree::TImageKind kind;
    int column;
    int expected;
  } cases[] = {
      {VorTree::TImageKind::Normal, NoColumn, olContactItem},
      {VorTree::TImageKind::Selected, 0, olContactItem},
      {VorTree::TImageKind::Normal, 1, -1},
      {VorTree::TImageKind::State, 0, 42},  // left untouched
      {VorTree::TImageKind::Overlay, NoColumn, 42},
  };
  for (const Case& c : cases) {
    bool ghosted = true;
    // The value 42 is a marker: it shows the cases in which the routine left the index unchanged.
    int index = 42;
    VorTree::FVSTGetImageIndex(tree, item, c.kind, c.column, ghosted, index);
    EXPECT_EQ(index, c.expected) << int(c.kind) << "/" << c.column;
    EXPECT_FALSE(ghosted);
  }
  bool ghosted = false;
  int index = -1;
  VorTree::FVSTGetImageIndex(tree, group, VorTree::TImageKind::Normal, 0, ghosted, index);
  EXPECT_EQ(index, 0);  // a store or group node: the plain folder
}

TEST_F(SharedRoutinesTest, NodesCompareByTheFieldOfTheColumn) {
  PVirtualNode other = tree.AddChild(group);
  TTreeData& data = tree.EditData(other);
  data = tree.Data(item);
  data.Subject = QStringLiteral("meeting");               // equal by folding
  data.Folder = QStringLiteral("Outbox");                 // after "Inbox"
  data.CreationTime -= 1;                                 // a day earlier
  data.LastModificationTime += 0.1 / 86400000.0;          // same millisecond
  data.Size = 4096;                                       // larger
  // The table is indexed by column + 1. NoColumn and column 0 compare subjects, equal by folding.
  // Column 1 gives 'I' - 'O' = -6. Column 2 gives 1, because the other node is a day older. Column
  // 3 gives 0, within a millisecond. Column 4 gives -1, since 2047 < 4096. Column 5 has no field
  // and gives 0.
  const int expected[] = {0, 0, 'I' - 'O', 1, 0, -1, 0};  // columns -1 to 5
  for (int column = NoColumn; column <= 5; ++column)
    EXPECT_EQ(VorTree::FVSTCompareNodes(tree, item, other, column), expected[column + 1]) << column;
}

TEST(FolderTreeHeader, ClickSortsOnceThenFlipsTheDirectionForLaterSorts) {
  VirtualTree tree;
  // The tree sorts through this callback, so both the header clicks and the automatic sort use
  // FVSTCompareNodes.
  tree.OnCompareNodes = [&tree](PVirtualNode a, PVirtualNode b, int column) {
    return VorTree::FVSTCompareNodes(tree, a, b, column);
  };
  // Subjects and sizes disagree, so the order tells which column sorted.
  const std::pair<const char*, int> rows[] = {{"b", 1}, {"c", 3}, {"a", 2}};
  tree.BeginUpdate();
  // Auto-sort stays off while the rows are added, so they keep their insertion order b, c, a until
  // the first click.
  tree.SetAutoSort(false);
  for (auto [subject, size] : rows) {
    PVirtualNode node = tree.AddChild(nullptr);
    tree.EditData(node).Subject = QLatin1String(subject);
    tree.EditData(node).Size = size;
  }
  tree.EndUpdate();
  tree.SetAutoSort(true);
  auto subjects = [&tree] {
    QString order;
    for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n))
      order += tree.Data(n).Subject;
    return order;
  };

  // Sorting by size, 1, 2 and 3, gives b, a, c. The click then stores the opposite direction for
  // the next sort and leaves SortColumn at NoColumn.
  VorTree::FVSTHeaderClick(tree, 4);  // by size, ascending
  EXPECT_EQ(subjects(), QStringLiteral("bac"));
  EXPECT_EQ(tree.SortDirection(), TSortDirection::Descending);
  EXPECT_EQ(tree.SortColumn(), NoColumn);

  // The direction stored by the previous click is now used: subjects sort descending, c, b, a, and
  // the stored direction flips back to Ascending.
  VorTree::FVSTHeaderClick(tree, 0);  // any column: now descending
  EXPECT_EQ(subjects(), QStringLiteral("cba"));
  EXPECT_EQ(tree.SortDirection(), TSortDirection::Ascending);

  // The next automatic sort goes by subject in the flipped direction.
  tree.BeginUpdate();
  // Adding a node inside an update triggers the auto-sort at EndUpdate. It uses SortColumn
  // NoColumn (the subject) in the Ascending direction left by the second click.
  tree.EditData(tree.AddChild(nullptr)).Subject = QStringLiteral("d");
  tree.EndUpdate();
  EXPECT_EQ(subjects(), QStringLiteral("abcd"));
}

// ---- failures of the mail library ----

class FolderTreeFailureTest : public FolderTreeTest {
 protected:
  // The faulty session wraps a real local session and consults the shared plan on each call. Tests
  // can therefore set faults before StartFaulty and clear or add them afterwards.
  std::unique_ptr<TFolderPane> StartFaulty() {
    profile.Write();
    return Start(MakeFaultySession(OpenLocalSession(), plan));
  }
  std::shared_ptr<TFaultPlan> plan = std::make_shared<TFaultPlan>();
};

TEST_F(FolderTreeFailureTest, AFolderThatFailsKeepsWhatWasReadAndItsSiblingsLoad) {
  profile.AddStore(QStringLiteral("Personal Folders"), 1)
      .Folder(QStringLiteral("A"))
      .Folder(QStringLiteral("Broken/Child"))
      .Folder(QStringLiteral("Broken"), olTaskItem)
      .Folder(QStringLiteral("C"));
  // Only reading the name of "Broken" fails. Its item type is still read, and its siblings A and C
  // load normally.
  plan->folderNameFails = {QStringLiteral("Broken")};
  auto pane = StartFaulty();
  PVirtualNode store = pane->Find(QStringLiteral("Personal Folders"));
  // The broken folder's node has its type but no name, identifiers or subfolders.
  EXPECT_EQ(pane->ChildNames(store), QStringList({QString(), "A", "C"}));
  PVirtualNode broken = pane->tree.GetFirstChild(store);
  EXPECT_EQ(pane->tree.Data(broken).DefaultItemType, olTaskItem);
  EXPECT_TRUE(pane->tree.Data(broken).EntryID.isEmpty());
  EXPECT_EQ(pane->tree.ChildCount(broken), 0);
  EXPECT_EQ(pane->tree.CheckType(broken), TCheckType::TriStateBox);
  EXPECT_TRUE(pane->tree.Data(store).StoreID.isEmpty());  // the store itself loaded
}

TEST_F(FolderTreeFailureTest, AListingThatFailsPartWayKeepsTheFoldersReadBeforeIt) {
  profile.AddStore(QStringLiteral("Personal Folders"), 1)
      .Folder(QStringLiteral("A/A1"))
      .Folder(QStringLiteral("B/B1"))
      .Folder(QStringLiteral("B/B2"))
      .Folder(QStringLiteral("B/B3"))
      .Folder(QStringLiteral("C"));
  // The listing of B's subfolders fails after returning B1. B2 and B3 are lost, while the folders
  // listed before it (A/A1) and the sibling C after it still load.
  plan->getNextFailsAfter = {QStringLiteral("B1")};
  auto pane = StartFaulty();
  EXPECT_EQ(pane->ChildNames(pane->Find(QStringLiteral("Personal Folders"))),
            QStringList({"A", "B", "C"}));
  EXPECT_EQ(pane->ChildNames(pane->Find(QStringLiteral("Personal Folders/B"))),
            QStringList({"B1"}));
  EXPECT_TRUE(pane->Find(QStringLiteral("Personal Folders/A/A1")));
}

TEST_F(FolderTreeFailureTest, AStoreThatFailsAtStartStaysUnloadedAndTheOthersLoad) {
  profile.AddStore(QStringLiteral("No Kind"), 0).Folder(QStringLiteral("X"));
  profile.AddStore(QStringLiteral("Personal Folders"), 2).Folder(QStringLiteral("Inbox"));
  // Reading the kind of "No Kind" fails. The store gets a node but no placeholder, and the store
  // of kind 2 beside it still loads its folders.
  plan->storeKindFails = {QStringLiteral("No Kind")};
  auto pane = StartFaulty();
  VirtualTree& tree = pane->tree;

  PVirtualNode noKind = pane->Find(QStringLiteral("No Kind"));
  ASSERT_TRUE(noKind);
  EXPECT_EQ(tree.Data(noKind).StoreID, StoreNotLoaded);
  EXPECT_FALSE(tree.HasChildren(noKind));  // no placeholder: no expand button
  EXPECT_EQ(tree.CheckType(noKind), TCheckType::None);
  EXPECT_TRUE(pane->Find(QStringLiteral("Personal Folders/Inbox")));
}

TEST_F(FolderTreeFailureTest, AnImmediateLoadThatFailsLeavesTheStoreUnloadedWithoutABox) {
  profile.AddStore(QStringLiteral("Personal Folders"), 1).Folder(QStringLiteral("Inbox"));
  // The root folder of a store loaded at start cannot be read. The store falls back to the
  // unloaded state, and the single hourglass is still taken down.
  plan->rootFolderFails = true;
  auto pane = StartFaulty();
  PVirtualNode store = pane->Find(QStringLiteral("Personal Folders"));
  EXPECT_EQ(pane->tree.Data(store).StoreID, StoreNotLoaded);
  EXPECT_EQ(pane->tree.CheckType(store), TCheckType::None);
  EXPECT_EQ(pane->window.hourglassShown, 1);
  EXPECT_EQ(pane->window.cursorRestored, 1);

  // It still offers an expand button, and the next expansion loads it.
  EXPECT_TRUE(pane->tree.HasChildren(store));
  // Clearing the fault is enough: the placeholder left in place makes the next expansion retry the
  // load.
  plan->rootFolderFails = false;
  pane->tree.Expand(store);
  EXPECT_EQ(pane->ChildNames(store), QStringList({"Inbox"}));
}

// The Archive store is of kind 0, so start-up shows no hourglass. The counts of 1 below come only
// from the failed expansion.
TEST_F(FolderTreeFailureTest, AStoreThatCannotBeOpenedKeepsItsPlaceholderAndTriesAgain) {
  profile.AddStore(QStringLiteral("Archive"), 0).Folder(QStringLiteral("Old"));
  auto pane = StartFaulty();
  PVirtualNode store = pane->Find(QStringLiteral("Archive"));

  plan->getStoreFails = true;
  // The error from opening the store reaches the caller of Expand. The node stays collapsed and
  // unloaded, and the placeholder survives for a retry.
  EXPECT_THROW(pane->tree.Expand(store), EVorError);
  EXPECT_FALSE(pane->tree.Expanded(store));
  EXPECT_EQ(pane->tree.Data(store).StoreID, StoreNotLoaded);
  ASSERT_EQ(pane->tree.ChildCount(store), 1);
  EXPECT_TRUE(pane->tree.Data(pane->tree.GetFirstChild(store)).Subject.isEmpty());
  EXPECT_EQ(pane->window.hourglassShown, 1);
  EXPECT_EQ(pane->window.cursorRestored, 1);

  plan->getStoreFails = false;
  pane->tree.Expand(store);
  EXPECT_EQ(pane->ChildNames(store), QStringList({"Old"}));
  EXPECT_EQ(pane->window.cursorRestored, 2);
}

TEST_F(FolderTreeFailureTest, AFailureAfterThePlaceholderWentKeepsTheExpandButton) {
  profile.AddStore(QStringLiteral("Archive"), 0).Folder(QStringLiteral("Old"));
  auto pane = StartFaulty();
  PVirtualNode store = pane->Find(QStringLiteral("Archive"));

  // Here the store opens, but reading its root fails after the placeholder has been removed. The
  // node has no children, yet it still reports HasChildren, so it keeps its expand button.
  plan->rootFolderFails = true;
  EXPECT_THROW(pane->tree.Expand(store), EVorError);
  EXPECT_EQ(pane->tree.Data(store).StoreID, StoreNotLoaded);
  EXPECT_EQ(pane->tree.ChildCount(store), 0);
  EXPECT_TRUE(pane->tree.HasChildren(store));
  EXPECT_EQ(pane->tree.CheckType(store), TCheckType::None);
  EXPECT_EQ(pane->window.cursorRestored, pane->window.hourglassShown);

  plan->rootFolderFails = false;
  pane->tree.Expand(store);
  // The second Expand must not open the store again: getStoreCalls counts the failed try and the
  // one successful load only.
  pane->tree.Expand(store);
  EXPECT_EQ(pane->ChildNames(store), QStringList({"Old"}));
  EXPECT_EQ(plan->getStoreCalls, 2);  // the failed try and the load; no third
}

}  // namespace
