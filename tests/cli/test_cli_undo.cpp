// quillow-cli journal and undo, run as processes on generated samples with an address book of
// many cards added: each action taken back gives every item its bytes in its old folder, a
// removal killed half-way is taken back from its journal, an item changed since is left alone
// and named, and bad usage ends with exit code 2 and writes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CliFixture.h"

namespace {

// Two pairs of duplicate cards in one file. With rule 7 (keep the item with the most empty
// fields) the cards without a title are kept, and a merge fills their title and note.
const QByteArray kBook =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:anna-1\r\nN:Smith;Anna;;;\r\nFN:Anna Smith\r\n"
    "EMAIL;TYPE=INTERNET:anna@example.org\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bob-1\r\nN:Jones;Bob;;;\r\nFN:Bob Jones\r\n"
    "EMAIL;TYPE=INTERNET:bob@example.org\r\nTITLE:Engineer\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:anna-2\r\nN:Smith;Anna;;;\r\nFN:Anna Smith\r\n"
    "EMAIL;TYPE=INTERNET:anna@example.org\r\nTITLE:Accountant\r\nNOTE:met in Berlin\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bob-2\r\nN:Jones;Bob;;;\r\nFN:Bob Jones\r\n"
    "EMAIL;TYPE=INTERNET:bob@example.org\r\nEND:VCARD\r\n";

const QStringList kRule{"--rule", "7"};

// A sample with its own settings folder and the address book in its contacts.
std::unique_ptr<TSample> SampleWithBook(int items = 80) {
  auto sample = std::make_unique<TSample>(items);
  sample->UseOwnSettingsFolder();
  QFile book(sample->Dir() + "/Personal Folders/Contacts/book.vcf");
  EXPECT_TRUE(book.open(QIODevice::WriteOnly));
  book.write(kBook);
  return sample;
}

QStringList RemoveArguments(const QString& action) {
  QStringList arguments{"remove", "--yes", "--action", action};
  if (action == "move")
    arguments << "--target"
              << "\\\\Archive\\Projects";
  if (action == "prefix")
    arguments << "--prefix"
              << "[dup] ";
  return arguments + kRule;
}

QList<QJsonObject> JournalLines(const TSample& sample) {
  QList<QJsonObject> lines;
  QFile file(sample.JournalPath());
  if (!file.open(QIODevice::ReadOnly)) return lines;
  while (!file.atEnd()) lines << QJsonDocument::fromJson(file.readLine()).object();
  return lines;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The journal's line of the run: its first word is the run id.
QByteArray RunLine(const TCliRun& journal, const QByteArray& runId) {
  for (const QByteArray& line : journal.out.split('\n'))
    if (line.startsWith(runId)) return line;
  return {};
}

QByteArray RunIdOf(const TCliRun& remove) {
  const qsizetype at = remove.out.indexOf("Run ");
  return at < 0 ? QByteArray() : remove.out.mid(at + 4).split(' ').value(0);
}

TEST(CliUndo, EachActionTakenBackGivesEveryItemItsBytesInItsOldFolder) {
  for (const char* action : {"delete", "move", "prefix", "merge"}) {
    SCOPED_TRACE(action);
    const auto sample = SampleWithBook();
    const auto before = sample->ItemsInFolders();
    const TCliRun remove = sample->Run(RemoveArguments(action));
    ASSERT_EQ(remove.exitCode, 0) << remove.err.toStdString();
    const QByteArray run = RunIdOf(remove);
    ASSERT_FALSE(run.isEmpty()) << remove.out.toStdString();
    ASSERT_NE(sample->ItemsInFolders(), before);

    const QByteArray listed = RunLine(sample->Run({"journal"}), run);
    EXPECT_TRUE(listed.contains(action)) << listed.toStdString();
    EXPECT_FALSE(listed.contains("undone"));

    const TCliRun undo = sample->Run({"undo"});
    EXPECT_EQ(undo.exitCode, 0) << undo.err.toStdString();
    EXPECT_TRUE(undo.out.contains(run)) << undo.out.toStdString();
    EXPECT_EQ(sample->ItemsInFolders(), before);
    EXPECT_TRUE(RunLine(sample->Run({"journal"}), run).endsWith("undone"));

    const TCliRun again = sample->Run({"undo"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.contains("Nothing to undo")) << again.out.toStdString();
  }
}

// The merge journals the items kept with the fields it filled and their bytes before.
TEST(CliUndo, AMergeKeepsTheBytesOfTheItemsItFilled) {
  const auto sample = SampleWithBook(20);
  const QString folder = sample->Dir() + "/Personal Folders/Contacts";
  ASSERT_EQ(sample
                ->Run(RemoveArguments("merge") +
                      QStringList{"--folder", "\\\\Personal Folders\\Contacts"})
                .exitCode,
            0);
  QStringList filled;
  for (const QJsonObject& line : JournalLines(*sample)) {
    if (!line.value("kept").toBool()) continue;
    const QString digest = line.value("kept_bytes").toString();
    EXPECT_TRUE(QFile::exists(sample->SettingsFolder() + "/removals-kept/" + digest));
    for (const QJsonValue& field : line.value("merged_fields").toArray())
      filled << field.toString();
  }
  filled.removeDuplicates();
  filled.sort();
  EXPECT_EQ(filled, (QStringList{"Body", "JobTitle"}));
  const QByteArray merged = ReadFile(folder + "/book.vcf");
  EXPECT_TRUE(merged.contains("met in Berlin") && merged.contains("Engineer"))
      << "the kept cards took the fields of the cards taken out:\n"
      << merged.toStdString();
  struct stat journal;
  ASSERT_EQ(::stat(QFile::encodeName(sample->JournalPath()).constData(), &journal), 0);
  EXPECT_EQ(journal.st_mode & 0777, 0600u);
  ASSERT_EQ(sample->Run({"undo"}).exitCode, 0);
  const QByteArray restored = ReadFile(folder + "/book.vcf");
  EXPECT_TRUE(restored.contains("UID:anna-1") && restored.contains("UID:bob-2"));
  EXPECT_FALSE(restored.contains("met in Berlin") || restored.contains("Engineer"));
}

TEST(CliUndo, AnItemChangedSinceTheRemovalIsLeftAloneAndNamed) {
  const auto sample = SampleWithBook();
  const auto before = sample->ItemsInFolders();
  const TCliRun removal = sample->Run({"remove", "--yes", "--action", "delete"});
  ASSERT_EQ(removal.exitCode, 0) << removal.err.toStdString();
  // A message the run deleted is changed where it went.
  QJsonObject begun, done;
  for (const QJsonObject& line : JournalLines(*sample)) {
    if (!done.isEmpty()) break;
    if (line.value("state") == "begun") begun = line;
    if (line.value("state") == "done" && line.value("seq") == begun.value("seq") &&
        line.value("location_after").toString().contains("/cur/"))
      done = line;
  }
  ASSERT_FALSE(done.isEmpty());
  const QString changed = done.value("location_after").toString();
  const QByteArray original = ReadFile(changed);
  QFile file(changed);
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("\nedited after the removal\n");
  file.close();
  const auto beforeUndo = sample->Snapshot();

  const TCliRun dryRun = sample->Run({"undo", "--dry-run"});
  EXPECT_EQ(dryRun.exitCode, 1);
  EXPECT_GT(dryRun.out.count("would move back: "), 0);
  EXPECT_EQ(sample->Snapshot(), beforeUndo) << "a dry run changes nothing";

  const TCliRun undo = sample->Run({"undo"});
  EXPECT_EQ(undo.exitCode, 1);
  EXPECT_TRUE(undo.err.contains("left alone"));
  EXPECT_TRUE(undo.err.contains(begun.value("subject").toString().toUtf8()))
      << undo.err.toStdString();
  EXPECT_EQ(undo.out.count("moved back: "), dryRun.out.count("would move back: "));
  // Every other item is back as it was; the changed one stays where it is.
  auto expected = before;
  const auto relativeFolder = [&](const QString& location) {
    return QDir(sample->Dir()).relativeFilePath(QFileInfo(location).dir().path().chopped(4));
  };
  auto& from = expected[relativeFolder(begun.value("location").toString())];
  ASSERT_EQ(from.count(original), 1u);
  from.erase(from.find(original));
  expected[relativeFolder(changed)].insert(original + "\nedited after the removal\n");
  EXPECT_EQ(sample->ItemsInFolders(), expected);
}

// The program is killed at a point of its journal (after a record's first line, or after
// the write before the record's completion); the undo settles the interrupted record by the
// item's bytes.
TEST(CliUndo, ARemovalKilledHalfWayIsTakenBackFromItsJournal) {
  struct Case {
    const char* action;
    int killAt;
  };
  for (const Case& c : {Case{"delete", 5}, Case{"delete", 6}, Case{"move", 6}, Case{"merge", 4},
                        Case{"prefix", 5}}) {
    SCOPED_TRACE(std::string(c.action) + " killed at " + std::to_string(c.killAt));
    const auto sample = SampleWithBook();
    const auto before = sample->ItemsInFolders();
    QProcessEnvironment crash;
    crash.insert("QUILLOW_TEST_JOURNAL_CRASH_AT", QString::number(c.killAt));
    const TCliRun killed = sample->Run(RemoveArguments(c.action), {}, crash);
    ASSERT_EQ(killed.exitCode, -1) << "killed: " << killed.out.toStdString();
    EXPECT_TRUE(sample->Run({"journal"}).out.contains("interrupted"));
    const TCliRun undo = sample->Run({"undo"});
    EXPECT_EQ(undo.exitCode, 0) << undo.err.toStdString();
    EXPECT_EQ(sample->ItemsInFolders(), before);
  }
}

// A save killed after its write and before its completion cannot tell its bytes from another
// program's change: the item is named with the file that keeps its bytes from before.
TEST(CliUndo, ASaveKilledBeforeItsCompletionIsNamedWithItsKeptBytes) {
  const auto sample = SampleWithBook();
  QProcessEnvironment crash;
  crash.insert("QUILLOW_TEST_JOURNAL_CRASH_AT", "6");
  ASSERT_EQ(sample->Run(RemoveArguments("prefix"), {}, crash).exitCode, -1);
  const TCliRun undo = sample->Run({"undo"});
  EXPECT_EQ(undo.exitCode, 1);
  const QString kept = QString::fromUtf8(undo.err).section("are in ", 1).section('\n', 0, 0);
  ASSERT_FALSE(kept.isEmpty()) << undo.err.toStdString();
  const QByteArray bytes = ReadFile(kept);
  EXPECT_FALSE(bytes.isEmpty());
  EXPECT_FALSE(bytes.contains("[dup] "));
  EXPECT_EQ(undo.out.count("restored: "), 2) << "the two items before it are restored";
}

TEST(CliUndo, BadUsageEndsWithExitCode2AndWritesNothing) {
  const auto sample = SampleWithBook();
  for (const QStringList& arguments : {QStringList{"journal"}, QStringList{"undo"}}) {
    const TCliRun run = sample->Run(arguments);
    EXPECT_EQ(run.exitCode, 2) << arguments.join(' ').toStdString();
    EXPECT_TRUE(run.err.contains("no removal journal")) << run.err.toStdString();
  }
  ASSERT_EQ(sample->Run(RemoveArguments("delete")).exitCode, 0);
  const auto stores = sample->Snapshot();
  const QByteArray journal = ReadFile(sample->JournalPath());
  const QList<QStringList> bad{
      {"undo", "20200101-000000-000000"},
      {"undo", "a", "b"},
      {"journal", "--dry-run"},
      {"undo", "--action", "delete"},
      {"undo", "--yes"},
      {"journal", "extra"},
      {"undo", "--profile", sample->Dir() + "/missing.ini"},
  };
  for (const QStringList& arguments : bad) {
    const TCliRun run = sample->Run(arguments);
    EXPECT_EQ(run.exitCode, 2) << arguments.join(' ').toStdString();
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
  }
  EXPECT_EQ(sample->Snapshot(), stores);
  EXPECT_EQ(ReadFile(sample->JournalPath()), journal);

  // A damaged line is skipped with a warning; a line of a newer version stops both commands.
  QFile file(sample->JournalPath());
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("{\"version\":1,\"run\":\"cut\n");
  file.close();
  const TCliRun listed = sample->Run({"journal"});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_TRUE(listed.err.contains("damaged")) << listed.err.toStdString();
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("{\"version\":2,\"run\":\"later\",\"seq\":1,\"state\":\"begun\"}\n");
  file.close();
  const QByteArray newer = ReadFile(sample->JournalPath());
  for (const QStringList& arguments : {QStringList{"journal"}, QStringList{"undo"}}) {
    const TCliRun run = sample->Run(arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("newer version")) << run.err.toStdString();
  }
  EXPECT_EQ(sample->Snapshot(), stores);
  EXPECT_EQ(ReadFile(sample->JournalPath()), newer);
}

}  // namespace
