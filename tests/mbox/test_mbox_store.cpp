// mbox stores through the provider: Thunderbird's folder layout and a single exported
// file, the messages and their properties, and every write checked on the bytes of both
// files afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimeZone>

#include "../provider/support/StoreFixture.h"
#include "OleDate.h"
#include "VorError.h"
#include "mbox/MboxFormat.h"

namespace {

QByteArray Entry(const QString& subject, const QString& body = QStringLiteral("Hello"),
                 const QByteArray& extraHeaders = {}) {
  return "From alice@example.org Sat Jan  6 10:00:00 2024\n" +
         MakeMessage(subject, body, extraHeaders) + "\n";
}

quint64 InodeOf(const QString& path) {
  struct stat info;
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

void AppendFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write(bytes);
}

QStringList Subjects(const RDOFolderPtr& folder) {
  QStringList subjects;
  const RDOItemsPtr items = folder->Items();
  for (int i = 1; i <= items->Count(); ++i) subjects << items->Item(i)->Subject();
  subjects.sort();
  return subjects;
}

RDOMailPtr ItemWithSubject(const RDOFolderPtr& folder, const QString& subject) {
  const RDOItemsPtr items = folder->Items();
  for (int i = 1; i <= items->Count(); ++i)
    if (items->Item(i)->Subject() == subject) return items->Item(i);
  return nullptr;
}

QStringList ChildNames(const RDOFolderPtr& folder) {
  QStringList names;
  const RDOFoldersPtr children = folder->Folders();
  for (int i = 1; i <= children->Count(); ++i) names << children->Item(i)->Name();
  return names;
}

// A Thunderbird "Local Folders" directory: Inbox with three messages (one expunged, one
// with a quoted From line in its body), an empty Trash, Archives/2024, and the files that
// Thunderbird keeps beside its mbox files.
class ThunderbirdStore : public ::testing::Test {
 protected:
  void SetUp() override {
    root = stores.Dir() + "/Local Folders";
    QDir().mkpath(root + "/Archives.sbd");
    inbox = Entry("first") + Entry("quoted", "Look:\n>From here it is quoted\n>>From twice") +
            Entry("expunged", "gone", "X-Mozilla-Status: 0009\n");
    WriteFile(root + "/Inbox", inbox);
    WriteFile(root + "/Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->");
    WriteFile(root + "/Trash", "");
    WriteFile(root + "/Archives.sbd/2024", Entry("archived"));
    WriteFile(root + "/msgFilterRules.dat", "version=\"9\"");
    WriteFile(root + "/filterlog.html", "<html></html>");
    WriteFile(root + "/folderTree.json", "{}");
    stores.AddMboxStoreAt(root, "Local Folders");
  }

  RDOFolderPtr Folder(const QStringList& names) {
    return FolderByPath(session->Stores()->Item(1), names);
  }

  // Moves the store to where Thunderbird keeps Local Folders, <profile>/Mail/, and returns the
  // profile's directory (Thunderbird marks a profile in use with a "lock" link in it).
  QString MoveIntoThunderbirdProfile() {
    const QString profile = stores.Dir() + "/profile";
    QDir().mkpath(profile + "/Mail");
    EXPECT_TRUE(QDir().rename(root, profile + "/Mail/Local Folders"));
    root = profile + "/Mail/Local Folders";
    WriteFile(profile + "/prefs.js", "");
    return profile;
  }

