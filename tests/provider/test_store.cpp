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

// Collects subfolder names in the order the collection enumerates them: GetFirst, then GetNext
// until it yields a null pointer.
QStringList ChildNames(const RDOFolderPtr& folder) {
  QStringList names;
  const RDOFoldersPtr folders = folder->Folders();
  for (RDOFolderPtr child = folders->GetFirst(); child; child = folders->GetNext())
    names << child->Name();
  return names;
}

// The profile path lies in a directory that does not exist either; Logon must then create one
// store with the standard folders and write the profile.
TEST(Profile, MissingProfileCreatesTheStandardStore) {
  TestStores stores;
  const QString profile = stores.Dir() + QStringLiteral("/none/profile.ini");
  // Set for the whole process; each test that relies on it sets it again.
  qputenv("VORRE_PROFILE", profile.toUtf8());
  LocalSession session;
  session.Logon();
  ASSERT_EQ(session.Stores()->Count(), 1);
  // Item counts from 1, so this is the first and only store.
  const RDOStorePtr store = session.Stores()->Item(1);
  EXPECT_EQ(store->Name(), QStringLiteral("Personal Folders"));
  EXPECT_EQ(store->StoreKind(), 1);
  EXPECT_EQ(ChildNames(store->RootFolder()),
            (QStringList{"Calendar", "Contacts", "Deleted Items", "Inbox", "Journal", "Notes",
                         "Sent Items", "Tasks"}));
  EXPECT_EQ(ChildFolder(store->RootFolder(), "Contacts")->DefaultItemType(), olContactItem);
  EXPECT_EQ(ChildFolder(store->RootFolder(), "Tasks")->DefaultItemType(), olTaskItem);
  EXPECT_EQ(store->GetDefaultFolder(olFolderDeletedItems)->Name(), QStringLiteral("Deleted Items"));
  // The written profile holds a Store1 section giving the name, then its path.
  EXPECT_TRUE(ReadFile(profile).contains("[Store1]\nName=Personal Folders\nPath="));
  // The store's folders go under the generic data location, and its Inbox is made a Maildir there,
  // with a cur directory.
  const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  EXPECT_TRUE(QFile::exists(dataDir + "/vorre/Personal Folders/Inbox/cur"));
}

// Names and paths are written as they are: "%1" and its kind are no placeholders.
TEST(Profile, WrittenProfileReadsAsTheSameStores) {
  // Names and paths full of %1, %2 and %3, with kinds 0 and 2, so any argument substitution in
  // formatting or parsing would show.
  const std::vector<ProfileStore> stores = {
      {QStringLiteral("Mail %1 and %2"), QStringLiteral("/tmp/100%2 done"), 0},
      {QStringLiteral("Second"), QStringLiteral("/tmp/%3"), 2},
  };
  const std::vector<ProfileStore> again =
      ParseProfile(FormatProfile(stores), QStringLiteral("profile.ini"));
  // Same number of stores, and each keeps its name, path and kind in the same order.
  ASSERT_EQ(again.size(), stores.size());
  for (size_t i = 0; i < stores.size(); ++i) {
    EXPECT_EQ(again[i].name, stores[i].name);
    EXPECT_EQ(again[i].path, stores[i].path);
    EXPECT_EQ(again[i].kind, stores[i].kind);
  }
}

