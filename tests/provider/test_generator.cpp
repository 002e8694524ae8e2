// The sample-store generator: its manifest against the files on disk, its layout, its
// determinism, and that its groups really agree on the default fields (read back with the
// provider's own vCard and calendar readers) while its near-misses do not.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "ical/CalendarItem.h"
#include "vcard/ContactCard.h"

namespace {

const QString kGenerator = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store");

// True only for a normal exit with code 0 within two minutes, so a crash, a timeout and a refusal
// all read as false.
bool RunGenerator(const QString& out, int items, int seed) {
  QProcess process;
  process.start(kGenerator,
                {"--out", out, "--items", QString::number(items), "--seed", QString::number(seed)});
  return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

// An unopenable file reads as empty, so a missing file differs from any expected non-empty
// content.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Relative path -> content digest of every file under root.
QMap<QString, QByteArray> Tree(const QString& root) {
  // Keys are relative paths in an ordered map, so comparing two trees compares both the set of
  // files and each file's SHA-1; QDir::Hidden takes in dot files such as the folder markers.
  QMap<QString, QByteArray> tree;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QByteArray bytes = ReadFile(path);
    // Replacing the absolute root with a fixed token lets two runs in different temporary folders
    // produce identical digests.
    bytes.replace(QFile::encodeName(root), "<root>");  // profile.ini names the folder
    tree.insert(QDir(root).relativeFilePath(path),
                QCryptographicHash::hash(bytes, QCryptographicHash::Sha1));
  }
  return tree;
}

// The comparison text of the default fields as the search cleans it: blanks, TAB, CR, LF
// and characters 33-47 left out, letter case ignored.
QString Cleaned(const QString& text) {
  QString out;
  for (const QChar c : text)
    if (c.unicode() > 47 || (c.unicode() < 33 && c != QLatin1Char(' ') && c != QLatin1Char('\t') &&
                             c != QLatin1Char('\r') && c != QLatin1Char('\n')))
      out += c;
  return out.toLower();
}

QString DefaultKey(const QString& path, const QString& kind) {
  const QByteArray bytes = ReadFile(path);
  // Dates read as day-count doubles are rendered as whole milliseconds, so digits finer than that
  // cannot make two keys differ; half a day renders as 43200000.
  auto render = [](const QVariant& v) {
    return v.typeId() == QMetaType::Double ? QString::number(qRound64(v.toDouble() * 86400000.0))
                                           : v.toString();
  };
  // Contacts are keyed on email, first and last name; tasks on subject, start and due date; other
  // calendar items on subject, start and end; the parts are joined without separators and then
  // cleaned.
  if (kind == QLatin1String("contact")) {
    const ContactCard card = ContactCard::Parse(bytes);
    return Cleaned(card.Read("Email1Address").toString() + card.Read("FirstName").toString() +
                   card.Read("LastName").toString());
  }
  const CalendarItem item = CalendarItem::Parse(bytes);
  const QStringList fields = kind == QLatin1String("task")
                                 ? QStringList{"Subject", "StartDate", "DueDate"}
                                 : QStringList{"Subject", "Start", "End"};
  QString key;
  for (const QString& field : fields) key += render(item.Read(field));
  return Cleaned(key);
}

class SampleStoreGenerator : public ::testing::Test {
 protected:
  // The generator runs once per suite, twice with the same item count and seed into separate
  // folders; the second run is not started if the first fails, and its tree is used only for the
  // determinism test.
  static void SetUpTestSuite() {
    first_ = new QTemporaryDir;
    second_ = new QTemporaryDir;
    ok_ = RunGenerator(first_->path() + "/sample", 160, 7) &&
          RunGenerator(second_->path() + "/sample", 160, 7);
  }
  // The temporary directories and the generated stores in them go away with these objects.
  static void TearDownTestSuite() {
    delete first_;
    delete second_;
  }
  void SetUp() override {
    // The suite's outcome is checked in each test's SetUp, so a generator failure shows in every
    // test instead of aborting the suite.
    ASSERT_TRUE(ok_) << "running " << kGenerator.toStdString();
    root_ = first_->path() + "/sample";
    // An unreadable or invalid manifest parses to an empty object, which the next assertion
    // catches.
    manifest_ = QJsonDocument::fromJson(ReadFile(root_ + "/manifest.json")).object();
    ASSERT_FALSE(manifest_.isEmpty());
  }

  static QTemporaryDir* first_;
  static QTemporaryDir* second_;
  static bool ok_;
  QString root_;
  QJsonObject manifest_;
};

QTemporaryDir* SampleStoreGenerator::first_ = nullptr;
QTemporaryDir* SampleStoreGenerator::second_ = nullptr;
bool SampleStoreGenerator::ok_ = false;

}  // namespace

TEST_F(SampleStoreGenerator, WritesTheProfileOfBothStores) {
  // The profile must match byte for byte, with root_ substituted for the absolute store paths.
  EXPECT_EQ(ReadFile(root_ + "/profile.ini"), ("[Store1]\nName=Personal Folders\nPath=" + root_ +
                                               "/Personal Folders\nKind=1\n"
                                               "[Store2]\nName=Archive\nPath=" +
                                               root_ + "/Archive\nKind=0\n")
                                                  .toUtf8());
}

