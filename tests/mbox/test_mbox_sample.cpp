// The sample generator's mbox stores (quillow-sample-store --format mbox): the e-mails of
// its Maildir sample of the same seed, in the same folders and order, as mbox entries in
// Thunderbird's layout; the manifest's groups name their messages by entry identifier; and
// the search finds the same groups in the mbox stores as in the Maildir stores, in
// detailed and in fast mode.
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimeZone>
#include <map>
#include <set>

#include "../provider/support/StoreFixture.h"
#include "SearchFixture.h"
#include "mbox/MboxFormat.h"
#include "parts/PartedFile.h"

namespace {

const QString kGenerator = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store");
constexpr int kItems = 400;
constexpr int kSeed = 5;

QString Generate(const QString& out, const QString& format) {
  QProcess generator;
  generator.start(kGenerator, {"--out", out, "--items", QString::number(kItems), "--seed",
                               QString::number(kSeed), "--format", format});
  if (!generator.waitForFinished(300000)) return "the generator did not finish";
  if (generator.exitStatus() != QProcess::NormalExit || generator.exitCode() != 0)
    return QString::fromLocal8Bit(generator.readAllStandardError());
  return {};
}

QJsonObject ManifestOf(const QString& dir) {
  return QJsonDocument::fromJson(ReadFile(dir + "/manifest.json")).object();
}

// Relative path -> digest of every file below root.
std::map<QString, QByteArray> Digests(const QString& root) {
  std::map<QString, QByteArray> digests;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    digests[QDir(root).relativeFilePath(path)] =
        QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Sha1);
  }
  return digests;
}

std::vector<QJsonObject> MailEntries(const QJsonObject& manifest) {
  std::vector<QJsonObject> mail;
  for (const QJsonValue& value : manifest["files"].toArray())
    if (value["kind"] == "mail") mail.push_back(value.toObject());
  return mail;
}

std::shared_ptr<LocalSession> LogonTo(const QString& sampleDir) {
  qputenv("VORRE_PROFILE", QFile::encodeName(sampleDir + "/profile.ini"));
  auto session = std::make_shared<LocalSession>();
  session->Logon();
  return session;
}

// One Maildir sample and one mbox sample of the same seed, written once for the suite;
// the mbox sample is written twice into the same folder, its files' digests kept from each.
class MboxSample : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir(TestBaseDir() + "/mbox-sample-XXXXXX");
    error_ = Generate(Maildir(), "maildir");
    if (error_.isEmpty()) error_ = Generate(Mbox(), "mbox");
    if (!error_.isEmpty()) return;
    firstRun_ = new std::map<QString, QByteArray>(Digests(Mbox()));
    error_ = Generate(Mbox(), "mbox");
  }
  static void TearDownTestSuite() {
    delete firstRun_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(QFileInfo::exists(kGenerator)) << "build quillow-sample-store first";
    ASSERT_TRUE(error_.isEmpty()) << error_.toStdString();
    maildirManifest = ManifestOf(Maildir());
    mboxManifest = ManifestOf(Mbox());
    ASSERT_FALSE(maildirManifest.isEmpty());
    ASSERT_FALSE(mboxManifest.isEmpty());
  }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }

  static QString Maildir() { return dir_->path() + "/maildir"; }
  static QString Mbox() { return dir_->path() + "/mbox"; }

  QJsonObject maildirManifest, mboxManifest;
  static QTemporaryDir* dir_;
  static QString error_;
  static std::map<QString, QByteArray>* firstRun_;
};

QTemporaryDir* MboxSample::dir_ = nullptr;
QString MboxSample::error_;
std::map<QString, QByteArray>* MboxSample::firstRun_ = nullptr;

TEST_F(MboxSample, TheProfileNamesBothStoresAsMbox) {
  EXPECT_EQ(ReadFile(Mbox() + "/profile.ini"),
            ("[Store1]\nName=Personal Folders\nPath=" + Mbox() +
             "/Personal Folders\nKind=1\nType=mbox\n[Store2]\nName=Archive\nPath=" + Mbox() +
             "/Archive\nKind=0\nType=mbox\n")
                .toUtf8());
  EXPECT_EQ(mboxManifest["format"], "mbox");
  EXPECT_EQ(maildirManifest["format"], "maildir");
}

// Each mail folder is one mbox file, subfolders in NAME.sbd; nothing else is written.
TEST_F(MboxSample, TheMailFoldersAreMboxFilesInThunderbirdsLayout) {
  const QStringList expected = {"Archive/Deleted Items",
                                "Archive/Entwürfe",
                                "Archive/Inbox",
                                "Archive/Projects",
                                "Archive/Projects.sbd/2023",
                                "Archive/Sent Items",
                                "Personal Folders/Deleted Items",
                                "Personal Folders/Inbox",
                                "Personal Folders/Inbox.sbd/Projects",
                                "Personal Folders/Inbox.sbd/Projects.sbd/2024",
                                "Personal Folders/Sent Items",
                                "manifest.json",
                                "profile.ini"};
  EXPECT_EQ(FilesBelow(Mbox()), expected);
  for (const QString& file : expected.mid(0, expected.size() - 2))
    EXPECT_TRUE(LooksLikeMbox(ReadFile(Mbox() + "/" + file).left(5))) << file.toStdString();
}