TEST(Profile, MalformedOrUnreadableProfileThrows) {
  TestStores stores;
  const QString path = stores.Dir() + QStringLiteral("/profile.ini");
  // Refused: sections not starting at Store1, no Path, a relative or resource path, a key before
  // any section, a Kind that is no number, an unclosed section header.
  const QByteArray cases[] = {
      "[Store2]\nName=A\nPath=/tmp\n",        // wrong order
      "[Store1]\nName=A\n",                   // no path
      "[Store1]\nName=A\nPath=relative/x\n",  // relative path
      "[Store1]\nName=A\nPath=:res/x\n",      // a Qt resource path, not a directory
      "Name=A\n",                             // key outside a section
      "[Store1]\nName=A\nPath=/tmp\nKind=x\n",
      "[Store1\n",
  };
  for (const QByteArray& text : cases) {
    WriteFile(path, text);
    // Set on each pass, so the session reads the text just written.
    qputenv("VORRE_PROFILE", path.toUtf8());
    LocalSession session;
    EXPECT_THROW(session.Logon(), EVorError) << text.constData();
  }
  // A valid profile, so the refusal below can only come from the file being unreadable.
  WriteFile(path, "[Store1]\nName=A\nPath=/tmp\n");
  // Removes every permission from the file.
  QFile::setPermissions(path, QFileDevice::Permissions());
  // Runs only when the open really fails, as a process that can still read the file would log on
  // normally.
  if (!QFile(path).open(QIODevice::ReadOnly)) {  // root reads anything
    LocalSession session;
    EXPECT_THROW(session.Logon(), EVorError);
  }
}

// An IMAP section: its connection keys, the cache directory when it names no Path, and the
// refusals (a password in the file, no protection towards another host).
TEST(Profile, ImapSectionsReadTheirConnectionAndRefuseWhatIsUnsafe) {
  const QString file = QStringLiteral("profile.ini");
  // Three IMAP sections: one leaving port, security and Path to their defaults, one on a loopback
  // address without protection, one reached through a Tunnel command; Type matches both "imap" and
  // "IMAP".
  const std::vector<ProfileStore> stores = ParseProfile(
      "[Store1]\nName=Mail\nType=imap\nHost=mail.example.org\nUser=ann\n"
      "PassCmd=pass show mail\nCertificateFile=/etc/ca.pem\nKind=0\n"
      "[Store2]\nName=Local\nType=IMAP\nHost=127.0.0.1\nPort=1143\nSecurity=none\nUser=b\n"
      "Path=/tmp/copies\n"
      "[Store3]\nName=Tunnel\nType=imap\nTunnel=ssh host dovecot --exec imap\n",
      file);
  ASSERT_EQ(stores.size(), 3u);
  EXPECT_EQ(stores[0].type, StoreType::Imap);
  EXPECT_EQ(stores[0].kind, 0);  // given
  EXPECT_EQ(stores[1].kind, 0);  // by default: connects on first expansion
  EXPECT_EQ(stores[0].imap.host, QStringLiteral("mail.example.org"));
  // With no Port and no Security the connection defaults to port 993 over TLS.
  EXPECT_EQ(stores[0].imap.port, 993);
  EXPECT_EQ(stores[0].imap.security, ImapSecurity::Tls);
  EXPECT_EQ(stores[0].imap.passCmd, QStringLiteral("pass show mail"));
  // With no Path the cache directory is derived from the connection and is absolute.
  EXPECT_EQ(stores[0].path, DefaultImapCacheDir(stores[0].imap));
  EXPECT_TRUE(stores[0].path.startsWith(QLatin1Char('/')));
  EXPECT_EQ(stores[1].imap.port, 1143);
  EXPECT_EQ(stores[1].imap.security, ImapSecurity::None);
  EXPECT_EQ(stores[1].path, QStringLiteral("/tmp/copies"));
  EXPECT_EQ(stores[2].imap.tunnel, QStringLiteral("ssh host dovecot --exec imap"));
  // The tunnelled store's derived cache directory differs from the first one's, so two IMAP stores
  // never share a cache.
  EXPECT_NE(stores[2].path, stores[0].path);

  // Formatting and parsing again keeps every connection key, and the path comes back equal whether
  // given or derived.
  const std::vector<ProfileStore> again = ParseProfile(FormatProfile(stores), file);
  ASSERT_EQ(again.size(), stores.size());
  for (size_t i = 0; i < stores.size(); ++i) {
    EXPECT_EQ(again[i].imap.host, stores[i].imap.host);
    EXPECT_EQ(again[i].imap.port, stores[i].imap.port);
    EXPECT_EQ(again[i].imap.security, stores[i].imap.security);
    EXPECT_EQ(again[i].imap.passCmd, stores[i].imap.passCmd);
    EXPECT_EQ(again[i].imap.tunnel, stores[i].imap.tunnel);
    EXPECT_EQ(again[i].path, stores[i].path);
  }

  // Each text with a word its error message must contain.
  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {"[Store1]\nName=M\nType=imap\nHost=h\nUser=u\nPassword=secret\n", "password"},
      {"[Store1]\nName=M\nType=imap\nHost=mail.example.org\nUser=u\nSecurity=none\n", "loopback"},
      {"[Store1]\nName=M\nType=imap\nHost=h\nUser=u\nSecurity=ssl3\n", "Security"},
      {"[Store1]\nName=M\nType=imap\nHost=h\nUser=u\nPort=99999\n", "Port"},
      {"[Store1]\nName=M\nType=imap\nUser=u\n", "Host"},
      {"[Store1]\nName=M\nType=imap\nHost=h\n", "User"},
  };
  // Refused: a password written in the file, no security towards a host that is not loopback, an
  // unknown security name, a port above 65535, no Host, no User.
  for (const auto& entry : refused) {
    try {
      ParseProfile(entry.text, file);
      // Reached only when parsing did not throw.
      ADD_FAILURE() << entry.text;
    } catch (const EVorError& error) {
      EXPECT_TRUE(error.Message().contains(QLatin1String(entry.message)))
          << error.Message().toStdString();
      // The message must not repeat the password value itself.
      EXPECT_FALSE(error.Message().contains(QLatin1String("secret")));
    }
  }
}

