// The search over the sample generator's stores finds exactly the groups its manifest
// expects, within the scope of each store or folder, never in the deleted-items folder.
#include <gtest/gtest.h>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <map>
#include <set>

#include "RedemptionLoader.h"
#include "SearchDriver.h"
#include "SearchFixture.h"

namespace {

const QString kGenerator = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store");

// An item named by its store root and the unique part of its file name.
using TItemKey = std::pair<QString, QString>;
using TGroup = std::set<TItemKey>;

TItemKey KeyOfEntryId(const QString& entryId) {
  const QList<QByteArray> parts = QByteArray::fromHex(entryId.toLatin1()).split('\0');
  // A card or calendar item: its file's name before its key in the file (one item a file here).
  return {QString::fromUtf8(parts.first()), QString::fromUtf8(parts.last()).section('/', 0, 0)};
}

QString UniquePart(const QString& fileName) {
  // Contact, calendar and loose message files are named by their whole name.
  if (QRegularExpression(QStringLiteral("\\.(vcf|vcard|ics|eml)$"),
                         QRegularExpression::CaseInsensitiveOption)
          .match(fileName)
          .hasMatch())
    return fileName;
  const qsizetype end = fileName.indexOf(QRegularExpression(QStringLiteral("[,:]")));
  return end < 0 ? fileName : fileName.left(end);
}

class SampleSearch : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(QFileInfo::exists(kGenerator)) << "build quillow-sample-store first";
    dir_ = new QTemporaryDir(QString::fromLocal8Bit(qgetenv("QUILLOW_TEST_SANDBOX")) +
                             "/sample-XXXXXX");
    QProcess generator;
    generator.start(kGenerator, {"--out", dir_->path(), "--items", "400"});
    ASSERT_TRUE(generator.waitForFinished(120000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
    QFile file(dir_->path() + "/manifest.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    manifest_ = new QJsonObject(QJsonDocument::fromJson(file.readAll()).object());
  }
  static void TearDownTestSuite() {
    delete manifest_;
    delete dir_;
  }
  void SetUp() override {
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    qputenv("VORRE_PROFILE", QFile::encodeName(dir_->path() + "/profile.ini"));
  }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }

  // The manifest's groups as they should be found: members outside the store's
  // deleted-items folder, split by folder when the same-folder option is on, two or more.
  static std::set<TGroup> ExpectedGroups(bool sameFolder, const QSet<QString>& deletedFolders) {
    std::map<QString, TGroup> groups;
    for (const QJsonValue& value : manifest_->value("files").toArray()) {
      const QJsonObject file = value.toObject();
      if (file.value("group").isNull()) continue;
      const QString store = file.value("store").toString();
      const QString folder = file.value("folder").toString();
      if (deletedFolders.contains(store + "/" + folder)) continue;
      const QString root = QFileInfo(dir_->path() + "/" + store).canonicalFilePath();
      const QString key = file.value("group").toString() + (sameFolder ? "|" + folder : QString());
      groups[key].insert({root, UniquePart(QFileInfo(file.value("file").toString()).fileName())});
    }
    std::set<TGroup> result;
    for (const auto& [key, members] : groups)
      if (members.size() >= 2) result.insert(members);
    return result;
  }

  static QTemporaryDir* dir_;
  static QJsonObject* manifest_;
};

QTemporaryDir* SampleSearch::dir_ = nullptr;
QJsonObject* SampleSearch::manifest_ = nullptr;

TEST_P(SampleSearch, FindsTheManifestGroups) {
  const bool sameFolder = GetParam();
  TTestStores unused;
  RedemptionLoader.SetDllLocation64Bit(ProviderLibraryPath());
  RDOSessionPtr session = RedemptionLoader.new_RDOSession();
  session->Logon();
  QSet<QString> deletedFolders;
  const RDOStoresPtr stores = session->Stores();
  for (int i = 1; i <= stores->Count(); ++i) {
    const RDOStorePtr store = stores->Item(i);
    // "\\Store\Folder\Sub" -> "Store/Folder/Sub"
    deletedFolders
        << store->GetDefaultFolder(olFolderDeletedItems)->FolderPath().mid(2).replace('\\', '/');
  }
  TSearchRig rig(session);
  rig.settings.sameFolder = sameFolder;
  for (PVirtualNode store = rig.folders.GetFirst(); store;
       store = rig.folders.GetNextSibling(store))
    rig.folders.UserSetCheckState(store, TCheckState::Checked);
  rig.Run();

  std::set<TGroup> found;
  int ticked = 0;
  for (const QStringList& ids : rig.GroupEntryIds()) {
    TGroup group;
    for (const QString& id : ids) group.insert(KeyOfEntryId(id));
    found.insert(group);
    ticked += int(ids.size()) - 1;
  }
  const std::set<TGroup> expected = ExpectedGroups(sameFolder, deletedFolders);
  EXPECT_GE(expected.size(), 10u);
  RecordProperty("groups", int(found.size()));
  auto show = [](const TGroup& g) {
    std::string text;
    for (const auto& [root, unique] : g) text += unique.toStdString() + " ";
    return text;
  };
  for (const TGroup& g : expected) EXPECT_TRUE(found.count(g)) << "missing group: " << show(g);
  for (const TGroup& g : found) EXPECT_TRUE(expected.count(g)) << "unexpected group: " << show(g);
  // Every group keeps one item under the default rule (nothing changed during the search).
  EXPECT_EQ(rig.callbacks.statusTexts.last(), SearchCountsText(ticked, int(found.size())));
}

INSTANTIATE_TEST_SUITE_P(SameFolder, SampleSearch, ::testing::Bool());

}  // namespace
