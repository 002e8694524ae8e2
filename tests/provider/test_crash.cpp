// Crashes at every point between the file-system steps of Save, Delete(1) and Move: a
// child process does the write and is killed (SIGKILL) at the n-th crash point; the parent
// then reads the store from disk and finds every item whole, once, in its old place or
// its new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <functional>

#include "FileOps.h"
#include "support/KilledRun.h"
#include "support/StoreFixture.h"

namespace {

struct Scenario {
  const char* name;
  // The write, given a fresh session; it acts on the Inbox's only item.
  std::function<void(const std::shared_ptr<LocalSession>&)> write;
  // When true, the move target is a second store under /dev/shm.
  bool otherFileSystem = false;
};

class CrashTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrashTest, EveryItemSurvivesWholeAtEveryCrashPoint) {
  const Scenario& scenario = GetParam();
  QString shmBase;
  if (scenario.otherFileSystem) {
    struct stat a, b;
    // The scenario is skipped unless /dev/shm exists, is writable, and sits on a different device
    // (st_dev) from the test base directory, since only then does a move cross file systems.
    if (::stat("/dev/shm", &b) != 0 || ::access("/dev/shm", W_OK) != 0 ||
        ::stat(TestBaseDir().toUtf8().constData(), &a) != 0 || a.st_dev == b.st_dev)
      GTEST_SKIP() << "no second file system at hand";
    shmBase = QStringLiteral("/dev/shm");
  }
  // n counts crash points. Each round builds fresh stores and kills the child at point n, and the
  // loop ends with the first round in which the write finishes before reaching point n.
  for (int n = 1;; ++n) {
    TestStores stores;
    std::unique_ptr<TestStores> far;
    const QString root = stores.AddStore(QStringLiteral("Local"));
    // The name starting with 100 sorts before 200, so InboxItem always picks this message, and the
    // bystander must come through every round unchanged.
    PutMessage(root + "/Inbox", "100.a,S=1,U=5:2,S", MakeMessage("keep me", "body one"));
    PutMessage(root + "/Inbox", "200.b:2,", MakeMessage("bystander"));
    MakeMaildir(root + "/Archive");
    if (!shmBase.isEmpty()) {
      far = std::make_unique<TestStores>(shmBase);
      const QString farRoot = far->AddStore(QStringLiteral("Far"));
      MakeMaildir(farRoot + "/Box");
      // The far store is registered in the same profile as a second store, which is why
      // Stores()->Item(2) finds it.
      stores.AddStoreAt(farRoot, QStringLiteral("Far"));
    }
    stores.Logon();  // writes the profile the child reads
    // RunKilledAt reports whether the child was killed; false means the write ran to its end with
    // fewer than n crash points.
    const bool killed = RunKilledAt(n, [&] { scenario.write(stores.Logon()); });

    // A fresh session reads everything back from disk, with nothing carried over from the child.
    const auto session = stores.Logon();
    const QStringList ids = AllItemIds(session);
    // Across file systems the copy is in place before the source goes: a crash between
    // the two leaves the item in both stores (two identifiers), never in neither.
    const bool copiedTwice = scenario.otherFileSystem && ids.size() == 3;
    // Normally there are two items: the written one, in its old or new place, plus the bystander.
    EXPECT_EQ(ids.size(), copiedTwice ? 3 : 2) << scenario.name << " killed at point " << n;
    // No identifier may appear twice.
    EXPECT_EQ(QStringList(ids).removeDuplicates(), 0);
    QStringList subjects;
    for (const QString& id : ids) {
      const RDOMailPtr item = session->GetMessageFromID(id);
      subjects << item->Subject();
      if (item->Subject() != QLatin1String("bystander")) {
        // Whatever its subject, the written item must keep its whole body.
        EXPECT_TRUE(item->Property("Body").toString().startsWith(QLatin1String("body one")));
      }
    }
    subjects.sort();
    // The save changes the subject to "saved", so after a crash either the old subject or the new
    // one is accepted.
    const bool renamed = subjects.contains(QStringLiteral("saved"));
    QStringList expected{"bystander", renamed ? "saved" : "keep me"};
    // A second copy left by a cross-file-system crash still carries the old subject.
    if (copiedTwice) expected << "keep me";
    expected.sort();
    EXPECT_EQ(subjects, expected) << scenario.name << " killed at point " << n;
    if (!killed) {
      // The first round must be killed; otherwise the scenario has no crash point and the loop
      // would test nothing.
      EXPECT_GT(n, 1) << scenario.name << " passed no crash point";
      break;
    }
  }
}

