// VirtualTree: check-state tracking, stable sorting, brackets, walks and events.
#include <gtest/gtest.h>

#include <QList>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "VirtualTree.h"

namespace {

// The subject is written before the check type and the initialised mark. The sort tests use it as
// the key, and outside a bracket they expect the node to be in place once this returns.
PVirtualNode AddNamed(VirtualTree& tree, PVirtualNode parent, const QString& subject,
                      TCheckType type = TCheckType::TriStateBox) {
  PVirtualNode node = tree.AddChild(parent);
  tree.EditData(node).Subject = subject;
  tree.SetCheckType(node, type);
  tree.MarkInitialized(node);
  return node;
}

// Walks one level through first child and next sibling; a null parent lists the root level, and a
// parent without children gives an empty list.
QStringList ChildSubjects(const VirtualTree& tree, PVirtualNode parent) {
  QStringList subjects;
  for (PVirtualNode n = tree.GetFirstChild(parent); n; n = tree.GetNextSibling(n))
    subjects << tree.Data(n).Subject;
  return subjects;
}

// GetFirst/GetNext give a pre-order: each parent comes before its children, and siblings stay in
// order.
QStringList PreOrder(const VirtualTree& tree) {
  QStringList subjects;
  for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNext(n)) subjects << tree.Data(n).Subject;
  return subjects;
}

// Store -> Inbox (Archive, Old), Sent; every node with a tri-state box.
class CheckTree : public ::testing::Test {
 protected:
  // Automatic sorting is off so the nodes keep the order they were added in; States(), the
  // pre-order walks and the expected event lists all rely on that order. Every user tick is
  // recorded in checkedEvents.
  void SetUp() override {
    tree.SetAutoSort(false);
    tree.OnChecked = [this](PVirtualNode node) { checkedEvents.push_back(node); };
    store = AddNamed(tree, nullptr, "Store");
    inbox = AddNamed(tree, store, "Inbox");
    archive = AddNamed(tree, inbox, "Archive");
    old = AddNamed(tree, inbox, "Old");
    sent = AddNamed(tree, store, "Sent");
  }
  // The order is fixed as store, inbox, archive, old, sent, which is the order of every expected
  // list below.
  QList<TCheckState> States() const {
    return {tree.CheckState(store), tree.CheckState(inbox), tree.CheckState(archive),
            tree.CheckState(old), tree.CheckState(sent)};
  }

  VirtualTree tree;
  std::vector<PVirtualNode> checkedEvents;
  PVirtualNode store, inbox, archive, old, sent;
};

// Short aliases keep the expected state lists on one line.
constexpr auto U = TCheckState::Unchecked;
constexpr auto C = TCheckState::Checked;
constexpr auto M = TCheckState::Mixed;

// Trace: ticking Inbox also checks Archive and Old, and makes Store Mixed because Sent is still
// unchecked. Toggling Sent leaves every child checked, so Store becomes Checked. Unticking Old
// makes Inbox and Store Mixed. One event is raised per user action, for the node acted on only,
// never for nodes changed along the way.
TEST_F(CheckTree, UserTickTakesSubtreeAlongAndUpdatesAncestors) {
  tree.UserSetCheckState(inbox, C);
  EXPECT_EQ(States(), (QList<TCheckState>{M, C, C, C, U}));
  tree.UserToggleCheck(sent);
  EXPECT_EQ(States(), (QList<TCheckState>{C, C, C, C, C}));
  tree.UserToggleCheck(old);
  EXPECT_EQ(States(), (QList<TCheckState>{M, M, C, U, C}));
  tree.UserToggleCheck(store);  // mixed: a click checks
  EXPECT_EQ(States(), (QList<TCheckState>{C, C, C, C, C}));
  tree.UserToggleCheck(store);
  EXPECT_EQ(States(), (QList<TCheckState>{U, U, U, U, U}));
  EXPECT_EQ(checkedEvents, (std::vector<PVirtualNode>{inbox, sent, old, store, store}));
}

// Ticking children one by one has the same effect as ticking the parent: Inbox is Mixed after
// Archive and Checked after Old.
TEST_F(CheckTree, TickingEveryChildOneByOneChecksTheParent) {
  tree.UserSetCheckState(archive, C);
  EXPECT_EQ(tree.CheckState(inbox), M);
  tree.UserSetCheckState(old, C);
  EXPECT_EQ(States(), (QList<TCheckState>{M, C, C, C, U}));
}

