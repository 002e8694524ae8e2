// MergeItems on real items of a generated sample store: the row chosen by the remaining
// item's class, empty fields filled, filled fields kept, the stop at the first failure.
#include <gtest/gtest.h>

#include "Merging.h"
#include "RemovalFixture.h"
#include "Session.h"

namespace {

class MergingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GenerateSampleProfile(40, 3); }

  void SetUp() override {
    session_ = LogonSample();
    CollectMail(*session_->Stores()->Item(1)->RootFolder()->Folders());
    ASSERT_GE(mail_.size(), 2u);
  }

  // Two mail items, written with the given values and saved, then opened again.
  std::pair<RDOMailPtr, RDOMailPtr> Pair(const QHash<QString, QVariant>& remaining,
                                         const QHash<QString, QVariant>& duplicate) {
    Write(mail_[0], remaining);
    Write(mail_[1], duplicate);
    return {session_->GetMessageFromID(mail_[0]), session_->GetMessageFromID(mail_[1])};
  }

  QString Read(const QString& entryId, const QString& field) {
    return LogonSample()->GetMessageFromID(entryId)->Property(field).toString();
  }

  std::shared_ptr<LocalSession> session_;
  QStringList mail_;

 private:
  void Write(const QString& entryId, const QHash<QString, QVariant>& values) {
    const RDOMailPtr item = session_->GetMessageFromID(entryId);
    for (auto it = values.cbegin(); it != values.cend(); ++it) item->SetProperty(it.key(), *it);
    item->Save();
  }

  void CollectMail(RDOFolders& folders) {
    for (RDOFolderPtr folder = folders.GetFirst(); folder; folder = folders.GetNext()) {
      const RDOItemsPtr items = folder->Items();
      for (int i = 1; i <= items->Count(); ++i)
        if (items->Item(i)->MessageClass() == QLatin1String("IPM.Note"))
          mail_ << items->Item(i)->EntryID();
      CollectMail(*folder->Folders());
    }
  }
};

TEST(MergeFields, RowByExactClassElseSubjectBodyCategories) {
  EXPECT_EQ(MergeFieldsOf("IPM.Note").size(), 12);
  EXPECT_EQ(MergeFieldsOf("IPM.Note").first(), QStringLiteral("SenderName"));
  EXPECT_EQ(MergeFieldsOf("IPM.Appointment").size(), 9);
  EXPECT_EQ(MergeFieldsOf("IPM.Contact").size(), 72);
  EXPECT_EQ(MergeFieldsOf("IPM.Contact").indexOf("Email2Address"), 11);
  EXPECT_EQ(MergeFieldsOf("IPM.Task").at(1), QStringLiteral("Owner"));
  EXPECT_EQ(MergeFieldsOf("IPM.Activity").size(), 8);
  const QStringList other{"Subject", "Body", "Categories"};
  for (const char* cls : {"IPM.StickyNote", "IPM.Post", "IPM.Note.Custom", "ipm.note", ""})
    EXPECT_EQ(MergeFieldsOf(QLatin1String(cls)), other) << cls;
}

TEST_F(MergingTest, FillsEmptyFieldsAndKeepsFilledOnes) {
  auto [remaining, duplicate] =
      Pair({{"MessageClass", "IPM.Note"}, {"Subject", "A"}, {"Cc", ""}, {"Mileage", ""}},
           {{"Subject", "B"}, {"Cc", "carl@example.org"}, {"Mileage", "12 km"}});
  MergeItems(*remaining, *duplicate);
  remaining->Save();
  EXPECT_EQ(Read(mail_[0], "Subject"), QStringLiteral("A"));
  EXPECT_EQ(Read(mail_[0], "Cc"), QStringLiteral("carl@example.org"));
  EXPECT_EQ(Read(mail_[0], "Mileage"), QStringLiteral("12 km"));
  EXPECT_EQ(Read(mail_[1], "Subject"), QStringLiteral("B")) << "the duplicate is only read";
}

TEST_F(MergingTest, OtherClassesMergeOnlySubjectBodyAndCategories) {
  for (const char* cls : {"IPM.StickyNote", "IPM.Note.Custom"}) {
    auto [remaining, duplicate] =
        Pair({{"MessageClass", cls}, {"Categories", ""}, {"Mileage", ""}, {"Cc", ""}},
             {{"MessageClass", "IPM.Note"},
              {"Categories", "Red"},
              {"Mileage", "7 km"},
              {"Cc", "carl@example.org"}});
    MergeItems(*remaining, *duplicate);
    remaining->Save();
    EXPECT_EQ(Read(mail_[0], "Categories"), QStringLiteral("Red")) << cls;
    EXPECT_EQ(Read(mail_[0], "Mileage"), QString()) << cls;
    EXPECT_EQ(Read(mail_[0], "Cc"), QString()) << cls;
  }
}

TEST_F(MergingTest, FirstFailureEndsTheMergeAndKeepsEarlierWrites) {
  // A message claiming to be a task: its row asks for "Owner", which a message does not
  // have; Subject comes before it, Body after.
  auto [remaining, duplicate] =
      Pair({{"MessageClass", "IPM.Task"}, {"Subject", ""}}, {{"Subject", "From the duplicate"}});
  const QString bodyBefore = remaining->Property("Body").toString();
  remaining->SetProperty("Body", QString());
  ASSERT_THROW(remaining->Property("Owner"), EPropertyNotFound);
  MergeItems(*remaining, *duplicate);
  remaining->Save();
  EXPECT_EQ(Read(mail_[0], "Subject"), QStringLiteral("From the duplicate"));
  EXPECT_EQ(Read(mail_[0], "Body").trimmed(), QString()) << "fields after the failure stay";
}

}  // namespace
