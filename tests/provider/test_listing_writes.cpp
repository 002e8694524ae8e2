// A folder's cached listing across the provider's own deletes, moves and saves, and across
// changes that other programs make to the folder meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <functional>

#include "EntryId.h"
#include "FileOps.h"
#include "FolderListing.h"
#include "LocalStore.h"
#include "formats/FormatContent.h"
#include "support/StoreFixture.h"

namespace {

const QByteArray kCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\nEND:VCARD\r\n";

QStringList Describe(const FolderListing& listing) {
  QStringList lines;
  for (const ListedItem& item : listing.items) {
    QStringList stale = item.staleFiles;
    stale.sort();
    // A card's key is the store's to give (a saved card keeps its own): its place is compared.
    const QString name =
        item.IsPart() ? item.file + QStringLiteral(" #%1").arg(item.part) : item.unique;
    lines << QStringLiteral("%1 | %2 | %3 | %4")
                 .arg(name, item.file)
                 .arg(int(item.format))
                 .arg(stale.join(QLatin1Char(' ')));
  }
  return lines;
}

// The listing the store answers with must be the one a fresh read of the disk gives.
void ExpectCurrent(LocalStore& store, const QString& relPath) {
  const auto cached = store.Listing(relPath);
  const auto fresh = ListFolder(store.FolderDir(relPath));
  EXPECT_EQ(Describe(*cached), Describe(*fresh)) << relPath.toStdString();
  for (size_t i = 0; i < cached->items.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(cached->items[i - 1].unique, cached->items[i].unique);
    }
    EXPECT_EQ(cached->IndexOf(cached->items[i].unique), qsizetype(i));
  }
}

// The unique text the store gives the (only) item of a contact file.
QString UniqueOfFile(LocalStore& store, const QString& relPath, const QString& file) {
  for (const ListedItem& item : store.Listing(relPath)->items)
    if (item.file == file) return item.unique;
  return file;  // names nothing
}

// Every item on disk in the folders is found by its identifier and reads from its file.
void ExpectAllResolve(LocalSession& session, LocalStore& store, const QStringList& folders) {
  for (const QString& relPath : folders) {
    const auto listing = ListFolder(store.FolderDir(relPath));
    for (const ListedItem& item : listing->items) {
      const QString unique = item.IsPart() ? UniqueOfFile(store, relPath, item.file) : item.unique;
      const QString id = ItemEntryId(store.Root(), relPath, unique);
      EXPECT_NO_THROW(session.GetMessageFromID(id)->Property(QStringLiteral("Subject")))
          << relPath.toStdString() << " " << item.file.toStdString();
    }
  }
}

// A store with a few messages (one of them with two files), an empty folder and two
// contact folders, every folder's listing cached.
struct Sample {
  Sample() {
    root = stores.AddStore(QStringLiteral("Local"));
    for (int i = 1; i <= 6; ++i)
      PutMessage(root + "/Inbox", QStringLiteral("%1.M%1.host,S=1:2,").arg(i * 100),
                 MakeMessage(QStringLiteral("message %1").arg(i)));
    // Two files of one item, as a crash between the steps of a save leaves them.
    PutMessage(root + "/Inbox", "300.M300.host,S=2:2,S", MakeMessage("message 3 saved"));
    MakeMaildir(root + "/Archive");
    WriteFile(root + "/Contacts/jane.vcf", kCard);
    WriteFile(root + "/Old Contacts/john.vcf", kCard);
    session = stores.Logon();
    store = session->LocalStores().front();
    Open("Inbox", "100.M100.host")->Delete(1);  // the deleted items exist
    for (const QString& relPath : folders) store->Listing(relPath);
  }
  QString Id(const QString& relPath, const QString& unique) {
    return ItemEntryId(store->Root(), relPath, unique);
  }
  RDOMailPtr Open(const QString& relPath, const QString& unique) {
    return session->GetMessageFromID(Id(relPath, unique));
  }
  RDOMailPtr OpenFile(const QString& relPath, const QString& file) {
    return Open(relPath, UniqueOfFile(*store, relPath, file));
  }
  RDOFolderPtr Folder(const QString& relPath) { return store->Folder(relPath); }
  int Count(const QString& relPath) { return store->Folder(relPath)->Items()->Count(); }
  const QStringList folders{"Inbox", "Archive", "Deleted Items", "Contacts", "Old Contacts"};

