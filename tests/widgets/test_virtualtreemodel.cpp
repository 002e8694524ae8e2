// VirtualTreeModel and VirtualTreeView over a VirtualTree: model consistency under change,
// visible rows, user ticks, expansion and focus in step with the view, the view's placing of
// rows, its mouse and keys, header clicks, empty-list text, and a batch's cost to the view.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "VirtualTreeModel.h"
#include "VirtualTreeView.h"

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "test_virtualtreemodel";
  static char* argv[] = {name, nullptr};
  // Left alive to the end: Qt's own exit-time clean-up must run after it, not before.
  static auto* app = new QApplication(argc, argv);
  return *app;
}

QStringList& Warnings() {
  static QStringList warnings;
  return warnings;
}

void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg) Warnings() << message;
}

// A tree with two columns (subject, size) shown in a model checked by
// QAbstractItemModelTester and in a VirtualTreeView. Any warning of the tester fails the test.
class VirtualTreeModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    Warnings().clear();
    previousHandler_ = qInstallMessageHandler(CollectWarnings);
    tree.OnCompareNodes = [this](PVirtualNode a, PVirtualNode b, int column) {
      if (column == 1) return tree.Data(a).Size - tree.Data(b).Size;
      return QString::compare(tree.Data(a).Subject, tree.Data(b).Subject);
    };
    model = std::make_unique<VirtualTreeModel>(tree);
    model->SetColumns({"Subject", "Size"});
    model->OnGetText = [this](PVirtualNode node, int column) {
      return column == 1 ? QString::number(tree.Data(node).Size) : tree.Data(node).Subject;
    };
    tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    resets = std::make_unique<QSignalSpy>(model.get(), &QAbstractItemModel::modelAboutToBeReset);
    view = std::make_unique<VirtualTreeView>();
    view->SetTreeModel(model.get());
    view->resize(400, 300);
    view->show();
  }
  void TearDown() override {
    view.reset();
    tester.reset();
    model.reset();
    qInstallMessageHandler(previousHandler_);
    EXPECT_TRUE(Warnings().isEmpty()) << Warnings().join('\n').toStdString();
  }

  PVirtualNode Add(PVirtualNode parent, const QString& subject, int size = 0) {
    PVirtualNode node = tree.AddChild(parent);
    TTreeData& data = tree.EditData(node);
    data.Subject = subject;
    data.Size = size;
    tree.ValidateNode(node);
    return node;
  }
  // Every row of the model shows the node at that position in the tree.
  void ExpectModelMatchesTree(PVirtualNode parent = nullptr) {
    model->Flush();
    const QModelIndex parentIndex = model->IndexFromNode(parent);
    ASSERT_EQ(model->rowCount(parentIndex), tree.ChildCount(parent));
    for (int row = 0; row < tree.ChildCount(parent); ++row) {
      PVirtualNode node = tree.Child(parent, row);
      const QModelIndex index = model->index(row, 0, parentIndex);
      ASSERT_EQ(model->NodeFromIndex(index), node);
      ASSERT_EQ(index.data().toString(), tree.Data(node).Subject);
      ASSERT_EQ(model->parent(index), parentIndex);
      ExpectModelMatchesTree(node);
    }
  }
  void Pump() {
    QCoreApplication::processEvents();
    model->Flush();
  }
  // The rows a view shows, by a plain walk: every node whose ancestors are all expanded.
  std::vector<PVirtualNode> OpenWalk(PVirtualNode parent = nullptr) {
    std::vector<PVirtualNode> rows;
    for (PVirtualNode node = tree.GetFirstChild(parent); node; node = tree.GetNextSibling(node)) {
      rows.push_back(node);
      if (!tree.Expanded(node)) continue;
      const auto below = OpenWalk(node);
      rows.insert(rows.end(), below.begin(), below.end());
    }
    return rows;
  }
  // The model's visible rows match the walk, asked in a random order (the rows before each
  // sibling are worked out on demand, so the order of questions matters).
  void ExpectVisibleRowsMatchTree(QRandomGenerator& random) {
    model->Flush();
    const auto rows = OpenWalk();
    ASSERT_EQ(model->VisibleRowCount(), int(rows.size()));
    std::vector<int> order(rows.size());
    for (int i = 0; i < int(order.size()); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (int i : order) {
      if (random.bounded(2)) {
        ASSERT_EQ(model->VisibleRowOf(rows[i]), i);
      } else {
        ASSERT_EQ(model->NodeAtVisibleRow(i), rows[i]) << "row " << i;
      }
    }
    for (int i = 0; i < int(rows.size()); ++i) {
      ASSERT_EQ(model->NodeAtVisibleRow(i), rows[i]) << "row " << i;
      ASSERT_EQ(model->NextVisibleNode(rows[i]), i + 1 < int(rows.size()) ? rows[i + 1] : nullptr);
    }
    EXPECT_EQ(model->NodeAtVisibleRow(int(rows.size())), nullptr);
    for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNext(node)) {
      if (std::find(rows.begin(), rows.end(), node) == rows.end()) {
        ASSERT_EQ(model->VisibleRowOf(node), -1);
      }
    }
  }
  QModelIndex Index(PVirtualNode node, int column = 0) {
    return model->IndexFromNode(node, column);
  }

  VirtualTree tree;
  std::unique_ptr<VirtualTreeModel> model;
  std::unique_ptr<QAbstractItemModelTester> tester;
  std::unique_ptr<QSignalSpy> resets;
  std::unique_ptr<VirtualTreeView> view;

 private:
  QtMessageHandler previousHandler_ = nullptr;
};