// The stores of a profile whose roots are one, or one inside another, would show every
// item of the shared folders twice: a later one is left out, the first stays.
TEST(Profile, EachFolderDirectoryBelongsToOneStore) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Local"));
  PutMessage(root + "/Inbox", "1.a:2,", MakeMessage("local"));
  // A symbolic link to the first store's root, so a later store can name that directory by another
  // path.
  QFile::link(root, stores.Dir() + "/link-to-local");
  // Every store after the first names its root again: directly, through the link with a trailing
  // slash, from inside it, and from the directory around all stores; all four must be dropped.
  stores.AddStoreAt(root, QStringLiteral("Again"));
  stores.AddStoreAt(stores.Dir() + "/link-to-local/", QStringLiteral("Through a link"));
  stores.AddStoreAt(root + "/Inbox", QStringLiteral("Inside"));
  stores.AddStoreAt(stores.Dir(), QStringLiteral("Around"));
  // "Local2" begins with "Local" but is not inside it, so a plain string-prefix comparison would
  // wrongly drop it.
  const QString other = stores.AddStore(QStringLiteral("Local2"));  // a name, not a parent
  PutMessage(other + "/Box", "2.b:2,", MakeMessage("other"));
  const auto session = stores.Logon();
  const RDOStoresPtr list = session->Stores();
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Item(1)->Name(), QStringLiteral("Local"));
  EXPECT_EQ(list->Item(2)->Name(), QStringLiteral("Local2"));
  const QStringList ids = AllItemIds(session);
  // One message in each kept store, and no identifier listed twice.
  EXPECT_EQ(ids.size(), 2);
  EXPECT_EQ(QStringList(ids).removeDuplicates(), 0);

  // By the roots alone, also for roots that do not exist.
  const struct {
    std::vector<const char*> roots;
    std::vector<const char*> kept;
  } cases[] = {
      {{"/x/a", "/x/a/", "/x/./a", "/x/ab", "/x/a/b", "/x"}, {"/x/a", "/x/ab"}},
      {{"/x/a/b", "/x/a", "/x/a/c"}, {"/x/a/b", "/x/a/c"}},
      {{"/", "/x"}, {"/"}},
  };
  // Names equal the roots, so the kept names show which roots survive, in order: "/x/a/" and
  // "/x/./a" clean to "/x/a", "/x/ab" is not inside it, "/x/a/b" is, and "/x" surrounds it; a
  // later surrounding root is dropped even after one inside it; "/" contains everything.
  for (const auto& c : cases) {
    std::vector<ProfileStore> profile;
    // Built as name, path and kind, as at the top of the profile tests; kind 1 throughout.
    for (const char* path : c.roots) profile.push_back({QString::fromUtf8(path), path, 1});
    QStringList kept;
    for (const ProfileStore& store : WithoutOverlappingStores(profile)) kept << store.name;
    QStringList expected;
    for (const char* path : c.kept) expected << QString::fromUtf8(path);
    // Only the first root is printed, enough to tell the cases apart.
    EXPECT_EQ(kept, expected) << c.roots.front();
  }
}