RDOMailPtr InboxItem(const std::shared_ptr<LocalSession>& session) {
  return FolderByPath(session->Stores()->Item(1), {"Inbox"})->Items()->Item(1);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CrashTest,
    ::testing::Values(Scenario{"save",
                               [](const std::shared_ptr<LocalSession>& session) {
                                 const RDOMailPtr item = InboxItem(session);
                                 item->SetSubject(QStringLiteral("saved"));
                                 // One Save carries both a subject change and a read-state change.
                                 item->SetProperty(QStringLiteral("UnRead"), true);
                                 item->Save();
                               }},
                      Scenario{"delete",
                               [](const std::shared_ptr<LocalSession>& session) {
                                 InboxItem(session)->Delete(1);
                               }},
                      Scenario{"move",
                               [](const std::shared_ptr<LocalSession>& session) {
                                 InboxItem(session)->Move(
                                     FolderByPath(session->Stores()->Item(1), {"Archive"}));
                               }},
                      Scenario{"move to another file system",
                               [](const std::shared_ptr<LocalSession>& session) {
                                 InboxItem(session)->Move(
                                     FolderByPath(session->Stores()->Item(2), {"Box"}));
                               },
                               true}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      // Test names may hold only letters, digits and underscores, so "move to another file system"
      // becomes move_to_another_file_system.
      std::string name = info.param.name;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Writes to one item of a file of many items: the address book and the calendar are
// rewritten whole, and a moved item is written into the target before it leaves its file.
struct PartScenario {
  const char* name;
  const char* folder;  // where the item written lives
  std::function<void(const std::shared_ptr<LocalSession>&)> write;
  bool moves = false;  // the item may be found in both places after a crash
};

class PartCrashTest : public ::testing::TestWithParam<PartScenario> {};

// Three cards in one file; the one written is "keep me", and the other two must come through
// untouched.
const QByteArray kBook =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:keep me\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:bystander\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:other\r\nEND:VCARD\r\n";
// Three events in one calendar, each with a DTSTART naming the shared VTIMEZONE through its TZID.
// Every appointment read back after a crash must still have a Start above zero.
const QByteArray kCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Zone\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:keep me\r\nDTSTART;TZID=Zone:20240101T100000\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:2\r\nSUMMARY:bystander\r\nDTSTART;TZID=Zone:20240102T100000\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:3\r\nSUMMARY:other\r\nDTSTART;TZID=Zone:20240103T100000\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// A linear scan by subject that returns the first match, or nullptr when no item has that subject.
RDOMailPtr ItemNamed(const std::shared_ptr<LocalSession>& session, const char* folder,
                     const QString& subject) {
  const RDOItemsPtr items = FolderByPath(session->Stores()->Item(1), {folder})->Items();
  for (int i = 1; i <= items->Count(); ++i)
    if (items->Item(i)->Subject() == subject) return items->Item(i);
  return nullptr;
}

TEST_P(PartCrashTest, EveryItemSurvivesWholeAtEveryCrashPoint) {
  const PartScenario& scenario = GetParam();
  for (int n = 1;; ++n) {
    TestStores stores;
    const QString root = stores.AddStore(QStringLiteral("Local"));
    MakeMaildir(root + "/Contacts");
    MakeMaildir(root + "/Calendar");
    MakeMaildir(root + "/Archive");
    WriteFile(root + "/Contacts/book.vcf", kBook);
    // The book and the calendar each hold "keep me", "bystander" and "other", so every subject
    // appears twice across the store.
    WriteFile(root + "/Calendar/work.ics", kCalendar);
    stores.Logon();
    const bool killed = RunKilledAt(n, [&] { scenario.write(stores.Logon()); });

    // Every folder read again from disk: each item whole, once, or (for a move) at most in
    // both places.
    const auto session = stores.Logon();
    QStringList subjects;
    for (const QString& id : AllItemIds(session)) {
      const RDOMailPtr item = session->GetMessageFromID(id);
      subjects << item->Subject();
      if (item->MessageClass() == QLatin1String("IPM.Appointment")) {
        EXPECT_GT(item->Property("Start").toDouble(), 0) << item->Subject().toStdString();
      }
    }
    // "bystander" and "other" appear once in each file, which makes four in all at every crash
    // point.
    EXPECT_EQ(subjects.count("bystander") + subjects.count("other"), 4)
        << scenario.name << " killed at point " << n << ": " << subjects.join(", ").toStdString();
    // The item written and its namesake in the other file.
    const int written = subjects.count("keep me") + subjects.count("saved");
    // At least the written item and its namesake in the other file. Delete(1) moves the item into
    // Deleted Items, so the delete scenarios are marked as moves and allow a third copy.
    EXPECT_GE(written, 2) << scenario.name << " killed at point " << n;
    EXPECT_LE(written, scenario.moves ? 3 : 2) << scenario.name << " killed at point " << n;
    if (!killed) {
      EXPECT_GT(n, 1) << scenario.name << " passed no crash point";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, PartCrashTest,
    ::testing::Values(
        PartScenario{"save a card", "Contacts",
                     [](const std::shared_ptr<LocalSession>& session) {
                       const RDOMailPtr item = ItemNamed(session, "Contacts", "keep me");
                       // For a card the subject follows FullName, so setting FullName to "saved"
                       // changes the subject the test counts.
                       item->SetProperty(QStringLiteral("FullName"), QStringLiteral("saved"));
                       item->Save();
                     }},
        PartScenario{"delete a card", "Contacts",
                     [](const std::shared_ptr<LocalSession>& session) {
                       ItemNamed(session, "Contacts", "keep me")->Delete(1);
                     },
                     true},
        PartScenario{"move a card", "Contacts",
                     [](const std::shared_ptr<LocalSession>& session) {
                       ItemNamed(session, "Contacts", "keep me")
                           ->Move(FolderByPath(session->Stores()->Item(1), {"Archive"}));
                     },
                     true},
        PartScenario{"save an event", "Calendar",
                     [](const std::shared_ptr<LocalSession>& session) {
                       const RDOMailPtr item = ItemNamed(session, "Calendar", "keep me");
                       item->SetSubject(QStringLiteral("saved"));
                       item->Save();
                     }},
        PartScenario{"delete an event", "Calendar",
                     [](const std::shared_ptr<LocalSession>& session) {
                       ItemNamed(session, "Calendar", "keep me")->Delete(1);
                     },
                     true}),
    [](const ::testing::TestParamInfo<PartScenario>& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
