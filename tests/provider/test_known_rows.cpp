// The index update's rows by file name: every row is found by its name however the name is
// spelt, once, and the rows not found are the ones left.
#include <gtest/gtest.h>

#include <QString>
#include <vector>

#include "index/KnownRows.h"

namespace {

struct TNamesCase {
  const char* name;
  std::vector<QString> names;  // added in order, row i with value i
  size_t expected;             // the count the table is made for
};

class KnownRowsFind : public testing::TestWithParam<TNamesCase> {};

TEST_P(KnownRowsFind, EveryRowByItsNameOnceThenTheRestAreLeft) {
  const std::vector<QString>& names = GetParam().names;
  TKnownRows<int> rows(GetParam().expected);
  for (size_t i = 0; i < names.size(); ++i) rows.Add(names[i].toUtf8(), int(i));
  EXPECT_EQ(rows.Find(QStringLiteral("not.there")), nullptr);
  // Every other row is found and taken; a taken row is not found again.
  for (size_t i = 0; i < names.size(); i += 2) {
    auto* row = rows.Find(names[i]);
    ASSERT_NE(row, nullptr) << names[i].toStdString();
    EXPECT_EQ(row->value, int(i));
    rows.Take(row);
    EXPECT_EQ(rows.Find(names[i]), nullptr);
  }
  std::vector<int> left;
  rows.ForEachLeft([&](int value) { left.push_back(value); });
  std::vector<int> expected;
  for (size_t i = 1; i < names.size(); i += 2) expected.push_back(int(i));
  EXPECT_EQ(left, expected);
}

std::vector<QString> ManyNames(int count) {
  std::vector<QString> names;
  for (int i = 0; i < count; ++i)
    names.push_back(QStringLiteral("17000%1.M%2P1.host:2,S").arg(i).arg(i * 7));
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Names, KnownRowsFind,
    testing::Values(TNamesCase{"maildir_names", ManyNames(50), 50},
                    TNamesCase{"more_rows_than_expected", ManyNames(3000), 10},
                    TNamesCase{"names_beyond_ascii",
                               {QStringLiteral("Entwürfe.eml"), QStringLiteral("Entwurfe.eml"),
                                QStringLiteral("日本語.vcf"), QStringLiteral("x\U0001F600y.ics"),
                                QStringLiteral("Entwürfe.emk")},
                               5},
                    TNamesCase{"names_that_are_prefixes",
                               {QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc"),
                                QStringLiteral(""), QStringLiteral("b")},
                               0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KnownRows, ANameAddedTwiceKeepsTheLaterRow) {
  TKnownRows<int> rows(4);
  rows.Add("one", 1);
  rows.Add("two", 2);
  rows.Add("one", 3);
  ASSERT_NE(rows.Find(QStringLiteral("one")), nullptr);
  EXPECT_EQ(rows.Find(QStringLiteral("one"))->value, 3);
  int count = 0;
  rows.ForEachLeft([&](int) { ++count; });
  EXPECT_EQ(count, 2);
}

}  // namespace
