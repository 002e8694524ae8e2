// MergeItems on real items of a generated sample store: the row chosen by the remaining
// item's class, empty fields filled, filled fields kept, the stop at the first failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "Merging.h"
#include "RemovalFixture.h"
#include "Session.h"
#include "mime/MimeMessage.h"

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
  EXPECT_TRUE(MergeItems(*remaining, *duplicate));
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
    EXPECT_TRUE(MergeItems(*remaining, *duplicate));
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
  EXPECT_FALSE(MergeItems(*remaining, *duplicate)) << "the merge did not complete";
  remaining->Save();
  EXPECT_EQ(Read(mail_[0], "Subject"), QStringLiteral("From the duplicate"));
  EXPECT_EQ(Read(mail_[0], "Body").trimmed(), QString()) << "fields after the failure stay";
}

// A message written beside an item of the sample, in its folder's cur/, opened by its
// new identifier.
RDOMailPtr PutBeside(RDOSession& session, const QString& entryId, const QString& name,
                     const QByteArray& bytes) {
  const QString path = QFileInfo(FileOf(entryId)).absolutePath() + "/" + name;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
  file.close();
  const RDOItemsPtr items = session.GetMessageFromID(entryId)->Parent()->Items();
  for (int i = 1; i <= items->Count(); ++i)
    if (FileOf(items->Item(i)->EntryID()) == path) return items->Item(i);
  ADD_FAILURE() << "not listed: " << path.toStdString();
  return nullptr;
}

struct TFileIdentity {
  QString path;
  ino_t inode = 0;
  bool operator==(const TFileIdentity&) const = default;
};

TFileIdentity IdentityOf(const QString& entryId) {
  const QString path = FileOf(entryId);
  struct stat info {};
  ::stat(QFile::encodeName(path).constData(), &info);
  return {path, info.st_ino};
}

// Real duplicates hold the same values: merging one into the other writes only values the
// remaining item has, so its file stays as it was, name (a sync program's tag in it) and
// inode alike.
TEST_F(MergingTest, MergingEqualValuesLeavesTheFileUntouched) {
  const QByteArray bytes = ReadBytes(FileOf(mail_[0]));
  const RDOMailPtr kept = PutBeside(*session_, mail_[0], "1700000001.M1P1.kept,U=41:2,S", bytes);
  const RDOMailPtr copy = PutBeside(*session_, mail_[0], "1700000002.M1P1.copy,U=42:2,S", bytes);
  ASSERT_TRUE(kept && copy);
  const TFileIdentity before = IdentityOf(kept->EntryID());
  EXPECT_TRUE(MergeItems(*kept, *copy));
  kept->Save();
  EXPECT_EQ(IdentityOf(kept->EntryID()), before);
  EXPECT_EQ(ReadBytes(before.path), bytes);
}

// The message's HTML body and files as a reader finds them.
std::pair<std::optional<QString>, std::vector<std::pair<QString, QByteArray>>> HtmlAndFiles(
    const QByteArray& message) {
  const MimeContent content = ParseMimeContent(message);
  std::vector<std::pair<QString, QByteArray>> files;
  for (const MimeAttachment& part : content.parts) files.emplace_back(part.fileName, part.data);
  return {content.html, files};
}

// Merging into a message whose body is HTML, or which carries a text file, fills its empty
// fields and leaves the HTML and the file as they were; an HTML body without words gets
// the duplicate's text as its alternative.
TEST_F(MergingTest, MergingKeepsTheHtmlBodyAndAttachedTextFiles) {
  const QByteArray head = "From: a@example.org\nSubject: Shape\nMIME-Version: 1.0\n";
  const QByteArray picture = "Content-Type: text/html\n\n<p><img src=\"cid:pic\"></p>\n";
  const QByteArray words = "Content-Type: text/html\n\n<p>Hello <b>there</b></p>\n";
  const QByteArray notes = "Content-Type: text/plain; name=\"notes.txt\"\n\nremember the milk\n";
  const auto mixed = [](const QByteArray& first, const QByteArray& second) {
    return "Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\n" + first + "--m\n" + second +
           "--m--\n";
  };
  struct Case {
    const char* name;
    QByteArray content;
    QString body;  // the remaining item's body after the merge
  };
  const Case cases[] = {
      {"html without words", picture, "From the duplicate"},
      {"html with words", words, "Hello there"},
      {"html without words beside notes.txt", mixed(picture, notes), "From the duplicate"},
      {"html with words beside notes.txt", mixed(words, notes), "Hello there"},
      {"notes.txt alone", notes, "From the duplicate"},
  };
  const RDOMailPtr duplicate =
      PutBeside(*session_, mail_[0], "1700000000.M1P1.dup:2,S",
                head + "X-Mileage: 7 km\nContent-Type: text/plain\n\nFrom the duplicate\n");
  ASSERT_TRUE(duplicate);
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray message = head + c.content;
    const RDOMailPtr remaining = PutBeside(
        *session_, mail_[0], QStringLiteral("17000001%1.M1P1.shape:2,S").arg(++serial), message);
    ASSERT_TRUE(remaining);
    const QString id = remaining->EntryID();
    EXPECT_TRUE(MergeItems(*remaining, *duplicate));
    remaining->Save();
    const QByteArray saved = ReadBytes(FileOf(id));
    EXPECT_EQ(HtmlAndFiles(saved), HtmlAndFiles(message));
    EXPECT_EQ(Read(id, "Body").trimmed(), c.body);
    EXPECT_EQ(Read(id, "Mileage"), QStringLiteral("7 km"));
  }
}

}  // namespace