  TestStores stores;
  QString root;
  std::shared_ptr<LocalSession> session;
  std::shared_ptr<LocalStore> store;
};

// A run of writes, checked after each step by identifier; the whole listings are compared
// with the disk either after every step (merging the patches each time) or only at the end
// (the patches piling up unmerged).
TEST(ListingAfterWrites, DeletesMovesAndSavesKeepTheListingCurrent) {
  for (const bool compareEachStep : {true, false}) {
    SCOPED_TRACE(compareEachStep ? "compared each step" : "compared at the end");
    Sample s;
    QString archived;
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"delete", [&] { s.Open("Inbox", "600.M600.host")->Delete(1); }},
        {"delete the item with two files", [&] { s.Open("Inbox", "300.M300.host")->Delete(1); }},
        {"move",
         [&] {
           archived = s.Open("Inbox", "200.M200.host")->Move(s.Folder("Archive"))->EntryID();
         }},
        {"mark read (a new file name)",
         [&] {
           const RDOMailPtr item = s.Open("Inbox", "400.M400.host");
           item->SetProperty("UnRead", false);
           item->Save();
         }},
        {"change the subject",
         [&] {
           const RDOMailPtr item = s.Open("Inbox", "500.M500.host");
           item->SetSubject("changed");
           item->Save();
         }},
        {"save the moved item",
         [&] {
           const RDOMailPtr item = s.session->GetMessageFromID(archived);
           item->SetSubject("archived");
           item->Save();
         }},
        {"move it back", [&] { s.session->GetMessageFromID(archived)->Move(s.Folder("Inbox")); }},
        {"move out of the deleted items",
         [&] {
           const QString unique = ListFolder(s.root + "/Deleted Items")->items.front().unique;
           s.Open("Deleted Items", unique)->Move(s.Folder("Archive"));
         }},
        {"move a contact",
         [&] { s.OpenFile("Contacts", "jane.vcf")->Move(s.Folder("Old Contacts")); }},
        {"save a contact",
         [&] {
           const RDOMailPtr card = s.OpenFile("Old Contacts", "john.vcf");
           card->SetProperty("Email1Address", "john@example.org");
           card->Save();
         }},
    };
    for (const auto& [name, step] : steps) {
      SCOPED_TRACE(name);
      step();
      ExpectAllResolve(*s.session, *s.store, s.folders);
      if (compareEachStep)
        for (const QString& relPath : s.folders) ExpectCurrent(*s.store, relPath);
    }
    for (const char* gone : {"100.M100.host", "300.M300.host", "600.M600.host"})
      EXPECT_THROW(s.Open("Inbox", gone), EVorError) << gone;
    EXPECT_THROW(s.OpenFile("Contacts", "jane.vcf"), EVorError);
    EXPECT_EQ(s.Open("Inbox", "500.M500.host")->Subject(), QStringLiteral("changed"));
    EXPECT_EQ(s.Open("Inbox", "200.M200.host")->Subject(), QStringLiteral("archived"));
    for (const QString& relPath : s.folders) ExpectCurrent(*s.store, relPath);
    EXPECT_EQ(s.Count("Inbox"), 3);
    EXPECT_EQ(s.Count("Archive"), 1);
    EXPECT_EQ(s.Count("Deleted Items"), 2);
    EXPECT_EQ(s.Count("Contacts"), 0);
    EXPECT_EQ(s.Count("Old Contacts"), 2);
    EXPECT_TRUE(FilesBelow(s.root + "/Inbox/cur").filter("300.").isEmpty());
  }
}

