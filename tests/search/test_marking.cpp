// Marking of duplicates: the rules of "Mark as Duplicates" with their ties, applied as the
// item nodes of a group are added, and the count of empty fields.
#include <gtest/gtest.h>
#include <QDateTime>

#include "ItemsVST.h"
#include "Marking.h"
#include "OleDate.h"
#include "SearchFixture.h"
#include "SearchSettings.h"

namespace {

double At(const char* time) {
  return ToOleDate(QDateTime::fromString(QStringLiteral("2023-05-01T") + QLatin1String(time),
                                         Qt::ISODateWithMs));
}

struct TItem {
  double modified = 0;
  double created = 0;
  qint32 size = 0;
  qint32 emptyFields = 0;
};

struct TRuleCase {
  const char* name;
  int rule;
  std::vector<TItem> items;  // in the order found
  std::vector<bool> ticked;  // expected ticks, same order
};

class MarkingRules : public ::testing::TestWithParam<TRuleCase> {};

// Adds one group and its items the way the search does: each item node inside its own
// update bracket, validated right after its record is written.
std::vector<PVirtualNode> AddGroup(VirtualTree& tree, const std::vector<TItem>& items) {
  const PVirtualNode group = tree.AddChild(nullptr);
  tree.EditData(group).Subject = QStringLiteral("group");
  tree.ValidateNode(group);
  std::vector<PVirtualNode> nodes;
  for (const TItem& item : items) {
    TTreeUpdateGuard update(tree);
    const PVirtualNode node = tree.AddChild(group);
    TTreeData& data = tree.EditData(node);
    data.Subject = QStringLiteral("same subject");
    data.LastModificationTime = item.modified;
    data.CreationTime = item.created;
    data.Size = item.size;
    data.EmptyFields = item.emptyFields;
    tree.ValidateNode(node);
    nodes.push_back(node);
  }
  return nodes;
}

TEST_P(MarkingRules, KeepsTheFirstFoundOfTheBestItems) {
  const TRuleCase& c = GetParam();
  VirtualTree tree;
  TItemsVST items(tree);
  TPlainSearchSettings settings;
  settings.markRule = c.rule;
  AttachDuplicateMarking(items, settings);
  const std::vector<PVirtualNode> nodes = AddGroup(tree, c.items);
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(tree.CheckType(nodes[i]), TCheckType::CheckBox);
    EXPECT_EQ(tree.CheckState(nodes[i]) == TCheckState::Checked, c.ticked[i])
        << c.name << " item " << i;
  }
  EXPECT_EQ(tree.CheckType(tree.GetFirst()), TCheckType::None);
  items.MarkNode = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MarkingRules,
    ::testing::Values(
        TRuleCase{"latest_modified_kept",
                  0,
                  {{At("10:00:00")}, {At("12:00:00")}, {At("11:00:00")}},
                  {true, false, true}},
        TRuleCase{"same_millisecond_first_kept",
                  0,
                  {{At("10:00:00.123")}, {At("10:00:00.123") + 0.1 / 86400000.0}},
                  {false, true}},
        TRuleCase{"one_millisecond_later_kept",
                  0,
                  {{At("10:00:00.124")}, {At("10:00:00.123")}},
                  {false, true}},
        TRuleCase{
            "latest_created_kept", 1, {{0, At("09:00:00")}, {0, At("08:00:00")}}, {false, true}},
        TRuleCase{"largest_kept_first_of_equals",
                  2,
                  {{0, 0, 10240}, {0, 0, 20480}, {0, 0, 20480}},
                  {true, false, true}},
        TRuleCase{"zero_times_first_kept", 3, {{0}, {0}}, {false, true}},
        TRuleCase{"earliest_modified_kept",
                  3,
                  {{At("10:00:00")}, {At("09:00:00")}, {At("11:00:00")}},
                  {true, false, true}},
        TRuleCase{"smallest_kept", 5, {{0, 0, 300}, {0, 0, 100}, {0, 0, 200}}, {true, false, true}},
        TRuleCase{"fewest_empty_fields_kept",
                  6,
                  {{0, 0, 0, 3}, {0, 0, 0, 1}, {0, 0, 0, 1}},
                  {true, false, true}},
        TRuleCase{"most_empty_fields_kept",
                  7,
                  {{0, 0, 0, 1}, {0, 0, 0, 3}, {0, 0, 0, 2}},
                  {true, false, true}},
        TRuleCase{"equal_counts_first_kept",
                  7,
                  {{0, 0, 0, 2}, {0, 0, 0, 2}, {0, 0, 0, 2}},
                  {false, true, true}},
        TRuleCase{"index_out_of_range_acts_as_7", -1, {{0, 0, 0, 1}, {0, 0, 0, 3}}, {true, false}},
        TRuleCase{"index_8_acts_as_7", 8, {{0, 0, 0, 1}, {0, 0, 0, 3}}, {true, false}}),
    [](const ::testing::TestParamInfo<TRuleCase>& info) { return std::string(info.param.name); });