// SetCheckState writes one node only. Unchecking Inbox leaves its checked children as they are,
// and Store never follows its children.
TEST_F(CheckTree, DirectWritesChangeOneNodeAndRaiseNoEvent) {
  tree.SetCheckState(inbox, C);
  EXPECT_EQ(States(), (QList<TCheckState>{U, C, U, U, U}));
  tree.SetCheckState(archive, C);
  tree.SetCheckState(old, C);
  tree.SetCheckState(sent, C);
  EXPECT_EQ(tree.CheckState(store), U);  // no ancestor tracking on direct writes
  tree.SetCheckState(inbox, M);
  tree.SetCheckState(inbox, U);
  EXPECT_EQ(States(), (QList<TCheckState>{U, U, C, C, C}));
  EXPECT_TRUE(checkedEvents.empty());
}

// A boxless child is neither ticked with its parent nor counted for it: Sent stays Checked
// although its box-less child reads Unchecked.
TEST_F(CheckTree, NodesWithoutBoxAreLeftOutOfTracking) {
  PVirtualNode placeholder = AddNamed(tree, sent, "", TCheckType::None);
  PVirtualNode drafts = AddNamed(tree, sent, "Drafts");
  tree.UserSetCheckState(sent, C);
  EXPECT_EQ(tree.CheckState(placeholder), U);
  EXPECT_EQ(tree.CheckState(drafts), C);
  tree.UserSetCheckState(placeholder, C);  // no box: ignored, no event
  EXPECT_EQ(tree.CheckState(placeholder), U);
  EXPECT_EQ(tree.CheckState(sent), C);
  EXPECT_EQ(checkedEvents, (std::vector<PVirtualNode>{sent}));
}

// A plain box under a box-less parent changes only itself: the sibling and the parent keep their
// states.
TEST_F(CheckTree, PlainBoxUnderBoxlessParentTogglesAlone) {
  VirtualTree results;
  PVirtualNode group = AddNamed(results, nullptr, "group", TCheckType::None);
  PVirtualNode a = AddNamed(results, group, "a", TCheckType::CheckBox);
  PVirtualNode b = AddNamed(results, group, "b", TCheckType::CheckBox);
  results.UserToggleCheck(a);
  EXPECT_EQ(results.CheckState(a), C);
  EXPECT_EQ(results.CheckState(b), U);
  EXPECT_EQ(results.CheckState(group), U);
}

// The state is set directly, so Inbox is Mixed although Archive and Old differ. Called without a
// state, the walk finds Checked nodes in pre-order. The first Unchecked node is Old, because the
// three nodes before it are Checked or Mixed.
TEST_F(CheckTree, PreOrderWalksByCheckState) {
  tree.SetCheckState(store, C);
  tree.SetCheckState(archive, C);
  tree.SetCheckState(sent, C);
  tree.SetCheckState(inbox, M);
  QStringList checked;
  for (PVirtualNode n = tree.GetFirstChecked(); n; n = tree.GetNextChecked(n))
    checked << tree.Data(n).Subject;
  EXPECT_EQ(checked, (QStringList{"Store", "Archive", "Sent"}));
  EXPECT_EQ(tree.GetFirstChecked(M), inbox);
  EXPECT_EQ(tree.GetNextChecked(inbox, M), nullptr);
  EXPECT_EQ(tree.GetFirstChecked(U), old);
  EXPECT_EQ(tree.CheckedCount(C), 3);
  EXPECT_EQ(PreOrder(tree), (QStringList{"Store", "Inbox", "Archive", "Old", "Sent"}));
}

// The counts by state follow every way a state changes and every way nodes come and go.
TEST_F(CheckTree, CountsByStateMatchAWalkAfterEveryChange) {
  // Counts by walking, so it is an independent check of CheckedCount for the same state.
  const auto walked = [this](TCheckState state) {
    int count = 0;
    for (PVirtualNode n = tree.GetFirstChecked(state); n; n = tree.GetNextChecked(n, state))
      ++count;
    return count;
  };
  // The steps run in this order on one tree. Writing the same state twice checks that a node is
  // not counted again. Deletions and Clear check that removed nodes leave the counts.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"a direct write", [&] { tree.SetCheckState(archive, C); }},
      {"the same state again", [&] { tree.SetCheckState(archive, C); }},
      {"a tick that reaches the ancestors", [&] { tree.UserSetCheckState(sent, C); }},
      {"a tick of the whole subtree", [&] { tree.UserSetCheckState(store, C); }},
      {"an untick below that mixes the ancestors", [&] { tree.UserSetCheckState(old, U); }},
      {"a new child", [&] { AddNamed(tree, sent, "New"); }},
      {"a subtree deleted", [&] { tree.DeleteNode(inbox); }},
      {"children deleted", [&] { tree.DeleteChildren(store); }},
      {"the tree cleared", [&] { tree.Clear(); }},
  };
  // All three states are compared after every step, so a count that drifts is reported with the
  // step that caused it.
  for (const auto& [name, step] : steps) {
    step();
    for (const TCheckState state : {U, C, M})
      EXPECT_EQ(tree.CheckedCount(state), walked(state)) << name << ", state " << int(state);
  }
}