// Maildir++: the root directory itself is the Inbox, and dot directories are subfolders, '.'
// separating the levels of a name.
TEST(Folders, MaildirPlusPlusLayout) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Server"));
  PutMessage(root, "1.a:2,S", MakeMessage("inbox mail"));
  PutMessage(root + "/.Work", "2.b:2,", MakeMessage("work"));
  PutMessage(root + "/.Work.Projects", "3.c:2,", MakeMessage("projects"));
  // No .Orphan directory exists, yet "Orphan" is listed as the parent of Child.
  PutMessage(root + "/.Orphan.Child", "4.d:2,", MakeMessage("child"));
  PutMessage(root + "/.Caf&AOk-", "5.e:2,", MakeMessage("cafe"));
  // A dot directory without Maildir structure is not a folder.
  QDir().mkpath(root + "/.git/objects");  // not a Maildir
  auto session = stores.Logon();
  const RDOStorePtr store = session->Stores()->Item(1);
  EXPECT_EQ(ChildNames(store->RootFolder()),
            (QStringList{"Inbox", QString::fromUtf8("Café"), "Orphan", "Work"}));
  const RDOFolderPtr projects = FolderByPath(store, {"Work", "Projects"});
  ASSERT_TRUE(projects);
  // Two backslashes, the store name, then each folder name after a backslash.
  EXPECT_EQ(projects->FolderPath(), QStringLiteral("\\\\Server\\Work\\Projects"));
  EXPECT_EQ(projects->Items()->Item(1)->Subject(), QStringLiteral("projects"));
  EXPECT_EQ(FolderByPath(store, {"Orphan", "Child"})->Items()->Count(), 1);
  EXPECT_EQ(FolderByPath(store, {"Inbox"})->Items()->Item(1)->Subject(),
            QStringLiteral("inbox mail"));
  // The root folder itself holds no items: the messages in the root directory belong to Inbox.
  EXPECT_EQ(store->RootFolder()->Items()->Count(), 0);
  // Every folder comes back by its identifier, in its own store.
  for (const QStringList& path :
       {QStringList{"Inbox"}, QStringList{"Work", "Projects"}, QStringList{"Orphan"}}) {
    // Looked up by folder identifier together with its store's identifier.
    const RDOFolderPtr folder = FolderByPath(store, path);
    EXPECT_EQ(session->GetFolderFromID(folder->EntryID(), store->EntryID())->Name(),
              folder->Name());
  }
}