// Another program changes a folder at some moment of the provider's write: before it (the
// item already open), between its steps (at a crash point), or after its last step. What
// the other program did is never hidden.
TEST(ListingAfterWrites, ChangesByAnotherProgramAreNeverHidden) {
  struct Case {
    const char* name;
    const char* point;  // the crash point at which the other program acts; null: before
    std::function<void(RDOMail&)> write;
    std::function<void(const QString& root)> other;
    const char* appears;   // unique part listed in the Inbox afterwards, or null
    const char* vanishes;  // unique part no longer listed in the Inbox, or null
  };
  const auto remove = [](RDOMail& item) { item.Delete(1); };
  const auto save = [](RDOMail& item) {
    item.SetSubject("saved");
    item.Save();
  };
  const auto deliver = [](const QString& root) {
    WriteFile(root + "/Inbox/new/900.M900.host", MakeMessage("delivered"));
  };
  const auto file = [](const QString& root) {
    PutMessage(root + "/Inbox", "901.M901.host,S=1:2,", MakeMessage("filed"));
  };
  const auto expunge = [](const QString& root) {
    ASSERT_TRUE(QFile::remove(root + "/Inbox/cur/500.M500.host,S=1:2,"));
  };
  const auto flag = [](const QString& root) {
    ASSERT_TRUE(QFile::rename(root + "/Inbox/cur/500.M500.host,S=1:2,",
                              root + "/Inbox/cur/500.M500.host,S=1:2,S"));
  };
  const auto trash = [](const QString& root) {
    PutMessage(root + "/Deleted Items", "902.M902.host,S=1:2,", MakeMessage("trashed"));
  };
  const Case cases[] = {
      {"delivery before a delete", nullptr, remove, deliver, "900.M900.host", nullptr},
      {"delivery during a delete", "move-renamed", remove, deliver, "900.M900.host", nullptr},
      {"filed during a save", "save-renamed", save, file, "901.M901.host", nullptr},
      {"filed after a save's last step", "save-removed-old", save, file, "901.M901.host", nullptr},
      {"expunge before a save", nullptr, save, expunge, nullptr, "500.M500.host"},
      {"expunge during a save", "save-renamed", save, expunge, nullptr, "500.M500.host"},
      {"expunge during a delete", "move-renamed", remove, expunge, nullptr, "500.M500.host"},
      {"flag change during a save", "save-renamed", save, flag, nullptr, nullptr},
      {"into the deleted items before a delete", nullptr, remove, trash, nullptr, nullptr},
      {"into the deleted items during a delete", "move-renamed", remove, trash, nullptr, nullptr},
  };
  static std::function<void(const char*)> atPoint;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s;
    const RDOMailPtr item = s.Open("Inbox", "600.M600.host");
    if (c.point) {
      atPoint = [&](const char* point) {
        if (qstrcmp(point, c.point) == 0) c.other(s.root);
      };
      SetCrashPointHook([](const char* point) { atPoint(point); });
    } else {
      c.other(s.root);
    }
    c.write(*item);
    SetCrashPointHook(nullptr);
    ExpectAllResolve(*s.session, *s.store, s.folders);
    if (c.appears) {
      EXPECT_NO_THROW(s.Open("Inbox", c.appears)->Subject());
    }
    if (c.vanishes) {
      EXPECT_THROW(s.Open("Inbox", c.vanishes), EVorError);
    }
    for (const QString& relPath : s.folders) ExpectCurrent(*s.store, relPath);
  }
}

// A message put into cur/ with the directory's times set back is one that no stamp sees; it
// stays unlisted exactly as long as the cached listing is patched rather than read again.
void SlipIn(const QString& maildir, const QString& name) {
  const QByteArray cur = (maildir + QStringLiteral("/cur")).toUtf8();
  struct stat before;
  ASSERT_EQ(::stat(cur.constData(), &before), 0);
  PutMessage(maildir, name, MakeMessage("unseen"));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, cur.constData(), times, 0), 0);
}

TEST(ListingAfterWrites, OwnWritesPatchTheListingWithoutReadingTheFolderAgain) {
  Sample s;
  SlipIn(s.root + "/Inbox", "050.M50.host,S=1:2,");
  SlipIn(s.root + "/Deleted Items", "051.M51.host,S=1:2,");
  s.Open("Inbox", "200.M200.host")->Delete(1);
  const RDOMailPtr item = s.Open("Inbox", "400.M400.host");
  item->SetSubject("saved");
  item->Save();
  EXPECT_EQ(s.Count("Inbox"), 4);
  EXPECT_EQ(s.Count("Deleted Items"), 2);
  EXPECT_THROW(s.Open("Inbox", "050.M50.host"), EVorError);
}

