// Message items: properties read from real files, writes, saves, deletes and moves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include "LocalPaths.h"
#include "OleDate.h"
#include "mime/MimeMessage.h"
#include "support/StoreFixture.h"

namespace {

// A single maildir message carrying every header the read test checks, plus one unknown header
// that a save must keep. Its MIME tree nests a plain/HTML alternative inside a mixed part with two
// file attachments: the plain text is Body, the HTML part is HTMLBody and the two files are the
// attachments.
const QByteArray kRichMessage =
    "Return-Path: <alice@example.org>\n"
    "From: =?UTF-8?Q?Ren=C3=A9e_Dupont?= <renee@example.org>\n"
    "To: Bob <bob@example.org>, carol@example.org\n"
    "Cc: \"Dan, D.\" <dan@example.org>\n"
    "Bcc: eve@example.org\n"
    "Date: Tue, 17 Nov 2009 21:28:37 +0000\n"
    "Subject: =?ISO-8859-1?Q?Caf=E9?= report\n"
    "Keywords: Work, Urgent\n"
    "Importance: high\n"
    "Sensitivity: Private\n"
    "Thread-Topic: Cafe report\n"
    "Thread-Index: AQHKZ5xJ\n"
    "X-Billing-Information: Project 7\n"
    "X-Companies: Example Ltd\n"
    "X-Mileage: 12 km\n"
    "X-No-Aging: true\n"
    "X-Unknown: keep me\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "--outer\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\n"
    "\n"
    "--inner\n"
    "Content-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Caf=E9 text\n"
    "--inner\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>Caf\xC3\xA9 <b>html</b></p>\n"
    "--inner--\n"
    "--outer\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\n"
    "Content-Disposition: attachment; filename=\"a.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0=\n"
    "--outer\n"
    "Content-Type: text/plain; name=\"b.txt\"\n"
    "Content-Disposition: attachment; filename=\"b.txt\"\n"
    "\n"
    "bee\n"
    "--outer--\n";

// Each test gets a fresh store named Local and a session logged on to it. The store's Inbox holds
// kRichMessage and it also has an empty Archive folder.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stores_.AddStore(QStringLiteral("Local"));
    // PutMessage returns the path it wrote, which the timestamp below and the file-watching tests
    // use. The S=99 tag is not the message's real length, so the save test sees whether Save
    // rewrites it. The U=17 tag is what the no-change test expects to survive.
    file_ = PutMessage(root_ + "/Inbox", "1258471718.M1P2.host,S=99,U=17:2,FS", kRichMessage);
    // UTIME_OMIT leaves the access time as it is, while the modification time is set to a fixed
    // second. The read test expects that second as ReceivedTime, and the save test expects it to
    // be kept.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1258500000, 0}};
    ::utimensat(AT_FDCWD, file_.toUtf8().constData(), times, 0);
    MakeMaildir(root_ + "/Archive");
    session_ = stores_.Logon();
    store_ = session_->Stores()->Item(1);
  }
  // Fetches the first Inbox item anew on each call. A test that wants the state on disk after a
  // failed or finished write calls it again rather than reusing an old object.
  RDOMailPtr Item() { return FolderByPath(store_, {"Inbox"})->Items()->Item(1); }

  // stores_ owns the store directories. root_ is the Local store's directory, and file_ is the
  // Inbox message's path as first written, which a real Save renames away.
  TestStores stores_;
  QString root_, file_;
  std::shared_ptr<LocalSession> session_;
  RDOStorePtr store_;
};

