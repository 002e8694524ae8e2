// VirtualTreeModel and VirtualTreeView over a VirtualTree: model consistency under change,
// user ticks, expansion and focus in step with a QTreeView, header clicks, empty-list text.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QRandomGenerator>
#include <QSignalSpy>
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

}  // namespace
