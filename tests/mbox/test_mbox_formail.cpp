// An mbox file written by a real mail program: formail (procmail) turns the messages of
// tests/mbox/data/ into mbox entries (make_formail_store.sh), and the provider reads every
// message back with its subject, body and dates. formail quotes "From " lines in the mboxo
// way, writes CR LF messages with a bare LF ending their header, and adds the line end a
// message lacks: each is read as the message that went in.
#include <gtest/gtest.h>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

#include "../provider/support/StoreFixture.h"
#include "OleDate.h"

namespace {

const QString kSourceDir = QStringLiteral(QUILLOW_SOURCE_DIR "/tests/mbox");

struct Expected {
  const char* file;  // in tests/mbox/data, name order
  QString subject;
  QString body;  // trimmed, line ends as LF
  QDateTime sent;
};

const std::vector<Expected>& ExpectedMessages() {
  static const std::vector<Expected> messages = {
      {"01-plain.eml", "Minutes of the Tuesday meeting",
       "Hello Bob,\n\nthe minutes are below. We agreed to meet again next Tuesday.\n\nAnn",
       QDateTime(QDate(2023, 3, 7), QTime(9, 15), QTimeZone::utc())},
      {"02-from-in-body.eml", "Quote from the archive",
       "The letter I found reads:\n\nFrom the desk of the director, 12 May 1998.\n"
       "Nobody quoted this line before it was delivered.\n\n"
       "From now on a line of its own starts with the word as well.",
       QDateTime(QDate(2023, 3, 8), QTime(16, 40, 12), QTimeZone::utc())},
      {"03-crlf.eml", "Sent from a Windows program",
       "Every line of this message ends with CR LF.\nSo does this one.",
       QDateTime(QDate(2023, 3, 9), QTime(13, 0), QTimeZone::utc())},
      {"04-encoded.eml", QString::fromUtf8("Grüße aus Köln"),
       QString::fromUtf8("Schöne Grüße aus Köln."),
       QDateTime(QDate(2023, 3, 10), QTime(11, 30, 45), QTimeZone::utc())},
      {"05-no-final-line-end.eml", "No line end at the end",
       "The last line of this message has no line end.",
       QDateTime(QDate(2023, 3, 11), QTime(23, 59, 59), QTimeZone::utc())},
  };
  return messages;
}

QString Normalized(QString text) {
  return text.replace(QLatin1String("\r\n"), QLatin1String("\n")).trimmed();
}

// The place of an item in its file: the number after '#' in its location.
int PlaceInFile(const RDOMailPtr& item) {
  return item->Property("vorre:Location").toString().section('#', -1).toInt();
}

class FormailStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("formail")).isEmpty())
      GTEST_SKIP() << "formail (package procmail) is not installed";
    root = stores.Dir() + "/Local Folders";
    QProcess script;
    // formail dates its "From " lines in local time, which the provider reads as UTC.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    script.setProcessEnvironment(environment);
    before = QDateTime::currentDateTimeUtc().addSecs(-1);
    script.start(kSourceDir + "/make_formail_store.sh", {root, kSourceDir + "/data"});
    ASSERT_TRUE(script.waitForFinished(60000));
    after = QDateTime::currentDateTimeUtc().addSecs(1);
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    stores.AddMboxStoreAt(root, "Local Folders");
  }

  TestStores stores;
  QString root;
  QDateTime before, after;
};

TEST_F(FormailStore, FormailQuotedTheBodyLinesThatWouldStartAMessage) {
  const QByteArray inbox = ReadFile(root + "/Inbox");
  EXPECT_TRUE(inbox.startsWith("From ann.example@example.org "));
  EXPECT_TRUE(inbox.contains("\n>From the desk of the director"));
  EXPECT_TRUE(inbox.contains("\n>From now on"));
  EXPECT_EQ(inbox.count("\nFrom "), qsizetype(ExpectedMessages().size()) - 1);
}

TEST_F(FormailStore, EveryMessageReadsWithItsSubjectBodyAndDates) {
  const auto session = stores.Logon();
  const RDOFolderPtr inbox = FolderByPath(session->Stores()->Item(1), {"Inbox"});
  const RDOItemsPtr items = inbox->Items();
  const std::vector<Expected>& expected = ExpectedMessages();
  ASSERT_EQ(items->Count(), int(expected.size()));
  std::vector<bool> seen(expected.size(), false);
  for (int i = 1; i <= items->Count(); ++i) {
    const RDOMailPtr item = items->Item(i);
    const int place = PlaceInFile(item);
    ASSERT_GE(place, 1);
    ASSERT_LE(place, int(expected.size()));
    const Expected& message = expected[size_t(place - 1)];
    SCOPED_TRACE(message.file);
    seen[size_t(place - 1)] = true;
    EXPECT_EQ(item->Subject(), message.subject);
    EXPECT_EQ(Normalized(item->Property("Body").toString()), message.body);
    EXPECT_EQ(FromOleDate(item->Property("SentOn").toDouble()).toUTC(), message.sent);
    // Arrival: the time formail wrote on the "From " line.
    const QDateTime arrived = FromOleDate(item->CreationTime()).toUTC();
    EXPECT_GE(arrived, before);
    EXPECT_LE(arrived, after);
    EXPECT_EQ(FromOleDate(item->Property("ReceivedTime").toDouble()).toUTC(), arrived);
    // The identifier names the same message in a new session.
    EXPECT_EQ(stores.Logon()->GetMessageFromID(item->EntryID())->Subject(), message.subject);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), qsizetype(expected.size()));
}

// Deleting the quoted message moves its entry, as formail wrote it, into Trash; every
// other byte of the file stays.
TEST_F(FormailStore, DeletingOneMessageKeepsEveryOtherByte) {
  const QByteArray original = ReadFile(root + "/Inbox");
  const qsizetype second = original.indexOf("\nFrom carl@example.com ") + 1;
  const qsizetype third = original.indexOf("\nFrom dora@example.com ") + 1;
  ASSERT_GT(second, 0);
  ASSERT_GT(third, second);
  const auto session = stores.Logon();
  const RDOItemsPtr items = FolderByPath(session->Stores()->Item(1), {"Inbox"})->Items();
  RDOMailPtr quoted;
  for (int i = 1; i <= items->Count() && !quoted; ++i)
    if (PlaceInFile(items->Item(i)) == 2) quoted = items->Item(i);
  ASSERT_NE(quoted, nullptr);
  quoted->Delete(1);
  EXPECT_TRUE(session->CommitWrites().empty());
  EXPECT_EQ(ReadFile(root + "/Inbox"), original.left(second) + original.mid(third));
  EXPECT_EQ(ReadFile(root + "/Trash"), original.mid(second, third - second));
}

}  // namespace
