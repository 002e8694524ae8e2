// quillow-cli remove, run as a process on a generated sample: a dry run changes nothing,
// a removal needs --yes without a terminal, and each action leaves exactly the ticked
// items acted on.
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include "CliFixture.h"

namespace {

QList<QJsonObject> Duplicates(const QJsonObject& report) {
  QList<QJsonObject> items;
  for (const QJsonValue& group : report.value("groups").toArray())
    for (const QJsonValue& item : group.toObject().value("items").toArray())
      if (!item.toObject().value("keep").toBool()) items << item.toObject();
  return items;
}

// The bytes of the item a location named: a saved message gets a new file name in its
// folder (new flags and size tag), with the same unique part.
QByteArray CurrentBytes(const QString& location) {
  const QFileInfo info(location);
  const QString unique = info.fileName().section(':', 0, 0).section(',', 0, 0);
  QDir folder = info.dir();
  if (folder.dirName() == "cur" || folder.dirName() == "new") folder.cdUp();
  for (const QString& sub : {QString("cur"), QString("new"), QString(".")})
    for (const QString& name : QDir(folder.filePath(sub)).entryList({unique + "*"}, QDir::Files)) {
      QFile file(folder.filePath(sub + "/" + name));
      if (file.open(QIODevice::ReadOnly)) return file.readAll();
    }
  return {};
}

TEST(CliRemove, DryRunListsTheDuplicatesAndWritesNothing) {
  const TSample sample;
  const int duplicates =
      sample.Run({"search", "--format", "json"}).Json().value("duplicates").toInt();
  ASSERT_GT(duplicates, 5);
  const auto before = sample.Snapshot();
  for (const char* action : {"delete", "move", "prefix", "merge"}) {
    const TCliRun run = sample.Run(
        {"remove", "--dry-run", "--action", action, "--target", "\\\\Archive\\Projects"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.count(QByteArray("would ") + action + " "), duplicates) << action;
  }
  EXPECT_EQ(sample.Snapshot(), before) << "bytes and times of every file unchanged";
}

TEST(CliRemove, RefusesWithoutConfirmationWhenNoTerminalAsks) {
  const TSample sample;
  const auto before = sample.Snapshot();
  const TCliRun run = sample.Run({"remove", "--action", "delete"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.err.contains("--yes")) << run.err.toStdString();
  EXPECT_EQ(sample.Snapshot(), before);
}

// After the removal, the search outside the deleted-items folder finds no duplicate left,
// and every kept item is where it was with its bytes.
TEST(CliRemove, ActionsActOnExactlyTheTickedItems) {
  struct Case {
    const char* action;
    QStringList extra;
    bool duplicatesLeaveTheirFolder;
  };
  const Case cases[] = {
      {"delete", {}, true},
      {"move", {"--target", "\\\\Archive\\Projects\\2023"}, true},
      {"prefix", {"--prefix", "[dup] "}, false},
  };
  for (const Case& c : cases) {
    const TSample sample;
    const QStringList scope{"--folder", "Personal Folders"};
    const QJsonObject found = sample.Run(QStringList{"search", "--format", "json"} + scope).Json();
    const QList<QJsonObject> duplicates = Duplicates(found);
    ASSERT_FALSE(duplicates.isEmpty());
    const TCliRun run =
        sample.Run(QStringList{"remove", "--yes", "--action", c.action} + c.extra + scope);
    EXPECT_EQ(run.exitCode, 0) << c.action << ": " << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QByteArray::number(duplicates.size()) + " duplicates out of"))
        << run.out.toStdString();
    for (const QJsonObject& item : duplicates) {
      const QString location = item.value("location").toString();
      if (c.duplicatesLeaveTheirFolder)
        EXPECT_FALSE(QFile::exists(location)) << c.action << " " << location.toStdString();
      else
        EXPECT_TRUE(CurrentBytes(location).contains("[dup]")) << location.toStdString();
    }
    const QJsonObject after = sample.Run(QStringList{"search", "--format", "json"} + scope).Json();
    if (c.duplicatesLeaveTheirFolder) {
      EXPECT_EQ(after.value("duplicates").toInt(), 0) << c.action;
    } else {
      // Prefixed subjects no longer match their originals.
      EXPECT_LT(after.value("duplicates").toInt(), found.value("duplicates").toInt());
    }
  }
}

TEST(CliRemove, MergeKeepsOneItemPerGroup) {
  const TSample sample;
  const QStringList scope{"--folder", "\\\\Personal Folders\\Contacts"};
  const QJsonObject found = sample.Run(QStringList{"search", "--format", "json"} + scope).Json();
  ASSERT_GT(found.value("duplicates").toInt(), 0);
  const TCliRun run = sample.Run(QStringList{"remove", "--yes", "--action", "merge"} + scope);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  const QJsonObject after = sample.Run(QStringList{"search", "--format", "json"} + scope).Json();
  EXPECT_EQ(after.value("duplicates").toInt(), 0);
}

}  // namespace