TEST_F(MessageTest, ReadsEveryMailProperty) {
  const RDOMailPtr item = Item();
  struct Expect {
    const char* name;
    QVariant value;
  } expected[] = {
      {"Subject", QString::fromUtf8("Café report")},
      {"SenderName", QString::fromUtf8("Renée Dupont")},
      {"SenderEmailAddress", QStringLiteral("renee@example.org")},
      {"To", QStringLiteral("Bob; carol@example.org")},
      {"Cc", QStringLiteral("Dan, D.")},
      {"bcc", QStringLiteral("eve@example.org")},
      {"Categories", QStringLiteral("Work, Urgent")},
      {"Importance", 2},
      {"Sensitivity", 2},
      {"NoAging", true},
      {"UnRead", false},
      {"ConversationTopic", QStringLiteral("Cafe report")},
      {"ConversationIndex", QStringLiteral("0101CA679C49")},
      {"BillingInformation", QStringLiteral("Project 7")},
      {"Companies", QStringLiteral("Example Ltd")},
      {"Mileage", QStringLiteral("12 km")},
      {"MessageClass", QStringLiteral("IPM.Note")},
      {"Body", QString::fromUtf8("Café text")},
      {"Attachments", QStringLiteral("a.pdf; b.txt")},
  };
  for (const Expect& e : expected)
    EXPECT_EQ(item->Property(QLatin1String(e.name)), e.value) << e.name;
  EXPECT_TRUE(item->HTMLBody().contains(QString::fromUtf8("Café <b>html</b>")));
  // SentOn is the Date header as an OLE date in UTC. It is a double, so it is compared with
  // SameOleDate rather than with equality.
  EXPECT_TRUE(
      SameOleDate(item->SentOn(),
                  ToOleDate(QDateTime(QDate(2009, 11, 17), QTime(21, 28, 37), QTimeZone::utc()))));
  // ReceivedTime comes from the file's modification time set in SetUp, not from any header.
  EXPECT_TRUE(SameOleDate(item->Property("ReceivedTime").toDouble(),
                          ToOleDate(QDateTime::fromSecsSinceEpoch(1258500000))));
  // Size is the byte length of the stored file, which PutMessage wrote as kRichMessage.
  EXPECT_EQ(item->Size(), kRichMessage.size());
  const RDOAttachmentsPtr attachments = item->Attachments();
  ASSERT_EQ(attachments->Count(), 2);
  EXPECT_EQ(attachments->Item(1)->FileName(), QStringLiteral("a.pdf"));
  // Attachment indices start at 1, so with two attachments Item(3) is out of range and throws.
  EXPECT_THROW(attachments->Item(3), EVorError);
  // Properties of other item kinds are unknown on a mail item and throw EPropertyNotFound rather
  // than reading empty.
  EXPECT_THROW(item->Property("FirstName"), EPropertyNotFound);
  EXPECT_THROW(item->Property("Start"), EPropertyNotFound);
  EXPECT_EQ(item->Parent()->Name(), QStringLiteral("Inbox"));
}

TEST_F(MessageTest, MissingHeadersReadEmptyAndBodiesConvert) {
  PutMessage(root_ + "/Plain", "2:2,", "Subject: bare\n\nline <one> & two\n");
  PutMessage(root_ + "/Plain", "3:2,",
             "Subject: html only\nContent-Type: text/html\n\n<html><head><style>p{}</style></head>"
             "<body><p>Hello&nbsp;<i>you</i></p><script>x()</script>there</body></html>\n");
  const RDOItemsPtr items = FolderByPath(store_, {"Plain"})->Items();
  const RDOMailPtr bare = items->Item(1);
  // Each text property whose header is absent reads as an empty string, not as an exception.
  for (const char* name : {"To", "Cc", "Bcc", "SenderName", "Categories", "BillingInformation",
                           "Companies", "Mileage", "ConversationIndex"})
    EXPECT_EQ(bare->Property(name), QString()) << name;
  // An absent Importance reads as 1, where kRichMessage's high reads as 2. An absent Date gives a
  // SentOn of exactly zero.
  EXPECT_EQ(bare->Property("Importance"), 1);
  EXPECT_EQ(bare->Property("NoAging"), false);
  EXPECT_EQ(bare->SentOn(), 0.0);
  EXPECT_EQ(bare->Attachments()->Count(), 0);
  // A plain-text-only message gets an HTMLBody built from its text. <, > and & are escaped, each
  // line end becomes <br> followed by the line end, and the whole is wrapped in html and body
  // tags.
  EXPECT_EQ(bare->HTMLBody(),
            QStringLiteral("<html><body>line &lt;one&gt; &amp; two<br>\n</body></html>"));
  const RDOMailPtr html = items->Item(2);
  EXPECT_EQ(html->Property("Body").toString(), QString::fromUtf8("Hello\u00a0you\nthere"));
}

