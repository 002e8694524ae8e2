// Files that hold many items: every card of an address book and every event, task or
// journal entry of a calendar is an item of its own, with its own identifier; writes to one
// of them touch that item's bytes alone, and never a file another program changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <functional>
#include <map>

#include "EntryId.h"
#include "LocalPaths.h"
#include "VorError.h"
#include "support/StoreFixture.h"

namespace {

QByteArray Card(const QByteArray& name, const QByteArray& email = {}) {
  QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + name + ";;;;\r\nFN:" + name + "\r\n";
  if (!email.isEmpty()) card += "EMAIL;TYPE=INTERNET:" + email + "\r\n";
  return card + "END:VCARD\r\n";
}

const QByteArray kZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nTZOFFSETFROM:+0100\r\n"
    "TZOFFSETTO:+0200\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "END:VTIMEZONE\r\n";
const QByteArray kOtherZone =
    "BEGIN:VTIMEZONE\r\nTZID:Asia/Tokyo\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
    "TZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

QByteArray Event(int n, const QByteArray& extra = {}) {
  const QByteArray day = QByteArray::number(10 + n % 18);
  return "BEGIN:VEVENT\r\nUID:event-" + QByteArray::number(n) + "\r\nSUMMARY:Event " +
         QByteArray::number(n) + "\r\nDTSTART;TZID=Europe/Berlin:202403" + day +
         "T100000\r\nDTEND;TZID=Europe/Berlin:202403" + day + "T110000\r\n" + extra +
         "END:VEVENT\r\n";
}

QByteArray Calendar(const QByteArray& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + kZone + kOtherZone + body +
         "END:VCALENDAR\r\n";
}

QStringList Subjects(const RDOItemsPtr& items) {
  QStringList subjects;
  for (int i = 1; i <= items->Count(); ++i) subjects << items->Item(i)->Subject();
  return subjects;
}

QStringList Ids(const RDOItemsPtr& items) {
  QStringList ids;
  for (int i = 1; i <= items->Count(); ++i) ids << items->Item(i)->EntryID();
  return ids;
}

class ItemFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = stores.AddStore(QStringLiteral("Local"));
    MakeMaildir(root + "/Contacts");
    MakeMaildir(root + "/Calendar");
  }
  RDOFolderPtr Folder(const QString& name) {
    return FolderByPath(session->Stores()->Item(1), {name});
  }
  void Logon() { session = stores.Logon(); }

  TestStores stores;
  QString root;
  std::shared_ptr<LocalSession> session;
};