TEST(Folders, NestedLayoutAndDefaultItemTypeFromContent) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Local"));
  // A plain nested directory is a subfolder, without any dot naming.
  PutMessage(root + "/Mail/Sub", "1:2,", MakeMessage("nested"));
  WriteFile(root + "/People/a.vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:A\nEND:VCARD\n");
  WriteFile(root + "/People/b.vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:B\nEND:VCARD\n");
  WriteFile(root + "/Todo/t.ics",
            "BEGIN:VCALENDAR\nBEGIN:VTODO\nSUMMARY:x\nEND:VTODO\nEND:VCALENDAR\n");
  WriteFile(root + "/Diary/j.ics",
            "BEGIN:VCALENDAR\nBEGIN:VJOURNAL\nSUMMARY:x\nEND:VJOURNAL\nEND:VCALENDAR\n");
  // An empty folder gets its item type from a marker file alone.
  QDir().mkpath(root + "/Marked");
  WriteFolderMarker(root + "/Marked", FolderMarker{olNoteItem, false});
  auto session = stores.Logon();
  const RDOStorePtr store = session->Stores()->Item(1);
  EXPECT_EQ(ChildNames(store->RootFolder()),
            (QStringList{"Diary", "Mail", "Marked", "People", "Todo"}));
  EXPECT_EQ(FolderByPath(store, {"Mail", "Sub"})->Items()->Item(1)->Subject(),
            QStringLiteral("nested"));
  // With no marker the type follows the content: vCards give contacts, VTODO tasks, VJOURNAL
  // journal items, a Maildir mail.
  EXPECT_EQ(FolderByPath(store, {"People"})->DefaultItemType(), olContactItem);
  EXPECT_EQ(FolderByPath(store, {"Todo"})->DefaultItemType(), olTaskItem);
  EXPECT_EQ(FolderByPath(store, {"Diary"})->DefaultItemType(), olJournalItem);
  EXPECT_EQ(FolderByPath(store, {"Marked"})->DefaultItemType(), olNoteItem);
  EXPECT_EQ(FolderByPath(store, {"Mail"})->DefaultItemType(), olMailItem);
}

// A folder directory's subfolders are found beside its cur/, new/ and tmp/ (real or linked),
// its dot directories and its loose files; one that holds none is not read for them.
TEST(Folders, SubfoldersBesideMaildirDirectoriesAndLooseFiles) {
  struct Case {
    const char* folder;
    QStringList dirs;  // made below the folder
    const char* linkedCur;
    QStringList children;
  };
  const std::vector<Case> cases = {
      {"Plain", {"cur", "new", "tmp"}, nullptr, {}},
      {"WithChild", {"cur", "new", "tmp", "Child/cur"}, nullptr, {"Child"}},
      {"NoMaildir", {"Child/cur"}, nullptr, {"Child"}},
      {"DotOnly", {"cur", "new", "tmp", ".hidden"}, nullptr, {}},
      {"DotAndChild", {"cur", ".hidden", "Child/cur"}, nullptr, {"Child"}},
      {"LinkedCur", {"new", "tmp", "Child/new"}, "Plain/cur", {"Child"}},
      {"TwoChildren", {"new", "A/cur", "B"}, nullptr, {"A", "B"}},
  };
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Local"));
  // Each folder gets its directories, optionally a cur linked to Plain's, and three loose .ics
  // files; only the listed children may come back, so cur, new, tmp (real or linked) and dot
  // directories never count, while an empty directory such as B does.
  for (const Case& c : cases) {
    const QString dir = root + '/' + c.folder;
    QDir().mkpath(dir);
    for (const QString& sub : c.dirs) QDir().mkpath(dir + '/' + sub);
    if (c.linkedCur) {
      // The link must exist, or the case tests nothing.
      ASSERT_TRUE(QFile::link(root + '/' + c.linkedCur, dir + "/cur"));
    }
    for (int k = 0; k < 3; ++k)
      WriteFile(dir + QStringLiteral("/event%1.ics").arg(k),
                "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT\nEND:VCALENDAR\n");
  }
  const auto session = stores.Logon();
  const RDOStorePtr store = session->Stores()->Item(1);
  for (const Case& c : cases)
    EXPECT_EQ(ChildNames(FolderByPath(store, {c.folder})), c.children) << c.folder;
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
    // Each on-disk spelling decodes to the name, and encoding the name gives that exact spelling
    // back, so a name has one spelling.
    EXPECT_EQ(DecodeFolderName(QString::fromUtf8(c.onDisk)), QString::fromUtf8(c.decoded));
    EXPECT_EQ(EncodeImapUtf7(QString::fromUtf8(c.decoded)), QString::fromUtf8(c.onDisk));
  }
  // Broken encodings stay as they are on disk.
  // Also spellings that decode but are not the name's one spelling: an encoded "A", two
  // runs side by side, '/' where modified base64 has ','.
  for (const char* broken :
       {"&AGE", "&-&", "&2D0-", "&A!-", "&AEE-", "&AOk-&AOk-", "&ZnVeLIq/e-", "&AOl-"})
    EXPECT_EQ(DecodeFolderName(QString::fromUtf8(broken)), QString::fromUtf8(broken)) << broken;
}

