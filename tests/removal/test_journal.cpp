// The removal journal on disk: records read back with their completions, private files,
// damaged lines skipped, newer lines refused, rotation, appends of two processes at once; a
// removal run recorded write by write; and a run whose journal cannot be written removes
// nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Journal.h"
#include "Removal.h"
#include "RemovalFixture.h"
#include "Session.h"
#include "Undo.h"

namespace {

QString Sandbox() {
  return QString::fromLocal8Bit(qgetenv("QUILLOW_TEST_SANDBOX"));
}

unsigned ModeOf(const QString& path) {
  struct stat info {};
  ::stat(QFile::encodeName(path).constData(), &info);
  return info.st_mode & 0777;
}

TJournalRecord Record(const QString& run, int seq) {
  TJournalRecord record;
  record.run = run;
  record.seq = seq;
  record.program = QStringLiteral("test");
  record.action = QStringLiteral("merge");
  record.write = TJournalWrite::Save;
  record.kept = true;
  record.entryId = QStringLiteral("ABCD%1").arg(seq);
  record.storeId = QStringLiteral("AB");
  record.location = QStringLiteral("/store/Inbox/cur/%1").arg(seq);
  record.folderId = QStringLiteral("ABC");
  record.folderPath = QStringLiteral("\\\\Store\\Inbox");
  // Texts that the journal's lines must escape, and some they need not.
  record.subject = QStringLiteral("Grüße \"%1\" \\ \t\n\x01 \U0001F600 </x>").arg(seq);
  record.digest = JournalDigest(QByteArray::number(seq));
  record.keptBytes = record.digest;
  record.mergedFields = QStringList{QStringLiteral("Body"), QStringLiteral("\"Odd\" field")};
  return record;
}

void AppendRaw(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write(bytes);
}

TEST(JournalFile, RecordsReadBackWithTheirCompletionsInPrivateFiles) {
  QTemporaryDir dir(Sandbox() + "/journal-XXXXXX");
  TRemovalJournal journal(dir.path() + "/settings");
  TJournalRecord done = Record("run-a", 1), failed = Record("run-a", 2), begun = Record("run-a", 3);
  journal.Begin(done, QByteArray("1"));
  done.state = TJournalState::Done;
  done.entryIdAfter = "ABCD1";
  done.locationAfter = "/store/Inbox/cur/1,S=2";
  done.digestAfter = JournalDigest("2");
  journal.Complete(done);
  journal.Begin(failed, QByteArray("2"));
  failed.state = TJournalState::Failed;
  failed.error = "disk \"full\"\n";
  journal.Complete(failed);
  // The record of a write the library holds: on disk by the flush before its commit.
  journal.Begin(begun, QByteArray("3"), true);
  journal.Flush();
  journal.MarkUndone(done);
  journal.Begin(Record("run-b", 1), QByteArray("1"));

  const TJournalContents contents = journal.Read();
  EXPECT_TRUE(contents.warnings.isEmpty());
  ASSERT_EQ(contents.runs.size(), 2u);
  const TJournalRun& run = contents.runs[0];
  EXPECT_EQ(run.id, "run-a");
  EXPECT_EQ(run.action, "merge");
  ASSERT_EQ(run.records.size(), 3u);
  const TJournalRecord& read = run.records[0];
  EXPECT_EQ(read.state, TJournalState::Done);
  EXPECT_TRUE(read.undone);
  EXPECT_EQ(read.subject, done.subject);
  EXPECT_EQ(read.folderPath, done.folderPath);
  EXPECT_EQ(read.mergedFields, done.mergedFields);
  EXPECT_EQ(read.locationAfter, done.locationAfter);
  EXPECT_EQ(read.digestAfter, done.digestAfter);
  EXPECT_EQ(run.records[1].state, TJournalState::Failed);
  EXPECT_EQ(run.records[1].error, failed.error);
  EXPECT_EQ(run.records[2].state, TJournalState::Begun);
  EXPECT_TRUE(run.HasSomethingToUndo()) << "the record left begun";

  EXPECT_EQ(journal.KeptBytes(done.keptBytes), QByteArray("1"));
  EXPECT_FALSE(journal.KeptBytes(JournalDigest("other")));
  EXPECT_EQ(ModeOf(journal.FilePath()), 0600u);
  EXPECT_EQ(ModeOf(dir.path() + "/settings/removals.lock"), 0600u);
  EXPECT_EQ(ModeOf(journal.KeptBytesPath(done.keptBytes)), 0600u);
  EXPECT_EQ(ModeOf(dir.path() + "/settings/removals-kept"), 0700u);
}

// Lines copy plain ASCII several units at a time: a text that needs an escape, or is no
// ASCII, reads back the same wherever that character falls and however long the text is.
TEST(JournalFile, TextsReadBackWhereverTheirSpecialCharactersFall) {
  QTemporaryDir dir(Sandbox() + "/journal-XXXXXX");
  TRemovalJournal journal(dir.path() + "/settings");
  const QList<QChar> specials = {u'"',        u'\\',       u'\n',         QChar(0x1f),
                                 QChar(0x7f), QChar(0xe9), QChar(0x20ac), QChar(0xfffd)};
  std::vector<QString> texts;
  for (const int length : {0, 1, 7, 8, 9, 15, 16, 17, 33}) {
    const QString plain = QString(length, u'a');
    texts.push_back(plain);
    for (const QChar special : specials)
      for (const int at : {0, 7, 8, 9, 15, 16, 17, 32})
        if (at <= length) texts.push_back(QString(plain).insert(at, special));
  }
  texts.push_back(QStringLiteral("12345678\U0001F600"));  // a surrogate pair across a block
  int seq = 0;
  for (const QString& text : texts) {
    TJournalRecord record = Record("run", ++seq);
    record.subject = text;
    record.location = text + text;
    journal.Begin(record, std::nullopt, true);
  }
  journal.Flush();
  const TJournalContents contents = journal.Read();
  EXPECT_TRUE(contents.warnings.isEmpty());
  ASSERT_EQ(contents.runs.size(), 1u);
  ASSERT_EQ(contents.runs[0].records.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(contents.runs[0].records[i].subject, texts[i]) << i;
    EXPECT_EQ(contents.runs[0].records[i].location, texts[i] + texts[i]) << i;
  }
}

TEST(JournalFile, DamagedLinesAreSkippedAndANewerVersionIsRefused) {
  QTemporaryDir dir(Sandbox() + "/journal-XXXXXX");
  TRemovalJournal journal(dir.path());
  journal.Begin(Record("run", 1), std::nullopt);
  AppendRaw(journal.FilePath(), "not json at all\n{\"version\":1,\"run\":\"run\",\"seq\":2,\"sta");
  // The line cut short by a crash does not swallow the next record.
  journal.Begin(Record("run", 3), std::nullopt);
  const TJournalContents contents = journal.Read();
  ASSERT_EQ(contents.warnings.size(), 2);
  EXPECT_TRUE(contents.warnings[0].contains("line 2")) << contents.warnings[0].toStdString();
  EXPECT_TRUE(contents.warnings[1].contains("line 3")) << contents.warnings[1].toStdString();
  ASSERT_EQ(contents.runs.size(), 1u);
  ASSERT_EQ(contents.runs[0].records.size(), 2u);
  EXPECT_EQ(contents.runs[0].records[1].seq, 3);

  AppendRaw(journal.FilePath(),
            "{\"version\":2,\"run\":\"later\",\"seq\":1,\"state\":\"begun\"}\n");
  EXPECT_THROW(journal.Read(), EJournalError);
}

// Past its limit the journal becomes journal.1 at the next line; the bytes kept for the
// records of an older journal.1 go with it.
TEST(JournalFile, RotatesPastItsLimitAndKeepsTheBytesItStillNames) {
  QTemporaryDir dir(Sandbox() + "/journal-XXXXXX");
  TRemovalJournal journal(dir.path(), 3000);
  // Records of a run until the journal is past its limit: the next line rotates it.
  const auto fill = [&](const QString& run, const QByteArray& bytes) {
    int seq = 0;
    do {
      TJournalRecord record = Record(run, ++seq);
      record.keptBytes = JournalDigest(bytes);
      journal.Begin(record, bytes);
    } while (QFileInfo(journal.FilePath()).size() < 3000);
  };
  fill("first", "first bytes");
  fill("second", "second bytes");  // rotates the first run into journal.1
  ASSERT_TRUE(QFile::exists(journal.FilePath() + ".1"));
  EXPECT_TRUE(journal.KeptBytes(JournalDigest("first bytes")));
  TJournalContents contents = journal.Read();
  ASSERT_EQ(contents.runs.size(), 2u);
  EXPECT_EQ(contents.runs[0].id, "first");

  fill("third", "third bytes");  // drops the first run
  contents = journal.Read();
  ASSERT_EQ(contents.runs.size(), 2u);
  EXPECT_EQ(contents.runs[0].id, "second");
  EXPECT_EQ(contents.runs[1].id, "third");
  EXPECT_FALSE(journal.KeptBytes(JournalDigest("first bytes")));
  EXPECT_TRUE(journal.KeptBytes(JournalDigest("second bytes")));
  EXPECT_TRUE(journal.KeptBytes(JournalDigest("third bytes")));
}

TEST(JournalFile, TwoProcessesAppendingAtOnceLoseNoLine) {
  QTemporaryDir dir(Sandbox() + "/journal-XXXXXX");
  constexpr int kRecords = 150;
  std::vector<pid_t> children;
  for (const char* run : {"left", "right"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TRemovalJournal journal(dir.path());
      for (int seq = 1; seq <= kRecords; ++seq) {
        TJournalRecord record = Record(run, seq);
        // Every other record stands for a write the library holds until its commit.
        journal.Begin(record, QByteArray(run) + QByteArray::number(seq), seq % 2 == 0);
        record.state = TJournalState::Done;
        journal.Complete(record);
      }
      journal.Flush();  // as a run does before the commit: the last completion goes out too
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const TJournalContents contents = TRemovalJournal(dir.path()).Read();
  EXPECT_TRUE(contents.warnings.isEmpty()) << contents.warnings.join('\n').toStdString();
  ASSERT_EQ(contents.runs.size(), 2u);
  for (const TJournalRun& run : contents.runs) EXPECT_EQ(run.RemovedCount(), 0) << "kept items";
  for (const TJournalRun& run : contents.runs) {
    ASSERT_EQ(run.records.size(), size_t(kRecords));
    for (const TJournalRecord& record : run.records) EXPECT_EQ(record.state, TJournalState::Done);
  }
}

// The seq of each record begun in the journal file, in the order of its lines.
QList<int> BegunOnDisk(const TRemovalJournal& journal) {
  QList<int> begun;
  for (const TJournalRun& run : journal.Read().runs)
    for (const TJournalRecord& record : run.records) begun << record.seq;
  return begun;
}

// The journal keeps its file open from one line to the next (a large run appends one per
// item) and still writes each line where a reader finds it whole: after another program's
// line cut short by a crash, and into the journal's new file once another program rotated it.
TEST(JournalFile, LinesGoToTheJournalAsItIsNowThoughItsFileIsKeptOpen) {
  QTemporaryDir dir(Sandbox() + "/journal-XXXXXX");
  TRemovalJournal journal(dir.path(), 3000);
  journal.Begin(Record("run", 1), std::nullopt, true);
  EXPECT_EQ(BegunOnDisk(journal), QList<int>({1})) << "a held write's record is written at once";
  AppendRaw(journal.FilePath(), "{\"version\":1,\"run\":\"cut");
  journal.Begin(Record("run", 2), std::nullopt, true);
  EXPECT_EQ(BegunOnDisk(journal), QList<int>({1, 2}));
  EXPECT_EQ(journal.Read().warnings.size(), 1);

  TRemovalJournal other(dir.path(), 3000);
  int seq = 0;
  while (QFileInfo(journal.FilePath()).size() < 3000) other.Begin(Record("other", ++seq), {});
  other.Begin(Record("other", ++seq), std::nullopt);  // rotates the journal
  ASSERT_TRUE(QFile::exists(journal.FilePath() + ".1"));
  journal.Begin(Record("run", 3), std::nullopt, true);
  journal.Flush();
  QFile now(journal.FilePath());
  ASSERT_TRUE(now.open(QIODevice::ReadOnly));
  EXPECT_TRUE(now.readAll().contains("\"run\":\"run\",\"seq\":3,")) << "in the new file";
  const TJournalContents contents = journal.Read();
  ASSERT_EQ(contents.runs.size(), 2u);
  EXPECT_EQ(contents.runs[0].records.size(), 3u);
  EXPECT_EQ(contents.runs[1].records.size(), size_t(seq));
}

// A line that cannot be written (the journal's name taken by a directory) is not written later
// either, and the completion that was waiting to go out with it goes out with the next line.
TEST(JournalFile, ALineThatCannotBeWrittenLeavesTheWaitingCompletion) {
  QTemporaryDir dir(Sandbox() + "/journal-XXXXXX");
  TRemovalJournal journal(dir.path());
  TJournalRecord first = Record("run", 1);
  journal.Begin(first, std::nullopt, true);
  first.state = TJournalState::Done;
  journal.Complete(first);
  ASSERT_TRUE(QFile::rename(journal.FilePath(), journal.FilePath() + ".1"));
  ASSERT_TRUE(QDir().mkdir(journal.FilePath()));
  EXPECT_THROW(journal.Begin(Record("run", 2), std::nullopt, true), EJournalError);
  ASSERT_TRUE(QDir().rmdir(journal.FilePath()));
  journal.Begin(Record("run", 3), std::nullopt, true);
  journal.Flush();

  const TJournalContents contents = journal.Read();
  ASSERT_EQ(contents.runs.size(), 1u);
  const std::vector<TJournalRecord>& records = contents.runs[0].records;
  ASSERT_EQ(records.size(), 2u) << "the record whose line failed is not in the journal";
  EXPECT_EQ(records[0].seq, 1);
  EXPECT_EQ(records[0].state, TJournalState::Done);
  EXPECT_EQ(records[1].seq, 3);
  EXPECT_EQ(records[1].state, TJournalState::Begun);
}

TJournalRun LastRun() {
  const TJournalContents contents = TRemovalJournal().Read();
  return contents.runs.empty() ? TJournalRun{} : contents.runs.back();
}

// Each ticked item has one record: where it was, its bytes' digest, where it went and, for a
// save, its bytes before kept beside the journal.
TEST(JournaledRemoval, EveryWriteOfARunIsRecordedWithWhereTheItemWent) {
  for (const TRemovalAction action :
       {TRemovalAction::Delete, TRemovalAction::MoveToFolder, TRemovalAction::ChangeSubject}) {
    SCOPED_TRACE(RemovalActionName(action).toStdString());
    TRemovalRig rig(60);
    const RDOFolderPtr target = rig.FolderByPath("Archive", {"Projects"});
    rig.removalSettings.action = action;
    rig.removalSettings.moveFolderEntryID = target->EntryID();
    rig.removalSettings.moveFolderStoreID = target->StoreID();
    QHash<QString, TNodeItem> ticked;
    QHash<QString, QString> subjects;
    for (const TNodeItem& item : rig.Snapshot()) {
      if (!item.ticked) continue;
      ticked.insert(item.entryId, item);
      subjects.insert(item.entryId, rig.session->GetMessageFromID(item.entryId)->Subject());
    }
    ASSERT_GT(ticked.size(), 3);
    rig.Remove();

    const TJournalRun run = LastRun();
    EXPECT_EQ(run.action, RemovalActionName(action));
    EXPECT_EQ(run.RemovedCount(), ticked.size());
    ASSERT_EQ(run.records.size(), size_t(ticked.size()));
    const TRemovalJournal journal;
    for (const TJournalRecord& record : run.records) {
      ASSERT_TRUE(ticked.contains(record.entryId));
      const TNodeItem& before = ticked.value(record.entryId);
      EXPECT_EQ(record.state, TJournalState::Done);
      EXPECT_EQ(record.location, before.file);
      EXPECT_EQ(record.subject, subjects.value(record.entryId));
      EXPECT_EQ(record.digest, JournalDigest(before.bytes));
      const QString after = FileOf(record.entryIdAfter);
      EXPECT_EQ(record.locationAfter, after);
      EXPECT_EQ(record.digestAfter, JournalDigest(ReadBytes(after)));
      if (action == TRemovalAction::ChangeSubject)
        EXPECT_EQ(journal.KeptBytes(record.keptBytes), before.bytes);
      else
        EXPECT_EQ(ReadBytes(after), before.bytes) << "moved whole";
    }
  }
}

TEST(JournaledRemoval, ARunWhoseJournalCannotBeWrittenRemovesNothing) {
  TRemovalRig rig(40);
  const std::vector<TNodeItem> before = rig.Snapshot();
  const QString notAFolder = rig.dir + "/profile.ini";
  TDuplicateRemoval(*rig.session, rig.items, rig.removalSettings, rig.callbacks, notAFolder).Run();
  ASSERT_EQ(rig.callbacks.messages.size(), 1);
  EXPECT_TRUE(rig.callbacks.messages[0].startsWith(JournalFailureText("").left(40)));
  const std::vector<TNodeItem> after = rig.Snapshot();
  ASSERT_EQ(after.size(), before.size());
  for (size_t n = 0; n < before.size(); ++n) {
    EXPECT_EQ(after[n].bytes, before[n].bytes);
    EXPECT_EQ(after[n].ticked, before[n].ticked);
  }
}

// The digests of every item's bytes, by folder path, over every store of the session.
std::map<QString, QStringList> ContentsByFolder(RDOSession& session) {
  std::map<QString, QStringList> contents;
  std::function<void(RDOFolders&)> walk = [&](RDOFolders& folders) {
    for (RDOFolderPtr folder = folders.GetFirst(); folder; folder = folders.GetNext()) {
      QStringList& digests = contents[folder->FolderPath()];
      const RDOItemsPtr items = folder->Items();
      for (int i = 1; i <= items->Count(); ++i)
        digests << JournalDigest(items->Item(i)->Property("vorre:Content").toByteArray());
      digests.sort();
      walk(*folder->Folders());
    }
  };
  const RDOStoresPtr stores = session.Stores();
  for (int i = 1; i <= stores->Count(); ++i) walk(*stores->Item(i)->RootFolder()->Folders());
  return contents;
}

// A run over mbox stores, whose writes the library holds until the run's commit, is taken
// back write for write: every message is in its folder with its bytes again, and each record
// is marked taken back once the undo's own commit made it.
TEST(JournaledRemoval, AnMboxRunIsTakenBackAfterItsCommit) {
  for (const TRemovalAction action :
       {TRemovalAction::Delete, TRemovalAction::MoveToFolder, TRemovalAction::ChangeSubject}) {
    SCOPED_TRACE(RemovalActionName(action).toStdString());
    TRemovalRig rig(60, 1, QStringLiteral("mbox"));
    const RDOFolderPtr target = rig.FolderByPath("Archive", {"Projects"});
    ASSERT_NE(target, nullptr);
    rig.removalSettings.action = action;
    rig.removalSettings.moveFolderEntryID = target->EntryID();
    rig.removalSettings.moveFolderStoreID = target->StoreID();
    const auto before = ContentsByFolder(*rig.session);
    // What the records must tell of each ticked message: its subject and its bytes' digest.
    QHash<QString, QPair<QString, QString>> ticked;
    for (const TNodeItem& node : rig.Snapshot()) {
      if (!node.ticked) continue;
      const RDOMailPtr item = rig.session->GetMessageFromID(node.entryId);
      ticked.insert(node.entryId, {item->Subject(),
                                   JournalDigest(item->Property("vorre:Content").toByteArray())});
    }
    rig.Remove();
    ASSERT_NE(ContentsByFolder(*LogonSample()), before);
    ASSERT_EQ(LastRun().records.size(), size_t(ticked.size()));
    for (const TJournalRecord& record : LastRun().records) {
      EXPECT_EQ(record.subject, ticked.value(record.entryId).first);
      EXPECT_EQ(record.digest, ticked.value(record.entryId).second);
    }

    const auto session = LogonSample();
    TRemovalJournal journal;
    const TUndoOutcome outcome = TRunUndo(*session, journal).Undo(LastRun(), false);
    EXPECT_TRUE(outcome.leftAlone.isEmpty()) << outcome.leftAlone.join('\n').toStdString();
    EXPECT_FALSE(outcome.done.isEmpty());
    EXPECT_EQ(ContentsByFolder(*LogonSample()), before);
    for (const TJournalRecord& record : LastRun().records) EXPECT_TRUE(record.undone);
  }
}

}  // namespace