TEST_F(ItemFiles, EveryCardAndComponentIsAnItemWithItsOwnIdentifier) {
  // Two equal cards are two items; an address book of many is many contacts.
  WriteFile(root + "/Contacts/book.vcf", Card("Ann") + Card("Bob") + Card("Ann") + "\r\n");
  QByteArray many;
  for (int i = 0; i < 500; ++i) many += Card("Person " + QByteArray::number(i));
  WriteFile(root + "/Contacts/export.vcf", many);
  // A recurring event with an overridden instance (listed first) is one item, read from its
  // master; a task and a journal entry are items of their own.
  const QByteArray recurring =
      "BEGIN:VEVENT\r\nUID:weekly\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240311T100000\r\n"
      "SUMMARY:Moved once\r\nDTSTART;TZID=Europe/Berlin:20240312T100000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Weekly\r\nRRULE:FREQ=WEEKLY\r\n"
      "DTSTART;TZID=Europe/Berlin:20240304T100000\r\nEND:VEVENT\r\n";
  WriteFile(root + "/Calendar/mixed.ics",
            Calendar(recurring + Event(1) +
                     "BEGIN:VTODO\r\nUID:t\r\nSUMMARY:Task\r\nEND:VTODO\r\n"
                     "BEGIN:VJOURNAL\r\nUID:j\r\nSUMMARY:Journal\r\nEND:VJOURNAL\r\n"));
  Logon();

  const RDOItemsPtr contacts = Folder("Contacts")->Items();
  ASSERT_EQ(contacts->Count(), 503);
  QStringList ids = Ids(contacts);
  EXPECT_EQ(ids.removeDuplicates(), 0);
  QStringList bookSubjects;
  for (int i = 1; i <= contacts->Count(); ++i) {
    const RDOMailPtr item = contacts->Item(i);
    if (ItemFilePathOfEntryId(item->EntryID()).endsWith("book.vcf"))
      bookSubjects << item->Property("FullName").toString();
  }
  bookSubjects.sort();
  EXPECT_EQ(bookSubjects, QStringList({"Ann", "Ann", "Bob"}));
  for (const QString& id : ids) EXPECT_EQ(session->GetMessageFromID(id)->EntryID(), id);

  const RDOItemsPtr calendar = Folder("Calendar")->Items();
  ASSERT_EQ(calendar->Count(), 4);
  QStringList classes, subjects;
  for (int i = 1; i <= 4; ++i) {
    classes << calendar->Item(i)->MessageClass();
    subjects << calendar->Item(i)->Subject();
  }
  classes.sort();
  subjects.sort();
  EXPECT_EQ(classes,
            QStringList({"IPM.Activity", "IPM.Appointment", "IPM.Appointment", "IPM.Task"}));
  EXPECT_EQ(subjects, QStringList({"Event 1", "Journal", "Task", "Weekly"}));

  // The contents table of fast mode: one row per card.
  const RecordsetPtr rows =
      Folder("Contacts")->Items()->MAPITable()->ExecSQL("SELECT EntryID, FullName from Folder");
  QStringList rowIds;
  for (; !rows->Eof(); rows->MoveNext()) rowIds << rows->AsString("EntryID");
  EXPECT_EQ(rowIds, ids);
}