  TestStores stores;
  QString root;
  QByteArray inbox;
  std::shared_ptr<LocalSession> session;
};

TEST_F(ThunderbirdStore, FoldersAreTheMboxFilesAndTheirSbdDirectories) {
  session = stores.Logon();
  const RDOFolderPtr top = session->Stores()->Item(1)->RootFolder();
  EXPECT_EQ(ChildNames(top), QStringList({"Archives", "Inbox", "Trash"}));
  EXPECT_EQ(ChildNames(Folder({"Archives"})), QStringList({"2024"}));
  EXPECT_EQ(Folder({"Archives"})->Items()->Count(), 0);
  EXPECT_EQ(Subjects(Folder({"Archives", "2024"})), QStringList({"archived"}));
  EXPECT_EQ(session->Stores()->Item(1)->GetDefaultFolder(3)->Name(), "Trash");
}

TEST_F(ThunderbirdStore, MessagesReadUnquotedWithTheirArrivalTime) {
  session = stores.Logon();
  // The expunged message is no item.
  EXPECT_EQ(Subjects(Folder({"Inbox"})), QStringList({"first", "quoted"}));
  const RDOMailPtr quoted = ItemWithSubject(Folder({"Inbox"}), "quoted");
  EXPECT_EQ(quoted->Property("Body").toString().trimmed(),
            "Look:\nFrom here it is quoted\n>From twice");
  EXPECT_EQ(FromOleDate(quoted->CreationTime()).toUTC(),
            QDateTime(QDate(2024, 1, 6), QTime(10, 0), QTimeZone::utc()));
  EXPECT_TRUE(quoted->Property("vorre:Location").toString().endsWith("/Inbox#2"));
  // An identifier names the message again in a new session.
  const QString id = quoted->EntryID();
  EXPECT_EQ(stores.Logon()->GetMessageFromID(id)->Subject(), "quoted");
}

TEST_F(ThunderbirdStore, DeleteMovesTheEntryToTrashAndKeepsEveryOtherByte) {
  session = stores.Logon();
  const quint64 inode = InodeOf(root + "/Inbox");
  ItemWithSubject(Folder({"Inbox"}), "first")->Delete(1);
  // Taken out of its file at the session's commit, which rewrites the file once.
  EXPECT_EQ(Subjects(Folder({"Inbox"})), QStringList({"quoted"}));
  EXPECT_EQ(ReadFile(root + "/Inbox"), inbox);
  EXPECT_EQ(InodeOf(root + "/Inbox"), inode);
  EXPECT_TRUE(session->CommitWrites().empty());
  EXPECT_EQ(ReadFile(root + "/Inbox"), inbox.mid(Entry("first").size()));
  EXPECT_EQ(ReadFile(root + "/Trash"), Entry("first"));
  EXPECT_EQ(Subjects(Folder({"Trash"})), QStringList({"first"}));
  EXPECT_EQ(Subjects(Folder({"Inbox"})), QStringList({"quoted"}));
  // Deleting the quoted one too: its entry travels as it was, quoting and all.
  ItemWithSubject(Folder({"Inbox"}), "quoted")->Delete(1);
  EXPECT_TRUE(session->CommitWrites().empty());
  EXPECT_EQ(ReadFile(root + "/Trash"),
            Entry("first") + Entry("quoted", "Look:\n>From here it is quoted\n>>From twice"));
  EXPECT_EQ(ReadFile(root + "/Inbox"),
            Entry("expunged", "gone", "X-Mozilla-Status: 0009\n"));  // hidden, kept
  EXPECT_FALSE(QFile::exists(root + "/Inbox.lock"));
}

// The deleted-items folder is remembered once found; when its file goes, the next delete
// looks for it again instead of writing where it was.
TEST_F(ThunderbirdStore, TheDeletedItemsFolderIsLookedForAgainOnceItsFileIsGone) {
  session = stores.Logon();
  ItemWithSubject(Folder({"Inbox"}), "first")->Delete(1);
  EXPECT_TRUE(session->CommitWrites().empty());
  EXPECT_EQ(ReadFile(root + "/Trash"), Entry("first"));
  ASSERT_TRUE(QFile::remove(root + "/Trash"));
  WriteFile(root + "/Archives.sbd/Bin", "");
  ItemWithSubject(Folder({"Inbox"}), "quoted")->Delete(1);
  EXPECT_TRUE(session->CommitWrites().empty());
  EXPECT_FALSE(QFile::exists(root + "/Trash"));
  EXPECT_EQ(ReadFile(root + "/Archives.sbd/Bin"),
            Entry("quoted", "Look:\n>From here it is quoted\n>>From twice"));
  EXPECT_EQ(session->Stores()->Item(1)->GetDefaultFolder(3)->Name(), "Bin");
}

TEST_F(ThunderbirdStore, SavingChangesOnlyThatMessage) {
  session = stores.Logon();
  const RDOMailPtr item = ItemWithSubject(Folder({"Inbox"}), "quoted");
  const QString id = item->EntryID();
  item->SetSubject("[dup] quoted");
  item->Save();
  // Held until the commit, and read as saved meanwhile.
  EXPECT_EQ(session->GetMessageFromID(id)->Subject(), "[dup] quoted");
  EXPECT_TRUE(session->CommitWrites().empty());
  QByteArray expected = inbox;
  expected.replace("Subject: quoted", "Subject: [dup] quoted");
  EXPECT_EQ(ReadFile(root + "/Inbox"), expected);
  EXPECT_EQ(session->GetMessageFromID(id)->Subject(), "[dup] quoted");
}

// Two held changes to one message in a run: the later one is what the commit makes, and a
// change to another message around it keeps its own.
TEST_F(ThunderbirdStore, AMessageSavedThenDeletedInOneRunLeavesAsSaved) {
  session = stores.Logon();
  const RDOMailPtr quoted = ItemWithSubject(Folder({"Inbox"}), "quoted");
  quoted->SetSubject("[dup] quoted");
  quoted->Save();
  ItemWithSubject(Folder({"Inbox"}), "first")->Delete(1);
  session->GetMessageFromID(quoted->EntryID())->Delete(1);
  EXPECT_TRUE(session->CommitWrites().empty());
  EXPECT_EQ(ReadFile(root + "/Inbox"), Entry("expunged", "gone", "X-Mozilla-Status: 0009\n"));
  QByteArray saved = Entry("quoted", "Look:\n>From here it is quoted\n>>From twice");
  saved.replace("Subject: quoted", "Subject: [dup] quoted");
  EXPECT_EQ(ReadFile(root + "/Trash"), Entry("first") + saved);
  EXPECT_EQ(Subjects(Folder({"Trash"})), QStringList({"[dup] quoted", "first"}));
}

TEST_F(ThunderbirdStore, IdentifiersOutliveAnAppendAndNeverNameAnotherMessage) {
  session = stores.Logon();
  const QString first = ItemWithSubject(Folder({"Inbox"}), "first")->EntryID();
  const QString quoted = ItemWithSubject(Folder({"Inbox"}), "quoted")->EntryID();
  AppendFile(root + "/Inbox", Entry("delivered later"));
  EXPECT_EQ(session->GetMessageFromID(first)->Subject(), "first");
  EXPECT_EQ(Subjects(Folder({"Inbox"})), QStringList({"delivered later", "first", "quoted"}));
  // Another program takes the first message out: its identifier names nothing.
  QByteArray bytes = ReadFile(root + "/Inbox");
  bytes.remove(0, Entry("first").size());
  WriteFile(root + "/Inbox.new", bytes);
  ASSERT_EQ(::rename(QFile::encodeName(root + "/Inbox.new").constData(),
                     QFile::encodeName(root + "/Inbox").constData()),
            0);
  EXPECT_THROW(session->GetMessageFromID(first), EVorError);
  EXPECT_EQ(session->GetMessageFromID(quoted)->Subject(), "quoted");
}

// A message is read from the bytes its listing read while its file keeps its stamp: after
// a change in place, even to the same size, the changed message is another one (its old
// identifier names nothing) and the others are read from the file as it is.
TEST_F(ThunderbirdStore, AFileChangedInPlaceIsReadAgain) {
  session = stores.Logon();
  EXPECT_EQ(Subjects(Folder({"Inbox"})), QStringList({"first", "quoted"}));
  const RDOMailPtr first =
      session->GetMessageFromID(ItemWithSubject(Folder({"Inbox"}), "first")->EntryID());
  const RDOMailPtr quoted =
      session->GetMessageFromID(ItemWithSubject(Folder({"Inbox"}), "quoted")->EntryID());
  QFile file(root + "/Inbox");
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.seek(inbox.indexOf("Subject: first") + 9));
  file.write("fir5t");
  file.close();
  EXPECT_THROW(first->Subject(), EVorError);
  EXPECT_EQ(quoted->Subject(), "quoted");
  EXPECT_EQ(Subjects(Folder({"Inbox"})), QStringList({"fir5t", "quoted"}));
}

