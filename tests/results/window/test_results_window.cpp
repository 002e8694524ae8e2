// The results tree in the window, filled from a generated store: the view shows the
// tree's groups and items through the model, with the texts of the tree's routines.
// With QUILLOW_SCREENSHOT set to a file name (under a real X server), the filled window is
// photographed there with ImageMagick's import.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QProcess>
#include <QTest>

#include "MainForm.h"
#include "ResultsFixture.h"
#include "VirtualTreeModel.h"
#include "VirtualTreeView.h"
#include "VorTree.h"

namespace {

TEST(ResultsWindow, ShowsTheGroupsOfAGeneratedStore) {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  if (!SampleGeneratorBuilt()) GTEST_SKIP() << "the sample-store generator is not built";
  {
    TGeneratedStore store(200);
    const auto groups = FindGroups(store);
    ASSERT_FALSE(groups.empty());

    TStartupServices services;
    services.ShowMessage = [](QWidget*, const QString&) {};
    services.StartProgram = [](const QString&) {};
    TMainForm form(services);
    AddGroups(*form.ItemsTree, groups);
    form.ItemsTree->FullExpand();
    form.ItemsTree->SetFocusedNode(form.ItemsTree->GetFirstChild(form.ItemsTree->GetFirst()));
    form.CheckSelectedGroup1Click();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    VirtualTreeModel& model = *form.ItemsModel;
    ASSERT_EQ(model.rowCount(), int(groups.size()));
    const QModelIndex group = model.index(0, 0);
    PVirtualNode node = model.NodeFromIndex(group);
    EXPECT_EQ(model.data(group).toString(), form.ItemsTree->Data(node).Subject);
    EXPECT_EQ(model.data(model.index(0, 4)).toString(), "");
    const QModelIndex item = model.index(0, 4, group);
    EXPECT_EQ(model.data(item).toString(),
              VorTree::SizeInKilobytes(form.ItemsTree->Data(model.NodeFromIndex(item)).Size));
    EXPECT_EQ(model.data(model.index(0, 0, group), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_FALSE(model.data(group, Qt::CheckStateRole).isValid());
    EXPECT_TRUE(form.ItemsVST->isExpanded(group));

    const QString shot = qEnvironmentVariable("QUILLOW_SCREENSHOT");
    if (!shot.isEmpty()) {
      QTest::qWait(500);
      EXPECT_EQ(QProcess::execute(QStringLiteral("import"),
                                  {QStringLiteral("-window"), QStringLiteral("root"), shot}),
                0);
    }
  }
}

}  // namespace