// Checks both directions: every listed file exists, is listed once and the count is 160, and every
// file on disk except the markers, profile and manifest is listed.
TEST_F(SampleStoreGenerator, ManifestListsExactlyTheFilesOnDisk) {
  QSet<QString> listed;
  for (const QJsonValue& v : manifest_["files"].toArray()) {
    const QString file = v.toObject()["file"].toString();
    EXPECT_TRUE(QFileInfo(root_ + '/' + file).isFile()) << file.toStdString();
    EXPECT_FALSE(listed.contains(file)) << "listed twice: " << file.toStdString();
    listed.insert(file);
  }
  EXPECT_EQ(listed.size(), 160);
  QDirIterator it(root_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString relative = QDir(root_).relativeFilePath(it.next());
    if (it.fileName() == ".vorre-folder" || relative == "profile.ini" ||
        relative == "manifest.json")
      continue;
    EXPECT_TRUE(listed.contains(relative)) << "not in the manifest: " << relative.toStdString();
  }
}

TEST_F(SampleStoreGenerator, EveryFolderIsAMaildirWithItsMarker) {
  // Nested folders appear both as real subdirectories and as dot-separated names under Archive;
  // each must carry cur, new and tmp and a marker beginning DefaultItemType=.
  const QStringList folders = {"Personal Folders/Inbox",
                               "Personal Folders/Inbox/Projects/2024",
                               "Personal Folders/Deleted Items",
                               "Personal Folders/Calendar",
                               "Archive",
                               "Archive/.Projects.2023",
                               "Archive/.Contacts",
                               "Archive/.Notes",
                               "Archive/.Entw&APw-rfe"};
  for (const QString& folder : folders) {
    for (const char* sub : {"cur", "new", "tmp"})
      EXPECT_TRUE(QFileInfo(root_ + '/' + folder + '/' + sub).isDir()) << folder.toStdString();
    EXPECT_TRUE(ReadFile(root_ + '/' + folder + "/.vorre-folder").startsWith("DefaultItemType="))
        << folder.toStdString();
  }
  EXPECT_EQ(ReadFile(root_ + "/Personal Folders/Deleted Items/.vorre-folder"),
            "DefaultItemType=0\nDeletedItems=true\n");
  EXPECT_EQ(ReadFile(root_ + "/Archive/.Contacts/.vorre-folder"), "DefaultItemType=2\n");
}

// Each member's kind and store must equal its group's, and each group must have at least two
// members and exactly the count its own entry declares.
TEST_F(SampleStoreGenerator, GroupsHaveTwoOrMoreMembersOfOneKindInOneStore) {
  QHash<QString, QJsonObject> groups;
  for (const QJsonValue& v : manifest_["groups"].toArray())
    groups.insert(v["id"].toString(), v.toObject());
  ASSERT_FALSE(groups.isEmpty());
  QHash<QString, int> members;
  for (const QJsonValue& v : manifest_["files"].toArray()) {
    const QJsonObject f = v.toObject();
    const QString group = f["group"].toString();
    if (group.isEmpty()) continue;
    ASSERT_TRUE(groups.contains(group)) << group.toStdString();
    EXPECT_EQ(f["kind"], groups[group]["kind"]);
    EXPECT_EQ(f["store"], groups[group]["store"]);
    ++members[group];
  }
  for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
    EXPECT_GE(members[it.key()], 2) << it.key().toStdString();
    EXPECT_EQ(members[it.key()], it.value()["members"].toInt());
  }
}

// The first member seen fixes the group's key and each later member must match it; mail and notes
// are skipped because DefaultKey reads only contact and calendar files.
TEST_F(SampleStoreGenerator, ContactAndCalendarGroupsAgreeOnDefaultFieldsAndNearMissesDoNot) {
  QHash<QString, QString> keyOfGroup;
  QList<QJsonObject> nearMisses;
  int compared = 0;
  for (const QJsonValue& v : manifest_["files"].toArray()) {
    const QJsonObject f = v.toObject();
    const QString kind = f["kind"].toString();
    if (kind == "mail" || kind == "note") continue;
    if (f["copy"] == "near-miss") nearMisses.append(f);
    const QString group = f["group"].toString();
    if (group.isEmpty()) continue;
    const QString key = DefaultKey(root_ + '/' + f["file"].toString(), kind);
    if (!keyOfGroup.contains(group)) {
      keyOfGroup.insert(group, key);
    } else {
      EXPECT_EQ(key, keyOfGroup[group]) << f["file"].toString().toStdString() << " ("
                                        << f["copy"].toString().toStdString() << ")";
      ++compared;
    }
  }
  // More than five later members must have been compared, so a manifest without groups cannot pass
  // vacuously.
  EXPECT_GT(compared, 5);
  // Each near-miss must differ from the key of the group it names; a name never seen as a group
  // looks up an empty key.
  for (const QJsonObject& f : nearMisses)
    EXPECT_NE(DefaultKey(root_ + '/' + f["file"].toString(), f["kind"].toString()),
              keyOfGroup[f["nearMissOf"].toString()])
        << f["file"].toString().toStdString();
}

TEST_F(SampleStoreGenerator, SameSeedGivesTheSameTree) {
  const QMap<QString, QByteArray> first = Tree(root_);
  const QMap<QString, QByteArray> second = Tree(second_->path() + "/sample");
  // More than 160 files, because the markers, profile and manifest come on top of the listed
  // items.
  EXPECT_GT(first.size(), 160);
  EXPECT_TRUE(first == second);
}

// A non-empty output folder must make the generator fail and leave the existing file where it was.
TEST(SampleStoreGeneratorOutput, RefusesAFolderThatHoldsSomethingElse) {
  QTemporaryDir dir;
  QFile other(dir.path() + "/keep.txt");
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();
  EXPECT_FALSE(RunGenerator(dir.path(), 20, 1));
  EXPECT_TRUE(QFileInfo::exists(dir.path() + "/keep.txt"));
}