TEST_F(ThunderbirdStore, AWriteIsRefusedWhenTheFileChangedUnderIt) {
  session = stores.Logon();
  const RDOMailPtr item = ItemWithSubject(Folder({"Inbox"}), "first");
  item->Subject();  // read now
  AppendFile(root + "/Inbox", Entry("delivered meanwhile"));
  const QByteArray before = ReadFile(root + "/Inbox");
  EXPECT_THROW(item->Delete(1), EVorError);
  EXPECT_EQ(ReadFile(root + "/Inbox"), before);
  EXPECT_EQ(ReadFile(root + "/Trash"), "");
}

TEST_F(ThunderbirdStore, ACommitAfterAnotherProgramWroteLeavesTheMessageInBothPlaces) {
  session = stores.Logon();
  const RDOMailPtr item = ItemWithSubject(Folder({"Inbox"}), "first");
  const QString id = item->EntryID();
  item->Delete(1);
  AppendFile(root + "/Inbox", Entry("delivered meanwhile"));
  const auto failures = session->CommitWrites();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures.front().first, id);
  EXPECT_EQ(ReadFile(root + "/Inbox"), inbox + Entry("delivered meanwhile"));
  EXPECT_EQ(ReadFile(root + "/Trash"), Entry("first"));
  EXPECT_EQ(Subjects(Folder({"Inbox"})), QStringList({"delivered meanwhile", "first", "quoted"}));
}