TEST_F(MessageTest, SaveRewritesOnlyChangedHeadersKeepsIdMtimeAndFlags) {
  RDOMailPtr item = Item();
  // The EntryID is taken before the save and must still find the message after Save renames its
  // file.
  const QString id = item->EntryID();
  item->SetSubject(QString::fromUtf8("Neuer Betreff ü"));
  item->SetProperty("Categories", "Blue");
  // An empty value removes the header altogether, as checked below. The lower-case name shows that
  // property names match regardless of case.
  item->SetProperty("billinginformation", "");
  item->SetProperty("To", "Zed <zed@example.org>; yan@example.org");
  item->Save();
  const QString path = ItemFilePathOfEntryId(id);
  ASSERT_FALSE(path.isEmpty());
  const QString name = QFileInfo(path).fileName();
  // The new name keeps the unique part and the FS flags after ":2,". The S= tag takes the new
  // file's byte size, and the U= tag is dropped.
  EXPECT_EQ(name, QStringLiteral("1258471718.M1P2.host,S=%1:2,FS").arg(QFileInfo(path).size()));
  EXPECT_FALSE(QFile::exists(file_));
  // The modification time, which ReceivedTime reads, carries over to the new file.
  EXPECT_EQ(QFileInfo(path).lastModified().toSecsSinceEpoch(), 1258500000);
  const QByteArray saved = ReadFile(path);
  EXPECT_TRUE(saved.contains("X-Unknown: keep me\n"));
  EXPECT_FALSE(saved.contains("X-Billing-Information"));
  // The body starts at the first blank line. Everything from there on must be the original bytes,
  // so only the header block was rewritten.
  const qsizetype bodyAt = kRichMessage.indexOf("\n\n");
  EXPECT_TRUE(saved.endsWith(kRichMessage.mid(bodyAt)));  // body byte for byte
  const RDOMailPtr again = session_->GetMessageFromID(id);
  EXPECT_EQ(again->Subject(), QString::fromUtf8("Neuer Betreff ü"));
  EXPECT_EQ(again->Property("Categories"), QStringLiteral("Blue"));
  // A To written with an address for Zed reads back with the display name only, as kRichMessage's
  // To does.
  EXPECT_EQ(again->To(), QStringLiteral("Zed; yan@example.org"));
  EXPECT_EQ(again->Property("Body").toString(), QString::fromUtf8("Café text"));
  // No leftover file remains in the Inbox tmp directory once Save returns.
  EXPECT_TRUE(FilesBelow(root_ + "/Inbox/tmp").isEmpty());
}

TEST_F(MessageTest, WritesOfEveryMergedFieldRoundTrip) {
  PutMessage(root_ + "/Plain", "2:2,", "Subject: bare\n\n");
  const RDOMailPtr item = FolderByPath(store_, {"Plain"})->Items()->Item(1);
  const QString id = item->EntryID();
  const char* fields[] = {"SenderName",
                          "To",
                          "Cc",
                          "Bcc",
                          "Subject",
                          "Body",
                          "BillingInformation",
                          "Categories",
                          "Companies",
                          "ConversationTopic",
                          "Mileage"};
  // Each text field gets a value that names it, e.g. "v-Mileage", so a value landing in the wrong
  // header shows up as a mismatch for that field.
  for (const char* field : fields) item->SetProperty(field, QStringLiteral("v-%1").arg(field));
  item->SetProperty("ConversationIndex", "0101CA679C49");
  item->SetProperty("UnRead", false);
  // Values differ from what a bare message reads: Importance 0 where an absent header reads 1, and
  // NoAging true where it reads false.
  item->SetProperty("Importance", 0);
  item->SetProperty("NoAging", true);
  item->Save();
  const RDOMailPtr again = session_->GetMessageFromID(id);
  for (const char* field : fields) {
    // Trimmed so that a line end added when writing a header or the body does not count as a
    // difference.
    QString value = again->Property(field).toString().trimmed();
    EXPECT_EQ(value, QStringLiteral("v-%1").arg(field)) << field;
  }
  EXPECT_EQ(again->Property("ConversationIndex"), QStringLiteral("0101CA679C49"));
  EXPECT_EQ(again->Property("UnRead"), false);
  EXPECT_EQ(again->Property("Importance"), 0);
  EXPECT_EQ(again->Property("NoAging"), true);
  // Size, which reads the file's byte length, cannot be written. An unknown name throws a
  // different exception than a read-only one.
  EXPECT_THROW(again->SetProperty("Size", 5), EVorError);
  EXPECT_THROW(again->SetProperty("FirstName", "x"), EPropertyNotFound);
}

