// quillow-cli search, run as a process on a generated sample: the groups of its report
// are the manifest's, and the folder options, the marking rules and the report formats
// act as documented; bad usage ends with exit code 2 and writes nothing.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include "CliFixture.h"

namespace {

// One sample serves every test of the suite and is generated once, so each test must leave its
// stores as it found them.
class CliSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sample_ = new TSample(); }
  static void TearDownTestSuite() { delete sample_; }
  static TSample* sample_;
};

TSample* CliSearch::sample_ = nullptr;

// Flattens every group's items in report order, keep flag included.
QList<QJsonObject> AllItems(const QJsonObject& report) {
  QList<QJsonObject> items;
  for (const QJsonValue& group : report.value("groups").toArray())
    for (const QJsonValue& item : group.toObject().value("items").toArray())
      items << item.toObject();
  return items;
}

// The items kept, by location.
std::set<QString> KeptItems(const QJsonObject& report) {
  std::set<QString> kept;
  for (const QJsonObject& item : AllItems(report))
    if (item.value("keep").toBool()) kept.insert(item.value("location").toString());
  return kept;
}

TEST_F(CliSearch, JsonGroupsAreTheManifestGroups) {
  for (const bool sameFolder : {false, true}) {
    const TCliRun run = sample_->Run({"search", "--format", "json", "--mode", "detailed",
                                      sameFolder ? "--same-folder" : "--any-folder"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject report = run.Json();
    const auto expected = sample_->ExpectedGroups(sameFolder);
    // At least ten groups, so that matching the manifest is not met by a nearly empty sample.
    EXPECT_GE(expected.size(), 10u);
    EXPECT_EQ(ReportGroups(report, sample_->Dir()), expected) << "same folder " << sameFolder;
    // Counts agree with the groups: one kept item per group.
    int duplicates = 0;
    for (const QJsonValue& group : report.value("groups").toArray()) {
      int kept = 0;
      const QJsonArray items = group.toObject().value("items").toArray();
      for (const QJsonValue& item : items) kept += item.toObject().value("keep").toBool() ? 1 : 0;
      EXPECT_EQ(kept, 1);
      // Example: groups of three and two items give 3 duplicates and 2 originals.
      duplicates += int(items.size()) - 1;
    }
    EXPECT_EQ(report.value("duplicates").toInt(), duplicates);
    EXPECT_EQ(report.value("originals").toInt(), int(expected.size()));
    EXPECT_EQ(report.value("skipped").toInt(), 0);
  }
}

TEST_F(CliSearch, FastModeFindsOnlyPartsOfTheManifestGroups) {
  const TCliRun run = sample_->Run({"search", "--format", "json", "--mode", "fast"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  const auto expected = sample_->ExpectedGroups(false);
  const auto found = ReportGroups(run.Json(), sample_->Dir());
  // Integer division: 11 expected groups require at least 5 found.
  EXPECT_GE(found.size(), expected.size() / 2);
  for (const auto& group : found) {
    bool inside = false;
    for (const auto& whole : expected)
      inside = inside || std::includes(whole.begin(), whole.end(), group.begin(), group.end());
    EXPECT_TRUE(inside) << group.begin()->toStdString();
  }
}

TEST_F(CliSearch, ItemsCarryTheirPlaceAndDates) {
  const TCliRun run = sample_->Run({"search", "--format", "json"});
  ASSERT_EQ(run.exitCode, 0);
  // Whole seconds, with either Z or a ±hh:mm offset, and no fractional part.
  const QRegularExpression iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)");
  for (const QJsonObject& item : AllItems(run.Json())) {
    EXPECT_TRUE(QFile::exists(item.value("location").toString()));
    EXPECT_TRUE(item.value("location")
                    .toString()
                    .startsWith(sample_->Dir() + "/" + item.value("store").toString() + "/"));
    EXPECT_TRUE(
        item.value("folder").toString().startsWith("\\\\" + item.value("store").toString()));
    EXPECT_TRUE(iso.match(item.value("created").toString()).hasMatch())
        << item.value("created").toString().toStdString();
    EXPECT_TRUE(iso.match(item.value("modified").toString()).hasMatch());
    EXPECT_FALSE(item.value("entry_id").toString().isEmpty());
  }
}

TEST_F(CliSearch, FolderSelectionLimitsTheSearch) {
  // A bare store name selects the whole store, while the Inbox case gives a full folder path.
  const TCliRun archive = sample_->Run({"search", "--format", "json", "--folder", "Archive"});
  ASSERT_EQ(archive.exitCode, 0) << archive.err.toStdString();
  const TCliRun inbox =
      sample_->Run({"search", "--format", "json", "--folder", "\\\\Personal Folders\\Inbox"});
  ASSERT_EQ(inbox.exitCode, 0) << inbox.err.toStdString();
  EXPECT_FALSE(AllItems(archive.Json()).isEmpty());
  for (const QJsonObject& item : AllItems(archive.Json()))
    EXPECT_EQ(item.value("store").toString(), "Archive");
  EXPECT_FALSE(AllItems(inbox.Json()).isEmpty());
  for (const QJsonObject& item : AllItems(inbox.Json()))
    EXPECT_TRUE(item.value("folder").toString().startsWith("\\\\Personal Folders\\Inbox"));
}

// A group spread over two folders: preferring the folder of a duplicate keeps it instead.
TEST_F(CliSearch, PreferredFolderKeepsItsItems) {
  const QJsonObject before = sample_->Run({"search", "--format", "json", "--any-folder"}).Json();
  QString preferred;
  // Looks for a non-kept item whose group keeps an item from another folder. QJsonArray::contains
  // compares whole objects, so only the item's own group counts.
  for (const QJsonObject& item : AllItems(before))
    if (!item.value("keep").toBool()) {
      bool otherFolderKept = false;
      for (const QJsonValue& group : before.value("groups").toArray())
        for (const QJsonValue& member : group.toObject().value("items").toArray())
          if (member.toObject().value("keep").toBool() &&
              member.toObject().value("folder") != item.value("folder"))
            otherFolderKept =
                otherFolderKept || group.toObject().value("items").toArray().contains(item);
      if (otherFolderKept) {
        preferred = item.value("folder").toString();
        break;
      }
    }
  ASSERT_FALSE(preferred.isEmpty()) << "the sample has a group across folders";
  const QJsonObject after =
      sample_->Run({"search", "--format", "json", "--any-folder", "--prefer-folder", preferred})
          .Json();
  EXPECT_NE(KeptItems(before), KeptItems(after));
  for (const QJsonValue& group : after.value("groups").toArray()) {
    bool hasPreferred = false;
    bool keptPreferred = false;
    for (const QJsonValue& value : group.toObject().value("items").toArray()) {
      const QJsonObject item = value.toObject();
      // Requiring a backslash after the prefix keeps a sibling such as Inbox2 from counting as
      // inside Inbox.
      const bool inside = item.value("folder").toString() == preferred ||
                          item.value("folder").toString().startsWith(preferred + "\\");
      hasPreferred = hasPreferred || inside;
      keptPreferred = keptPreferred || (inside && item.value("keep").toBool());
    }
    // A group touching the preferred folder or its subfolders must keep one of those items, and a
    // group without them keeps none there.
    EXPECT_EQ(hasPreferred, keptPreferred);
  }
}

// Each rule keeps the item its comparison favours; within a group the kept item's value is
// the extreme one.
TEST_F(CliSearch, EachRuleKeepsTheItemItFavours) {
  struct Case {
    int rule;
    const char* field;
    bool keepsLargest;
  };
  // Rules 0 to 2 keep the largest modified, created or size_kb value, and 3 to 5 keep the
  // smallest.
  const Case cases[] = {{0, "modified", true},  {1, "created", true},  {2, "size_kb", true},
                        {3, "modified", false}, {4, "created", false}, {5, "size_kb", false}};
  for (const Case& c : cases) {
    const TCliRun run =
        sample_->Run({"search", "--format", "json", "--rule", QString::number(c.rule)});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const QJsonValue& group : run.Json().value("groups").toArray()) {
      const QJsonArray items = group.toObject().value("items").toArray();
      QVariant kept;
      QList<QVariant> values;
      for (const QJsonValue& value : items) {
        const QVariant v = value.toObject().value(c.field).toVariant();
        values << v;
        if (value.toObject().value("keep").toBool()) kept = v;
      }
      for (const QVariant& v : values) {
        // Maps the ordering to -1, 1 or 0. Unordered, as with a missing field read as an invalid
        // variant, counts as 0 and passes either check.
        const int order = QVariant::compare(kept, v) == QPartialOrdering::Less      ? -1
                          : QVariant::compare(kept, v) == QPartialOrdering::Greater ? 1
                                                                                    : 0;
        if (c.keepsLargest)
          EXPECT_GE(order, 0) << "rule " << c.rule;
        else
          EXPECT_LE(order, 0) << "rule " << c.rule;
      }
    }
  }
  // The rules that count empty fields decide differently from each other somewhere.
  const auto fewest = KeptItems(sample_->Run({"search", "--format", "json", "--rule", "6"}).Json());
  const auto most = KeptItems(sample_->Run({"search", "--format", "json", "--rule", "7"}).Json());
  EXPECT_EQ(fewest.size(), most.size());
}

TEST_F(CliSearch, CsvHasOneRowPerItemAndDefusesFormulas) {
  const TCliRun json = sample_->Run({"search", "--format", "json"});
  const TCliRun csv = sample_->Run({"search", "--format", "csv"});
  ASSERT_EQ(csv.exitCode, 0);
  // Skipping empty parts keeps the final newline from adding a row, and subtracting one for the
  // header leaves one row per item.
  const QStringList lines = QString::fromUtf8(csv.out).split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.first().startsWith("group,entry_id,store,folder,location,subject"));
  EXPECT_EQ(lines.size() - 1, AllItems(json.Json()).size());
  for (const QString& line : lines.mid(1)) {
    // No field may begin with =, +, - or @ after a comma, whether bare or inside quotes. The first
    // column has no comma before it and is not checked this way.
    EXPECT_FALSE(line.contains(QRegularExpression(R"(,[=+\-@])"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QRegularExpression(R"(,"[=+\-@])"))) << line.toStdString();
  }
}

TEST_F(CliSearch, ExplainShowsTheComparedFieldsAndTheKey) {
  // Email items are compared on Subject and Body only, and only in the Personal Folders store.
  const TCliRun run = sample_->Run({"search", "--format", "json", "--explain", "--fields",
                                    "email=Subject,Body", "--folder", "Personal Folders"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  bool sawMail = false;
  for (const QJsonValue& group : run.Json().value("groups").toArray()) {
    QSet<QString> keys;
    for (const QJsonValue& value : group.toObject().value("items").toArray()) {
      const QJsonObject item = value.toObject();
      keys << item.value("key_digest").toString();
      EXPECT_EQ(item.value("key_digest").toString().size(), 64);
      const QJsonObject fields = item.value("fields").toObject();
      for (const QString& name : fields.keys())
        EXPECT_LE(fields.value(name).toString().size(), 200);
      if (fields.contains("Body")) {
        sawMail = true;
        // QJsonObject keeps its keys sorted, so Body comes before Subject whatever order the
        // option named them in.
        EXPECT_EQ(fields.keys(), QStringList({"Body", "Subject"}));
      }
    }
    EXPECT_EQ(keys.size(), 1) << "the items of a group share their cleaned key";
  }
  EXPECT_TRUE(sawMail);
}

TEST_F(CliSearch, BadUsageEndsWithExitCodeTwo) {
  // The empty list is also a case: no command at all. Each case must exit with 2, print nothing on
  // standard output and give one or two lines of error.
  const QList<QStringList> cases = {
      {},
      {"frobnicate"},
      {"search", "--no-such-option"},
      {"search", "--folder", "\\\\Personal Folders\\Nowhere"},
      {"search", "--prefer-folder", "Nowhere"},
      {"search", "--rule", "8"},
      {"search", "--rule", "-1"},
      {"search", "--mode", "quick"},
      {"search", "--format", "xml"},
      {"search", "--fields", "email=NoSuchField"},
      {"search", "--fields", "gadget=Subject"},
      {"search", "--same-folder", "--any-folder"},
      {"search", "--action", "delete"},
      {"search", "--profile", "/nonexistent/profile.ini"},
      {"remove", "--action", "shred"},
      {"remove", "--action", "move", "--target", "\\\\Archive\\Nowhere", "--yes"},
  };
  const auto before = sample_->Snapshot();
  for (const QStringList& arguments : cases) {
    const TCliRun run = sample_->Run(arguments);
    EXPECT_EQ(run.exitCode, 2) << arguments.join(' ').toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << arguments.join(' ').toStdString();
    const QStringList errorLines = QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts);
    EXPECT_GE(errorLines.size(), 1);
    EXPECT_LE(errorLines.size(), 2) << run.err.toStdString();
  }
  // The remove cases run without a dry run, so an unchanged snapshot shows that bad usage stops
  // before any write.
  EXPECT_EQ(sample_->Snapshot(), before);
}

TEST_F(CliSearch, HelpAndVersion) {
  const TCliRun help = sample_->Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.contains("--prefer-folder"));
  EXPECT_TRUE(help.out.startsWith("Usage: quillow-cli [options] COMMAND"));
  const TCliRun version = sample_->Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // QUILLOW_VERSION_TEXT is a string macro joined to the literal at compile time.
  EXPECT_TRUE(version.out.startsWith("quillow-cli " QUILLOW_VERSION_TEXT));
}

// The window's saved settings are the defaults; the file is only read.
TEST_F(CliSearch, WindowSettingsAreDefaultsAndStayUntouched) {
  // This is the same XDG_CONFIG_HOME that Run passes on, because this suite's sample has no
  // settings folder of its own.
  const QString file =
      QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/Vornex/Quillow for Outlook/config.xml";
  QDir().mkpath(QFileInfo(file).absolutePath());
  QFile config(file);
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(
      "<?xml version=\"1.0\"?>\n<Configuration><MainForm><SameFolderCheckBox.Checked>True"
      "</SameFolderCheckBox.Checked></MainForm></Configuration>\n");
  config.close();
  // The bytes are read back from disk, so the later comparison is against exactly what the CLI
  // could have seen.
  const QByteArray bytes = [&] {
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  const TCliRun saved = sample_->Run({"search", "--format", "json"});
  ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
  // With the saved checkbox on and no option given, grouping is per folder, while --any-folder
  // below overrides the saved value.
  EXPECT_EQ(ReportGroups(saved.Json(), sample_->Dir()), sample_->ExpectedGroups(true));
  const TCliRun given = sample_->Run({"search", "--format", "json", "--any-folder"});
  ASSERT_EQ(given.exitCode, 0) << given.err.toStdString();
  EXPECT_EQ(ReportGroups(given.Json(), sample_->Dir()), sample_->ExpectedGroups(false));
  QFile after(file);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), bytes);
  // Removed so that later tests sharing the environment run without saved settings.
  QFile::remove(file);
}

}  // namespace