// What a folder gives of each item, sorted: subject, place, change key.
QStringList Described(const RDOFolderPtr& folder) {
  QStringList lines;
  const RDOItemsPtr items = folder->Items();
  for (int i = 1; i <= items->Count(); ++i) {
    const RDOMailPtr item = items->Item(i);
    lines << QStringList{item->Subject(), item->Property("vorre:Location").toString(),
                         item->ChangeKey()}
                 .join(' ');
  }
  lines.sort();
  return lines;
}

QStringList EntryIds(const RDOFolderPtr& folder) {
  QStringList ids;
  const RDOItemsPtr items = folder->Items();
  for (int i = 1; i <= items->Count(); ++i) ids << items->Item(i)->EntryID();
  ids.sort();
  return ids;
}

qint64 MtimeNsOf(const QString& path) {
  struct stat info;
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Deletes and saves before the commit write nothing: the messages deleted are items of
// Trash at once, read from memory, and one of them can still be saved there.
TEST_F(ThunderbirdStore, HeldWritesTouchNoFileUntilTheCommit) {
  WriteFile(root + "/Trash", Entry("old"));
  session = stores.Logon();
  const qint64 inboxTime = MtimeNsOf(root + "/Inbox"), trashTime = MtimeNsOf(root + "/Trash");
  const RDOMailPtr first = ItemWithSubject(Folder({"Inbox"}), "first");
  EXPECT_TRUE(first->Property("vorre:WritesHeld").toBool());
  EXPECT_THROW(first->SetProperty("vorre:WritesHeld", false), EVorError);
  const RDOMailPtr deleted = first->Delete(1);
  const RDOMailPtr quoted = ItemWithSubject(Folder({"Inbox"}), "quoted")->Delete(1);
  EXPECT_EQ(ReadFile(root + "/Inbox"), inbox);
  EXPECT_EQ(ReadFile(root + "/Trash"), Entry("old"));
  EXPECT_EQ(MtimeNsOf(root + "/Inbox"), inboxTime);
  EXPECT_EQ(MtimeNsOf(root + "/Trash"), trashTime);
  EXPECT_EQ(Subjects(Folder({"Trash"})), QStringList({"first", "old", "quoted"}));
  EXPECT_EQ(Subjects(Folder({"Inbox"})), QStringList());
  // Not in its file yet: moving it on would write it there first.
  EXPECT_FALSE(deleted->Property("vorre:WritesHeld").toBool());
  EXPECT_TRUE(deleted->Property("vorre:Location").toString().endsWith("/Trash#2"));
  EXPECT_EQ(session->GetMessageFromID(deleted->EntryID())->Subject(), "first");
  quoted->SetSubject("saved quoted");
  quoted->Save();
  EXPECT_EQ(ReadFile(root + "/Trash"), Entry("old"));

  const QString deletedId = deleted->EntryID(), quotedId = quoted->EntryID();
  EXPECT_TRUE(session->CommitWrites().empty());
  QByteArray savedQuoted = Entry("quoted", "Look:\n>From here it is quoted\n>>From twice");
  savedQuoted.replace("Subject: quoted", "Subject: saved quoted");
  EXPECT_EQ(ReadFile(root + "/Trash"), Entry("old") + Entry("first") + savedQuoted);
  EXPECT_EQ(ReadFile(root + "/Inbox"), Entry("expunged", "gone", "X-Mozilla-Status: 0009\n"));
  // The identifiers handed out before the commit name the messages in the file now (a
  // saved one keeps its identifier while the store remembers it, as any saved message).
  EXPECT_EQ(stores.Logon()->GetMessageFromID(deletedId)->Subject(), "first");
  EXPECT_EQ(session->GetMessageFromID(deletedId)->Subject(), "first");
  EXPECT_EQ(session->GetMessageFromID(quotedId)->Subject(), "saved quoted");
}

// "vorre:ContentDigest", which the removal journal records, is the SHA-256 of
// "vorre:Content" however the message is read: from its file (quoted lines unquoted), held
// for appending, with a held save, and after the commit.
TEST_F(ThunderbirdStore, TheContentDigestIsTheSha256OfTheContent) {
  session = stores.Logon();
  const auto expectDigestOfContent = [](const RDOMailPtr& item) {
    const QByteArray content = item->Property("vorre:Content").toByteArray();
    ASSERT_FALSE(content.isEmpty());
    EXPECT_EQ(item->Property("vorre:ContentDigest").toString(),
              QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())
        << item->Subject().toStdString();
  };
  const RDOMailPtr quoted = ItemWithSubject(Folder({"Inbox"}), "quoted");
  expectDigestOfContent(quoted);
  EXPECT_FALSE(quoted->Property("vorre:Content").toByteArray().contains("\n>From here"));
  const RDOMailPtr first = ItemWithSubject(Folder({"Inbox"}), "first");
  expectDigestOfContent(first);
  first->SetSubject("first, saved");
  first->Save();
  expectDigestOfContent(first);
  const RDOMailPtr deleted = quoted->Delete(1);
  expectDigestOfContent(deleted);
  EXPECT_EQ(deleted->Property("vorre:ContentDigest"),
            session->GetMessageFromID(deleted->EntryID())->Property("vorre:ContentDigest"));
  EXPECT_TRUE(session->CommitWrites().empty());
  expectDigestOfContent(session->GetMessageFromID(deleted->EntryID()));
  expectDigestOfContent(ItemWithSubject(Folder({"Inbox"}), "first, saved"));
}

// The commit rewrites a file from the ranges it knew, without splitting it again: the
// listing it leaves (places, change keys) is the one a new session reads from the file, and
// the messages that stay keep their identifiers.
TEST_F(ThunderbirdStore, TheListingAfterTheCommitIsTheOneTheFileGives) {
  QByteArray bytes;
  for (int n = 0; n < 12; ++n) bytes += Entry(QStringLiteral("message %1").arg(n % 5));
  WriteFile(root + "/Inbox",
            bytes + Entry("expunged", "gone", "X-Mozilla-Status: 0009\n") + Entry("last"));
  WriteFile(root + "/Trash", Entry("old").chopped(1));  // no empty line at its end
  session = stores.Logon();
  const RDOFolderPtr inbox = Folder({"Inbox"});
  ASSERT_NE(inbox, nullptr);
  const RDOItemsPtr items = inbox->Items();
  ASSERT_EQ(items->Count(), 13);
  QStringList staying = EntryIds(inbox);
  for (const int i : {1, 4, 5, 13}) {
    staying.removeOne(items->Item(i)->EntryID());
    items->Item(i)->Delete(1);
  }
  const RDOMailPtr saved = items->Item(7);
  saved->SetSubject("changed");
  saved->Save();
  EXPECT_TRUE(session->CommitWrites().empty());

  EXPECT_EQ(EntryIds(inbox), staying);
  const auto fresh = stores.Logon();
  for (const QStringList& path : {QStringList{"Inbox"}, QStringList{"Trash"}})
    EXPECT_EQ(Described(Folder(path)), Described(FolderByPath(fresh->Stores()->Item(1), path)))
        << path.join('/').toStdString();
  EXPECT_EQ(Folder({"Trash"})->Items()->Count(), 5);
}

// Entries appended to a file together stay apart: the last message of a file, which may
// lack its closing empty line, gets one before the next entry.
TEST_F(ThunderbirdStore, EntriesAppendedTogetherStayMessagesOfTheirOwn) {
  WriteFile(root + "/Inbox", Entry("one") + Entry("two").chopped(1));
  session = stores.Logon();
  ItemWithSubject(Folder({"Inbox"}), "two")->Delete(1);
  ItemWithSubject(Folder({"Inbox"}), "one")->Delete(1);
  EXPECT_TRUE(session->CommitWrites().empty());
  EXPECT_EQ(ReadFile(root + "/Trash"), Entry("two") + Entry("one"));
  EXPECT_EQ(ReadFile(root + "/Inbox"), "");
  EXPECT_EQ(Subjects(Folder({"Trash"})), QStringList({"one", "two"}));
  EXPECT_EQ(Subjects(FolderByPath(stores.Logon()->Stores()->Item(1), {"Trash"})),
            QStringList({"one", "two"}));
}

// Equal messages deleted in one run are held under keys of their own: each deleted item
// names its own entry before the commit and after it.
TEST_F(ThunderbirdStore, EqualMessagesDeletedTogetherKeepIdentifiersOfTheirOwn) {
  WriteFile(root + "/Inbox", Entry("same") + Entry("same") + Entry("same"));
  session = stores.Logon();
  const RDOItemsPtr items = Folder({"Inbox"})->Items();
  ASSERT_EQ(items->Count(), 3);
  QStringList deleted;
  for (int i = 1; i <= 3; ++i) deleted << items->Item(i)->Delete(1)->EntryID();
  EXPECT_EQ(QSet<QString>(deleted.begin(), deleted.end()).size(), 3);
  EXPECT_TRUE(session->CommitWrites().empty());
  EXPECT_EQ(ReadFile(root + "/Trash"), Entry("same") + Entry("same") + Entry("same"));
  QStringList found = EntryIds(Folder({"Trash"}));
  found.sort();
  deleted.sort();
  EXPECT_EQ(found, deleted);
}

// More entries than one system call writes at once go out in order, each byte as it was.
TEST_F(ThunderbirdStore, ManyEntriesAppendedAtOnceKeepTheirBytesAndOrder) {
  QHash<QString, QByteArray> entryOf;
  QByteArray bytes;
  for (int n = 0; n < 1100; ++n) {
    const QString subject = QStringLiteral("message %1").arg(n);
    entryOf.insert(subject, Entry(subject, QStringLiteral("body %1").arg(n)));
    bytes += entryOf.value(subject);
  }
  WriteFile(root + "/Inbox", bytes);
  session = stores.Logon();
  const RDOItemsPtr items = Folder({"Inbox"})->Items();
  ASSERT_EQ(items->Count(), 1100);
  QByteArray expected;
  for (int i = 1; i <= items->Count(); ++i) {
    const RDOMailPtr item = items->Item(i);
    expected += entryOf.value(item->Subject());
    item->Delete(1);
  }
  EXPECT_TRUE(session->CommitWrites().empty());
  EXPECT_EQ(ReadFile(root + "/Trash"), expected);
  EXPECT_EQ(ReadFile(root + "/Inbox"), "");
  EXPECT_EQ(Folder({"Trash"})->Items()->Count(), 1100);
}

// A message whose entry cannot be appended to Trash at the commit (another program holds
// its lock) stays in its file, and its item is reported.
TEST_F(ThunderbirdStore, AMessageWhoseAppendFailsStaysInItsFile) {
  session = stores.Logon();
  const RDOMailPtr item = ItemWithSubject(Folder({"Inbox"}), "first");
  const QString id = item->EntryID();
  item->Delete(1);
  WriteFile(root + "/Trash.lock", "");
  const auto failures = session->CommitWrites();
  QFile::remove(root + "/Trash.lock");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures.front().first, id);
  EXPECT_TRUE(failures.front().second.contains("locked")) << failures.front().second.toStdString();
  EXPECT_EQ(ReadFile(root + "/Inbox"), inbox);
  EXPECT_EQ(ReadFile(root + "/Trash"), "");
  EXPECT_EQ(session->GetMessageFromID(id)->Subject(), "first");
  EXPECT_EQ(Subjects(Folder({"Trash"})), QStringList());
}

