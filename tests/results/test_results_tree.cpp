/*
 * Exercises TItemsVST on a VirtualTree filled from a generated sample store: node texts, marking
 * as items are added, header sorting, tick commands, group commands and expanding. The store and
 * its duplicate groups are made once per suite and shared through static pointers, while each test
 * gets a fresh tree. SetUp installs the marking hook and only then adds the groups, so every
 * addition is recorded. Without the generator binary nothing is set up and every test skips.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <map>

#include "ItemsVST.h"
#include "OleDate.h"
#include "ResultsFixture.h"
#include "VorTree.h"

namespace {

// One generated store for the whole program: generating and opening it is the slow part.
class ResultsTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv, so they are static; an application is
    // only made if none exists yet.
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    // A fixed English (US) locale keeps the formatted dates the same wherever the tests run.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Without the generator store_ stays null, and SetUp skips each test.
    if (!SampleGeneratorBuilt()) return;
    store_ = new TGeneratedStore(kItems);
    groups_ = new std::vector<std::vector<TFoundItem>>(FindGroups(*store_));
  }
  static void TearDownTestSuite() {
    delete groups_;
    delete store_;
  }

  void SetUp() override {
    if (!store_) GTEST_SKIP() << "the sample-store generator is not built in this tree";
    // The later tests index groups[1] and compare several groups, so at least three are required.
    ASSERT_GE(groups_->size(), 3u) << "the sample store should hold several duplicate groups";
    // Records each marked node's entry ID and index among its siblings.
    logic.MarkNode = [this](VirtualTree& t, PVirtualNode node) {
      marked.push_back({tree.Data(node).EntryID, t.Index(node)});
    };
    AddGroups(tree, *groups_);
  }

  std::vector<PVirtualNode> Groups() const {
    std::vector<PVirtualNode> nodes;
    for (PVirtualNode g = tree.GetFirst(); g; g = tree.GetNextSibling(g)) nodes.push_back(g);
    return nodes;
  }
  std::vector<PVirtualNode> Items() const {
    std::vector<PVirtualNode> nodes;
    for (PVirtualNode g : Groups())
      for (PVirtualNode i = tree.GetFirstChild(g); i; i = tree.GetNextSibling(i))
        nodes.push_back(i);
    return nodes;
  }
  std::map<PVirtualNode, TCheckState> States() const {
    std::map<PVirtualNode, TCheckState> states;
    // GetNext walks the whole tree, so both groups and items are recorded.
    for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNext(n)) states[n] = tree.CheckState(n);
    return states;
  }

  static constexpr int kItems = 120;
  static TGeneratedStore* store_;
  static std::vector<std::vector<TFoundItem>>* groups_;
  VirtualTree tree;
  TItemsVST logic{tree};
  std::vector<std::pair<QString, int>> marked;
};
TGeneratedStore* ResultsTree::store_ = nullptr;
std::vector<std::vector<TFoundItem>>* ResultsTree::groups_ = nullptr;

TEST_F(ResultsTree, GroupNodesShowTheSubjectOnlyAndItemNodesTheirItem) {
  size_t items = 0;
  for (const auto& g : *groups_) items += g.size();
  // Only group nodes hang from the root, one for each group.
  ASSERT_EQ(tree.ChildCount(nullptr), int(groups_->size()));
  ASSERT_EQ(Items().size(), items);
  for (PVirtualNode group : Groups()) {
    EXPECT_EQ(tree.CheckType(group), TCheckType::None);
    EXPECT_EQ(VorTree::VSTGetText(tree, group, 0), tree.Data(group).Subject);
    EXPECT_EQ(VorTree::VSTGetText(tree, group, NoColumn), tree.Data(group).Subject);
    for (int column = 1; column <= 5; ++column)
      EXPECT_EQ(VorTree::VSTGetText(tree, group, column), "");
  }
  for (PVirtualNode node : Items()) {
    const TTreeData& data = tree.Data(node);
    // The item again, opened as the preview and the removal open it.
    const RDOMailPtr item = store_->Session()->GetMessageFromID(data.EntryID, data.StoreID);
    EXPECT_EQ(tree.CheckType(node), TCheckType::CheckBox);
    EXPECT_EQ(tree.CheckState(node), TCheckState::Unchecked);
    EXPECT_EQ(VorTree::VSTGetText(tree, node, 0), item->Subject());
    EXPECT_EQ(VorTree::VSTGetText(tree, node, 1), item->Parent()->FolderPath());
    EXPECT_EQ(VorTree::VSTGetText(tree, node, 2), FormatOleDate(item->CreationTime()));
    EXPECT_EQ(VorTree::VSTGetText(tree, node, 3), FormatOleDate(item->LastModificationTime()));
    // Size is shown in whole kilobytes by integer division: 5000 bytes gives "4 kb".
    EXPECT_EQ(VorTree::VSTGetText(tree, node, 4), QString::number(item->Size() / 1024) + " kb");
    EXPECT_FALSE(VorTree::VSTGetText(tree, node, 2).isEmpty());
    EXPECT_EQ(VorTree::VSTGetText(tree, node, 5), "");
  }
}

TEST_F(ResultsTree, EveryItemNodeIsMarkedOnceWhenAddedAfterItsEarlierSiblings) {
  std::vector<std::pair<QString, int>> expected;
  for (const auto& group : *groups_)
    for (size_t i = 0; i < group.size(); ++i)
      expected.push_back({group[i].item->EntryID(), int(i)});
  // Each item is marked once, with its position in its group, in the order the groups were found;
  // the first item's mark comes when its node is made together with the second's.
  EXPECT_EQ(marked, expected);
}

TEST_F(ResultsTree, HeaderClickSortsOnceThenTheNextCommandOrdersBySubjectAgain) {
  logic.ItemsVSTHeaderClick(4);  // "Size", ascending
  // After the click the direction has flipped to descending and no sort column is kept, while each
  // group's children lie in ascending size.
  EXPECT_EQ(tree.SortDirection(), TSortDirection::Descending);
  EXPECT_EQ(tree.SortColumn(), NoColumn);
  for (PVirtualNode group : Groups())
    for (PVirtualNode n = tree.GetFirstChild(group); tree.GetNextSibling(n);
         n = tree.GetNextSibling(n))
      EXPECT_LE(tree.Data(n).Size, tree.Data(tree.GetNextSibling(n)).Size);

  const auto ticks = States();
  // Subject order now follows the descending direction, so no group's subject is above the one
  // before it, and the last is strictly below the first.
  logic.UncheckAll1Click();  // ends an update bracket: Subject order, now descending
  const auto groups = Groups();
  for (size_t i = 1; i < groups.size(); ++i)
    EXPECT_GE(VorTree::CompareText(tree.Data(groups[i - 1]).Subject, tree.Data(groups[i]).Subject),
              0);
  EXPECT_LT(
      VorTree::CompareText(tree.Data(groups.back()).Subject, tree.Data(groups.front()).Subject), 0);
  EXPECT_EQ(States(), ticks);  // sorting never changes ticks

  // This sorts with the descending direction left by the first click, then flips it back to
  // ascending.
  logic.ItemsVSTHeaderClick(2);  // the next click sorts descending, whichever column
  EXPECT_EQ(tree.SortDirection(), TSortDirection::Ascending);
  for (PVirtualNode group : Groups())
    for (PVirtualNode n = tree.GetFirstChild(group); tree.GetNextSibling(n);
         n = tree.GetNextSibling(n))
      EXPECT_GE(CompareOleDates(tree.Data(n).CreationTime,
                                tree.Data(tree.GetNextSibling(n)).CreationTime),
                0);
  // Expand All, also ending an update bracket, orders by subject again, now in ascending order.
  logic.ExpandAll1Click();
  for (size_t i = 1; i < Groups().size(); ++i)
    EXPECT_LE(
        VorTree::CompareText(tree.Data(Groups()[i - 1]).Subject, tree.Data(Groups()[i]).Subject),
        0);
}

TEST_F(ResultsTree, CheckAndUncheckAllTouchItemNodesOnly) {
  logic.CheckAll1Click();
  for (PVirtualNode group : Groups()) {
    EXPECT_EQ(tree.CheckType(group), TCheckType::None);
    // Group nodes have no check box, so Check All leaves them unchecked.
    EXPECT_EQ(tree.CheckState(group), TCheckState::Unchecked);
  }
  for (PVirtualNode item : Items()) EXPECT_EQ(tree.CheckState(item), TCheckState::Checked);
  EXPECT_EQ(tree.CheckedCount(), int(Items().size()));
  logic.UncheckAll1Click();
  EXPECT_EQ(tree.CheckedCount(), 0);
}

TEST_F(ResultsTree, GroupCommandsActOnTheFocusedGroupOnly) {
  const auto groups = Groups();
  PVirtualNode second = groups[1];
  PVirtualNode item = tree.GetLastChild(second);

  // Focusing an item, not its group node, still selects the group the commands act on.
  tree.SetFocusedNode(item);
  logic.CheckSelectedGroup1Click();
  for (PVirtualNode g : groups)
    for (PVirtualNode n = tree.GetFirstChild(g); n; n = tree.GetNextSibling(n))
      EXPECT_EQ(tree.CheckState(n) == TCheckState::Checked, g == second);
  // The group node itself stays unchecked.
  EXPECT_EQ(tree.CheckState(second), TCheckState::Unchecked);

  tree.SetFocusedNode(groups[0]);
  logic.CheckSelectedGroup1Click();
  tree.SetFocusedNode(second);
  logic.UncheckSelectedGroup1Click();
  // Group 0 is checked and group 1 unchecked, so only group 0's children stay ticked.
  EXPECT_EQ(tree.CheckedCount(), tree.ChildCount(groups[0]));

  // With nothing focused, both group commands change no tick.
  tree.SetFocusedNode(nullptr);
  const auto before = States();
  logic.CheckSelectedGroup1Click();
  logic.UncheckSelectedGroup1Click();
  EXPECT_EQ(States(), before);
}

TEST_F(ResultsTree, ExpandAndCollapseAll) {
  logic.ExpandAll1Click();
  // Each group node is expanded after Expand All and collapsed after Collapse All.
  for (PVirtualNode group : Groups()) EXPECT_TRUE(tree.Expanded(group));
  logic.CollapseAll1Click();
  for (PVirtualNode group : Groups()) EXPECT_FALSE(tree.Expanded(group));
}

}  // namespace
