// Profiles, folder layouts, entry identifiers and the deleted-items folder, on real
// directories.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "EntryId.h"
#include "FolderMarker.h"
#include "ImapUtf7.h"
#include "LocalPaths.h"
#include "Profile.h"
#include "support/StoreFixture.h"

namespace {

QStringList ChildNames(const RDOFolderPtr& folder) {
  QStringList names;
  const RDOFoldersPtr folders = folder->Folders();
  for (RDOFolderPtr child = folders->GetFirst(); child; child = folders->GetNext())
    names << child->Name();
  return names;
}

TEST(Profile, MissingProfileCreatesTheStandardStore) {
  TestStores stores;
  const QString profile = stores.Dir() + QStringLiteral("/none/profile.ini");
  qputenv("VORRE_PROFILE", profile.toUtf8());
  LocalSession session;
  session.Logon();
  ASSERT_EQ(session.Stores()->Count(), 1);
  const RDOStorePtr store = session.Stores()->Item(1);
  EXPECT_EQ(store->Name(), QStringLiteral("Personal Folders"));
  EXPECT_EQ(store->StoreKind(), 1);
  EXPECT_EQ(ChildNames(store->RootFolder()),
            (QStringList{"Calendar", "Contacts", "Deleted Items", "Inbox", "Journal", "Notes",
                         "Sent Items", "Tasks"}));
  EXPECT_EQ(ChildFolder(store->RootFolder(), "Contacts")->DefaultItemType(), olContactItem);
  EXPECT_EQ(ChildFolder(store->RootFolder(), "Tasks")->DefaultItemType(), olTaskItem);
  EXPECT_EQ(store->GetDefaultFolder(olFolderDeletedItems)->Name(), QStringLiteral("Deleted Items"));
  EXPECT_TRUE(ReadFile(profile).contains("[Store1]\nName=Personal Folders\nPath="));
  const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  EXPECT_TRUE(QFile::exists(dataDir + "/vorre/Personal Folders/Inbox/cur"));
}

TEST(Profile, MalformedOrUnreadableProfileThrows) {
  TestStores stores;
  const QString path = stores.Dir() + QStringLiteral("/profile.ini");
  const QByteArray cases[] = {
      "[Store2]\nName=A\nPath=/tmp\n",        // wrong order
      "[Store1]\nName=A\n",                   // no path
      "[Store1]\nName=A\nPath=relative/x\n",  // relative path
      "Name=A\n",                             // key outside a section
      "[Store1]\nName=A\nPath=/tmp\nKind=x\n",
      "[Store1\n",
  };
  for (const QByteArray& text : cases) {
    WriteFile(path, text);
    qputenv("VORRE_PROFILE", path.toUtf8());
    LocalSession session;
    EXPECT_THROW(session.Logon(), EVorError) << text.constData();
  }
  WriteFile(path, "[Store1]\nName=A\nPath=/tmp\n");
  QFile::setPermissions(path, QFileDevice::Permissions());
  if (!QFile(path).open(QIODevice::ReadOnly)) {  // root reads anything
    LocalSession session;
    EXPECT_THROW(session.Logon(), EVorError);
  }
}

TEST(Folders, MaildirPlusPlusLayout) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Server"));
  PutMessage(root, "1.a:2,S", MakeMessage("inbox mail"));
  PutMessage(root + "/.Work", "2.b:2,", MakeMessage("work"));
  PutMessage(root + "/.Work.Projects", "3.c:2,", MakeMessage("projects"));
  PutMessage(root + "/.Orphan.Child", "4.d:2,", MakeMessage("child"));
  PutMessage(root + "/.Caf&AOk-", "5.e:2,", MakeMessage("cafe"));
  QDir().mkpath(root + "/.git/objects");  // not a Maildir
  auto session = stores.Logon();
  const RDOStorePtr store = session->Stores()->Item(1);
  EXPECT_EQ(ChildNames(store->RootFolder()),
            (QStringList{"Inbox", QString::fromUtf8("Café"), "Orphan", "Work"}));
  const RDOFolderPtr projects = FolderByPath(store, {"Work", "Projects"});
  ASSERT_TRUE(projects);
  EXPECT_EQ(projects->FolderPath(), QStringLiteral("\\\\Server\\Work\\Projects"));
  EXPECT_EQ(projects->Items()->Item(1)->Subject(), QStringLiteral("projects"));
  EXPECT_EQ(FolderByPath(store, {"Orphan", "Child"})->Items()->Count(), 1);
  EXPECT_EQ(FolderByPath(store, {"Inbox"})->Items()->Item(1)->Subject(),
            QStringLiteral("inbox mail"));
  EXPECT_EQ(store->RootFolder()->Items()->Count(), 0);
  // Every folder comes back by its identifier, in its own store.
  for (const QStringList& path :
       {QStringList{"Inbox"}, QStringList{"Work", "Projects"}, QStringList{"Orphan"}}) {
    const RDOFolderPtr folder = FolderByPath(store, path);
    EXPECT_EQ(session->GetFolderFromID(folder->EntryID(), store->EntryID())->Name(),
              folder->Name());
  }
}

