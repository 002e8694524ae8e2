// The window's removal run (TDuplicateRemoval on the provider in this process, as the window
// drives it) and quillow-cli remove work on one store at the same time, an address book of
// many cards among it: nothing is lost or doubled, each duplicate is removed by one of them,
// both runs are in the journal whole, and undoing both gives back the store as it was.
#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <thread>

#include "CliFixture.h"
#include "Journal.h"
#include "RemovalFixture.h"
#include "Session.h"

namespace {

// Pairs of equal cards in one file, so that both programs rewrite it.
QByteArray AddressBook(int pairs) {
  QByteArray book;
  for (int n = 0; n < pairs; ++n)
    for (int copy = 0; copy < 2; ++copy)
      book += "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:person-" + QByteArray::number(n) + "-" +
              QByteArray::number(copy) + "\r\nN:Person" + QByteArray::number(n) +
              ";Pat;;;\r\nFN:Pat Person" + QByteArray::number(n) + "\r\nEMAIL;TYPE=INTERNET:pat" +
              QByteArray::number(n) + "@example.org\r\nEND:VCARD\r\n";
  return book;
}

std::multiset<QByteArray> AllItems(const TSample& sample) {
  std::multiset<QByteArray> all;
  for (const auto& [folder, items] : sample.ItemsInFolders())
    all.insert(items.begin(), items.end());
  return all;
}

// Waits until quillow-cli has begun its first write: its run is in the journal.
bool WaitForTheCommandsFirstRecord(const TRemovalJournal& journal, QProcess& command) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 60000 && command.state() != QProcess::NotRunning) {
    if (QFileInfo(journal.FilePath()).size() > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(ConcurrentRemoval, TheWindowAndTheCommandRemovingInOneStoreLoseNothing) {
  const TSample sample(200, 3);
  QFile book(sample.Dir() + "/Personal Folders/Contacts/book.vcf");
  ASSERT_TRUE(book.open(QIODevice::WriteOnly));
  book.write(AddressBook(12));
  book.close();
  const auto before = sample.ItemsInFolders();
  qputenv("VORRE_PROFILE", QFile::encodeName(sample.Profile()));
  TRemovalRig rig(sample.Dir());
  int ticked = 0;
  for (const TNodeItem& item : rig.Snapshot()) ticked += item.ticked;
  ASSERT_GT(ticked, 20);

  const TRemovalJournal journal;
  QProcess command;
  rig.removalSettings.action = TRemovalAction::Delete;
  rig.callbacks.onPump = [&](int pumps) {
    if (pumps != 1) return;
    command.start(CliProgram(), {"remove", "--yes", "--action", "delete"});
    ASSERT_TRUE(WaitForTheCommandsFirstRecord(journal, command))
        << command.readAllStandardError().toStdString();
  };
  rig.Remove();
  ASSERT_TRUE(command.waitForFinished(120000));
  EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
  EXPECT_LE(command.exitCode(), 1) << command.readAllStandardError().toStdString();

  EXPECT_EQ(AllItems(sample), [&] {
    std::multiset<QByteArray> all;
    for (const auto& [folder, items] : before) all.insert(items.begin(), items.end());
    return all;
  }()) << "every item once, wherever it is";
  const TJournalContents contents = journal.Read();
  EXPECT_TRUE(contents.warnings.isEmpty()) << contents.warnings.join('\n').toStdString();
  ASSERT_EQ(contents.runs.size(), 2u);
  EXPECT_EQ(contents.runs[0].RemovedCount() + contents.runs[1].RemovedCount(), ticked)
      << "each duplicate removed once, by one of the two";
  for (const TJournalRun& run : contents.runs) EXPECT_GT(run.RemovedCount(), 0);

  for (int undo = 0; undo < 2; ++undo) {
    const TCliRun run = sample.Run({"undo"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  }
  EXPECT_EQ(sample.ItemsInFolders(), before);
}

}  // namespace
