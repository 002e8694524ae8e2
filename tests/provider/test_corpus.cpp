// Every message of the mail corpora (written by other programs and people, some broken)
// opens without a crash or hang, and the well-formed ones read as expected.
#include <gtest/gtest.h>
#include <QDirIterator>
#include <QFileInfo>

#include "OleDate.h"
#include "support/StoreFixture.h"

namespace {

// QUILLOW_CORPORA_DIR is a build-time macro, and /mail is joined to it by literal concatenation.
const QString kMailCorpus = QStringLiteral(QUILLOW_CORPORA_DIR "/mail");

TEST(MailCorpus, EveryFileOpensAndReadsEveryProperty) {
  ASSERT_TRUE(QFileInfo::exists(kMailCorpus));
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Corpus"));
  // Each corpus file goes into cur/ of a folder, so the loose ones are read as well.
  int count = 0;
  // Hidden files and every subdirectory are included, so each file of the corpus becomes one item.
  QDirIterator it(kMailCorpus, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // Each name is the running count padded to four digits, so name order matches the order the
    // files were found in.
    PutMessage(root + "/All", QStringLiteral("%1.corpus:2,").arg(count++, 4, 10, QLatin1Char('0')),
               ReadFile(path));
  }
  // Guards against an empty or misplaced corpus: 60 files or fewer fail the test.
  ASSERT_GT(count, 60);
  auto session = stores.Logon();
  const RDOItemsPtr items = FolderByPath(session->Stores()->Item(1), {"All"})->Items();
  // There is one item per file, so no message is dropped or split into two.
  ASSERT_EQ(items->Count(), count);
  const char* names[] = {"Subject",
                         "Body",
                         "HTMLBody",
                         "SenderName",
                         "SenderEmailAddress",
                         "SentOn",
                         "To",
                         "Cc",
                         "Bcc",
                         "Categories",
                         "Importance",
                         "Sensitivity",
                         "ConversationTopic",
                         "ConversationIndex",
                         "UnRead",
                         "Size",
                         "CreationTime",
                         "LastModificationTime",
                         "ReceivedTime",
                         "MessageClass"};
  int withSender = 0, withAttachments = 0, dated = 0;
  for (int i = 1; i <= items->Count(); ++i) {
    const RDOMailPtr item = items->Item(i);
    // Reading each of these properties must not throw, whatever the message holds.
    for (const char* name : names) EXPECT_NO_THROW(item->Property(name)) << name;
    const RDOAttachmentsPtr attachments = item->Attachments();
    // The file names are read only to prove that reading them does not crash; the values are not
    // used.
    for (int k = 1; k <= attachments->Count(); ++k) attachments->Item(k)->FileName();
    withSender += !item->SenderEmailAddress().isEmpty();
    withAttachments += attachments->Count() > 0;
    // SentOn is an OLE date number, so a value of zero or below counts as undated.
    dated += item->SentOn() > 0;
    // At worst the subject is empty; it is never a null QString.
    EXPECT_FALSE(item->Subject().isNull());
  }
  // Up to two broken messages may lack a sender or a date; every other message must have both.
  EXPECT_GE(withSender, count - 2);
  EXPECT_GE(dated, count - 2);
  EXPECT_GE(withAttachments, 4);
}

TEST(MailCorpus, KnownMessagesReadTheirFields) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Corpus"));
  // Three known files: a mailing-list message, one with a compressed archive attached, and one
  // with a malformed Cc header.
  PutMessage(root + "/A", "1:2,", ReadFile(kMailCorpus + "/default/01:2,"));
  PutMessage(root + "/A", "2:2,", ReadFile(kMailCorpus + "/attachment/x-gtar-compressed.eml"));
  PutMessage(root + "/A", "3:2,", ReadFile(kMailCorpus + "/broken/broken-cc"));
  auto session = stores.Logon();
  const RDOItemsPtr items = FolderByPath(session->Stores()->Item(1), {"A"})->Items();
  const RDOMailPtr list = items->Item(1);
  EXPECT_EQ(list->SenderName(), QStringLiteral("Mikhail Gusarov"));
  EXPECT_EQ(list->SenderEmailAddress(), QStringLiteral("dottedmag@dottedmag.net"));
  EXPECT_EQ(list->To(), QStringLiteral("notmuch@notmuchmail.org"));
  EXPECT_EQ(
      list->Subject(),
      QStringLiteral("[notmuch] [PATCH 1/2] Close message file after parsing message headers"));
  // Checks only that the sent date formats to some text, not its value.
  EXPECT_EQ(FormatOleDate(list->SentOn(), QLocale::c()).isEmpty(), false);
  const RDOMailPtr tar = items->Item(2);
  ASSERT_GE(tar->Attachments()->Count(), 1);
  EXPECT_EQ(tar->Attachments()->Item(1)->FileName(), QStringLiteral("zendesk-email-loop2.tgz"));
  EXPECT_NO_THROW(items->Item(3)->Property("Cc"));
}

TEST(MailCorpus, HostileStructuresDoNotHang) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Bad"));
  // Each pass of the loop opens one more multipart whose boundary introduces the next level. That
  // makes 5000 nested levels, and none is ever closed.
  QByteArray deep = "Subject: deep\nContent-Type: multipart/mixed; boundary=b0\n\n";
  for (int i = 1; i < 5000; ++i)
    deep += QStringLiteral("--b%1\nContent-Type: multipart/mixed; boundary=b%2\n\n")
                .arg(i - 1)
                .arg(i)
                .toUtf8();
  QByteArray binary(70000, '\0');
  // 70000 bytes of a repeating byte pattern, which is not a message at all.
  for (int i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 31 + 7);
  // Besides the deep and binary cases, there is an empty file, a broken encoded word with an
  // unknown charset and invalid bytes, a multipart that never closes, and address and date headers
  // that do not parse.
  const QByteArray cases[] = {
      deep,
      binary,
      QByteArray(),
      "Subject: =?UTF-8?B?////?= \xff\xfe\nContent-Type: text/plain; charset=x-unknown\n\n\xff\xfe "
      "bad",
      "Subject: no end\nContent-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: "
      "text/plain\n\nopen",
      "From: \"unterminated <a@b\nTo: ,,,;;;<>\nDate: not a date\n\n",
  };
  int n = 0;
  for (const QByteArray& message : cases)
    PutMessage(root + "/In", QStringLiteral("%1:2,").arg(n++), message);
  auto session = stores.Logon();
  const RDOItemsPtr items = FolderByPath(session->Stores()->Item(1), {"In"})->Items();
  ASSERT_EQ(items->Count(), n);
  for (int i = 1; i <= n; ++i) {
    const RDOMailPtr item = items->Item(i);
    // Only that each read returns is checked; the values themselves are not.
    EXPECT_NO_THROW(item->Property("Body"));
    EXPECT_NO_THROW(item->HTMLBody());
    EXPECT_NO_THROW(item->Attachments()->Count());
    EXPECT_NO_THROW(item->To());
    EXPECT_NO_THROW(item->SentOn());
  }
}

}  // namespace
