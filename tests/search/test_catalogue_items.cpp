// The value forms read from real items: message files in a store on disk, opened through
// the provider library as the program opens it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Catalogue.h"
#include "RedemptionLoader.h"
#include "SearchSettings.h"

namespace {

// Lines end in bare LF and the date is fixed. Without attachments the body is a single text/plain
// part; otherwise it is multipart with boundary "XX", and each attachment is a text/plain part
// whose content is "content of " plus its name.
QByteArray Message(const QByteArray& subject, const QByteArray& headers, const QByteArray& body,
                   const QList<QByteArray>& attachmentNames = {}) {
  QByteArray text =
      "From: Alice <alice@example.org>\nTo: Bob <bob@example.org>\n"
      "Date: Tue, 17 Nov 2009 21:28:37 +0000\nSubject: " +
      subject + "\n" + headers + "MIME-Version: 1.0\n";
  if (attachmentNames.isEmpty())
    return text + "Content-Type: text/plain; charset=utf-8\n\n" + body + "\n";
  text +=
      "Content-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
      "Content-Type: text/plain; charset=utf-8\n\n" +
      body + "\n";
  for (const QByteArray& name : attachmentNames)
    text += "--XX\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"" + name +
            "\"\n\ncontent of " + name + "\n";
  return text + "--XX--\n";
}

class CatalogueItems : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv, so they are static and outlive it; the
    // instance is created only if none exists.
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    // Each test gets a fresh directory under the sandbox or the system temporary path, holding a
    // single Maildir at "store".
    const QString base = qEnvironmentVariable("QUILLOW_TEST_SANDBOX", QDir::tempPath());
    dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/catalogue-XXXXXX"));
    root = dir->path() + QStringLiteral("/store");
    for (const char* sub : {"cur", "new", "tmp"}) QDir().mkpath(root + "/" + sub);
  }

  void Put(const QString& file, const QByteArray& bytes) {
    QFile out(root + QStringLiteral("/cur/") + file);
    // A failed open returns only from Put.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }

  // Opens the store; its items by subject.
  QHash<QString, RDOMailPtr> Open() {
    // The profile lists this single store and is named through VORRE_PROFILE, which the provider
    // reads at logon.
    const QString profile = dir->path() + QStringLiteral("/profile.ini");
    QFile file(profile);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Store1]\nName=Personal Folders\nPath=" + root.toUtf8() + "\nKind=1\n");
    file.close();
    qputenv("VORRE_PROFILE", profile.toUtf8());
    RedemptionLoader.SetDllLocation64Bit(
        QStringLiteral(QUILLOW_BINARY_DIR "/lib/Vornex/vorre64.so"));
    session = RedemptionLoader.new_RDOSession();
    session->Logon();
    QHash<QString, RDOMailPtr> bySubject;
    Collect(session->Stores()->Item(1)->RootFolder(), bySubject);
    return bySubject;
  }

  // The root's own Maildir is the folder "Inbox" below the root folder: walk them all.
  static void Collect(const RDOFolderPtr& folder, QHash<QString, RDOMailPtr>& bySubject) {
    const RDOItemsPtr items = folder->Items();
    // Items are numbered from 1. QHash::insert replaces an existing key, so of two items with the
    // same subject only the one read last is kept.
    for (int i = 1; i <= items->Count(); ++i) {
      RDOMailPtr item = items->Item(i);
      bySubject.insert(item->Subject(), item);
    }
    const RDOFoldersPtr children = folder->Folders();
    for (RDOFolderPtr child = children->GetFirst(); child; child = children->GetNext())
      Collect(child, bySubject);
  }

  static const TCatalogueEntry& Entry(TItemKind kind, const char* property) {
    // Properties are compared as C strings; a property the kind's list lacks throws
    // std::logic_error, which fails the test that asked for it.
    for (const TCatalogueEntry& entry : CheckListOf(kind).Entries)
      if (qstrcmp(entry.Property, property) == 0) return entry;
    throw std::logic_error(property);
  }

  std::unique_ptr<QTemporaryDir> dir;
  QString root;
  RDOSessionPtr session;
  TPlainSearchSettings settings;
};

TEST_F(CatalogueItems, AttachmentNamesInOrderSizesFlagsAndBodies) {
  Put("1.eml",
      Message("ab", "X-No-Aging: true\n", "Hi\nChecked by AVG\nfooter", {"a.txt", "b.txt"}));
  Put("2.eml", Message("ba", "", "Hi\nchecked by avg", {"b.txt", "a.txt"}));
  Put("3.eml", Message("none", "X-Message-Class: IPM.Note.SMIME\n", "Hi\nChecked by AVG"));
  const auto items = Open();
  // All three files must be read, or the lookups by subject below would yield empty pointers.
  ASSERT_EQ(items.size(), 3);
  RDOMail& ab = *items["ab"];
  RDOMail& ba = *items["ba"];
  RDOMail& smime = *items["none"];
  const TItemKind mail = TItemKind::Email;

  // Attachment names are joined without a separator, in the order the message lists them.
  EXPECT_EQ(EntryText(ab, mail, Entry(mail, "Attachments"), settings), "a.txtb.txt");
  EXPECT_EQ(EntryText(ba, mail, Entry(mail, "Attachments"), settings), "b.txta.txt");
  EXPECT_EQ(EntryText(smime, mail, Entry(mail, "Attachments"), settings), "");

  // The X-No-Aging header makes the flag true ("-1"); without the header it is "0".
  EXPECT_EQ(EntryText(ab, mail, Entry(mail, "NoAging"), settings), "-1");
  EXPECT_EQ(EntryText(ba, mail, Entry(mail, "NoAging"), settings), "0");

  const qint64 bytes = ab.Property("Size").toLongLong();
  ASSERT_GT(bytes, 0);
  // The size entry is the item's Size property in kilobytes, truncated.
  EXPECT_EQ(EntryText(ab, mail, Entry(mail, "Size"), settings), QString::number(bytes / 1024));

  // The e-mail body loses everything from a signature on, only with the option, only in
  // that letter case; a note's body never does.
  EXPECT_EQ(EntryText(ab, mail, Entry(mail, "Body"), settings).trimmed(), "Hi");
  EXPECT_TRUE(EntryText(ba, mail, Entry(mail, "Body"), settings).contains("checked by avg"));
  ASSERT_EQ(ItemKindOfMessageClass(smime.MessageClass()), TItemKind::Note);
  EXPECT_TRUE(EntryText(smime, TItemKind::Note, Entry(TItemKind::Note, "Body"), settings)
                  .contains("Checked by AVG"));
  settings.omitSignatures = false;
  EXPECT_TRUE(EntryText(ab, mail, Entry(mail, "Body"), settings).contains("footer"));

  EXPECT_EQ(EntryText(ab, mail, Entry(mail, "Subject"), settings), "ab");
  // A property the item's kind does not have ends the reading with an exception.
  EXPECT_THROW(EntryText(ab, TItemKind::Contact, Entry(TItemKind::Contact, "FirstName"), settings),
               EVorError);
}

}  // namespace