TEST_F(ThunderbirdStore, AProfileInUseIsReadOnly) {
  const QString profile = MoveIntoThunderbirdProfile();
  ASSERT_EQ(::symlink("127.0.0.1:+4242", QFile::encodeName(profile + "/lock").constData()), 0);
  TestStores other;
  other.AddMboxStoreAt(root, "Local Folders");
  session = other.Logon();
  const RDOMailPtr item = ItemWithSubject(Folder({"Inbox"}), "first");
  try {
    item->Delete(1);
    ADD_FAILURE() << "a profile in use was written";
  } catch (const EVorError& error) {
    EXPECT_TRUE(error.Message().contains("Thunderbird")) << error.Message().toStdString();
  }
  EXPECT_EQ(ReadFile(root + "/Inbox"), inbox);
}

// A profile that Thunderbird opens in the middle of a run: what the run held is not
// written, whether the later writes are refused at once or at the commit.
TEST_F(ThunderbirdStore, AProfileTakenInUseDuringARunIsNotWritten) {
  const QString profile = MoveIntoThunderbirdProfile();
  TestStores other;
  other.AddMboxStoreAt(root, "Local Folders");
  session = other.Logon();
  const QString firstId = ItemWithSubject(Folder({"Inbox"}), "first")->EntryID();
  ItemWithSubject(Folder({"Inbox"}), "first")->Delete(1);
  ASSERT_EQ(::symlink("127.0.0.1:+4242", QFile::encodeName(profile + "/lock").constData()), 0);
  try {
    ItemWithSubject(Folder({"Inbox"}), "quoted")->Delete(1);
  } catch (const EVorError& error) {
    EXPECT_TRUE(error.Message().contains("Thunderbird")) << error.Message().toStdString();
  }
  const auto failures = session->CommitWrites();
  ASSERT_FALSE(failures.empty());
  QStringList failedIds;
  for (const auto& [id, reason] : failures) {
    failedIds << id;
    EXPECT_TRUE(reason.contains("Thunderbird")) << reason.toStdString();
  }
  EXPECT_TRUE(failedIds.contains(firstId));
  EXPECT_EQ(ReadFile(root + "/Inbox"), inbox);
  EXPECT_EQ(ReadFile(root + "/Trash"), "");
}

