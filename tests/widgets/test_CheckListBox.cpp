// The field list box: entries keep their position as identity, carry a tick each, and
// are laid out top to bottom in three columns that share the list's width.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "CheckListBox.h"

namespace {

// Widgets need an application object for the whole program.
class QtApplication : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_CheckListBox";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<QApplication> application_;
};
const testing::Environment* const kQtApplication =
    testing::AddGlobalTestEnvironment(new QtApplication);

TEST(CheckListBox, EntriesKeepTheirCaptionAndTickByPosition) {
  TCheckListBox list;
  list.AddEntry(QStringLiteral("Subject *"), true);
  list.AddEntry(QStringLiteral("Body *"), false);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Caption(0), QStringLiteral("Subject *"));
  EXPECT_TRUE(list.Checked(0));
  EXPECT_FALSE(list.Checked(1));
  list.SetChecked(1, true);
  list.SetChecked(0, false);
  EXPECT_FALSE(list.Checked(0));
  EXPECT_TRUE(list.Checked(1));
  // Out of range reads as unticked and changes nothing.
  EXPECT_FALSE(list.Checked(2));
  list.SetChecked(5, true);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_TRUE(list.item(0)->flags().testFlag(Qt::ItemIsEnabled));
  EXPECT_TRUE(list.item(0)->flags().testFlag(Qt::ItemIsUserCheckable));
}

TEST(CheckListBox, EntriesRunDownThenIntoThreeEqualColumns) {
  TCheckListBox list;
  for (int i = 0; i < 40; ++i) list.AddEntry(QStringLiteral("Field %1").arg(i), false);
  list.resize(600, 300);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QApplication::processEvents();

  const auto rectOf = [&list](int i) { return list.visualRect(list.model()->index(i, 0)); };
  int rows = 1;
  while (rows < 40 && rectOf(rows).x() == rectOf(0).x()) ++rows;
  ASSERT_GT(rows, 1);
  ASSERT_LT(rows * 2, 40);  // more than two columns' worth
  const int columnWidth = list.viewport()->width() / TCheckListBox::Columns;
  EXPECT_EQ(list.gridSize().width(), columnWidth);
  for (int i = 0; i < 40; ++i) {
    const QRect rect = rectOf(i);
    EXPECT_EQ(rect.x() / columnWidth, i / rows) << i;  // column
    EXPECT_EQ((rect.y() - rectOf(0).y()) / list.gridSize().height(), i % rows)
        << i;  // row within it
  }
}

}  // namespace