// The same for the items of an address book: a write to one card patches the listing of
// every card of the file, so a removal of many cards never reads the folder again.
TEST(ListingAfterWrites, OwnWritesToCardsPatchTheListingWithoutReadingTheFolderAgain) {
  Sample s;
  MakeMaildir(s.root + "/Book");
  QByteArray book;
  for (const char* name : {"Ann", "Bob", "Cid", "Dan"})
    book += QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + name + "\r\nEND:VCARD\r\n";
  WriteFile(s.root + "/Book/book.vcf", book);
  const auto listing = s.store->Listing("Book");
  ASSERT_EQ(listing->items.size(), 4u);
  QStringList ids;
  for (const ListedItem& item : listing->items) ids << s.Id("Book", item.unique);
  SlipIn(s.root + "/Book", "052.M52.host,S=1:2,");
  s.session->GetMessageFromID(ids[0])->Delete(1);
  const RDOMailPtr second = s.session->GetMessageFromID(ids[1]);
  second->SetProperty("Email1Address", "b@example.org");
  second->Save();
  s.session->GetMessageFromID(ids[2])->Delete(1);
  EXPECT_EQ(s.session->GetMessageFromID(ids[1])->Property("Email1Address"),
            QStringLiteral("b@example.org"));
  EXPECT_EQ(s.Count("Book"), 2);  // the slipped-in message unseen: the folder was not read again
}

// Files of one item each, as most address books and calendars are: the listing keeps their
// splits packed and makes each entry's anew, and the provider's own writes to them patch the
// listing all the same.
TEST(ListingAfterWrites, OwnWritesToFilesOfOneItemPatchTheListingWithoutReadingTheFolderAgain) {
  Sample s;
  MakeMaildir(s.root + "/People");
  for (const char* name : {"ann", "bob", "cid", "dan"})
    WriteFile(s.root + "/People/" + name + ".vcf",
              QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + name + "\r\nEND:VCARD\r\n");
  ASSERT_EQ(s.Count("People"), 4);
  SlipIn(s.root + "/People", "053.M53.host,S=1:2,");
  s.OpenFile("People", "ann.vcf")->Delete(1);
  const RDOMailPtr bob = s.OpenFile("People", "bob.vcf");
  bob->SetProperty("Email1Address", "b@example.org");
  bob->Save();
  s.OpenFile("People", "cid.vcf")->Delete(1);
  EXPECT_EQ(s.OpenFile("People", "bob.vcf")->Property("Email1Address"),
            QStringLiteral("b@example.org"));
  EXPECT_EQ(s.Count("People"), 2);  // the slipped-in message unseen: the folder was not read again
}

// What the listing keeps of the split of a file of one item is the whole split: ranges,
// calendar context and closing line, digest, stamp, and whether the file may be rewritten.
TEST(ListingAfterWrites, FilesOfOneItemListWithTheirWholeSplit) {
  const QByteArray zone =
      "BEGIN:VTIMEZONE\r\nTZID:Zone\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  const QByteArray header = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
  const QByteArray event =
      "BEGIN:VEVENT\r\nUID:e\r\nDTSTART;TZID=Zone:20240304T100000\r\n"
      "SUMMARY:Weekly\r\nRRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\n";
  const QByteArray moved =
      "BEGIN:VEVENT\r\nUID:e\r\nRECURRENCE-ID;TZID=Zone:20240311T100000\r\n"
      "DTSTART;TZID=Zone:20240312T100000\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n";
  const struct {
    const char* file;
    QByteArray bytes;
  } cases[] = {
      {"card.vcf", kCard},
      {"padded.vcf", "\r\n\r\n" + kCard + "\r\n"},
      {"open.vcf", "BEGIN:VCARD\r\nFN:Never closed\r\n"},  // read, never rewritten
      {"event.ics", header + zone + event + "END:VCALENDAR\r\n"},
      {"recurring.ics", header + moved + zone + event + "END:VCALENDAR\r\n"},
      {"unclosed.ics", header + "BEGIN:VTODO\r\nUID:t\r\nSUMMARY:Task\r\nEND:VTODO\r\n"},
  };
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Local"));
  MakeMaildir(root + "/Mixed");
  for (const auto& c : cases) WriteFile(root + "/Mixed/" + c.file, c.bytes);
  const auto listing = ListFolder(root + "/Mixed");
  ASSERT_EQ(listing->items.size(), std::size(cases));
  for (const ListedItem& item : listing->items) {
    SCOPED_TRACE(item.file.toStdString());
    ASSERT_TRUE(item.IsPart());
    PartHistory history;
    const auto fresh = ReadPartedFile(
        root + "/Mixed/" + item.file,
        item.file.endsWith(".vcf") ? ItemFormat::Contact : ItemFormat::Calendar, history);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->parts.size(), 1u);
    const PartedFile& listed = *item.parted;
    EXPECT_EQ(listed.stamp, fresh->stamp);
    EXPECT_EQ(listed.writable, fresh->writable);
    ASSERT_EQ(listed.parts.size(), 1u);
    const FilePart& part = listed.parts.front();
    const FilePart& expected = fresh->parts.front();
    EXPECT_EQ(part.digest, expected.digest);
    EXPECT_EQ(part.suffix, expected.suffix);
    EXPECT_TRUE(part.key.isEmpty());
    const auto spans = [](auto ranges) {
      std::vector<std::pair<qint64, qint64>> out;
      for (const ByteRange& range : ranges) out.emplace_back(range.begin, range.end);
      return out;
    };
    EXPECT_EQ(spans(part.ranges), spans(expected.ranges));
    EXPECT_EQ(spans(part.context), spans(expected.context));
  }
}