TEST_F(VirtualTreeModelTest, StaysConsistentWhileNodesAreAddedSortedAndRemoved) {
  model->SetBatchThreshold(0);  // batches from the first node on
  model->SetPublishInterval(20);
  QRandomGenerator random(7);
  auto subject = [&] { return QString("S%1").arg(random.bounded(50)); };
  for (int batch = 0; batch < 20; ++batch) {
    tree.BeginUpdate();
    for (int g = 0; g < 10; ++g) {
      PVirtualNode group = Add(nullptr, subject());
      for (int i = 0; i < 3; ++i) Add(group, subject(), random.bounded(5000));
    }
    tree.EndUpdate();
    Pump();
    tree.FullExpand();
    Pump();
  }
  ExpectModelMatchesTree();
  // A persistent index follows its node through sorting.
  PVirtualNode last = tree.GetLast();
  const QPersistentModelIndex persistent = model->IndexFromNode(last, 1);
  tree.SortTree(1, TSortDirection::Descending);
  Pump();
  EXPECT_EQ(model->NodeFromIndex(persistent), last);
  EXPECT_EQ(persistent.row(), tree.Index(last));
  EXPECT_EQ(persistent.column(), 1);
  // Outside a bracket, then removals of single nodes, of children, of everything.
  for (int i = 0; i < 20; ++i)
    Add(tree.Child(nullptr, random.bounded(tree.ChildCount(nullptr))), subject());
  tree.EditData(tree.GetFirst()).Subject = "ZZ";
  tree.DataChanged(tree.GetFirst());
  tree.SetSortDirection(TSortDirection::Descending);
  tree.BeginUpdate();
  tree.EndUpdate();
  Pump();
  ExpectModelMatchesTree();
  EXPECT_EQ(tree.Data(tree.GetFirst()).Subject, "ZZ");
  while (tree.ChildCount(nullptr) > 100) {
    PVirtualNode group = tree.Child(nullptr, random.bounded(tree.ChildCount(nullptr)));
    if (tree.ChildCount(group) > 0)
      tree.DeleteNode(tree.GetFirstChild(group));
    else
      tree.DeleteNode(group);
  }
  tree.DeleteChildren(tree.GetFirst());
  Pump();
  ExpectModelMatchesTree();
  tree.Clear();
  Pump();
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_EQ(resets->count(), 0);
}