TEST(EntryIds, ItemIdsAreStableAcrossFlagChangesAndOutsideIdsAreRefused) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Local"));
  const QString other = stores.AddStore(QStringLiteral("Other"));
  // The unique part comes before the flags after ":2,", so the identifier must survive a change of
  // flags.
  const QString file =
      PutMessage(root + "/Inbox", "1700000000.M1P2.host,S=10:2,", MakeMessage("m"));
  QDir().mkpath(stores.Dir() + "/outside/cur");
  // Escape is a link from inside the store to a Maildir outside every store.
  QFile::link(stores.Dir() + "/outside", root + "/Escape");
  auto session = stores.Logon();
  const RDOStorePtr store = session->Stores()->Item(1);
  const RDOMailPtr item = FolderByPath(store, {"Inbox"})->Items()->Item(1);
  const QString id = item->EntryID();
  // The identifier leads back to the file's exact path.
  EXPECT_EQ(ItemFilePathOfEntryId(id), file);
  // Another program marks it read: same identifier, new file name.
  QFile::rename(file, root + "/Inbox/cur/1700000000.M1P2.host,S=10:2,S");
  EXPECT_EQ(session->GetMessageFromID(id)->EntryID(), id);
  // An empty store identifier is accepted; the second store's identifier is refused, as the item
  // is not in it.
  EXPECT_EQ(session->GetMessageFromID(id, QString())->Subject(), QStringLiteral("m"));
  EXPECT_THROW(session->GetMessageFromID(id, session->Stores()->Item(2)->EntryID()), EVorError);

  // Refused: empty, unknown text, the identifier in lower case, a missing file, a folder escaping
  // by "..", through a link, outside every store, by absolute name, a folder that does not exist,
  // and "/" as a store.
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
  // Each must be refused by all three lookups, whatever kind of identifier it looks like.
  for (const QString& entryId : bad) {
    EXPECT_THROW(session->GetMessageFromID(entryId), EVorError) << entryId.toStdString();
    EXPECT_THROW(session->GetFolderFromID(entryId), EVorError) << entryId.toStdString();
    EXPECT_THROW(session->GetStoreFromID(entryId), EVorError) << entryId.toStdString();
  }
  EXPECT_EQ(session->GetStoreFromID(store->EntryID())->Name(), QStringLiteral("Local"));

  // A unique part beyond ASCII goes into the identifier as its UTF-8 bytes.
  PutMessage(root + "/Inbox", QStringLiteral("1700000001.M2\u00fc\u20ac.host:2,S"),
             MakeMessage("wide"));
  // A new session, so the listing includes the file just written.
  auto again = stores.Logon();
  const RDOItemsPtr items = FolderByPath(again->Stores()->Item(1), {"Inbox"})->Items();
  // Each listed item, 1 to Count, comes back by its identifier with the same subject.
  for (int i = 1; i <= items->Count(); ++i) {
    const RDOMailPtr listed = items->Item(i);
    EXPECT_EQ(again->GetMessageFromID(listed->EntryID())->Subject(), listed->Subject());
  }
}