TEST(Marking, RuleReadAtEachNodeSoAChangeAppliesToLaterNodes) {
  VirtualTree tree;
  TItemsVST items(tree);
  TPlainSearchSettings settings;
  AttachDuplicateMarking(items, settings);
  settings.markRule = 2;  // largest kept: the second item
  const PVirtualNode group = tree.AddChild(nullptr);
  auto add = [&](qint32 size) {
    TTreeUpdateGuard update(tree);
    const PVirtualNode node = tree.AddChild(group);
    tree.EditData(node).Size = size;
    tree.ValidateNode(node);
    return node;
  };
  const PVirtualNode a = add(100), b = add(200);
  settings.markRule = 5;  // smallest kept from now on: c beats b but loses to nothing smaller
  const PVirtualNode c = add(150);
  EXPECT_EQ(tree.CheckState(a), TCheckState::Checked);
  EXPECT_EQ(tree.CheckState(b), TCheckState::Checked);
  // c against b: smaller, b ticked again; c against a: larger, c ticked. No item stays.
  EXPECT_EQ(tree.CheckState(c), TCheckState::Checked);
  items.MarkNode = nullptr;
}

// The empty-field count reads real items through the provider.
TEST(CountEmptyFields, CountsThePerKindListWithTheAttachmentsTerm) {
  TTestStores stores;
  stores.AddStore(QStringLiteral("Store"), {QStringLiteral("Inbox")});
  TTestFolder inbox = stores.Folder(QStringLiteral("Store"), QStringLiteral("Inbox"));
  inbox.Put(MakeMessage(QStringLiteral("Subject"), QStringLiteral("Body")));
  inbox.Put(MakeMessageWithAttachment(QStringLiteral("Subject"), QStringLiteral("Body"),
                                      QStringLiteral("a.txt")));
  inbox.Put(MakeMessage(QString(), QString(), QStringLiteral("IPM.StickyNote")));
  inbox.Put(MakeMessage(QStringLiteral("Note"), QStringLiteral("text"),
                        QStringLiteral("IPM.StickyNote")));
  RDOSessionPtr session = stores.Logon();
  const RDOItemsPtr items = session->Stores()->Item(1)->RootFolder()->Folders()->Item(1)->Items();
  ASSERT_EQ(items->Count(), 4);
  const int plain = CountEmptyFields(*items->Item(1));
  const int withAttachment = CountEmptyFields(*items->Item(2));
  // Subject, Body, To and SenderName are filled; the attachment term counts only without one.
  EXPECT_EQ(plain, withAttachment + 1);
  EXPECT_GE(plain, 1);
  EXPECT_LE(plain, 13 - 4);
  EXPECT_EQ(CountEmptyFields(*items->Item(3)), 3);  // a note: Subject, Body, Categories
  EXPECT_EQ(CountEmptyFields(*items->Item(4)), 1);  // only Categories empty
}

}  // namespace