TEST_F(ItemFiles, WritesTouchOneItemAndKeepEveryOtherByte) {
  const QByteArray before = Card("Ann") + Card("Bob", "bob@example.org") + Card("Ann");
  WriteFile(root + "/Contacts/book.vcf", before);
  ::chmod((root + "/Contacts/book.vcf").toUtf8().constData(), 0644);
  Logon();
  RDOItemsPtr items = Folder("Contacts")->Items();
  ASSERT_EQ(items->Count(), 3);
  const QStringList ids = Ids(items);
  RDOMailPtr bob;
  for (int i = 1; i <= 3; ++i)
    if (items->Item(i)->Property("FullName") == QStringLiteral("Bob")) bob = items->Item(i);
  ASSERT_TRUE(bob);
  const QString bobId = bob->EntryID();
  bob->SetProperty("Email2Address", "robert@example.org");
  bob->Save();
  const QByteArray after = ReadFile(root + "/Contacts/book.vcf");
  EXPECT_TRUE(after.startsWith(Card("Ann")));
  EXPECT_TRUE(after.endsWith(Card("Ann")));
  EXPECT_TRUE(after.contains("robert@example.org"));
  struct stat info;
  ASSERT_EQ(::stat((root + "/Contacts/book.vcf").toUtf8().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Every identifier still names its own occurrence.
  EXPECT_EQ(Ids(Folder("Contacts")->Items()), ids);
  EXPECT_EQ(session->GetMessageFromID(bobId)->Property("Email2Address"),
            QStringLiteral("robert@example.org"));

  // The first of the two equal cards goes; the other keeps its identifier, and the gone one
  // names nothing, also after another program changes the file.
  const QString firstAnn = ids[0] == bobId ? ids[1] : ids[0];
  const QString secondAnn = ids[2] == bobId ? ids[1] : ids[2];
  session->GetMessageFromID(firstAnn)->Delete(1);
  EXPECT_EQ(ReadFile(root + "/Contacts/book.vcf").count("BEGIN:VCARD"), 2);
  EXPECT_THROW(session->GetMessageFromID(firstAnn), EVorError);
  EXPECT_EQ(session->GetMessageFromID(secondAnn)->Property("FullName"), QStringLiteral("Ann"));
  WriteFile(root + "/Contacts/book.vcf",
            ReadFile(root + "/Contacts/book.vcf") + Card("Ann") + Card("Cid"));
  EXPECT_THROW(session->GetMessageFromID(firstAnn), EVorError);
  EXPECT_EQ(session->GetMessageFromID(secondAnn)->Property("FullName"), QStringLiteral("Ann"));
  EXPECT_EQ(session->GetMessageFromID(bobId)->Property("FullName"), QStringLiteral("Bob"));
  EXPECT_EQ(Folder("Contacts")->Items()->Count(), 4);
  // The deleted card lies in Deleted Items, as a file of its own.
  const QStringList deleted =
      Subjects(FolderByPath(session->Stores()->Item(1), {"Deleted Items"})->Items());
  EXPECT_EQ(deleted.size(), 1);
}

TEST_F(ItemFiles, DeletingOneEventOfTwentyMovesItWithItsTimeZone) {
  QByteArray events;
  for (int i = 0; i < 20; ++i) events += Event(i);
  WriteFile(root + "/Calendar/work.ics", Calendar(events));
  Logon();
  RDOItemsPtr items = Folder("Calendar")->Items();
  ASSERT_EQ(items->Count(), 20);
  RDOMailPtr seventh;
  for (int i = 1; i <= 20; ++i)
    if (items->Item(i)->Subject() == QStringLiteral("Event 7")) seventh = items->Item(i);
  ASSERT_TRUE(seventh);
  const double start = seventh->Property("Start").toDouble();
  seventh->Delete(1);

  const QByteArray left = ReadFile(root + "/Calendar/work.ics");
  EXPECT_EQ(left.count("BEGIN:VEVENT"), 19);
  EXPECT_FALSE(left.contains("Event 7\r\n"));
  EXPECT_EQ(left, Calendar(events).replace(Event(7), ""));
  EXPECT_EQ(Folder("Calendar")->Items()->Count(), 19);
  const RDOItemsPtr trash = FolderByPath(session->Stores()->Item(1), {"Deleted Items"})->Items();
  ASSERT_EQ(trash->Count(), 1);
  EXPECT_EQ(trash->Item(1)->Subject(), QStringLiteral("Event 7"));
  EXPECT_DOUBLE_EQ(trash->Item(1)->Property("Start").toDouble(), start);
  const QByteArray moved = ReadFile(ItemFilePathOfEntryId(trash->Item(1)->EntryID()));
  EXPECT_TRUE(moved.contains("TZID:Europe/Berlin"));
  EXPECT_FALSE(moved.contains("Asia/Tokyo"));  // only the zones it uses
  EXPECT_TRUE(moved.contains("PRODID:-//test//EN"));
}

TEST_F(ItemFiles, FileNamesAreIdentities) {
  WriteFile(root + "/Contacts/Smith, John.vcf", Card("John Smith"));
  WriteFile(root + "/Contacts/Smith, Jane.vcf", Card("Jane Smith"));
  WriteFile(root + "/Contacts/Doe, A.eml", MakeMessage("first"));
  WriteFile(root + "/Contacts/Doe, B.eml", MakeMessage("second"));
  Logon();
  RDOItemsPtr items = Folder("Contacts")->Items();
  ASSERT_EQ(items->Count(), 4);
  QStringList subjects = Subjects(items);
  subjects.sort();
  EXPECT_EQ(subjects, QStringList({"Jane Smith", "John Smith", "first", "second"}));
  for (int i = 1; i <= 4; ++i) {
    const RDOMailPtr item = items->Item(i);
    if (item->Subject() == QStringLiteral("John Smith")) {
      item->SetProperty("Email1Address", "john@example.org");
      item->Save();
    } else if (item->Subject() == QStringLiteral("first")) {
      item->SetSubject(QStringLiteral("first, saved"));
      item->Save();
    }
  }
  EXPECT_EQ(ReadFile(root + "/Contacts/Smith, Jane.vcf"), Card("Jane Smith"));
  EXPECT_TRUE(ReadFile(root + "/Contacts/Smith, John.vcf").contains("john@example.org"));
  EXPECT_TRUE(ReadFile(root + "/Contacts/Doe, A.eml").contains("first, saved"));
  EXPECT_EQ(ReadFile(root + "/Contacts/Doe, B.eml"), MakeMessage("second"));
  subjects = Subjects(Folder("Contacts")->Items());
  subjects.sort();
  EXPECT_EQ(subjects, QStringList({"Jane Smith", "John Smith", "first, saved", "second"}));
}

// A file of one card names it by its name alone. When another program adds a second card,
// the first keeps that name, whether the folder's listing is still the one that split the
// file, was dropped meanwhile, or saw the file gone before it came back.
TEST_F(ItemFiles, ACardNamedByItsFileKeepsItsNameWhenTheFileGrows) {
  struct Case {
    const char* folder;
    // After the first listing, before the file grows.
    std::function<void(const QString& dir, const RDOFolderPtr& folder)> between;
  };
  const Case cases[] = {
      {"Current", [](const QString&, const RDOFolderPtr&) {}},
      {"Dropped",  // by a write that met another program's change
       [](const QString& dir, const RDOFolderPtr& folder) {
         const RDOMailPtr doe = folder->Items()->Item(1);
         ASSERT_EQ(doe->Subject(), QStringLiteral("Doe"));
         WriteFile(dir + "/other.eml", MakeMessage("other"));
         doe->SetSubject(QStringLiteral("Doe, saved"));
         doe->Save();
       }},
      {"GoneAndBack",
       [](const QString& dir, const RDOFolderPtr& folder) {
         ASSERT_TRUE(QFile::remove(dir + "/ann.vcf"));
         EXPECT_EQ(folder->Items()->Count(), 1);
       }},
  };
  for (const Case& c : cases) {
    MakeMaildir(root + "/" + c.folder);
    WriteFile(root + "/" + c.folder + "/ann.vcf", Card("Ann"));
    WriteFile(root + "/" + c.folder + "/a-doe.eml", MakeMessage("Doe"));
  }
  Logon();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const QString dir = root + "/" + c.folder;
    const RDOItemsPtr first = Folder(c.folder)->Items();
    ASSERT_EQ(first->Count(), 2);
    const QString annId = first->Item(2)->EntryID();
    ASSERT_EQ(first->Item(2)->Property("FullName"), QStringLiteral("Ann"));
    EXPECT_EQ(DecodeEntryId(annId).unique, QStringLiteral("ann.vcf"));
    c.between(dir, Folder(c.folder));
    WriteFile(dir + "/ann.vcf", Card("Ann") + Card("Bob"));
    QVariant name;
    EXPECT_NO_THROW(name = session->GetMessageFromID(annId)->Property("FullName"));
    EXPECT_EQ(name, QStringLiteral("Ann"));
    QStringList cards;  // the file's items, by their unique text
    for (const QString& id : Ids(Folder(c.folder)->Items()))
      if (DecodeEntryId(id).unique.startsWith(QStringLiteral("ann.vcf")))
        cards << DecodeEntryId(id).unique;
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0], QStringLiteral("ann.vcf"));                // Ann, by the file's name alone
    EXPECT_TRUE(cards[1].startsWith(QStringLiteral("ann.vcf/")));  // Bob, with a key
  }
}

