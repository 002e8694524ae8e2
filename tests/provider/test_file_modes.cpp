// Files keep their kind of access: a saved or moved item keeps its permission bits, and a
// new file follows the files already in its folder, whatever the process's umask, so that a
// sync program or mail server sharing the store can still read what the provider wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>

#include "FileOps.h"
#include "LocalPaths.h"
#include "support/StoreFixture.h"

namespace {

mode_t ModeOf(const QString& path) {
  struct stat info;
  if (::lstat(path.toUtf8().constData(), &info) != 0) return 0;
  return PermissionBitsOf(info);
}

void WriteWithMode(const QString& path, const QByteArray& bytes, mode_t mode) {
  WriteFile(path, bytes);
  ASSERT_EQ(::chmod(path.toUtf8().constData(), mode), 0) << path.toStdString();
}

// A umask that would narrow every file the provider writes; the old one comes back after.
class NarrowUmask {
 public:
  NarrowUmask() : old_(::umask(077)) {}
  ~NarrowUmask() { ::umask(old_); }
  NarrowUmask(const NarrowUmask&) = delete;
  NarrowUmask& operator=(const NarrowUmask&) = delete;

 private:
  mode_t old_;
};

// A writable directory on another file system than the test's, when the machine has one.
QString OtherFileSystem() {
  struct stat here, there;
  if (::stat("/dev/shm", &there) != 0 || ::access("/dev/shm", W_OK) != 0 ||
      ::stat(TestBaseDir().toUtf8().constData(), &here) != 0 || here.st_dev == there.st_dev)
    return {};
  return QStringLiteral("/dev/shm");
}

const QByteArray kCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\nEND:VCARD\r\n";

TEST(FileModes, SavedAndMovedItemsKeepTheirMode) {
  const NarrowUmask umask;
  const QString otherFileSystem = OtherFileSystem();
  for (const mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0604)}) {
    SCOPED_TRACE(QString::number(mode, 8).toStdString());
    TestStores stores;
    std::unique_ptr<TestStores> far;
    const QString root = stores.AddStore(QStringLiteral("Local"));
    const QString message =
        PutMessage(root + "/Inbox", "1700000000.M1P1.host,S=5:2,", MakeMessage("mail"));
    ASSERT_EQ(::chmod(message.toUtf8().constData(), mode), 0);
    MakeMaildir(root + "/Contacts");
    WriteWithMode(root + "/Contacts/jane.vcf", kCard, mode);
    MakeMaildir(root + "/Archive");
    if (!otherFileSystem.isEmpty()) {
      far = std::make_unique<TestStores>(otherFileSystem);
      const QString farRoot = far->AddStore(QStringLiteral("Far"));
      MakeMaildir(farRoot + "/Box");
      stores.AddStoreAt(farRoot, QStringLiteral("Far"));
    }
    const auto session = stores.Logon();
    const RDOStorePtr store = session->Stores()->Item(1);

    RDOMailPtr mail = FolderByPath(store, {"Inbox"})->Items()->Item(1);
    mail->SetSubject(QStringLiteral("saved"));
    mail->Save();
    EXPECT_EQ(ModeOf(ItemFilePathOfEntryId(mail->EntryID())), mode) << "saved message";
    mail = mail->Move(FolderByPath(store, {"Archive"}));
    EXPECT_EQ(ModeOf(ItemFilePathOfEntryId(mail->EntryID())), mode) << "moved message";
    if (far) {
      mail = mail->Move(FolderByPath(session->Stores()->Item(2), {"Box"}));
      EXPECT_EQ(ModeOf(ItemFilePathOfEntryId(mail->EntryID())), mode)
          << "message copied to another file system";
    }

    const RDOMailPtr card = FolderByPath(store, {"Contacts"})->Items()->Item(1);
    card->SetProperty("Email1Address", "jane@example.org");
    card->Save();
    EXPECT_EQ(ModeOf(root + "/Contacts/jane.vcf"), mode) << "saved card";
    EXPECT_TRUE(ReadFile(root + "/Contacts/jane.vcf").contains("jane@example.org"));
  }
}