TEST_F(MessageTest, DeleteMovesIntoDeletedItemsCreatingItOnce) {
  RDOMailPtr item = Item();
  const QString id = item->EntryID();
  // Delete moves the message into Deleted Items, which afterwards holds exactly this one item.
  item->Delete(1);
  // Both the old id and the old item object stop working; the message lives on only under its new
  // id.
  EXPECT_THROW(session_->GetMessageFromID(id), EVorError);
  EXPECT_THROW(item->Subject(), EVorError);
  const RDOFolderPtr deleted = store_->GetDefaultFolder(olFolderDeletedItems);
  ASSERT_EQ(deleted->Items()->Count(), 1);
  const RDOMailPtr moved = deleted->Items()->Item(1);
  EXPECT_EQ(moved->Subject(), QString::fromUtf8("Café report"));
  EXPECT_EQ(moved->Property("UnRead"), false);
  // The moved file drops the U= tag but keeps the flags after ":2,", so UnRead stays false.
  const QString name = QFileInfo(ItemFilePathOfEntryId(moved->EntryID())).fileName();
  EXPECT_FALSE(name.contains(QLatin1String(",U=")));
  EXPECT_TRUE(name.endsWith(QLatin1String(":2,FS")));
  // The Deleted Items folder's directory carries a .vorre-folder file.
  EXPECT_TRUE(QFile::exists(root_ + "/Deleted Items/.vorre-folder"));
  // Exactly one item exists across the whole session, so the delete left no copy in the Inbox.
  EXPECT_EQ(AllItemIds(session_).size(), 1);
}

TEST_F(MessageTest, MoveWithinAndAcrossStoresAndFileSystems) {
  TestStores more;
  const QString second = more.AddStore(QStringLiteral("Second"));
  MakeMaildir(second + "/Box");
  // A store on another file system, when the machine has one at hand.
  std::unique_ptr<TestStores> shm;
  // Differing st_dev values show that the store directory and /dev/shm lie on different file
  // systems. The third store is made only when that holds and /dev/shm is writable, so the
  // cross-file-system step is skipped elsewhere.
  struct stat a, b;
  if (::stat("/dev/shm", &b) == 0 && ::stat(root_.toUtf8().constData(), &a) == 0 &&
      a.st_dev != b.st_dev && ::access("/dev/shm", W_OK) == 0)
    shm = std::make_unique<TestStores>(QStringLiteral("/dev/shm"));
  // The Second store's directory belongs to more but is registered with stores_ as well. The new
  // Logon below is needed because the SetUp session knew only Local.
  stores_.AddStoreAt(second, QStringLiteral("Second"));
  QString third;
  if (shm) {
    third = shm->AddStore(QStringLiteral("Third"));
    MakeMaildir(third + "/Box");
    stores_.AddStoreAt(third, QStringLiteral("Third"));
  }
  session_ = stores_.Logon();
  // Stores are numbered in the order they were added: 1 is Local, 2 Second, and 3 Third when
  // present.
  store_ = session_->Stores()->Item(1);
  RDOMailPtr item = Item();
  // Move returns the item at its new place. The old object is replaced, since the delete test
  // shows an item that has left its file stops working.
  item = item->Move(FolderByPath(store_, {"Archive"}));
  EXPECT_EQ(item->Parent()->Name(), QStringLiteral("Archive"));
  item = item->Move(FolderByPath(session_->Stores()->Item(2), {"Box"}));
  EXPECT_EQ(item->StoreID(), session_->Stores()->Item(2)->EntryID());
  if (shm) {
    item = item->Move(FolderByPath(session_->Stores()->Item(3), {"Box"}));
    EXPECT_TRUE(ItemFilePathOfEntryId(item->EntryID()).startsWith(third));
    // After the move to another file system, the Second store's cur directory is empty, so no copy
    // stayed behind.
    EXPECT_EQ(FilesBelow(second + "/Box/cur").size(), 0);
  }
  EXPECT_EQ(item->Subject(), QString::fromUtf8("Café report"));
  EXPECT_EQ(AllItemIds(session_).size(), 1);
  // Moving into a store's root folder throws.
  EXPECT_THROW(item->Move(store_->RootFolder()), EVorError);
}