// ---------------------------------------------------------------------------------------------
// Sorting

class SortTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the first letter is compared. "a1" and "a2" are therefore equal keys, and the digit
    // shows whether their order was kept.
    tree.OnCompareNodes = [this](PVirtualNode a, PVirtualNode b, int) {
      return QString::compare(tree.Data(a).Subject.left(1), tree.Data(b).Subject.left(1));
    };
  }
  // Adds children whose first letter is the key and the rest tells them apart.
  void AddAll(PVirtualNode parent, const QStringList& subjects) {
    for (const QString& s : subjects) AddNamed(tree, parent, s, TCheckType::None);
  }
  // Rewrites the key of a child of `group` or of a root-level node.
  void EditRandom(QRandomGenerator& random, PVirtualNode group, const QString& key) {
    // A child of the group is chosen half the time when the group has one; otherwise a root node
    // is chosen. The root level is never empty here because the group is itself a root node, so
    // bounded() gets a positive count.
    const bool inGroup = tree.ChildCount(group) > 0 && random.bounded(2) == 1;
    PVirtualNode parent = inGroup ? group : nullptr;
    tree.EditData(tree.Child(parent, random.bounded(tree.ChildCount(parent)))).Subject = key;
  }
  VirtualTree tree;
};

// Descending reverses the key order but not the order of equal keys. Both directions give b1
// before b2 and a1, a2, a3 in insertion order.
TEST_F(SortTree, EqualNodesKeepTheirOrderInBothDirections) {
  struct Case {
    TSortDirection direction;
    QStringList expected;
  };
  const Case cases[] = {
      {TSortDirection::Ascending, {"a1", "a2", "a3", "b1", "b2", "c1"}},
      {TSortDirection::Descending, {"c1", "b1", "b2", "a1", "a2", "a3"}},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty tree and sets the sort mode it needs, because the two halves
    // of the loop leave different modes behind.
    tree.Clear();
    tree.SetAutoSort(false);
    AddAll(nullptr, {"b1", "a1", "c1", "a2", "b2", "a3"});
    tree.SortTree(NoColumn, c.direction);
    EXPECT_EQ(ChildSubjects(tree, nullptr), c.expected);
    // Automatic sorting at the end of a bracket gives the same order.
    tree.Clear();
    tree.SetAutoSort(true);
    tree.SetSortDirection(c.direction);
    tree.BeginUpdate();
    AddAll(nullptr, {"b1", "a1", "c1", "a2", "b2", "a3"});
    tree.EndUpdate();
    EXPECT_EQ(ChildSubjects(tree, nullptr), c.expected);
  }
}

// The inner EndUpdate leaves the insertion order c, a, b; only the outermost one sorts.
TEST_F(SortTree, SortingWaitsForTheOutermostBracket) {
  tree.BeginUpdate();
  tree.BeginUpdate();
  AddAll(nullptr, {"c", "a", "b"});
  tree.EndUpdate();
  EXPECT_EQ(ChildSubjects(tree, nullptr), (QStringList{"c", "a", "b"}));
  tree.EndUpdate();
  EXPECT_EQ(ChildSubjects(tree, nullptr), (QStringList{"a", "b", "c"}));
}

// The fixture never switches sorting off, so each node added outside a bracket takes its sorted
// place at once.
TEST_F(SortTree, ChildAddedOutsideBracketIsPlacedOnceItsRecordIsFilled) {
  AddAll(nullptr, {"d", "b"});
  EXPECT_EQ(ChildSubjects(tree, nullptr), (QStringList{"b", "d"}));
  AddAll(nullptr, {"c", "a", "e"});
  EXPECT_EQ(ChildSubjects(tree, nullptr), (QStringList{"a", "b", "c", "d", "e"}));
}