// The file steps themselves, the cross-device copy included, which needs no second file
// system here.
TEST(FileModes, WritesAndCopiesKeepTheModeTheyAreGiven) {
  const NarrowUmask umask;
  TestStores stores;
  const QString dir = stores.Dir();
  WriteWithMode(dir + "/shared.vcf", "old", 0640);
  WriteFileAtomically(dir + "/shared.vcf", "new");
  EXPECT_EQ(ModeOf(dir + "/shared.vcf"), mode_t(0640));
  EXPECT_EQ(ReadFile(dir + "/shared.vcf"), QByteArray("new"));
  WriteFileAtomically(dir + "/fresh.vcf", "x");
  EXPECT_EQ(ModeOf(dir + "/fresh.vcf"), kPrivateFileMode);
  WriteFileAtomically(dir + "/fresh-shared.vcf", "x", 0644);
  EXPECT_EQ(ModeOf(dir + "/fresh-shared.vcf"), mode_t(0644));
  WriteNewFileSynced(dir + "/private", "x");
  EXPECT_EQ(ModeOf(dir + "/private"), kPrivateFileMode);
  WriteNewFileSynced(dir + "/readable", "x", 0644);
  EXPECT_EQ(ModeOf(dir + "/readable"), mode_t(0644));
  CopyFileSynced(dir + "/readable", dir + "/copy");
  EXPECT_EQ(ModeOf(dir + "/copy"), mode_t(0644));
  EXPECT_EQ(ReadFile(dir + "/copy"), QByteArray("x"));
  EXPECT_THROW(WriteNewFileSynced(dir + "/readable", "y", 0644), EVorError);  // never replaced
  EXPECT_EQ(ReadFile(dir + "/readable"), QByteArray("x"));
}

TEST(FileModes, NewFilesFollowTheFilesOfTheirFolder) {
  const NarrowUmask umask;
  TestStores stores;
  const QString base = stores.Dir();
  // Maildir folders: the messages in cur/, else in new/, count; the server's own files in
  // the folder directory (dovecot-uidlist) and dot files do not.
  MakeMaildir(base + "/Mail");
  WriteWithMode(base + "/Mail/cur/1.a:2,S", "m", 0644);
  WriteWithMode(base + "/Mail/dovecot-uidlist", "u", 0600);
  WriteWithMode(base + "/Mail/.vorre-folder", "f", 0600);
  MakeMaildir(base + "/Fresh");
  WriteWithMode(base + "/Fresh/new/2.b", "m", 0640);
  WriteWithMode(base + "/Fresh/cur/.hidden", "h", 0600);
  // A contacts folder of the standard layout: empty cur/ and new/, cards beside them.
  MakeMaildir(base + "/Contacts");
  WriteWithMode(base + "/Contacts/.vorre-folder", "f", 0600);
  WriteWithMode(base + "/Contacts/jane.vcf", kCard, 0604);
  // Nothing to follow: no files, only a dot file and a link, or no folder at all.
  QDir().mkpath(base + "/Empty");
  QDir().mkpath(base + "/Linked");
  WriteWithMode(base + "/Linked/.hidden", "h", 0600);
  QFile::link(base + "/Contacts/jane.vcf", base + "/Linked/jane.vcf");
  const struct {
    const char* folder;
    mode_t expected;
  } cases[] = {{"Mail", 0644},  {"Fresh", 0640},  {"Contacts", 0604},
               {"Empty", 0660}, {"Linked", 0660}, {"Missing", 0660}};
  for (const auto& c : cases) {
    const QString dir = base + '/' + c.folder;
    EXPECT_EQ(FolderFileMode(dir, 0660), c.expected) << c.folder;
    if (!QDir(dir).exists()) continue;
    const QString path = dir + "/written.vcf";
    WriteNewFileSynced(path, kCard, FolderFileMode(dir, 0660));
    EXPECT_EQ(ModeOf(path), c.expected) << c.folder;
  }
}

}  // namespace