// Every kind of change, in random order: the visible rows stay those of a plain walk.
TEST_F(VirtualTreeModelTest, VisibleRowsFollowEveryChangeOfTheTree) {
  model->SetBatchThreshold(0);
  model->SetPublishInterval(60000);
  QRandomGenerator random(11);
  auto anyNode = [&]() -> PVirtualNode {
    const int count = tree.TotalCount();
    if (count == 0) return nullptr;
    PVirtualNode node = tree.GetFirst();
    for (int steps = random.bounded(count); steps > 0; --steps) node = tree.GetNext(node);
    return node;
  };
  auto subject = [&] { return QString("S%1").arg(random.bounded(1000)); };
  const std::vector<std::function<void()>> changes = {
      [&] {  // a bracket of new groups with items, as the search adds them
        TTreeUpdateGuard bracket(tree);
        for (int g = random.bounded(1, 6); g > 0; --g) {
          PVirtualNode group = Add(nullptr, subject());
          for (int i = random.bounded(1, 4); i > 0; --i) Add(group, subject());
        }
      },
      [&] { Add(anyNode(), subject()); },  // one node anywhere, outside a bracket
      [&] {
        if (PVirtualNode node = anyNode()) tree.DeleteNode(node);
      },
      [&] {
        if (PVirtualNode node = anyNode()) tree.DeleteChildren(node);
      },
      [&] { tree.Expand(anyNode()); },
      [&] { tree.Collapse(anyNode()); },
      [&] { tree.FullExpand(); },
      [&] { tree.FullCollapse(anyNode()); },
      [&] {
        tree.SortTree(0,
                      random.bounded(2) ? TSortDirection::Ascending : TSortDirection::Descending);
      },
  };
  for (int step = 0; step < 400; ++step) {
    changes[random.bounded(int(changes.size()))]();
    if (random.bounded(3) == 0) {
      ASSERT_NO_FATAL_FAILURE(ExpectVisibleRowsMatchTree(random));
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectVisibleRowsMatchTree(random));
  tree.Clear();
  ASSERT_NO_FATAL_FAILURE(ExpectVisibleRowsMatchTree(random));
}

TEST_F(VirtualTreeModelTest, ChangesReachTheViewsInBatches) {
  model->SetBatchThreshold(0);
  model->SetPublishInterval(60000);
  Add(nullptr, "first");  // the first change after a long quiet time goes out at once
  EXPECT_EQ(model->rowCount(), 1);
  QSignalSpy inserts(model.get(), &QAbstractItemModel::rowsInserted);
  QSignalSpy layouts(model.get(), &QAbstractItemModel::layoutChanged);
  for (int i = 0; i < 50; ++i) {
    TTreeUpdateGuard bracket(tree);
    PVirtualNode group = Add(nullptr, QString("a%1").arg(49 - i));
    Add(group, "item");
  }
  EXPECT_EQ(model->rowCount(), 1);
  EXPECT_FALSE(model->IndexFromNode(tree.GetFirst()).isValid());  // "a0", not shown yet
  model->Flush();
  EXPECT_EQ(inserts.count(), 1);
  EXPECT_EQ(layouts.count(), 1);
  ExpectModelMatchesTree();
  // Removals are never held back.
  tree.DeleteNode(tree.GetFirst());
  EXPECT_EQ(model->rowCount(), 50);
}

TEST_F(VirtualTreeModelTest, TickFromTheViewIsTheUsersTick) {
  PVirtualNode folder = Add(nullptr, "Inbox");
  PVirtualNode sub1 = Add(folder, "A");
  PVirtualNode sub2 = Add(folder, "B");
  for (PVirtualNode n : {folder, sub1, sub2}) tree.SetCheckType(n, TCheckType::TriStateBox);
  std::vector<PVirtualNode> checked;
  tree.OnChecked = [&](PVirtualNode n) { checked.push_back(n); };
  QSignalSpy changes(model.get(), &QAbstractItemModel::dataChanged);

  const QModelIndex sub1Index = model->IndexFromNode(sub1);
  EXPECT_TRUE(model->flags(sub1Index) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(model->flags(model->IndexFromNode(sub1, 1)) & Qt::ItemIsUserCheckable);
  EXPECT_TRUE(model->setData(sub1Index, Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(tree.CheckState(folder), TCheckState::Mixed);
  EXPECT_EQ(model->IndexFromNode(folder).data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  EXPECT_EQ(checked, std::vector<PVirtualNode>{sub1});
  EXPECT_GE(changes.count(), 2);  // the ticked node and its parent

  EXPECT_TRUE(model->setData(model->IndexFromNode(folder), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(tree.CheckState(sub2), TCheckState::Checked);
  tree.SetCheckType(sub2, TCheckType::None);
  EXPECT_FALSE(model->setData(model->IndexFromNode(sub2), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_FALSE(model->IndexFromNode(sub2).data(Qt::CheckStateRole).isValid());
}

TEST_F(VirtualTreeModelTest, ExpansionRaisesTheExpandingEventFirst) {
  PVirtualNode store = Add(nullptr, "Archive store");
  Add(store, "");  // placeholder until the store is loaded
  PVirtualNode refused = Add(nullptr, "Refused");
  Add(refused, "child");
  PVirtualNode lazy = nullptr;
  std::map<PVirtualNode, int> events;
  std::set<PVirtualNode> loaded;
  tree.OnExpanding = [&](PVirtualNode node, bool& allowed) {
    ++events[node];
    if (node == refused) allowed = false;
    if ((node != store && node != lazy) || !loaded.insert(node).second) return;
    tree.DeleteChildren(node);
    Add(Add(node, "Inbox"), "Sub");
  };
  const QModelIndex storeIndex = model->IndexFromNode(store);
  view->expand(storeIndex);
  Pump();
  EXPECT_EQ(events[store], 1);
  EXPECT_TRUE(tree.Expanded(store));
  EXPECT_TRUE(view->isExpanded(storeIndex));
  ASSERT_EQ(model->rowCount(storeIndex), 1);
  EXPECT_EQ(model->index(0, 0, storeIndex).data().toString(), "Inbox");

  view->expand(model->IndexFromNode(refused));
  Pump();
  EXPECT_EQ(events[refused], 1);
  EXPECT_FALSE(tree.Expanded(refused));
  EXPECT_FALSE(view->isExpanded(model->IndexFromNode(refused)));

  // A node with the has-children flag shows an expand button and loads through fetchMore.
  lazy = Add(nullptr, "Lazy");
  tree.SetHasChildren(lazy, true);
  const QModelIndex lazyIndex = model->IndexFromNode(lazy);
  EXPECT_TRUE(model->hasChildren(lazyIndex));
  if (model->canFetchMore(lazyIndex)) model->fetchMore(lazyIndex);
  Pump();
  EXPECT_EQ(events[lazy], 1);
  EXPECT_EQ(model->rowCount(lazyIndex), 1);
  EXPECT_FALSE(model->canFetchMore(lazyIndex));
  EXPECT_TRUE(view->isExpanded(lazyIndex));

  view->collapse(storeIndex);
  EXPECT_FALSE(tree.Expanded(store));
  tree.FullExpand();
  Pump();
  for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNext(n))
    EXPECT_EQ(view->isExpanded(model->IndexFromNode(n)), tree.Expanded(n));
  EXPECT_TRUE(view->isExpanded(model->IndexFromNode(tree.GetFirstChild(store))));
  EXPECT_EQ(events[store], 2);
  ExpectModelMatchesTree();
}

TEST_F(VirtualTreeModelTest, FocusFollowsTheViewsCurrentIndexBothWays) {
  PVirtualNode a = Add(nullptr, "a");
  PVirtualNode b = Add(nullptr, "b");
  std::vector<PVirtualNode> focus;
  tree.OnFocusChanged = [&](PVirtualNode n) { focus.push_back(n); };
  view->setCurrentIndex(model->IndexFromNode(b));
  EXPECT_EQ(tree.FocusedNode(), b);
  tree.SetFocusedNode(a);
  EXPECT_EQ(model->NodeFromIndex(view->currentIndex()), a);
  tree.DeleteNode(a);
  EXPECT_EQ(tree.FocusedNode(), nullptr);
  EXPECT_EQ(focus.front(), b);
}

TEST_F(VirtualTreeModelTest, HeaderClickReportsTheTreeColumn) {
  std::vector<int> clicks;
  model->OnHeaderClick = [&](int column) { clicks.push_back(column); };
  emit view->header()->sectionClicked(1);
  model->SetColumns({});
  view->SetTreeModel(model.get());
  EXPECT_TRUE(view->isHeaderHidden());
  model->HeaderClicked(0);
  EXPECT_EQ(clicks, (std::vector<int>{1, NoColumn}));
}

TEST_F(VirtualTreeModelTest, IconsComeFromTheImageIndexHandler) {
  QPixmap red(16, 16);
  red.fill(Qt::red);
  model->SetImages({QIcon(), QIcon(red)});
  model->OnGetImageIndex = [](PVirtualNode, int column) { return column == 0 ? 1 : -1; };
  PVirtualNode node = Add(nullptr, "x");
  EXPECT_FALSE(model->IndexFromNode(node, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_FALSE(model->IndexFromNode(node, 1).data(Qt::DecorationRole).isValid());
}

TEST_F(VirtualTreeModelTest, EmptyListTextIsPaintedOnlyWhileEmpty) {
  auto render = [this] { return view->grab().toImage(); };
  const QImage blank = render();
  model->SetEmptyListMessage("No duplicates to show.");
  const QImage withText = render();
  EXPECT_NE(blank, withText);
  Add(nullptr, "");
  model->SetEmptyListMessage("Something else entirely");
  const QImage oneNode = render();
  model->SetEmptyListMessage("");
  EXPECT_EQ(oneNode, render());
}

// The view places every row where the model's visible rows put it, scrolls a node into the
// viewport (opening its closed ancestors) and finds the row under a point.
TEST_F(VirtualTreeModelTest, ViewPlacesAndFindsRowsAndScrollsToThem) {
  std::vector<PVirtualNode> groups;
  {
    TTreeUpdateGuard bracket(tree);
    for (int g = 0; g < 300; ++g) {
      groups.push_back(Add(nullptr, QString("g%1").arg(g, 3, 10, QChar('0'))));
      for (int i = 0; i < 3; ++i) Add(groups.back(), QString("i%1").arg(i));
    }
  }
  tree.FullExpand();
  Pump();
  const int height = view->RowHeight();
  ASSERT_GT(height, 0);
  EXPECT_EQ(view->verticalScrollBar()->maximum(),
            model->VisibleRowCount() * height - view->viewport()->height());
  PVirtualNode target = tree.GetLastChild(groups[250]);
  tree.Collapse(groups[250]);
  EXPECT_TRUE(view->visualRect(Index(target)).isEmpty());  // hidden in its closed group
  view->scrollTo(Index(target));
  EXPECT_TRUE(tree.Expanded(groups[250]));
  const QRect rect = view->visualRect(Index(target));
  EXPECT_TRUE(view->viewport()->rect().contains(rect)) << rect.y();
  EXPECT_EQ(rect.top(), model->VisibleRowOf(target) * height - view->verticalScrollBar()->value());
  EXPECT_EQ(view->indexAt(rect.center()), Index(target));
  EXPECT_EQ(view->indexAt(rect.center() + QPoint(0, height)), Index(groups[251]));
  // A level deeper starts one indentation further right, in the first column only.
  EXPECT_EQ(rect.left() - view->visualRect(Index(groups[250])).left(), view->indentation());
  EXPECT_EQ(view->visualRect(Index(target, 1)).left(), view->header()->sectionViewportPosition(1));
  // Closing a group above moves the row up by the group's items.
  tree.Collapse(groups[249]);
  EXPECT_EQ(view->visualRect(Index(target)).top(), rect.top() - 3 * height);
  view->scrollTo(Index(groups[0]), QAbstractItemView::PositionAtTop);
  EXPECT_EQ(view->verticalScrollBar()->value(), 0);
  EXPECT_EQ(view->indexAt(QPoint(5, 1)), Index(groups[0]));
}

// The mouse and the keys open and close nodes in the tree, move the focus through the
// visible rows and tick check boxes as the user's tick.
TEST_F(VirtualTreeModelTest, ViewsMouseAndKeysActOnTheTree) {
  PVirtualNode first = Add(nullptr, "a");
  PVirtualNode second = Add(nullptr, "b");
  std::vector<PVirtualNode> items;
  for (PVirtualNode group : {first, second}) {
    tree.SetCheckType(group, TCheckType::TriStateBox);
    for (const char* name : {"x", "y"}) {
      items.push_back(Add(group, name));
      tree.SetCheckType(items.back(), TCheckType::TriStateBox);
    }
  }
  std::vector<PVirtualNode> ticked;
  tree.OnChecked = [&](PVirtualNode node) { ticked.push_back(node); };
  Pump();
  QWidget* viewport = view->viewport();
  auto center = [&](PVirtualNode node) { return view->visualRect(Index(node)).center(); };
  auto button = [&](PVirtualNode node) {  // in the indentation just left of the row's cell
    const QRect cell = view->visualRect(Index(node));
    return QPoint(cell.left() - view->indentation() / 2, cell.center().y());
  };
  view->setFocus();
  view->setCurrentIndex(Index(second));
  // The expand button opens and closes, and leaves the focus where it was.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, button(first));
  EXPECT_TRUE(tree.Expanded(first));
  EXPECT_EQ(tree.FocusedNode(), second);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, button(first));
  EXPECT_FALSE(tree.Expanded(first));
  // A click on a row focuses it; a double click opens or closes it.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, center(first));
  EXPECT_EQ(tree.FocusedNode(), first);
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, center(first));
  EXPECT_TRUE(tree.Expanded(first));
  // A click on a check box ticks as the user; the space bar ticks the current row.
  QStyleOptionViewItem option;
  option.initFrom(view.get());
  option.rect = view->visualRect(Index(items[1]));
  option.features = QStyleOptionViewItem::HasCheckIndicator;
  const QRect check = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, check.center());
  EXPECT_EQ(tree.CheckState(items[1]), TCheckState::Checked);
  EXPECT_EQ(tree.CheckState(first), TCheckState::Mixed);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, center(items[1]));
  EXPECT_EQ(tree.FocusedNode(), items[1]);
  QTest::keyClick(view.get(), Qt::Key_Space);
  EXPECT_EQ(tree.CheckState(items[1]), TCheckState::Unchecked);
  EXPECT_EQ(tree.CheckState(first), TCheckState::Unchecked);
  EXPECT_EQ(ticked, (std::vector<PVirtualNode>{items[1], items[1]}));
  // Keys: up and down through the visible rows, left to the parent and closing, right
  // opening and into the children, plus and minus, home and end.
  QTest::keyClick(view.get(), Qt::Key_Up);
  EXPECT_EQ(tree.FocusedNode(), items[0]);
  QTest::keyClick(view.get(), Qt::Key_Left);
  EXPECT_EQ(tree.FocusedNode(), first);
  QTest::keyClick(view.get(), Qt::Key_Left);
  EXPECT_FALSE(tree.Expanded(first));
  QTest::keyClick(view.get(), Qt::Key_Down);
  EXPECT_EQ(tree.FocusedNode(), second);  // the items of `first` are hidden
  QTest::keyClick(view.get(), Qt::Key_Right);
  EXPECT_TRUE(tree.Expanded(second));
  QTest::keyClick(view.get(), Qt::Key_Right);
  EXPECT_EQ(tree.FocusedNode(), items[2]);
  QTest::keyClick(view.get(), Qt::Key_Home);
  EXPECT_EQ(tree.FocusedNode(), first);
  QTest::keyClick(view.get(), Qt::Key_Plus);
  EXPECT_TRUE(tree.Expanded(first));
  QTest::keyClick(view.get(), Qt::Key_End);
  EXPECT_EQ(tree.FocusedNode(), items[3]);
  QTest::keyClick(view.get(), Qt::Key_Home);
  QTest::keyClick(view.get(), Qt::Key_Minus);
  EXPECT_FALSE(tree.Expanded(first));
  EXPECT_EQ(view->visualRect(Index(second)).top(), view->RowHeight());
}

// A model that counts what a view asks of it.
class CountingModel : public VirtualTreeModel {
 public:
  using VirtualTreeModel::VirtualTreeModel;
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    ++questions;
    return VirtualTreeModel::index(row, column, parent);
  }
  bool hasChildren(const QModelIndex& parent = {}) const override {
    ++questions;
    return VirtualTreeModel::hasChildren(parent);
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    ++questions;
    return VirtualTreeModel::flags(index);
  }
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
    ++questions;
    return VirtualTreeModel::data(index, role);
  }
  mutable int questions = 0;
};

// A batch of rows added to a large open tree costs the view what the viewport shows, not
// what the tree holds: it lays out no row it does not paint.
TEST(VirtualTreeViewCost, ABatchCostsTheRowsShownNotTheRowsInTheTree) {
  App();
  VirtualTree tree;
  CountingModel model(tree);
  model.SetColumns({"Subject", "Size"});
  model.SetBatchThreshold(0);
  model.SetPublishInterval(60000);
  model.OnGetText = [&](PVirtualNode node, int) { return tree.Data(node).Subject; };
  VirtualTreeView view;
  view.SetTreeModel(&model);
  view.resize(400, 300);
  view.show();
  auto addGroups = [&](int count) {
    TTreeUpdateGuard bracket(tree);
    for (int g = 0; g < count; ++g) {
      PVirtualNode group = tree.AddChild(nullptr);
      tree.EditData(group).Subject = QString("group %1").arg(tree.ChildCount(nullptr));
      for (int i = 0; i < 2; ++i) tree.EditData(tree.AddChild(group)).Subject = "item";
      tree.Expand(group);
    }
  };
  addGroups(5000);
  model.Flush();
  QCoreApplication::processEvents();
  ASSERT_EQ(model.VisibleRowCount(), 15000);
  const int rowsShown = view.viewport()->height() / view.RowHeight() + 1;
  for (int batch = 0; batch < 3; ++batch) {
    model.questions = 0;
    addGroups(2000);
    model.Flush();
    view.viewport()->repaint();
    QCoreApplication::processEvents();
    EXPECT_LE(model.questions, 40 * rowsShown) << "batch " << batch;
  }
  EXPECT_EQ(model.VisibleRowCount(), 33000);
  EXPECT_EQ(view.verticalScrollBar()->maximum(),
            33000 * view.RowHeight() - view.viewport()->height());
}

}  // namespace