TEST(ListingAfterWrites, ItemsHandedOutKeepTheirOwnListing) {
  Sample s;
  const RDOFolderPtr inbox = s.Folder("Inbox");
  const RDOItemsPtr before = inbox->Items();
  ASSERT_EQ(before->Count(), 5);
  s.Open("Inbox", "200.M200.host")->Delete(1);
  EXPECT_EQ(before->Count(), 5);
  EXPECT_THROW(before->Item(1), EVorError);  // its file is gone
  EXPECT_EQ(before->Item(2)->Subject(), QStringLiteral("message 3 saved"));
  const RDOItemsPtr after = inbox->Items();
  EXPECT_NE(after, before);
  ASSERT_EQ(after->Count(), 4);
  EXPECT_EQ(after->Item(1)->Subject(), QStringLiteral("message 3 saved"));
  EXPECT_EQ(inbox->Items(), after);  // nothing changed since
}

// Mail arriving moves a folder's directory stamps between two lookups by identifier. A
// lookup of an item the cached listing knows is answered without listing the folder again
// only while the item's file stands where the listing saw it; an item that another program
// renamed, moved or removed, one inside a file of many (which may be rewritten in place), or
// one the listing never saw, is looked up in a new listing.
TEST(ListingAfterWrites, LookupsWhileMailArrivesFindEachItemWhereItIsNow) {
  const QByteArray ann = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n";
  const QByteArray bob = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nEND:VCARD\r\n";
  const QByteArray cid = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cid Longer Name\r\nEND:VCARD\r\n";
  struct Case {
    const char* name;
    std::function<void(const QString& root)> other;  // what another program does meanwhile
    const char* relPath;
    const char* unique;    // null: Ann's card of Book/book.vcf
    const char* expected;  // Subject, or FullName of a card; null: the lookup throws
  };
  const Case cases[] = {
      {"left as it was", nullptr, "Inbox", "400.M400.host", "message 4"},
      {"marked read (renamed)",
       [](const QString& root) {
         ASSERT_TRUE(QFile::rename(root + "/Inbox/cur/400.M400.host,S=1:2,",
                                   root + "/Inbox/cur/400.M400.host,S=1:2,S"));
       },
       "Inbox", "400.M400.host", "message 4"},
      {"moved from new/ to cur/ by a mail reader",
       [](const QString& root) {
         ASSERT_TRUE(QFile::rename(root + "/Inbox/new/700.M700.host",
                                   root + "/Inbox/cur/700.M700.host:2,S"));
       },
       "Inbox", "700.M700.host", "message 7"},
      {"expunged",
       [](const QString& root) {
         ASSERT_TRUE(QFile::remove(root + "/Inbox/cur/400.M400.host,S=1:2,"));
       },
       "Inbox", "400.M400.host", nullptr},
      {"delivered after the listing", nullptr, "Inbox", "900.M900.host", "delivered"},
      {"a card whose book was rewritten in place, its place in the file moved",
       [&](const QString& root) { WriteFile(root + "/Book/book.vcf", cid + ann + bob); }, "Book",
       nullptr, "Ann"},
      {"a card of a book left as it was", nullptr, "Book", nullptr, "Ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s;
    WriteFile(s.root + "/Inbox/new/700.M700.host", MakeMessage("message 7"));
    MakeMaildir(s.root + "/Book");
    WriteFile(s.root + "/Book/book.vcf", ann + bob);
    QString annUnique;
    for (const ListedItem& item : s.store->Listing("Book")->items)
      if (s.Open("Book", item.unique)->Property("FullName") == QStringLiteral("Ann"))
        annUnique = item.unique;
    ASSERT_FALSE(annUnique.isEmpty());
    s.store->Listing("Inbox");
    for (const char* folder : {"/Inbox", "/Book"})
      WriteFile(s.root + folder + "/new/900.M900.host", MakeMessage("delivered"));
    if (c.other) c.other(s.root);
    const QString id = s.Id(c.relPath, c.unique ? QString::fromUtf8(c.unique) : annUnique);
    const char* property = c.unique ? "Subject" : "FullName";
    if (c.expected) {
      EXPECT_EQ(s.session->GetMessageFromID(id)->Property(property), QString::fromUtf8(c.expected));
    } else {
      EXPECT_THROW(s.session->GetMessageFromID(id), EVorError);
    }
    ExpectAllResolve(*s.session, *s.store, s.folders);
    ExpectCurrent(*s.store, c.relPath);
  }
}

// Names are kept as compactly as they allow (Latin-1 or UTF-16) and come back as they were
// read, in the same order, also a name that is no valid UTF-8, across the provider's writes.
TEST(ListingAfterWrites, NamesBeyondLatin1AndInvalidUtf8ListAsTheyWereRead) {
  Sample s;
  const QStringList names = {
      QString::fromUtf8("700.M700.h\xc3\xb6st,S=1:2,"),  // Latin-1
      QString::fromUtf8("701.M701.\xe2\x82\xac"
                        "uro,S=1:2,S"),                       // beyond Latin-1
      QString::fromUtf8("702.M702.\xf0\x9d\x84\x9e,S=1:2,"),  // beyond the BMP
  };
  for (int i = 0; i < names.size(); ++i)
    PutMessage(s.root + "/Archive", names[i], MakeMessage(QStringLiteral("named %1").arg(i)));
  WriteFile(s.root +
                "/Archive/Gr\xc3\xbc\xc3\x9f"
                "e.eml",
            MakeMessage("loose"));
  const QByteArray invalid = QFile::encodeName(s.root) + "/Archive/bad-\xff\xfe.eml";
  const int fd = ::open(invalid.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const auto listing = s.store->Listing("Archive");
  ASSERT_EQ(listing->items.size(), 5u);
  ExpectCurrent(*s.store, "Archive");
  for (int i = 0; i < names.size(); ++i)
    EXPECT_EQ(s.Open("Archive", UniquePartOf(names[i]))->Subject(),
              QStringLiteral("named %1").arg(i));
  EXPECT_EQ(s.Open("Archive", QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                "e.eml"))
                ->Subject(),
            QStringLiteral("loose"));
  // Patched by the provider's own writes, then merged: the names copied as they are.
  s.Open("Archive", UniquePartOf(names[1]))->Delete(1);
  const RDOMailPtr saved = s.Open("Archive", UniquePartOf(names[0]));
  saved->SetSubject(QStringLiteral("saved"));
  saved->Save();
  ExpectCurrent(*s.store, "Archive");
  EXPECT_EQ(s.Open("Archive", UniquePartOf(names[0]))->Subject(), QStringLiteral("saved"));
}

TEST(ListingAfterWrites, FoldersAreNeverReachedThroughLinks) {
  Sample s;
  QDir().mkpath(s.stores.Dir() + "/outside/cur");
  QFile::link(s.stores.Dir() + "/outside", s.root + "/Escape");
  QFile::link(s.root + "/Archive", s.root + "/Shortcut");
  const struct {
    const char* relPath;
    bool exists;
  } cases[] = {{"Inbox", true},   {"Old Contacts", true}, {"Shortcut", false},
               {"Escape", false}, {"Missing", false},     {"Inbox/cur", true}};
  for (const auto& c : cases) {
    const QString id = FolderEntryId(s.store->Root(), QString::fromUtf8(c.relPath));
    if (c.exists) {
      EXPECT_NO_THROW(s.session->GetFolderFromID(id)) << c.relPath;
    } else {
      EXPECT_THROW(s.session->GetFolderFromID(id), EVorError) << c.relPath;
    }
  }
}

}  // namespace