TEST(Folders, NestedLayoutAndDefaultItemTypeFromContent) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Local"));
  PutMessage(root + "/Mail/Sub", "1:2,", MakeMessage("nested"));
  WriteFile(root + "/People/a.vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:A\nEND:VCARD\n");
  WriteFile(root + "/People/b.vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:B\nEND:VCARD\n");
  WriteFile(root + "/Todo/t.ics",
            "BEGIN:VCALENDAR\nBEGIN:VTODO\nSUMMARY:x\nEND:VTODO\nEND:VCALENDAR\n");
  WriteFile(root + "/Diary/j.ics",
            "BEGIN:VCALENDAR\nBEGIN:VJOURNAL\nSUMMARY:x\nEND:VJOURNAL\nEND:VCALENDAR\n");
  QDir().mkpath(root + "/Marked");
  WriteFolderMarker(root + "/Marked", FolderMarker{olNoteItem, false});
  auto session = stores.Logon();
  const RDOStorePtr store = session->Stores()->Item(1);
  EXPECT_EQ(ChildNames(store->RootFolder()),
            (QStringList{"Diary", "Mail", "Marked", "People", "Todo"}));
  EXPECT_EQ(FolderByPath(store, {"Mail", "Sub"})->Items()->Item(1)->Subject(),
            QStringLiteral("nested"));
  EXPECT_EQ(FolderByPath(store, {"People"})->DefaultItemType(), olContactItem);
  EXPECT_EQ(FolderByPath(store, {"Todo"})->DefaultItemType(), olTaskItem);
  EXPECT_EQ(FolderByPath(store, {"Diary"})->DefaultItemType(), olJournalItem);
  EXPECT_EQ(FolderByPath(store, {"Marked"})->DefaultItemType(), olNoteItem);
  EXPECT_EQ(FolderByPath(store, {"Mail"})->DefaultItemType(), olMailItem);
}

TEST(Folders, ImapUtf7Names) {
  struct Case {
    const char* onDisk;
    const char* decoded;
  } cases[] = {
      {"Entw&APw-rfe", "Entwürfe"}, {"&ZeVnLIqe-", "日本語"}, {"A&-B", "A&B"},
      {"plain", "plain"},           {"&Jjo-!", "☺!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeFolderName(QString::fromUtf8(c.onDisk)), QString::fromUtf8(c.decoded));
    EXPECT_EQ(EncodeImapUtf7(QString::fromUtf8(c.decoded)), QString::fromUtf8(c.onDisk));
  }
  // Broken encodings stay as they are on disk.
  for (const char* broken : {"&AGE", "&-&", "&2D0-", "&A!-"})
    EXPECT_EQ(DecodeFolderName(QString::fromUtf8(broken)), QString::fromUtf8(broken)) << broken;
}

TEST(EntryIds, ItemIdsAreStableAcrossFlagChangesAndOutsideIdsAreRefused) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Local"));
  const QString other = stores.AddStore(QStringLiteral("Other"));
  const QString file =
      PutMessage(root + "/Inbox", "1700000000.M1P2.host,S=10:2,", MakeMessage("m"));
  QDir().mkpath(stores.Dir() + "/outside/cur");
  QFile::link(stores.Dir() + "/outside", root + "/Escape");
  auto session = stores.Logon();
  const RDOStorePtr store = session->Stores()->Item(1);
  const RDOMailPtr item = FolderByPath(store, {"Inbox"})->Items()->Item(1);
  const QString id = item->EntryID();
  EXPECT_EQ(ItemFilePathOfEntryId(id), file);
  // Another program marks it read: same identifier, new file name.
  QFile::rename(file, root + "/Inbox/cur/1700000000.M1P2.host,S=10:2,S");
  EXPECT_EQ(session->GetMessageFromID(id)->EntryID(), id);
  EXPECT_EQ(session->GetMessageFromID(id, QString())->Subject(), QStringLiteral("m"));
  EXPECT_THROW(session->GetMessageFromID(id, session->Stores()->Item(2)->EntryID()), EVorError);

  const QString bad[] = {
      QString(),
      QStringLiteral("XYZ"),
      QStringLiteral("ABC"),
      id.toLower(),
      ItemEntryId(root, QStringLiteral("Inbox"), QStringLiteral("missing")),
      ItemEntryId(root, QStringLiteral("../Other"), QStringLiteral("x")),
      ItemEntryId(root, QStringLiteral("Escape"), QStringLiteral("x")),
      FolderEntryId(QStringLiteral("/etc"), QStringLiteral("ssl")),
      FolderEntryId(root, QStringLiteral("Escape")),
      FolderEntryId(root, QStringLiteral("/etc")),
      FolderEntryId(other, QStringLiteral("Nothing")),
      StoreEntryId(QStringLiteral("/")),
  };
  for (const QString& entryId : bad) {
    EXPECT_THROW(session->GetMessageFromID(entryId), EVorError) << entryId.toStdString();
    EXPECT_THROW(session->GetFolderFromID(entryId), EVorError) << entryId.toStdString();
    EXPECT_THROW(session->GetStoreFromID(entryId), EVorError) << entryId.toStdString();
  }
  EXPECT_EQ(session->GetStoreFromID(store->EntryID())->Name(), QStringLiteral("Local"));

  // A unique part beyond ASCII goes into the identifier as its UTF-8 bytes.
  PutMessage(root + "/Inbox", QStringLiteral("1700000001.M2\u00fc\u20ac.host:2,S"),
             MakeMessage("wide"));
  auto again = stores.Logon();
  const RDOItemsPtr items = FolderByPath(again->Stores()->Item(1), {"Inbox"})->Items();
  for (int i = 1; i <= items->Count(); ++i) {
    const RDOMailPtr listed = items->Item(i);
    EXPECT_EQ(again->GetMessageFromID(listed->EntryID())->Subject(), listed->Subject());
  }
}