// Every folder below `folder` by its FolderPath, depth first. A walk deeper than any folder
// of the test's stores fails instead of running on.
void CollectFolderPaths(const RDOFolderPtr& folder, int depth, QStringList* paths) {
  // An ASSERT returns only from this function, so the recursion stops at depth 6 with the failure
  // recorded.
  ASSERT_LT(depth, 6) << "the walk does not end at " << folder->FolderPath().toStdString();
  const RDOFoldersPtr folders = folder->Folders();
  for (RDOFolderPtr child = folders->GetFirst(); child; child = folders->GetNext()) {
    *paths << child->FolderPath();
    CollectFolderPaths(child, depth + 1, paths);
  }
}

// A folder directory reached through a symbolic link is no folder: a link to a folder of
// the store would show its items twice (and a duplicate search take each for a duplicate
// of itself), a link to an ancestor would be walked without end. The folder the link names
// is listed once, under its real path; identifiers through links are refused, and nothing
// is written through one.
TEST(Folders, EveryFolderDirectoryIsOneFolderAndLinksAreNone) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Local"));
  PutMessage(root + "/Inbox", "1.a:2,", MakeMessage("inbox"));
  PutMessage(root + "/Archive", "2.b:2,", MakeMessage("archive"));
  PutMessage(root + "/Archive/2023", "3.c:2,", MakeMessage("old"));
  PutMessage(root + "/.Lists", "4.d:2,", MakeMessage("list"));
  QDir().mkpath(root + "/Mirror");
  QDir().mkpath(stores.Dir() + "/outside/cur");
  const struct {
    const char* link;
    const char* target;
  } links[] = {
      {"Shortcut", "Archive"},  {"Archive/Up", ""},          {"Archive/2023/Loop", "Archive"},
      {".Alias", ".Lists"},     {"Mirror/cur", "Inbox/cur"}, {"Trash", "Archive"},
      {"Escape", "../outside"},
  };
  // cleanPath turns an empty target into the root itself: Archive/Up links the whole store, Loop
  // an ancestor, .Alias a Maildir++ folder, Mirror/cur the Inbox's cur, Escape a directory
  // outside.
  for (const auto& l : links)
    ASSERT_TRUE(QFile::link(QDir::cleanPath(root + '/' + l.target), root + '/' + l.link)) << l.link;
  const auto session = stores.Logon();
  const RDOStorePtr store = session->Stores()->Item(1);

  QStringList paths;
  CollectFolderPaths(store->RootFolder(), 0, &paths);
  paths.sort();
  // Only real directories, each once: Mirror is itself a real directory though its cur is a link,
  // and .Lists shows without its dot.
  EXPECT_EQ(paths, (QStringList{"\\\\Local\\Archive", "\\\\Local\\Archive\\2023",
                                "\\\\Local\\Inbox", "\\\\Local\\Lists", "\\\\Local\\Mirror"}));
  QStringList ids = AllItemIds(session);
  // The four messages, each once, though links reach some of them again.
  EXPECT_EQ(ids.size(), 4);
  EXPECT_EQ(ids.removeDuplicates(), 0);

  for (const char* real : {"Archive/2023", "Mirror", ".Lists"})
    EXPECT_NO_THROW(session->GetFolderFromID(FolderEntryId(root, real))) << real;
  for (const char* linked : {"Shortcut", "Shortcut/2023", "Archive/Up", "Archive/Up/Inbox",
                             "Archive/2023/Loop", ".Alias", "Trash", "Escape"}) {
    EXPECT_THROW(session->GetFolderFromID(FolderEntryId(root, linked)), EVorError) << linked;
    EXPECT_THROW(session->GetMessageFromID(ItemEntryId(root, linked, "2")), EVorError) << linked;
  }

  // "Trash" names a folder only through a link: the deleted items get a folder of their own.
  const RDOMailPtr inbox = FolderByPath(store, {"Inbox"})->Items()->Item(1);
  // Moving into Mirror is refused, since writing into its cur would go through a link.
  EXPECT_THROW(inbox->Move(FolderByPath(store, {"Mirror"})), EVorError);  // its cur/ is a link
  EXPECT_EQ(store->GetDefaultFolder(olFolderDeletedItems)->Name(), QStringLiteral("Deleted Items"));
  // The deleted item lands in a Maildir++ folder ".Deleted Items" at the root, not in Archive
  // through the Trash link.
  session->GetMessageFromID(inbox->EntryID())->Delete(1);
  EXPECT_EQ(FilesBelow(root + "/.Deleted Items/cur").size(), 1);
  // Archive still holds only its own message: nothing went through Trash into it.
  EXPECT_EQ(FolderByPath(store, {"Archive"})->Items()->Count(), 1);
  // Still four identifiers: the item was moved, not lost or copied.
  EXPECT_EQ(AllItemIds(session).size(), 4);
}