// Trace: c1 renamed b2 equals b1 and stood after it, so it stays after. a1 renamed b0 stood before
// both, so it stays first. Renamed z, it moves to the end, at index 2.
TEST_F(SortTree, EditedNodeMovesAmongEqualsByItsFormerPlace) {
  AddAll(nullptr, {"a1", "b1", "c1"});
  PVirtualNode a1 = tree.Child(nullptr, 0);
  PVirtualNode c1 = tree.Child(nullptr, 2);
  tree.EditData(c1).Subject = "b2";  // equal key to b1, stood after it
  tree.DataChanged(c1);
  EXPECT_EQ(ChildSubjects(tree, nullptr), (QStringList{"a1", "b1", "b2"}));
  tree.EditData(a1).Subject = "b0";  // equal key to both, stood before them
  tree.DataChanged(a1);
  EXPECT_EQ(ChildSubjects(tree, nullptr), (QStringList{"b0", "b1", "b2"}));
  tree.EditData(a1).Subject = "z";
  tree.DataChanged(a1);
  EXPECT_EQ(ChildSubjects(tree, nullptr), (QStringList{"b1", "b2", "z"}));
  EXPECT_EQ(tree.Index(a1), 2);
}

// Column 1 orders by the second character, giving b1, c2, a3. A later bracket sorts by the
// automatic key in the new descending direction, giving c2, b1, a3, and the focused node survives
// both sorts.
TEST_F(SortTree, HeaderSortThenNextBracketReturnsToTheAutomaticKey) {
  // Column 1 sorts by the second character; the automatic key (NoColumn) by the first.
  tree.OnCompareNodes = [this](PVirtualNode a, PVirtualNode b, int column) {
    const int at = column == 1 ? 1 : 0;
    return QString::compare(tree.Data(a).Subject.mid(at, 1), tree.Data(b).Subject.mid(at, 1));
  };
  AddAll(nullptr, {"a3", "b1", "c2"});
  PVirtualNode b1 = tree.Child(nullptr, 1);
  tree.SetFocusedNode(b1);
  tree.SortTree(1, TSortDirection::Ascending);
  EXPECT_EQ(ChildSubjects(tree, nullptr), (QStringList{"b1", "c2", "a3"}));
  EXPECT_EQ(tree.Index(b1), 0);
  tree.SetSortDirection(TSortDirection::Descending);  // sorts nothing by itself
  EXPECT_EQ(ChildSubjects(tree, nullptr), (QStringList{"b1", "c2", "a3"}));
  tree.BeginUpdate();
  tree.EndUpdate();
  EXPECT_EQ(ChildSubjects(tree, nullptr), (QStringList{"c2", "b1", "a3"}));
  EXPECT_EQ(tree.FocusedNode(), b1);
}