TEST_F(MessageTest, MoveKeepsBothItemsWhenTheUniquePartIsTaken) {
  // This file shares the unique part before the first comma with the Inbox message, so a move
  // reusing the source name would collide with it.
  PutMessage(root_ + "/Archive", "1258471718.M1P2.host,S=5:2,", MakeMessage("twin"));
  const RDOMailPtr moved = Item()->Move(FolderByPath(store_, {"Archive"}));
  const RDOItemsPtr items = FolderByPath(store_, {"Archive"})->Items();
  EXPECT_EQ(items->Count(), 2);
  // The subjects are sorted because the order of items in the folder is not relied on.
  QStringList subjects{items->Item(1)->Subject(), items->Item(2)->Subject()};
  subjects.sort();
  EXPECT_EQ(subjects, (QStringList{QString::fromUtf8("Café report"), "twin"}));
}

TEST_F(MessageTest, ReadOnlyStoreFailsCleanlyLosingNothing) {
  // root ignores the permission bits, so the writes would succeed and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  const QStringList before = FilesBelow(root_);
  // The store root and all three maildir directories of Inbox become read and search only. No file
  // can then be created, renamed or removed in any of them.
  for (const char* dir : {"", "/Inbox", "/Inbox/cur", "/Inbox/new", "/Inbox/tmp"})
    QFile::setPermissions(root_ + dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  RDOMailPtr item = Item();
  EXPECT_THROW(item->Delete(1), EVorError);
  // A fresh item is taken after the failed Delete, so Save runs on a new view of the untouched
  // file.
  item = Item();
  item->SetSubject("x");
  EXPECT_THROW(item->Save(), EVorError);
  // Write permission is restored before the check, so the comparison and the fixture's clean-up
  // can reach the files again.
  for (const char* dir : {"", "/Inbox", "/Inbox/cur", "/Inbox/new", "/Inbox/tmp"})
    QFile::setPermissions(root_ + dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // The same file names as before show that neither failed write left a partial file or removed
  // the original.
  EXPECT_EQ(FilesBelow(root_), before);
  EXPECT_EQ(Item()->Subject(), QString::fromUtf8("Café report"));
}

TEST_F(MessageTest, SaveAsEscapesTextAndKeepsMailHtml) {
  // The From display name and the Subject contain markup that must come out as text. The body is
  // real HTML that must come out unchanged.
  PutMessage(root_ + "/Plain", "2:2,",
             "From: <script>alert(1)</script> <x@example.org>\nSubject: <b>&</b>\n"
             "Content-Type: text/html\n\n<p>kept <i>html</i></p>\n");
  const RDOMailPtr item = FolderByPath(store_, {"Plain"})->Items()->Item(1);
  const QString out = stores_.Dir() + "/item.html";
  item->SaveAs(out, olHTML);
  const QString html = QString::fromUtf8(ReadFile(out));
  EXPECT_FALSE(html.contains(QLatin1String("<script>")));
  EXPECT_TRUE(html.contains(QLatin1String("&lt;b&gt;&amp;&lt;/b&gt;")));
  EXPECT_TRUE(html.contains(QLatin1String("<p>kept <i>html</i></p>")));
  // A format value of 0 is not accepted and throws.
  EXPECT_THROW(item->SaveAs(out, 0), EVorError);
}

TEST_F(MessageTest, ContentsTableAnswersTheFastQuery) {
  const RDOItemsPtr items = FolderByPath(store_, {"Inbox"})->Items();
  // Only a single SELECT runs: a DELETE and a SELECT followed by a second statement both throw.
  EXPECT_THROW(items->MAPITable()->ExecSQL("DELETE from Folder"), EVorError);
  EXPECT_THROW(items->MAPITable()->ExecSQL("SELECT Subject from Folder; DROP x"), EVorError);
  // The field list mixes known columns, an unknown name and a quoted property-tag name. The
  // unknown name is dropped rather than failing the query.
  const RecordsetPtr rows = items->MAPITable()->ExecSQL(
      "SELECT Body,CreationTime,EntryID,LastModificationTime,Size,Subject,NoSuchField,"
      "\"http://schemas.microsoft.com/mapi/proptag/0x66700102\" from Folder");
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->RecordCount(), 1);
  // Field names are looked up regardless of case.
  EXPECT_EQ(rows->AsString("subject"), QString::fromUtf8("Café report"));
  EXPECT_EQ(rows->AsLargeInt("Size"), kRichMessage.size());
  // The quoted property-tag field answers with the same value as the item's EntryID.
  EXPECT_EQ(rows->AsString("\"http://schemas.microsoft.com/mapi/proptag/0x66700102\""),
            items->Item(1)->EntryID());
  EXPECT_FALSE(rows->HasField("NoSuchField"));
  // Reading a field the recordset lacks throws, so a caller checks HasField first.
  EXPECT_THROW(rows->AsString("NoSuchField"), EVorError);
  // There is one row for the single Inbox message, so one MoveNext reaches Eof.
  rows->MoveNext();
  EXPECT_TRUE(rows->Eof());
}

// The file behind an item as the file system knows it: a write that changes nothing
// leaves all of it as it was.
struct FileIdentity {
  QString name;
  // Zero here, together with an empty name, marks a path that stat could not find.
  ino_t inode = 0;
  // Status-change time in nanoseconds, which moves whenever the file's metadata or content is
  // written. An equal value shows the file was not touched.
  qint64 ctimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const QString& path) {
  struct stat info {};
  // A path stat cannot find yields an empty identity, which never equals that of an existing file,
  // whose name is never empty.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
  // For example, a ctime of 5 s and 20 ns gives 5000000020.
  return {QFileInfo(path).fileName(), info.st_ino,
          qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

// Writing what an item holds is no change: Save then writes nothing, and the file keeps
// its name (a sync program's ,U= tag with it), inode and status-change time.
TEST_F(MessageTest, WritingTheCurrentValueChangesNothing) {
  const char* properties[] = {"Subject",
                              "Body",
                              "SenderName",
                              "SenderEmailAddress",
                              "SentOn",
                              "To",
                              "Cc",
                              "Bcc",
                              "Categories",
                              "Importance",
                              "Sensitivity",
                              "NoAging",
                              "ConversationTopic",
                              "ConversationIndex",
                              "BillingInformation",
                              "Companies",
                              "Mileage",
                              "MessageClass",
                              "UnRead"};
  const FileIdentity before = IdentityOf(file_);
  // Guards the premise that the tag which must survive really is in the name.
  ASSERT_TRUE(before.name.contains(",U=17"));
  for (const char* property : properties) {
    // A new item each round, so no round sees a change left by the one before.
    const RDOMailPtr item = Item();
    // The value read is written back as it is, including numbers, booleans and the SentOn date.
    item->SetProperty(property, item->Property(property));
    item->Save();
    EXPECT_EQ(IdentityOf(file_), before) << property;
  }
  // An empty value for a header the message lacks, and a number equal to the one read.
  PutMessage(root_ + "/Plain", "5.host,U=3:2,S", "Subject: bare\n\n");
  const QString bare = root_ + "/Plain/cur/5.host,U=3:2,S";
  const FileIdentity bareBefore = IdentityOf(bare);
  const RDOMailPtr item = FolderByPath(store_, {"Plain"})->Items()->Item(1);
  // A null QVariant and an empty string both count as equal to an absent header.
  item->SetProperty("Mileage", QVariant());
  item->SetProperty("Cc", QString());
  item->SetProperty("Body", QString());
  // 1 is what an absent Importance reads as, so writing it is no change. The same holds for
  // NoAging false and, with the S flag in the name, for UnRead false.
  item->SetProperty("Importance", 1);
  item->SetProperty("NoAging", false);
  item->SetProperty("UnRead", false);
  item->Save();
  EXPECT_EQ(IdentityOf(bare), bareBefore);
  // A real change after all still reaches the file.
  item->SetProperty("Mileage", QStringLiteral("3 km"));
  item->Save();
  // The real change renames the file, so the old path is gone and the id must lead to the new
  // file.
  EXPECT_FALSE(QFile::exists(bare));
  EXPECT_EQ(session_->GetMessageFromID(item->EntryID())->Property("Mileage"),
            QStringLiteral("3 km"));
}

// The message's files and its HTML body as a reader finds them.
struct ReadParts {
  // Empty when the message has no HTML body.
  std::optional<QString> html;
  // Every part the full parse lists, in its order. A rewrite that alters, reorders, drops or adds
  // a part shows up as a difference.
  std::vector<std::pair<QString, QByteArray>> files;  // name, decoded bytes
};

// Describes a message from its raw bytes through the full MIME parser, independent of any item.
ReadParts PartsOf(const QByteArray& message) {
  const MimeContent content = ParseMimeContent(message);
  ReadParts parts{content.html, {}};
  for (const MimeAttachment& part : content.parts)
    parts.files.emplace_back(part.fileName, part.data);
  return parts;
}

// A Body write goes to the part a reader takes for the body, never to a text file that
// is attached, and never hides an HTML body: a text added for it is its alternative.
TEST_F(MessageTest, BodyWritesTakeTheReadersPartAndKeepHtmlAndFiles) {
  // notes names its file only in the Content-Type name parameter. notesAttached names it only in
  // an attachment Content-Disposition. Both hold the same text.
  const QByteArray notes =
      "Content-Type: text/plain; charset=utf-8; name=\"notes.txt\"\n\nremember the milk\n";
  const QByteArray notesAttached =
      "Content-Type: text/plain; charset=utf-8\n"
      "Content-Disposition: attachment; filename=\"notes.txt\"\n\nremember the milk\n";
  const QByteArray html = "Content-Type: text/html; charset=utf-8\n\n<p>Hello <b>you</b></p>\n";
  const QByteArray image =
      "Content-Type: image/png\nContent-ID: <pic1>\nContent-Transfer-Encoding: base64\n\n"
      "iVBORw0KGgo=\n";
  // Builds a multipart whose boundary is its subtype. For example, multipart("mixed", {html,
  // notes}) gives boundary "mixed", "--mixed" before each part and "--mixed--" after the last.
  // Every part ends in a line end, so each delimiter starts a line.
  const auto multipart = [](const QByteArray& subtype, const QList<QByteArray>& parts) {
    QByteArray text = "Content-Type: multipart/" + subtype + "; boundary=\"" + subtype + "\"\n\n";
    for (const QByteArray& part : parts) text += "--" + subtype + "\n" + part;
    return text + "--" + subtype + "--\n";
  };
  struct Case {
    const char* name;
    // It begins with its own Content-Type line, which directly follows the MIME-Version header.
    QByteArray content;  // the MIME content below the message's own headers
    QString expectedBody;
  };
  const Case cases[] = {
      {"html only", html, "New text"},
      {"html beside notes.txt named by its type", multipart("mixed", {html, notes}), "New text"},
      {"notes.txt attached, no body", multipart("mixed", {notesAttached}), "New text"},
      {"notes.txt alone", notes, "New text"},
      {"html with an inline image", multipart("related", {html, image}), "New text"},
      {"alternative of html alone", multipart("alternative", {html}), "New text"},
      {"text body beside notes.txt",
       multipart("mixed", {"Content-Type: text/plain\n\nold text\n", notes}), "New text"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray message =
        "From: a@example.org\nSubject: shape\nMIME-Version: 1.0\n" + c.content;
    // Each case gets its own folder, Shapes1, Shapes2 and so on, so Item(1) is that case's
    // message.
    const QString folder = QStringLiteral("Shapes%1").arg(++serial);
    PutMessage(root_ + "/" + folder, "1.host:2,S", message);
    // The parts are recorded from the bytes as written, before any change.
    const ReadParts before = PartsOf(message);
    const RDOMailPtr item = FolderByPath(store_, {folder})->Items()->Item(1);
    const QString id = item->EntryID();
    const QVariant namesBefore = item->Property("Attachments");
    item->SetProperty("Body", QStringLiteral("New text"));
    item->Save();
    const QByteArray saved = ReadFile(ItemFilePathOfEntryId(id));
    const ReadParts after = PartsOf(saved);
    // The HTML body and the files with their decoded bytes match what was there before; only the
    // text body may change.
    EXPECT_EQ(after.html, before.html);
    EXPECT_EQ(after.files, before.files);
    const RDOMailPtr again = session_->GetMessageFromID(id);
    EXPECT_EQ(again->Property("Body").toString().trimmed(), c.expectedBody);
    EXPECT_EQ(again->Property("Attachments"), namesBefore);
    // Where there was HTML, HTMLBody still reads it unchanged, so the added text never takes its
    // place.
    if (before.html) {
      EXPECT_EQ(again->HTMLBody(), *before.html);
    }
  }
}

// An empty Body never becomes a text part in front of the HTML: with nothing to read
// from the HTML the write is no change, else the message stays as it is.
TEST_F(MessageTest, AnEmptyBodyLeavesAnHtmlOnlyMessageAlone) {
  // Its only HTML content is an image, so no Body text can be derived from it.
  const QByteArray empty =
      "Subject: picture\nMIME-Version: 1.0\nContent-Type: text/html\n\n<p><img "
      "src=\"x.png\"></p>\n";
  const QString emptyPath = PutMessage(root_ + "/Html", "1.host,U=9:2,S", empty);
  const QByteArray worded =
      "Subject: words\nMIME-Version: 1.0\nContent-Type: text/html\n\n<p>Some words</p>\n";
  PutMessage(root_ + "/Html", "2.host:2,S", worded);
  const RDOItemsPtr items = FolderByPath(store_, {"Html"})->Items();
  const RDOMailPtr pictured = items->Item(1);
  // The precondition: Body reads empty, so writing an empty Body is no change.
  ASSERT_EQ(pictured->Property("Body"), QString());
  const FileIdentity before = IdentityOf(emptyPath);
  pictured->SetProperty("Body", QString());
  pictured->Save();
  // Same name, inode and ctime show that Save wrote nothing.
  EXPECT_EQ(IdentityOf(emptyPath), before);

  const RDOMailPtr words = items->Item(2);
  const QString id = words->EntryID();
  // Here Body reads "Some words" from the HTML, so an empty write differs from the value read.
  words->SetProperty("Body", QString());
  words->Save();
  const QByteArray saved = ReadFile(ItemFilePathOfEntryId(id));
  // The HTML stays as it was and no text part is added, so Body still reads from the HTML
  // afterwards.
  EXPECT_EQ(PartsOf(saved).html, PartsOf(worded).html);
  EXPECT_FALSE(saved.contains("text/plain"));
  EXPECT_EQ(session_->GetMessageFromID(id)->Property("Body"), QStringLiteral("Some words"));
}

}  // namespace
