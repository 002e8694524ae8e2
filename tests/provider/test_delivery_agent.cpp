// A Maildir as a mail server's delivery agent leaves it: procmail files the committed
// messages of data/mda/ into a fresh Maildir (data/make-mda-maildir.sh), and the store
// read through the provider must show each message's subject, sender, recipients, date and
// attachment names as the message itself says them.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <map>

#include "OleDate.h"
#include "support/StoreFixture.h"

namespace {

// QUILLOW_SOURCE_DIR is a build-time macro giving the source tree root.
const QString kDataDir = QStringLiteral(QUILLOW_SOURCE_DIR "/tests/provider/data");

struct DeliveredMessage {
  const char* file;
  QString subject;
  QString senderName;
  QString senderAddress;
  QString to;
  QString cc;
  const char* sentUtc;  // ISO 8601
  // The file names expected, in the order the attachments are listed.
  QStringList attachments;
};

// What each source message says, written out by hand.
const std::vector<DeliveredMessage>& SourceMessages() {
  // Built once on first call. Several recipients are joined by "; ", so "Dee, Operations" is a
  // single name containing a comma. Where the sender name equals the address, the message gives no
  // display name.
  static const std::vector<DeliveredMessage> messages = {
      {"01-plain.eml",
       "Quarterly figures",
       "Anna Berg",
       "anna@example.org",
       "Bruno Chen; carla@example.com",
       "Dee, Operations",
       "2024-03-04T08:15:30Z",
       {}},
      {"02-encoded-words.eml",
       QString::fromUtf8("Gr\u00fc\u00dfe aus M\u00fcnchen \u20ac"),
       QString::fromUtf8("J\u00fcrgen M\u00fcller"),
       "juergen@example.de",
       QString::fromUtf8("Fran\u00e7oise Dupr\u00e9"),
       "",
       "2024-01-01T07:59:59Z",
       {}},
      {"03-attachments.eml",
       "Monthly report with attachments",
       "reports@example.com",
       "reports@example.com",
       "gina@example.com; hugo@example.com",
       "",
       "2024-01-05T14:00:00Z",
       {"report.pdf", QString::fromUtf8("\u00dcbersicht 2024.csv")}},
      {"04-forwarded.eml",
       "Fwd: a subject that is long enough to be folded over two lines",
       "Ivo Jansen",
       "ivo@example.nl",
       "kim@example.org",
       "lee@example.org; Mo",
       "2024-07-10T05:05:00Z",
       {"Original note.eml"}},
      {"05-crlf-line-ends.eml",
       "Line ends of a mail server",
       "Otto Quist",
       "otto@example.com",
       "Pia",
       "",
       "2024-02-29T12:30:45Z",
       {"data.bin"}},
  };
  return messages;
}

QStringList AttachmentNames(RDOMail& item) {
  QStringList names;
  const RDOAttachmentsPtr attachments = item.Attachments();
  // Attachments are counted from 1, as the item collections are.
  for (int i = 1; i <= attachments->Count(); ++i) names << attachments->Item(i)->FileName();
  return names;
}

// Runs the delivery script; an empty text when it succeeded, else what it said.
QString Deliver(const QString& maildir, const std::vector<DeliveredMessage>& messages) {
  // The script runs under bash and takes the target Maildir followed by each message file to
  // deliver.
  QStringList arguments = {kDataDir + QStringLiteral("/make-mda-maildir.sh"), maildir};
  for (const DeliveredMessage& message : messages)
    arguments << kDataDir + QStringLiteral("/mda/") + QLatin1String(message.file);
  QProcess script;
  script.start(QStringLiteral("bash"), arguments);
  // A hang is capped at 60 seconds and reported as a failure text instead of blocking the test.
  if (!script.waitForFinished(60000)) return QStringLiteral("the delivery script hangs");
  // Success needs a normal exit with code zero; a crash or a nonzero code returns whatever the
  // script wrote to stderr.
  if (script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0) return {};
  return QString::fromLocal8Bit(script.readAllStandardError());
}

TEST(DeliveryAgent, ProcmailDeliveredMessagesReadAsTheirSources) {
  // Without procmail on the PATH there is nothing to deliver with, so the test is skipped.
  if (QStandardPaths::findExecutable(QStringLiteral("procmail")).isEmpty())
    GTEST_SKIP() << "procmail is not installed; scripts/deps installs it";
  TestStores stores;
  const QString maildir = stores.Dir() + QStringLiteral("/Delivered");
  ASSERT_EQ(Deliver(maildir, SourceMessages()), QString());
  // Every delivered message must land in new/, one file per source.
  ASSERT_EQ(QDir(maildir + QStringLiteral("/new")).entryList(QDir::Files).size(),
            qsizetype(SourceMessages().size()));
  // A mailing-list folder of the Maildir++ layout, filed by the same agent.
  ASSERT_EQ(Deliver(maildir + QStringLiteral("/.Lists"), {SourceMessages()[0]}), QString());

  // The delivered Maildir is added as a store, and its top-level messages show up as the Inbox.
  stores.AddStoreAt(maildir, QStringLiteral("Delivered"));
  const auto session = stores.Logon();
  const RDOFolderPtr inbox = FolderByPath(session->Stores()->Item(1), {"Inbox"});
  ASSERT_TRUE(inbox);
  const RDOItemsPtr items = inbox->Items();
  ASSERT_EQ(items->Count(), qsizetype(SourceMessages().size()));
  std::map<QString, RDOMailPtr> bySubject;
  // Keyed by subject, so two items with one subject would collapse into a single entry; the count
  // check below catches that.
  for (int i = 1; i <= items->Count(); ++i) bySubject[items->Item(i)->Subject()] = items->Item(i);

  for (const DeliveredMessage& source : SourceMessages()) {
    SCOPED_TRACE(source.file);
    ASSERT_EQ(bySubject.count(source.subject), 1u)
        << "no delivered item has the subject " << source.subject.toStdString();
    RDOMail& item = *bySubject[source.subject];
    EXPECT_EQ(item.MessageClass(), QStringLiteral("IPM.Note"));
    EXPECT_EQ(item.SenderName(), source.senderName);
    EXPECT_EQ(item.SenderEmailAddress(), source.senderAddress);
    EXPECT_EQ(item.To(), source.to);
    EXPECT_EQ(item.Property(QStringLiteral("Cc")).toString(), source.cc);
    const QDateTime sent = QDateTime::fromString(QLatin1String(source.sentUtc), Qt::ISODate);
    // The dates are compared with SameOleDate, and on failure the read time is printed in UTC ISO
    // form.
    EXPECT_TRUE(SameOleDate(item.SentOn(), ToOleDate(sent)))
        << FromOleDate(item.SentOn()).toUTC().toString(Qt::ISODate).toStdString();
    EXPECT_EQ(AttachmentNames(item), source.attachments);
    EXPECT_TRUE(item.Property(QStringLiteral("UnRead")).toBool()) << "delivered into new/";
    EXPECT_FALSE(item.Property(QStringLiteral("Body")).toString().trimmed().isEmpty());

    // Read in the program: the file moves to cur/ with the seen flag, under the same
    // identifier, and reads the same.
    item.SetProperty(QStringLiteral("UnRead"), false);
    item.Save();
    // The item is opened again under the same identifier, which must still resolve after the file
    // moves to cur/.
    const RDOMailPtr saved = session->GetMessageFromID(item.EntryID());
    EXPECT_FALSE(saved->Property(QStringLiteral("UnRead")).toBool());
    EXPECT_EQ(saved->Subject(), source.subject);
    EXPECT_EQ(saved->To(), source.to);
    EXPECT_EQ(AttachmentNames(*saved), source.attachments);
  }
  // After every message is saved as read, new/ is empty and cur/ holds all five.
  EXPECT_TRUE(QDir(maildir + QStringLiteral("/new")).isEmpty());
  EXPECT_EQ(QDir(maildir + QStringLiteral("/cur")).entryList(QDir::Files).size(),
            qsizetype(SourceMessages().size()));

  const RDOFolderPtr lists = FolderByPath(session->Stores()->Item(1), {"Lists"});
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->Items()->Count(), 1);
  EXPECT_EQ(lists->Items()->Item(1)->Subject(), SourceMessages()[0].subject);
  // In C++ source this literal is two backslashes, the store name, one backslash and the folder
  // name.
  EXPECT_EQ(lists->FolderPath(), QStringLiteral("\\\\Delivered\\Lists"));
}

}  // namespace