// Drives random brackets of adds, record edits and deletes over a two-level tree and checks
// after every bracket that each parent's children are in exactly the order a full stable sort
// of their order before the bracket's end gives.
TEST_F(SortTree, IncrementalSortingMatchesFullStableSort) {
  // A fixed seed makes every failing round reproducible.
  QRandomGenerator random(20240611);
  // The first letter is one of six, so many nodes share a key and the stability of the sort is
  // tested often.
  auto key = [&] {
    return QString(QChar(u'a' + random.bounded(6))) + QString::number(random.bounded(1000));
  };
  // The comparator uses the same handler with NoColumn and applies the direction by the sign of
  // the result, matching the order the tree's automatic sort is expected to give.
  auto less = [this](TSortDirection direction) {
    return [this, direction](PVirtualNode a, PVirtualNode b) {
      const int r = tree.OnCompareNodes(a, b, NoColumn);
      return direction == TSortDirection::Ascending ? r < 0 : r > 0;
    };
  };
  // Every 50th round flips the direction, and every 70th sorts by column 1, so the next bracket
  // must return to the automatic key.
  for (int round = 0; round < 300; ++round) {
    if (round % 50 == 49) {
      tree.SetSortDirection(tree.SortDirection() == TSortDirection::Ascending
                                ? TSortDirection::Descending
                                : TSortDirection::Ascending);
    }
    if (round % 70 == 69) tree.SortTree(1, TSortDirection::Ascending);
    tree.BeginUpdate();
    // Every tenth round makes a larger bracket of up to 40 steps; the other rounds make up to 4.
    const int steps = 1 + random.bounded(round % 10 == 0 ? 40 : 4);
    for (int s = 0; s < steps; ++s) {
      const int roots = tree.ChildCount(nullptr);
      const int action = random.bounded(10);
      // An empty root level always gets an add; otherwise 30% of the steps add a root, 40% add to
      // a group, 20% edit a key and 10% delete.
      if (roots == 0 || action < 3) {
        AddAll(nullptr, {key()});
      } else {
        PVirtualNode group = tree.Child(nullptr, random.bounded(roots));
        if (action < 7)
          AddAll(group, {key()});
        else if (action < 9)
          EditRandom(random, group, key());
        else if (tree.ChildCount(group) > 0)
          tree.DeleteNode(tree.Child(group, random.bounded(tree.ChildCount(group))));
      }
    }
    // The expectation is taken before EndUpdate, from the order the bracket left unsorted. Only
    // the root and its direct children can have children, because groups are always chosen at the
    // root level.
    std::vector<std::pair<PVirtualNode, std::vector<PVirtualNode>>> expected;
    std::vector<PVirtualNode> parents{nullptr};
    for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n)) parents.push_back(n);
    for (PVirtualNode p : parents) {
      std::vector<PVirtualNode> order;
      for (int i = 0; i < tree.ChildCount(p); ++i) order.push_back(tree.Child(p, i));
      std::stable_sort(order.begin(), order.end(), less(tree.SortDirection()));
      expected.emplace_back(p, order);
    }
    tree.EndUpdate();
    // ASSERT stops at the first wrong row, so one round reports one mismatch instead of many.
    for (const auto& [p, order] : expected) {
      for (int i = 0; i < int(order.size()); ++i) {
        ASSERT_EQ(tree.Child(p, i), order[i]) << "round " << round << " row " << i;
        ASSERT_EQ(tree.Index(order[i]), i);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Events, expansion, deletion

TEST(VirtualTreeEvents, ExpandingEventIgnoresNestedRequestAndLoadsChildren) {
  VirtualTree tree;
  PVirtualNode store = tree.AddChild(nullptr);
  tree.AddChild(store);  // placeholder
  int events = 0;
  // The nested Expand returns at once, and the node is not yet expanded inside the event. The
  // handler replaces the placeholder with the loaded children before the expansion completes.
  tree.OnExpanding = [&](PVirtualNode node, bool&) {
    ++events;
    tree.Expand(node);  // nested request: returns at once
    EXPECT_FALSE(tree.Expanded(node));
    tree.DeleteChildren(node);
    tree.EditData(tree.AddChild(node)).Subject = "Inbox";
    tree.EditData(tree.AddChild(node)).Subject = "Sent";
  };
  tree.Expand(store);
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(tree.Expanded(store));
  EXPECT_EQ(tree.ChildCount(store), 2);
  EXPECT_EQ(tree.Data(tree.GetFirstChild(store)).Subject, "Inbox");
  // A node that is already open raises no second event.
  tree.Expand(store);  // already open: no event
  EXPECT_EQ(events, 1);
}

// The cases: allowed with a child added → open; allowed but left childless → closed; refused →
// closed even with a child. The event fires in every case, even though the node starts without
// children.
TEST(VirtualTreeEvents, ExpandingEventRunsForChildlessNodesAndMayRefuse) {
  struct Case {
    bool allow;
    bool addChild;
    bool expanded;
  };
  const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    VirtualTree tree;
    PVirtualNode node = tree.AddChild(nullptr);
    int events = 0;
    tree.OnExpanding = [&](PVirtualNode n, bool& allowed) {
      ++events;
      allowed = c.allow;
      if (c.addChild) tree.AddChild(n);
    };
    tree.Expand(node);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(tree.Expanded(node), c.expanded);
  }
}

// The has-children flag makes the node expandable without a child. The exception reaches the
// caller, the node stays closed, and the next call runs the event again.
TEST(VirtualTreeEvents, FailedExpansionStaysClosedAndCanBeRetried) {
  VirtualTree tree;
  PVirtualNode node = tree.AddChild(nullptr);
  tree.SetHasChildren(node, true);
  bool fail = true;
  tree.OnExpanding = [&](PVirtualNode n, bool&) {
    if (fail) throw std::runtime_error("store cannot be opened");
    tree.AddChild(n);
  };
  EXPECT_THROW(tree.Expand(node), std::runtime_error);
  EXPECT_FALSE(tree.Expanded(node));
  fail = false;
  tree.Expand(node);
  EXPECT_TRUE(tree.Expanded(node));
}

// FullExpand raises no event for the node that is already open, nor for the leaf without children
// or flag. It raises one for the unloaded node and, after that node loads, one for its new child.
TEST(VirtualTreeEvents, FullExpandOpensOnlyCollapsedNodesIncludingLoadedOnes) {
  VirtualTree tree;
  PVirtualNode open = tree.AddChild(nullptr);
  tree.AddChild(open);
  tree.Expand(open);
  PVirtualNode unloaded = tree.AddChild(nullptr);
  tree.SetHasChildren(unloaded, true);
  PVirtualNode leaf = tree.AddChild(nullptr);
  std::vector<PVirtualNode> expanding;
  tree.OnExpanding = [&](PVirtualNode n, bool&) {
    expanding.push_back(n);
    if (n == unloaded) tree.AddChild(tree.AddChild(n));  // loads two levels
  };
  tree.FullExpand();
  ASSERT_EQ(expanding.size(), 2u);
  EXPECT_EQ(expanding[0], unloaded);
  EXPECT_EQ(expanding[1], tree.GetFirstChild(unloaded));
  EXPECT_TRUE(tree.Expanded(tree.GetFirstChild(unloaded)));
  EXPECT_FALSE(tree.Expanded(leaf));
  expanding.clear();
  tree.FullExpand();
  EXPECT_TRUE(expanding.empty());
  tree.FullCollapse();
  EXPECT_FALSE(tree.Expanded(open));
  EXPECT_FALSE(tree.Expanded(unloaded));
}

// ValidateNode raises the event once per node; a second call does nothing. At that moment the node
// is its parent's last child. MarkInitialized sets the initialised mark without the event.
TEST(VirtualTreeEvents, InitNodeFiresOncePerNodeAsLastChild) {
  VirtualTree tree;
  std::vector<PVirtualNode> inits;
  tree.OnInitNode = [&](PVirtualNode node) {
    inits.push_back(node);
    EXPECT_EQ(tree.GetLastChild(tree.Parent(node)), node);
    tree.SetCheckType(node, TCheckType::CheckBox);
  };
  PVirtualNode group = tree.AddChild(nullptr);
  tree.MarkInitialized(group);  // initialised without the event
  PVirtualNode a = tree.AddChild(group);
  tree.ValidateNode(a);
  tree.ValidateNode(a);
  PVirtualNode b = tree.AddChild(group);
  tree.ValidateNode(b);
  EXPECT_EQ(inits, (std::vector<PVirtualNode>{a, b}));
  EXPECT_EQ(tree.CheckType(b), TCheckType::CheckBox);
  EXPECT_TRUE(tree.IsInitialized(group));
}

// Children are freed before their parent, in order: a1, a2, a. Deleting the focused node's
// ancestor moves the focus to null and raises the event. Automatic sorting is off, so b starts
// after a and moves to index 0.
TEST(VirtualTreeEvents, DeletingFreesSubtreeAndDropsFocus) {
  VirtualTree tree;
  tree.SetAutoSort(false);
  PVirtualNode a = tree.AddChild(nullptr);
  PVirtualNode a1 = tree.AddChild(a);
  PVirtualNode a2 = tree.AddChild(a);
  PVirtualNode b = tree.AddChild(nullptr);
  std::vector<PVirtualNode> freed;
  tree.OnFreeNode = [&](PVirtualNode n) { freed.push_back(n); };
  std::vector<PVirtualNode> focus;
  tree.OnFocusChanged = [&](PVirtualNode n) { focus.push_back(n); };
  tree.SetFocusedNode(a2);
  tree.DeleteNode(a);
  EXPECT_EQ(freed, (std::vector<PVirtualNode>{a1, a2, a}));
  EXPECT_EQ(focus, (std::vector<PVirtualNode>{a2, nullptr}));
  EXPECT_EQ(tree.TotalCount(), 1);
  EXPECT_EQ(tree.Index(b), 0);
  EXPECT_EQ(tree.GetFirst(), b);
  tree.Clear();
  EXPECT_EQ(tree.TotalCount(), 0);
  EXPECT_EQ(tree.GetFirst(), nullptr);
}

// Every field of a new record reads as zero or empty before anything is written.
TEST(VirtualTreeEvents, NewRecordIsZeroFilled) {
  VirtualTree tree;
  const TTreeData& data = tree.Data(tree.AddChild(nullptr));
  EXPECT_EQ(data.DefaultItemType, 0);
  EXPECT_TRUE(data.Subject.isEmpty() && data.EntryID.isEmpty() && data.StoreID.isEmpty());
  EXPECT_EQ(data.CreationTime, 0.0);
  EXPECT_EQ(data.Size, 0);
}

}  // namespace
