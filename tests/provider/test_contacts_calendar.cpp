// Contacts (.vcf) and calendar items (.ics) as items of a store: kind, properties through
// the item, writes saved atomically under the file's own name, moves.
#include <gtest/gtest.h>
#include <QFileInfo>

#include "LocalPaths.h"
#include "support/StoreFixture.h"

namespace {

// kCard carries an X-CUSTOM line that no item property maps to; after the save the test checks
// that this line is still in the file, so a write must keep lines it does not understand.
const QByteArray kCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\n"
    "EMAIL;TYPE=INTERNET:jane@example.org\r\nX-CUSTOM:keep\r\nEND:VCARD\r\n";
// A calendar that holds a to-do rather than an event, so a .ics file can become a task item as
// well as an appointment.
const QByteArray kTask =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VTODO\r\nUID:t1\r\n"
    "SUMMARY:Pay bills\r\nDUE;VALUE=DATE:20240105\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
const QByteArray kEvent =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:e1\r\n"
    "SUMMARY:Meeting\r\nLOCATION:Room 1\r\nDTSTART:20240105T100000\r\n"
    "DTEND:20240105T110000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

TEST(ContactsAndCalendar, KindsPropertiesAndSaves) {
  TestStores stores;
  const QString root = stores.AddStore(QStringLiteral("Local"));
  MakeMaildir(root + "/Contacts");
  WriteFile(root + "/Contacts/jane.vcf", kCard);
  WriteFile(root + "/Calendar/meeting.ics", kEvent);
  WriteFile(root + "/Calendar/bills.ics", kTask);
  // broken.ics stops inside an event and ends in bytes that are not valid UTF-8; it still counts
  // as an item of the folder, but reading its fields throws.
  WriteFile(root + "/Calendar/broken.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n\xff\xfe");
  auto session = stores.Logon();
  const RDOStorePtr store = session->Stores()->Item(1);

  const RDOMailPtr jane = FolderByPath(store, {"Contacts"})->Items()->Item(1);
  EXPECT_EQ(jane->MessageClass(), QStringLiteral("IPM.Contact"));
  EXPECT_EQ(jane->Property("FirstName"), QStringLiteral("Jane"));
  EXPECT_EQ(jane->Property("email1address"), QStringLiteral("jane@example.org"));
  // A contact field that exists but has no value reads as an empty string; Start is not a contact
  // field at all, so asking for it throws EPropertyNotFound.
  EXPECT_EQ(jane->Property("Email2Address"), QString());
  EXPECT_THROW(jane->Property("Start"), EPropertyNotFound);
  const QString id = jane->EntryID();
  jane->SetProperty("Email2Address", "jd@example.org");
  jane->Save();
  // The identifier taken before the save still resolves to the same file name, so the save
  // replaces the file under its own name instead of adding a new one.
  EXPECT_EQ(ItemFilePathOfEntryId(id), root + "/Contacts/jane.vcf");
  EXPECT_TRUE(ReadFile(root + "/Contacts/jane.vcf").contains("X-CUSTOM:keep"));
  EXPECT_EQ(session->GetMessageFromID(id)->Property("Email2Address"),
            QStringLiteral("jd@example.org"));

  const RDOItemsPtr calendar = FolderByPath(store, {"Calendar"})->Items();
  // The order follows file names, so Item(1) is bills.ics, Item(2) is broken.ics and Item(3) is
  // meeting.ics.
  ASSERT_EQ(calendar->Count(), 3);  // bills, broken, meeting (by file name)
  EXPECT_EQ(calendar->Item(1)->MessageClass(), QStringLiteral("IPM.Task"));
  EXPECT_EQ(calendar->Item(1)->Subject(), QStringLiteral("Pay bills"));
  EXPECT_THROW(calendar->Item(2)->Subject(), EVorError);  // reported, never a crash
  const RDOMailPtr meeting = calendar->Item(3);
  EXPECT_EQ(meeting->MessageClass(), QStringLiteral("IPM.Appointment"));
  EXPECT_EQ(meeting->Property("Location"), QStringLiteral("Room 1"));
  // Start reads as an OLE date number, so any parsed start date gives a value above zero.
  EXPECT_GT(meeting->Property("Start").toDouble(), 0);
  meeting->SetProperty("Location", "Room 2");
  meeting->Save();
  // The item is opened again by identifier before the move, so the move acts on what the save
  // wrote, and the moved item must still say Room 2.
  const RDOMailPtr moved =
      session->GetMessageFromID(meeting->EntryID())->Move(FolderByPath(store, {"Contacts"}));
  EXPECT_EQ(moved->Property("Location"), QStringLiteral("Room 2"));
  EXPECT_TRUE(QFileInfo::exists(root + "/Contacts/meeting.ics"));
  // Delete(1) moves the item into Deleted Items rather than removing it, and that folder's count
  // of one confirms it.
  moved->Delete(1);
  EXPECT_EQ(store->GetDefaultFolder(olFolderDeletedItems)->Items()->Count(), 1);
}

}  // namespace