TEST_F(ItemFiles, FilesChangedByAnotherProgramOrNotFullyReadableAreNeverWritten) {
  WriteFile(root + "/Contacts/book.vcf", Card("Ann") + Card("Bob"));
  // The last card has no END: its file is read but never rewritten.
  WriteFile(root + "/Contacts/cut.vcf", Card("Cid") + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dan\r\n");
  Logon();
  RDOItemsPtr items = Folder("Contacts")->Items();
  ASSERT_EQ(items->Count(), 4);
  for (int i = 1; i <= 4; ++i) {
    const RDOMailPtr item = items->Item(i);
    const QString name = item->Property("FullName").toString();
    item->SetProperty("Email1Address", "x@example.org");
    if (name == QLatin1String("Ann")) {
      // Another program rewrites the address book between reading and writing.
      WriteFile(root + "/Contacts/book.vcf", Card("Ann") + Card("Bob") + Card("Eve"));
      EXPECT_THROW(item->Save(), EVorError);
      EXPECT_THROW(item->Delete(1), EVorError);
    } else if (name == QLatin1String("Cid") || name == QLatin1String("Dan")) {
      EXPECT_THROW(item->Save(), EVorError) << name.toStdString();
      EXPECT_THROW(item->Delete(1), EVorError) << name.toStdString();
    }
  }
  EXPECT_EQ(ReadFile(root + "/Contacts/book.vcf"), Card("Ann") + Card("Bob") + Card("Eve"));
  EXPECT_EQ(ReadFile(root + "/Contacts/cut.vcf"),
            Card("Cid") + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dan\r\n");
  EXPECT_EQ(AllItemIds(session).size(), 5);  // nothing went to Deleted Items
}

// The listing of a folder reads its files of one card or event, and a search then reads
// their items: each such file is read once, its item taken from the bytes the listing read
// while the file keeps the stamp they were read under. A file written after the listing,
// in place and at the same size too, shows its new content; so does a file written again
// within its first moments, whose stamp a change in the same tick could leave as it was.
TEST_F(ItemFiles, AnItemShowsItsFileAsItIsWhenReadAfterItsListing) {
  struct Case {
    const char* file;
    QByteArray listed;
    QByteArray read;  // what the file holds when its item is read
    const char* shown;
  };
  const Case cases[] = {
      {"Contacts/ann.vcf", Card("Ann"), Card("Ann"), "Ann"},
      {"Contacts/bob.vcf", Card("Bob"), Card("Bobby"), "Bobby"},
      {"Contacts/cid.vcf", Card("Cid"), Card("Cix"), "Cix"},
      {"Calendar/one.ics", Calendar(Event(1)), Calendar(Event(1)), "Event 1"},
      {"Calendar/two.ics", Calendar(Event(2)), Calendar(Event(3)), "Event 3"},
  };
  for (const Case& c : cases) WriteFile(root + "/" + c.file, c.listed);
  // Files last changed further back than the coarsest timestamps (two seconds): their
  // listing keeps their bytes.
  QThread::msleep(2100);
  WriteFile(root + "/Contacts/dan.vcf", Card("Dan"));  // just written
  Logon();
  const std::vector<RDOItemsPtr> listed = {Folder("Contacts")->Items(),
                                           Folder("Calendar")->Items()};
  WriteFile(root + "/Contacts/dan.vcf", Card("Dax"));
  for (const Case& c : cases)
    if (c.read != c.listed) WriteFile(root + "/" + c.file, c.read);
  // Items in the order of their files' names.
  const std::vector<std::vector<QString>> files = {
      {"Contacts/ann.vcf", "Contacts/bob.vcf", "Contacts/cid.vcf", "Contacts/dan.vcf"},
      {"Calendar/one.ics", "Calendar/two.ics"}};
  std::map<QString, QString> shown;
  for (size_t f = 0; f < listed.size(); ++f) {
    const RDOItemsPtr& items = listed[f];
    ASSERT_EQ(size_t(items->Count()), files[f].size());
    for (int i = 1; i <= items->Count(); ++i)
      shown[files[f][size_t(i - 1)]] =
          items->Item(i)->Property(f == 0 ? "FullName" : "Subject").toString();
  }
  for (const Case& c : cases) EXPECT_EQ(shown[c.file], c.shown) << c.file;
  EXPECT_EQ(shown["Contacts/dan.vcf"], "Dax");
}

}  // namespace

namespace {

TEST_F(ItemFiles, ManyCardsOfOneFileGoToOneFolder) {
  QByteArray book;
  for (int i = 0; i < 130; ++i) book += Card("Person " + QByteArray::number(i));
  WriteFile(root + "/Contacts/book.vcf", book);
  Logon();
  const QStringList ids = Ids(Folder("Contacts")->Items());
  ASSERT_EQ(ids.size(), 130);
  for (int i = 0; i < 120; ++i) session->GetMessageFromID(ids[i])->Delete(1);
  EXPECT_EQ(Folder("Contacts")->Items()->Count(), 10);
  EXPECT_EQ(FolderByPath(session->Stores()->Item(1), {"Deleted Items"})->Items()->Count(), 120);
}

}  // namespace