TEST(EntryIds, TwoFilesWithOneUniquePartAreOneItemTheNewer) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Local"));
  PutMessage(root + "/Inbox", "42.x,S=5:2,", MakeMessage("old"));
  PutMessage(root + "/Inbox", "42.x,S=9:2,S", MakeMessage("new"));
  MakeMaildir(root + "/Inbox");
  WriteFile(root + "/Inbox/new/41.y", MakeMessage("other"));
  auto session = stores.Logon();
  const RDOItemsPtr items = FolderByPath(session->Stores()->Item(1), {"Inbox"})->Items();
  ASSERT_EQ(items->Count(), 2);
  EXPECT_EQ(items->Item(1)->Subject(), QStringLiteral("other"));  // ordered by unique part
  EXPECT_EQ(items->Item(2)->Subject(), QStringLiteral("new"));
  // The next write removes the older copy.
  const RDOMailPtr item = items->Item(2);
  item->SetSubject(QStringLiteral("saved"));
  item->Save();
  EXPECT_EQ(FilesBelow(root + "/Inbox/cur").size(), 1);
  EXPECT_EQ(AllItemIds(session).removeDuplicates(), 0);
}

TEST(EntryIds, ItemsAreListedOnceAndAgainOnlyWhenTheDirectoryChanges) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Local"));
  PutMessage(root + "/Inbox", "1:2,", MakeMessage("a"));
  auto session = stores.Logon();
  const RDOFolderPtr inbox = FolderByPath(session->Stores()->Item(1), {"Inbox"});
  const RDOItemsPtr first = inbox->Items();
  EXPECT_EQ(inbox->Items(), first);  // no new listing while nothing changed
  PutMessage(root + "/Inbox", "2:2,", MakeMessage("b"));
  const RDOItemsPtr second = inbox->Items();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->Count(), 2);
  EXPECT_EQ(first->Count(), 1);
}

TEST(DeletedItems, FoundByMarkerThenByNameElseNotCreatedOnLookup) {
  struct Case {
    const char* name;
    std::function<void(const QString&)> build;
    const char* expected;
  };
  const Case cases[] = {
      {"maildir++ trash",
       [](const QString& r) { PutMessage(r + "/.Trash", "1:2,", MakeMessage("t")); }, "Trash"},
      {"nested bin",
       [](const QString& r) {
         MakeMaildir(r + "/Archive");
         MakeMaildir(r + "/bin");
       },
       "bin"},
      {"marker beats name",
       [](const QString& r) {
         MakeMaildir(r + "/Deleted Items");
         MakeMaildir(r + "/Papierkorb");
         WriteFolderMarker(r + "/Papierkorb", FolderMarker{0, true});
       },
       "Papierkorb"},
      {"none", [](const QString& r) { MakeMaildir(r + "/Inbox"); }, "Deleted Items"},
  };
  for (const Case& c : cases) {
    TestStores stores;
    const QString root = stores.AddStore(QStringLiteral("S"));
    c.build(root);
    const QStringList before = FilesBelow(root);
    auto session = stores.Logon();
    const RDOFolderPtr deleted = session->Stores()->Item(1)->GetDefaultFolder(olFolderDeletedItems);
    EXPECT_EQ(deleted->Name(), QString::fromUtf8(c.expected)) << c.name;
    EXPECT_EQ(FilesBelow(root), before) << c.name;  // the lookup wrote nothing
  }
}

}  // namespace