TEST(MboxStores, AnExportedFileIsAStoreOfOneFolder) {
  TestStores stores;
  const QString path = stores.Dir() + "/takeout.mbox";
  WriteFile(path, Entry("one") + Entry("two"));
  stores.AddMboxStoreAt(path, "Export");
  const auto session = stores.Logon();
  const RDOFolderPtr top = session->Stores()->Item(1)->RootFolder();
  EXPECT_EQ(ChildNames(top), QStringList({"takeout"}));
  EXPECT_EQ(Subjects(FolderByPath(session->Stores()->Item(1), {"takeout"})),
            QStringList({"one", "two"}));
}

TEST(MboxStores, MovesBetweenMboxAndMaildirStoresBothWays) {
  TestStores stores;
  const QString mboxRoot = stores.Dir() + "/mail";
  QDir().mkpath(mboxRoot);
  const QByteArray quotedBody = "Look:\n>From here";
  WriteFile(mboxRoot + "/Inbox", Entry("stays") + Entry("travels", quotedBody));
  stores.AddMboxStoreAt(mboxRoot, "Mail");
  const QString maildir = stores.AddStore("Maildir");
  MakeMaildir(maildir + "/Archive");
  PutMessage(maildir + "/Archive", "1700000000.M1P1.host:2,S", MakeMessage("comes in", "From me"));
  const auto session = stores.Logon();
  const RDOFolderPtr mboxInbox = FolderByPath(session->Stores()->Item(1), {"Inbox"});
  const RDOFolderPtr archive = FolderByPath(session->Stores()->Item(2), {"Archive"});

  // mbox to Maildir: the file holds the message without its From line and quoting.
  const RDOMailPtr moved = ItemWithSubject(mboxInbox, "travels")->Move(archive);
  EXPECT_EQ(moved->Subject(), "travels");
  EXPECT_TRUE(session->CommitWrites().empty());
  EXPECT_EQ(ReadFile(mboxRoot + "/Inbox"), Entry("stays"));
  QByteArray found;
  for (const QString& file : QDir(maildir + "/Archive/cur").entryList(QDir::Files))
    if (ReadFile(maildir + "/Archive/cur/" + file).contains("Subject: travels"))
      found = ReadFile(maildir + "/Archive/cur/" + file);
  EXPECT_EQ(found, MakeMessage("travels", "Look:\nFrom here"));

  // Maildir to mbox: a From line comes first and a From line in the body is quoted.
  ItemWithSubject(archive, "comes in")->Move(mboxInbox);
  const QByteArray inbox = ReadFile(mboxRoot + "/Inbox");
  ASSERT_TRUE(inbox.startsWith(Entry("stays")));
  const QByteArray appended = inbox.mid(Entry("stays").size());
  EXPECT_TRUE(appended.startsWith("From alice@example.org ")) << appended.constData();
  EXPECT_EQ(MboxMessageOf(appended), MakeMessage("comes in", "From me"));
  EXPECT_TRUE(appended.contains("\n>From me\n"));
  EXPECT_EQ(Subjects(mboxInbox), QStringList({"comes in", "stays"}));
  EXPECT_EQ(Subjects(archive), QStringList({"travels"}));
}