TEST(EntryIds, TwoFilesWithOneUniquePartAreOneItemTheNewer) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Local"));
  // Two file names that differ only after the comma share the unique part "42.x".
  PutMessage(root + "/Inbox", "42.x,S=5:2,", MakeMessage("old"));
  PutMessage(root + "/Inbox", "42.x,S=9:2,S", MakeMessage("new"));
  MakeMaildir(root + "/Inbox");
  // A file in new/ with no ":2," part at all still counts as an item.
  WriteFile(root + "/Inbox/new/41.y", MakeMessage("other"));
  auto session = stores.Logon();
  const RDOItemsPtr items = FolderByPath(session->Stores()->Item(1), {"Inbox"})->Items();
  // Two items, not three: the two 42.x files count once, by the copy written later.
  ASSERT_EQ(items->Count(), 2);
  EXPECT_EQ(items->Item(1)->Subject(), QStringLiteral("other"));  // ordered by unique part
  EXPECT_EQ(items->Item(2)->Subject(), QStringLiteral("new"));
  // The next write removes the older copy.
  const RDOMailPtr item = items->Item(2);
  item->SetSubject(QStringLiteral("saved"));
  item->Save();
  // Saving removes the older copy, leaving one file in cur; 41.y stays in new.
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
  // The same collection object comes back while the directory is unchanged.
  EXPECT_EQ(inbox->Items(), first);  // no new listing while nothing changed
  PutMessage(root + "/Inbox", "2:2,", MakeMessage("b"));
  const RDOItemsPtr second = inbox->Items();
  // A new file changes the directory, so the next call lists again, while the earlier collection
  // keeps its count of 1.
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
  // Lookup of the deleted-items folder: a marker first, then a known name, else a folder named
  // "Deleted Items" that is not written to disk.
  const Case cases[] = {
      {"maildir++ trash",
       [](const QString& r) { PutMessage(r + "/.Trash", "1:2,", MakeMessage("t")); }, "Trash"},
      {"nested bin",
       [](const QString& r) {
         // Archive sits beside bin, so the name decides, not the folder being the only one.
         MakeMaildir(r + "/Archive");
         MakeMaildir(r + "/bin");
       },
       "bin"},
      {"marker beats name",
       [](const QString& r) {
         MakeMaildir(r + "/Deleted Items");
         MakeMaildir(r + "/Papierkorb");
         // The marker flag picks Papierkorb though a folder named "Deleted Items" exists.
         WriteFolderMarker(r + "/Papierkorb", FolderMarker{0, true});
       },
       "Papierkorb"},
      {"none", [](const QString& r) { MakeMaildir(r + "/Inbox"); }, "Deleted Items"},
  };
  for (const Case& c : cases) {
    // A fresh set of stores for each case.
    TestStores stores;
    const QString root = stores.AddStore(QStringLiteral("S"));
    c.build(root);
    // Every file before logon; the same list must remain after the lookup.
    const QStringList before = FilesBelow(root);
    auto session = stores.Logon();
    const RDOFolderPtr deleted = session->Stores()->Item(1)->GetDefaultFolder(olFolderDeletedItems);
    EXPECT_EQ(deleted->Name(), QString::fromUtf8(c.expected)) << c.name;
    EXPECT_EQ(FilesBelow(root), before) << c.name;  // the lookup wrote nothing
  }
}

}  // namespace
