/*
 * Builds and reads back the samples that the quillow-cli tests run against. TSample runs the
 * sample generator into a fresh temporary folder under QUILLOW_TEST_SANDBOX and loads its
 * manifest.json. It then runs quillow-cli with VORRE_PROFILE set to the sample's profile.ini.
 * Snapshot, ItemsByFolder and ItemsInFolders read the stores back in three ways, so tests can
 * compare states before and after a run. ExpectedGroups and ReportGroups turn the manifest and a
 * JSON report into the same set-of-sets shape. Calling UseOwnSettingsFolder changes where every
 * later Run and SettingsFolder look.
 */
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

// The path is fixed when this file is compiled, from QUILLOW_BINARY_DIR, next to the CLI that
// CliProgram names.
const QString kGenerator = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store");

// A file that cannot be opened reads as empty bytes rather than failing, so a missing manifest
// gives an empty object.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

QString CliProgram() {
  return QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-cli");
}

// On a parse error this records a test failure showing the first 300 bytes of output. It still
// returns, handing back the empty object of the invalid document.
QJsonObject TCliRun::Json() const {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(out, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << out.left(300).toStdString();
  return document.object();
}

// The XXXXXX is replaced with a unique suffix, and the folder is removed with the TSample. A
// failing generator only records failures, so manifest_ may be empty and ExpectedGroups then gives
// no groups.
TSample::TSample(int items, int seed) {
  dir_ = std::make_unique<QTemporaryDir>(QString::fromLocal8Bit(qgetenv("QUILLOW_TEST_SANDBOX")) +
                                         "/sample-XXXXXX");
  QProcess generator;
  generator.start(kGenerator, {"--out", Dir(), "--items", QString::number(items), "--seed",
                               QString::number(seed)});
  EXPECT_TRUE(generator.waitForFinished(120000));
  EXPECT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
  manifest_ = QJsonDocument::fromJson(ReadAll(Dir() + "/manifest.json")).object();
}

TCliRun TSample::Run(const QStringList& arguments, const QByteArray& input,
                     const QProcessEnvironment& extra) const {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("VORRE_PROFILE", Profile());
  if (config_) environment.insert("XDG_CONFIG_HOME", config_->path());
  // Inserted last, so the caller's variables override VORRE_PROFILE and XDG_CONFIG_HOME set just
  // above.
  environment.insert(extra);
  process.setProcessEnvironment(environment);
  process.start(CliProgram(), arguments);
  EXPECT_TRUE(process.waitForStarted());
  if (!input.isEmpty()) process.write(input);
  // Always closed, even with no input, so a program that reads standard input gets end of input
  // instead of waiting until the time limit.
  process.closeWriteChannel();
  EXPECT_TRUE(process.waitForFinished(120000));
  TCliRun run;
  // A crash or kill reports -1, the same value as TCliRun's default.
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}

void TSample::UseOwnSettingsFolder() {
  config_ = std::make_unique<QTemporaryDir>(
      QString::fromLocal8Bit(qgetenv("QUILLOW_TEST_SANDBOX")) + "/config-XXXXXX");
}

QString TSample::SettingsFolder() const {
  // Without an own folder this is the XDG_CONFIG_HOME the test process has, which is also what Run
  // passes on through systemEnvironment.
  const QString home =
      config_ ? config_->path() : QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
  return home + "/Vornex/Quillow for Outlook";
}

// Example: A and B in Inbox and C in Archive share group g. Any-folder gives the key g with
// {A,B,C}. Same-folder gives g|Inbox with {A,B}, and g|Archive with only {C}, which is dropped for
// having one member. Files with a null group, or in the folder named Deleted Items, never enter a
// group.
std::set<std::set<QString>> TSample::ExpectedGroups(bool sameFolder) const {
  std::map<QString, std::set<QString>> groups;
  for (const QJsonValue& value : manifest_.value("files").toArray()) {
    const QJsonObject file = value.toObject();
    if (file.value("group").isNull() || file.value("folder").toString() == "Deleted Items")
      continue;
    const QString key = file.value("group").toString() +
                        (sameFolder ? "|" + file.value("folder").toString() : QString());
    groups[key].insert(file.value("file").toString());
  }
  std::set<std::set<QString>> result;
  for (const auto& [key, members] : groups)
    if (members.size() >= 2) result.insert(members);
  return result;
}

QMap<QString, QPair<QByteArray, qint64>> TSample::Snapshot() const {
  QMap<QString, QPair<QByteArray, qint64>> files;
  // Hidden files are included and keys are absolute paths, so any added, removed, rewritten or
  // touched file makes two snapshots differ.
  QDirIterator it(Dir(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files[path] = {ReadAll(path), QFileInfo(path).lastModified().toMSecsSinceEpoch()};
  }
  return files;
}

QMap<QString, QByteArray> TSample::ItemsByFolder() const {
  QMap<QString, QByteArray> items;
  QDirIterator it(Dir(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    if (info.fileName().startsWith('.') || info.fileName() == "manifest.json" ||
        info.fileName() == "profile.ini")
      continue;
    QString relative = QDir(Dir()).relativeFilePath(path);
    // Removing the cur/new level makes a message keep its key when it moves between those
    // directories.
    relative.replace("/cur/", "/").replace("/new/", "/");
    // Drops Maildir info and size tags. For example, abc,S=120:2,S gives abc. When two files
    // reduce to the same key, the one read later replaces the other.
    relative = relative.section(':', 0, 0).section(',', 0, 0);
    items[relative] = ReadAll(path);
  }
  return items;
}

// Locations become relative to base, so they compare with ExpectedGroups' paths when base is
// Dir().
std::set<std::set<QString>> ReportGroups(const QJsonObject& report, const QString& base) {
  std::set<std::set<QString>> groups;
  for (const QJsonValue& group : report.value("groups").toArray()) {
    std::set<QString> members;
    for (const QJsonValue& item : group.toObject().value("items").toArray())
      members.insert(QDir(base).relativeFilePath(item.toObject().value("location").toString()));
    groups.insert(members);
  }
  return groups;
}

namespace {

// The 9 is the length of END:VCARD, so each card runs from BEGIN through END:VCARD with nothing
// between cards. For example, BEGIN:VCARD, CRLF, X, CRLF, END:VCARD, CRLF gives end 16 and a
// 25-byte card without the final CRLF. A BEGIN with no END stops the scan.
std::vector<QByteArray> CardsOf(const QByteArray& file) {
  std::vector<QByteArray> cards;
  qsizetype from = 0;
  while ((from = file.indexOf("BEGIN:VCARD", from)) >= 0) {
    const qsizetype end = file.indexOf("END:VCARD", from);
    if (end < 0) break;
    cards.push_back(file.mid(from, end - from + 9));
    from = end + 9;
  }
  return cards;
}

}  // namespace

std::map<QString, std::multiset<QByteArray>> TSample::ItemsInFolders() const {
  std::map<QString, std::multiset<QByteArray>> items;
  QDirIterator it(Dir(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    if (info.fileName().startsWith('.') || info.fileName() == "manifest.json" ||
        info.fileName() == "profile.ini")
      continue;
    QDir folder = info.dir();
    // Items in cur or new are filed under the Maildir folder itself.
    if (folder.dirName() == "cur" || folder.dirName() == "new") folder.cdUp();
    // A multiset keeps equal items twice, so a lost or doubled item changes the comparison.
    std::multiset<QByteArray>& inFolder = items[QDir(Dir()).relativeFilePath(folder.path())];
    const QByteArray bytes = ReadAll(path);
    if (info.suffix() == "vcf")
      for (const QByteArray& card : CardsOf(bytes)) inFolder.insert(card);
    else
      inFolder.insert(bytes);
  }
  return items;
}