// The n-th mail of the Maildir manifest is the n-th entry of the mbox manifest: the same
// folder, group and copy, and the message of the mbox entry is the Maildir file byte for
// byte, its "From " line dated with the file's time.
TEST_F(MboxSample, HoldsTheMailOfTheMaildirSampleInTheSameFoldersAndOrder) {
  const std::vector<QJsonObject> maildirMail = MailEntries(maildirManifest);
  const QJsonArray mboxFiles = mboxManifest["files"].toArray();
  ASSERT_EQ(qsizetype(maildirMail.size()), mboxFiles.size());
  EXPECT_GT(mboxFiles.size(), kItems / 3);
  EXPECT_EQ(maildirManifest["files"].toArray().size(), kItems);
  std::map<QString, PartedFile> split;
  std::map<QString, int> placesSeen;
  for (qsizetype i = 0; i < mboxFiles.size(); ++i) {
    const QJsonObject mbox = mboxFiles[i].toObject();
    const QJsonObject& maildir = maildirMail[size_t(i)];
    SCOPED_TRACE(maildir["file"].toString().toStdString());
    for (const char* key : {"store", "folder", "kind", "group", "family", "copy", "nearMissOf"})
      EXPECT_EQ(mbox[key], maildir[key]) << key;
    const QString file = mbox["file"].toString();
    const int place = mbox["message"].toInt();
    EXPECT_EQ(place, ++placesSeen[file]);  // places count up within each file
    const QByteArray bytes = ReadFile(Mbox() + "/" + file);
    if (!split.count(file)) split[file] = SplitMboxFile(bytes);
    ASSERT_LE(place, qsizetype(split[file].parts.size()));
    const QByteArray entry = JoinRanges(bytes, split[file].parts[size_t(place - 1)].ranges);
    const QString maildirPath = Maildir() + "/" + maildir["file"].toString();
    EXPECT_EQ(MboxMessageOf(entry), ReadFile(maildirPath));
    EXPECT_EQ(MboxFromLineTime(MboxFromLineOf(entry)),
              QFileInfo(maildirPath).lastModified().toUTC());
  }
  for (const auto& [file, parted] : split)
    EXPECT_EQ(qsizetype(parted.parts.size()), placesSeen[file]) << file.toStdString();
}

// Each group lists one entry identifier per member, and each names the message at the
// member's place in a session of the provider.
TEST_F(MboxSample, GroupsNameTheirMessagesByEntryIdentifier) {
  std::map<QString, std::set<QString>> placesOfGroup;
  for (const QJsonValue& value : mboxManifest["files"].toArray())
    if (!value["group"].isNull())
      placesOfGroup[value["group"].toString()].insert(value["file"].toString() + "#" +
                                                      QString::number(value["message"].toInt()));
  const auto session = LogonTo(Mbox());
  const QDir root(QFileInfo(Mbox()).canonicalFilePath());
  const QJsonArray groups = mboxManifest["groups"].toArray();
  ASSERT_GE(groups.size(), 10);
  for (const QJsonValue& group : groups) {
    const QString id = group["id"].toString();
    std::set<QString> named;
    for (const QJsonValue& entryId : group["entryIds"].toArray()) {
      const RDOMailPtr item = session->GetMessageFromID(entryId.toString());
      named.insert(root.relativeFilePath(item->Property("vorre:Location").toString()));
    }
    EXPECT_EQ(group["entryIds"].toArray().size(), group["members"].toInt()) << id.toStdString();
    EXPECT_EQ(named, placesOfGroup[id]) << id.toStdString();
  }
}

TEST_F(MboxSample, TheSameSeedWritesTheSameFiles) {
  ASSERT_NE(firstRun_, nullptr);
  EXPECT_GT(firstRun_->size(), 10u);
  EXPECT_TRUE(*firstRun_ == Digests(Mbox()));
}

// The search over the mail folders of a sample: every group as the sorted subjects of its
// members, the groups sorted.
using SubjectGroups = std::vector<QStringList>;

SubjectGroups SearchMailFolders(const QString& sampleDir, int searchMode) {
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  TSearchRig rig(LogonTo(sampleDir));
  rig.settings.searchMode = searchMode;
  for (PVirtualNode node = rig.folders.GetFirst(); node; node = rig.folders.GetNext(node))
    if (rig.folders.Level(node) > 0 && rig.folders.Data(node).DefaultItemType == olMailItem)
      rig.folders.SetCheckState(node, TCheckState::Checked);
  rig.Run();
  SubjectGroups groups;
  for (PVirtualNode group = rig.items.GetFirst(); group; group = rig.items.GetNextSibling(group)) {
    QStringList subjects;
    for (PVirtualNode item = rig.items.GetFirstChild(group); item;
         item = rig.items.GetNextSibling(item))
      subjects << rig.items.Data(item).Subject;
    subjects.sort();
    groups.push_back(subjects);
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

class MboxSampleSearch : public MboxSample, public ::testing::WithParamInterface<int> {};

TEST_P(MboxSampleSearch, FindsTheGroupsOfTheSameMailInAMaildirStore) {
  const SubjectGroups maildir = SearchMailFolders(Maildir(), GetParam());
  const SubjectGroups mbox = SearchMailFolders(Mbox(), GetParam());
  EXPECT_GE(maildir.size(), 10u);
  EXPECT_EQ(mbox.size(), maildir.size());
  EXPECT_EQ(mbox, maildir);
}

INSTANTIATE_TEST_SUITE_P(Modes, MboxSampleSearch, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? "Detailed" : "Fast";
                         });

}  // namespace