// Files that are not clean mbox files read what they can, and a write to one of their
// messages never costs another message.
TEST(MboxStores, DamagedFilesReadWhatTheyCan) {
  struct Case {
    const char* name;
    QByteArray bytes;
    int messages;
  };
  const QByteArray crlf = QByteArray(Entry("crlf one") + Entry("crlf two")).replace("\n", "\r\n");
  const QByteArray binary = QByteArray(
                                "\x7f"
                                "ELF\x02\x01\x01\0\0\0",
                                10) +
                            QByteArray(300, '\xff');
  const std::vector<Case> cases = {
      {"crlf", crlf, 2},
      {"truncated", Entry("whole") + Entry("cut").left(60), 2},
      {"unquoted-from-in-body", Entry("body", "line\nFrom the middle of a line"), 1},
      {"maildir-file", MakeMessage("not mbox"), 0},
      {"binary", binary, 0},
  };
  for (const Case& c : cases) {
    TestStores stores;
    const QString path = stores.Dir() + "/" + c.name + ".mbox";
    WriteFile(path, c.bytes);
    stores.AddMboxStoreAt(path, "Damaged");
    const auto session = stores.Logon();
    const RDOFolderPtr top = session->Stores()->Item(1)->RootFolder();
    const RDOFoldersPtr folders = top->Folders();
    const int count = folders->Count() == 0 ? 0 : folders->Item(1)->Items()->Count();
    EXPECT_EQ(count, c.messages) << c.name;
    for (int i = 1; i <= count; ++i) folders->Item(1)->Items()->Item(i)->Subject();
  }
}

}  // namespace

