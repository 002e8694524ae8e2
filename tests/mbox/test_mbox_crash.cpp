// Writes to mbox files killed (SIGKILL) at every crash point in a child process: after
// each kill the stores are read again from disk, and every message is whole, in one place
// or (for a move) in both, never in neither.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <functional>

#include "../provider/support/KilledRun.h"
#include "../provider/support/StoreFixture.h"
#include "FileOps.h"

namespace {

// An mbox entry is the From line, the message and the empty line that ends it.
QByteArray Entry(const QString& subject) {
  return "From alice@example.org Sat Jan  6 10:00:00 2024\n" + MakeMessage(subject) + "\n";
}

// Looks through the folder's items, counting from 1, for the first one with that subject, and
// returns null when none has it.
RDOMailPtr ItemNamed(const RDOFolderPtr& folder, const QString& subject) {
  const RDOItemsPtr items = folder->Items();
  for (int i = 1; i <= items->Count(); ++i)
    if (items->Item(i)->Subject() == subject) return items->Item(i);
  return nullptr;
}

using Session = std::shared_ptr<LocalSession>;

// Store 1 is the mbox store and store 2 the Maildir store, in the order the test adds them.
RDOFolderPtr MboxInbox(const Session& session) {
  return FolderByPath(session->Stores()->Item(1), {"Inbox"});
}

RDOFolderPtr MaildirArchive(const Session& session) {
  return FolderByPath(session->Stores()->Item(2), {"Archive"});
}

RDOFolderPtr MboxTrash(const Session& session) {
  return FolderByPath(session->Stores()->Item(1), {"Trash"});
}

// A write to run in the child, with its name for messages and the test name, and how many copies
// of a written message the disk may show after a kill.
struct Scenario {
  const char* name;
  std::function<void(const Session&)> write;
  int mostCopies;  // of a message written: more than one while a move is under way
};

class MboxCrashTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(MboxCrashTest, EveryMessageSurvivesWholeAtEveryCrashPoint) {
  const Scenario& scenario = GetParam();
  // Each pass rebuilds the stores from scratch and lets the write run up to crash point n. The
  // loop ends at the first pass whose write was not killed.
  for (int n = 1;; ++n) {
    TestStores stores;
    const QString mboxRoot = stores.Dir() + "/mail";
    QDir().mkpath(mboxRoot);
    WriteFile(mboxRoot + "/Inbox", Entry("keep me") + Entry("bystander"));
    WriteFile(mboxRoot + "/Trash", Entry("in trash"));
    stores.AddMboxStoreAt(mboxRoot, "Mail");
    const QString maildir = stores.AddStore("Maildir");
    PutMessage(maildir + "/Archive", "1700000000.M1P1.host:2,S", MakeMessage("archived"));
    stores.Logon();
    const bool killed = RunKilledAt(n, [&] {
      const auto session = stores.Logon();
      scenario.write(session);
      // CommitWrites lists the writes it failed, so a nonempty list ends the child with a failure
      // status.
      if (!session->CommitWrites().empty()) ::_exit(1);
    });

    // A new session in this process reads what the killed child left on disk.
    const auto session = stores.Logon();
    QStringList subjects;
    for (const QString& id : AllItemIds(session)) {
      const RDOMailPtr item = session->GetMessageFromID(id);
      subjects << item->Subject();
      EXPECT_TRUE(item->Property("Body").toString().contains("Hello"))
          << scenario.name << " killed at point " << n << ": " << item->Subject().toStdString();
    }
    EXPECT_EQ(subjects.count("bystander"), 1)
        << scenario.name << " killed at point " << n << ": " << subjects.join(", ").toStdString();
    // One scenario saves the Trash message under a new subject, so either subject counts, but
    // there must be exactly one copy.
    EXPECT_EQ(subjects.count("in trash") + subjects.count("saved in trash"), 1)
        << scenario.name << " killed at point " << n << ": " << subjects.join(", ").toStdString();
    for (const char* written : {"keep me", "archived"}) {
      const int copies =
          subjects.count(written) + subjects.count(QStringLiteral("saved ") + written);
      EXPECT_GE(copies, 1) << scenario.name << " killed at point " << n << ": " << written;
      EXPECT_LE(copies, scenario.mostCopies) << scenario.name << " killed at point " << n;
    }
    // A run that finished must leave no lock behind, and n above 1 shows that the write passed at
    // least one crash point before finishing.
    if (!killed) {
      EXPECT_FALSE(QFile::exists(mboxRoot + "/Inbox.lock")) << "a lock outlived its writer";
      EXPECT_GT(n, 1) << scenario.name << " passed no crash point";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, MboxCrashTest,
    ::testing::Values(
        Scenario{
            "delete to Trash",
            [](const Session& session) { ItemNamed(MboxInbox(session), "keep me")->Delete(1); }, 2},
        Scenario{"move mbox to Maildir",
                 [](const Session& session) {
                   ItemNamed(MboxInbox(session), "keep me")->Move(MaildirArchive(session));
                 },
                 2},
        Scenario{"move Maildir to mbox",
                 [](const Session& session) {
                   ItemNamed(MaildirArchive(session), "archived")->Move(MboxInbox(session));
                 },
                 2},
        Scenario{"save",
                 [](const Session& session) {
                   const RDOMailPtr item = ItemNamed(MboxInbox(session), "keep me");
                   item->SetSubject("saved keep me");
                   item->Save();
                 },
                 1},
        // Trash both gains an entry and has one saved: the commit appends to it, then
        // rewrites it and Inbox.
        Scenario{"delete and save in Trash",
                 [](const Session& session) {
                   ItemNamed(MboxInbox(session), "keep me")->Delete(1);
                   const RDOMailPtr item = ItemNamed(MboxTrash(session), "in trash");
                   item->SetSubject("saved in trash");
                   item->Save();
                 },
                 2},
        // A message deleted and, before the commit, moved on: its entry goes into Trash
        // first and out again at the commit.
        Scenario{
            "delete then move on to Maildir",
            [](const Session& session) {
              // Delete returns the item now in Trash, which is moved on at once. After a kill the
              // message may therefore be in Inbox, Trash and Archive, which makes three copies.
              ItemNamed(MboxInbox(session), "keep me")->Delete(1)->Move(MaildirArchive(session));
            },
            3}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      // Test names take the scenario name with spaces turned into underscores, for example
      // delete_to_Trash.
      QString name = QString::fromLatin1(info.param.name);
      name.replace(QLatin1Char(' '), QLatin1Char('_'));
      return name.toStdString();
    });

}  // namespace
