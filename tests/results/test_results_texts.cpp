/*
 * Checks the results tree's fixed tables against literals: the column captions and widths with the
 * empty-list message, the three-way integer and OLE-date comparisons used by marking, and the
 * popup menu's entries in order, with separators captioned "-".
 */
#include <gtest/gtest.h>

#include "ItemsVST.h"

namespace {

TEST(ResultsColumns, CaptionsWidthsAndEmptyText) {
  const std::pair<const char*, int> expected[] = {{"Subject", 184},
                                                  {"Folder", 48},
                                                  {"Creation Time", 120},
                                                  {"Last Modification Time", 120},
                                                  {"Size", 48}};
  // The count is asserted first, so the loop cannot read past the expected table.
  ASSERT_EQ(ItemsVSTColumnCount, 5);
  for (int i = 0; i < ItemsVSTColumnCount; ++i) {
    EXPECT_STREQ(ItemsVSTColumns[i].Caption, expected[i].first);
    EXPECT_EQ(ItemsVSTColumns[i].Width, expected[i].second);
  }
  EXPECT_STREQ(ItemsVSTEmptyListMessage,
               "No duplicates to show. Select folders to search and click \"Search\" button to "
               "find some.");
}

TEST(ResultsOrder, MarkingComparisonsAreThreeWay) {
  EXPECT_EQ(CompareInteger(5, 5), 0);
  EXPECT_EQ(CompareInteger(-5, 5), -1);
  EXPECT_EQ(CompareInteger(5, -5), 1);
  // OLE dates count days, and 1/86400000 of a day is one millisecond: a 0.4 ms gap compares equal,
  // a 1 ms gap does not.
  EXPECT_EQ(CompareOleDates(1.5, 1.5 + 0.4 / 86400000.0), 0);
  EXPECT_EQ(CompareOleDates(1.5, 1.5 + 1.0 / 86400000.0), -1);
  EXPECT_EQ(CompareOleDates(2.0, 1.0), 1);
}

TEST(ResultsMenu, PopupMenuItemsInOrder) {
  const char* names[] = {"CollapseAll1",          "ExpandAll1",         "N2",
                         "UncheckAll1",           "CheckAll1",          "N4",
                         "UncheckSelectedGroup2", "CheckSelectedGroup2"};
  const char* captions[] = {
      "Collapse All",           "Expand All",          "-", "Uncheck All", "Check All", "-",
      "Uncheck Selected Group", "Check Selected Group"};
  // Sizes must match before the loop indexes both arrays.
  ASSERT_EQ(std::size(PopupMenu1Items), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_STREQ(PopupMenu1Items[i].Name, names[i]);
    EXPECT_STREQ(PopupMenu1Items[i].Caption, captions[i]);
  }
}

}  // namespace