namespace {

// A file is split in blocks of 4 MiB: a message start that straddles two blocks, at every
// offset, is found once, and every part is as the split of the whole file gives it.
TEST(MboxSplit, BlocksSplitAsTheWholeFile) {
  constexpr qint64 kBlock = 4 * 1024 * 1024;
  TestStores stores;
  for (int shift = -8; shift <= 8; ++shift) {
    // Padding so that the "\n\nFrom " before the second message starts near the boundary.
    const QByteArray first = Entry("first");
    const qint64 bodyLength = kBlock + shift - first.size() - Entry("big", QString()).size();
    const QByteArray big = Entry("big", QString(int(bodyLength), QLatin1Char('x')));
    ASSERT_EQ(first.size() + big.size(), kBlock + shift);  // where the third message starts
    const QByteArray bytes = first + big + Entry("after", "line\n>From quoted");
    const QString path = stores.Dir() + "/split.mbox";
    WriteFile(path, bytes);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const PartedFile streamed = SplitMboxDescriptor(fd, bytes.size());
    ::close(fd);
    const PartedFile whole = SplitMboxFile(bytes);
    ASSERT_EQ(streamed.parts.size(), 3u) << "shift " << shift;
    ASSERT_EQ(whole.parts.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(streamed.parts[k].ranges.front().begin, whole.parts[k].ranges.front().begin);
      EXPECT_EQ(streamed.parts[k].ranges.front().end, whole.parts[k].ranges.front().end);
      EXPECT_EQ(streamed.parts[k].digest, PartDigest(JoinRanges(bytes, whole.parts[k].ranges)));
    }
    EXPECT_EQ(streamed.writable, whole.writable);
  }
}

}  // namespace

namespace {

TEST(MboxFormat, FromLineTimes) {
  const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
  };
  const struct {
    const char* line;
    QDateTime time;
  } cases[] = {
      {"From alice@example.org Sat Jan  6 10:00:00 2024\n", utc(2024, 1, 6, 10, 0, 0)},
      {"From - Thu Feb 01 23:59:59 2024\r\n", utc(2024, 2, 1, 23, 59, 59)},
      {"From bob Mon Mar 4 5:06 2024", utc(2024, 3, 4, 5, 6, 0)},
      {"From bob Mon Mar 4 12:00:00 +0200 2024", utc(2024, 3, 4, 10, 0, 0)},
      {"From bob Mon Feb 30 12:00:00 2024", QDateTime()},
      {"From bob Mon Mar 4 12:00:00:00 2024", QDateTime()},
      {"From bob yesterday", QDateTime()},
      {"From ", QDateTime()},
  };
  for (const auto& c : cases) EXPECT_EQ(MboxFromLineTime(c.line), c.time) << c.line;
}

}  // namespace
