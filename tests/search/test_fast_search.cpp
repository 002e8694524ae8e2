// Fast search mode: the query each folder gets, keys built from the contents-table rows,
// and the search run over real stores opened through the provider library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>

#include "Catalogue.h"
#include "FastSearch.h"
#include "OleDate.h"
#include "RedemptionLoader.h"
#include "SearchDriver.h"
#include "SearchSettings.h"
#include "SearchStrings.h"
#include "VirtualTree.h"

namespace {

// Quoted column name that `TableQueryText` is expected to print for `LongTermIdColumn` at the end
// of the select list. Hand-built queries below append it, so their rows carry that column too.
const QString kIdColumn =
    QStringLiteral("\"http://schemas.microsoft.com/mapi/proptag/0x66700102\"");

// Finds the field's index in the kind's check list by exact string comparison. An unknown name
// throws with the name as the message, so a misspelt field fails the test instead of ticking a
// wrong entry.
int Position(TItemKind kind, const char* property) {
  const auto entries = CheckListOf(kind).Entries;
  for (int i = 0; i < int(entries.size()); ++i)
    if (qstrcmp(entries[i].Property, property) == 0) return i;
  throw std::logic_error(property);
}

// Settings with exactly the given fields ticked, per kind.
TPlainSearchSettings Ticked(std::initializer_list<std::pair<TItemKind, const char*>> fields) {
  // `searchMode` 1 is fast mode and 0 is detailed, as the cases further down switch between them.
  TPlainSearchSettings settings;
  settings.searchMode = 1;
  // Clears every kind's list first, so only the pairs passed in are ticked and no default tick
  // leaks into the key.
  UncheckAllLists(settings.ticks);
  for (const auto& [kind, property] : fields)
    settings.ticks.SetTicked(kind, Position(kind, property), true);
  return settings;
}

// The full column list always holds `CreationTime`, `EntryID`, `LastModificationTime`, `Size` and
// `Subject`, merged with the ticked fields, sorted by name, and each listed once.
TEST(FastQuery, ColumnsAreTheBaseColumnsAndTheTickedFieldsSortedOnce) {
  struct Case {
    const char* name;
    int defaultItemType;
    TPlainSearchSettings settings;
    QString columns;  // before the identifier column
    QString keyFields;
  };
  // In the post case, Email `To` is ticked but the folder reads the notes list, so only
  // `Categories` counts. In the task case, only an Email field is ticked, so the key field list
  // comes out empty.
  const Case cases[] = {
      {"mail, subject and body", olMailItem,
       Ticked({{TItemKind::Email, "Subject"}, {TItemKind::Email, "Body"}}),
       "Body,CreationTime,EntryID,LastModificationTime,Size,Subject", "Body,Subject"},
      {"contacts, first name", olContactItem, Ticked({{TItemKind::Contact, "FirstName"}}),
       "CreationTime,EntryID,FirstName,LastModificationTime,Size,Subject", "FirstName"},
      {"mail, creation time asked once", olMailItem,
       Ticked({{TItemKind::Email, "CreationTime"}, {TItemKind::Email, "Subject"}}),
       "CreationTime,EntryID,LastModificationTime,Size,Subject", "CreationTime,Subject"},
      {"post folder uses the notes list", olPostItem,
       Ticked({{TItemKind::Email, "To"}, {TItemKind::Note, "Categories"}}),
       "Categories,CreationTime,EntryID,LastModificationTime,Size,Subject", "Categories"},
      {"nothing ticked", olTaskItem, Ticked({{TItemKind::Email, "Subject"}}),
       "CreationTime,EntryID,LastModificationTime,Size,Subject", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded with a stale entry: the check below shows that the list is replaced by the key
    // fields, not appended to.
    QStringList tableFields{"left over"};
    const QString columns = BuildTableFields(tableFields, c.settings, c.defaultItemType, true);
    EXPECT_EQ(columns, c.columns);
    EXPECT_EQ(TableQueryText(columns + "," + LongTermIdColumn),
              "SELECT " + c.columns + "," + kIdColumn + " from Folder");
    EXPECT_EQ(BuildTableFields(tableFields, c.settings, c.defaultItemType, false), c.keyFields);
    EXPECT_EQ(tableFields.join(','), c.keyFields);
  }
}

// Builds a minimal plain-text mail. Extra headers go right after `Subject`, so two messages with
// equal subject and body still differ in their bytes, and the provider sees them as distinct
// items.
QByteArray Message(const QByteArray& subject, const QByteArray& body,
                   const QByteArray& headers = {}) {
  return "From: Alice <alice@example.org>\nTo: Bob <bob@example.org>\n"
         "Date: Tue, 17 Nov 2009 21:28:37 +0000\nSubject: " +
         subject + "\n" + headers +
         "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n";
}

// Counts event pumps and progress steps so tests can check how many rows were looked at. The other
// callbacks do nothing.
class TTestCallbacks : public TRunCallbacks {
 public:
  void ProcessEvents() override {
    // Sets `cancelled` during the `cancelAtPump`-th call. The default of -1 never matches, because
    // `pumps` counts up from 1.
    if (++pumps == cancelAtPump) cancelled = true;
  }
  bool Cancelled() const override { return cancelled; }
  void SetCancelled(bool value) override { cancelled = value; }
  void ShowMessage(const QString&) override {}
  void SetStatusText(const QString&) override {}
  void SetProgress(int position, int) override { progress = position; }
  void StepProgress() override { ++progress; }
  void SetHint(const QString&) override {}

  int pumps = 0;
  int cancelAtPump = -1;
  bool cancelled = false;
  int progress = 0;
};

class FastSearchTest : public ::testing::Test {
 protected:
  // `QCoreApplication` keeps references to `argc` and `argv`, so they are static to outlive it.
  // The instance is made only if none exists yet.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    // `QUILLOW_TEST_SANDBOX` picks the parent directory, with the system temporary directory as
    // the fallback.
    const QString base = qEnvironmentVariable("QUILLOW_TEST_SANDBOX", QDir::tempPath());
    // The `XXXXXX` template gives each test a fresh directory, which is removed when the fixture
    // destroys `dir_`.
    dir_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/fast-XXXXXX"));
    root_ = dir_->path() + QStringLiteral("/store");
    // Every test starts with a mail folder and a post folder. Other folders are added by the tests
    // that need them.
    MakeFolder("Inbox", olMailItem);
    MakeFolder("Posts", olPostItem);
  }

  // Drops the result nodes before the session. A later test's first `Folder` call then logs on
  // afresh with that test's own profile.
  void TearDown() override {
    items_.Clear();
    session_.reset();
  }

  // Lays out the `cur`, `new` and `tmp` subdirectories. It also writes `.vorre-folder` with the
  // default item type, which decides the field list the search uses for that folder.
  void MakeFolder(const QString& name, int type) {
    for (const char* sub : {"cur", "new", "tmp"}) QDir().mkpath(root_ + "/" + name + "/" + sub);
    Write(name + "/.vorre-folder", "DefaultItemType=" + QByteArray::number(type) + "\n");
  }

  // Paths are relative to the store root. A failed open is reported but not fatal, so the path is
  // still returned.
  QString Write(const QString& file, const QByteArray& bytes) {
    const QString path = root_ + "/" + file;
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
  }

  // Messages go into the folder's `cur` subdirectory. Names such as `1.a:2,S` keep the maildir
  // flag suffix.
  QString Put(const QString& folder, const QString& file, const QByteArray& bytes) {
    return Write(folder + "/cur/" + file, bytes);
  }

  // Logs on lazily on the first call. Items written before the first call are therefore present
  // when the provider opens the store. Later calls reuse the same session and only search the
  // root's subfolders by name.
  RDOFolderPtr Folder(const QString& name) {
    if (!session_) {
      const QString profile = dir_->path() + QStringLiteral("/profile.ini");
      QFile file(profile);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      // One store whose path is the test's store root.
      file.write("[Store1]\nName=Personal Folders\nPath=" + root_.toUtf8() + "\nKind=1\n");
      file.close();
      // The profile is located through the `VORRE_PROFILE` environment variable before the session
      // is created from the loader.
      qputenv("VORRE_PROFILE", profile.toUtf8());
      RedemptionLoader.SetDllLocation64Bit(
          QStringLiteral(QUILLOW_BINARY_DIR "/lib/Vornex/vorre64.so"));
      session_ = RedemptionLoader.new_RDOSession();
      session_->Logon();
    }
    const RDOFoldersPtr folders = session_->Stores()->Item(1)->RootFolder()->Folders();
    for (RDOFolderPtr folder = folders->GetFirst(); folder; folder = folders->GetNext())
      if (folder->Name() == name) return folder;
    // An unknown folder name throws rather than returning null, so a test cannot silently search
    // nothing.
    throw std::logic_error("no folder " + name.toStdString());
  }

  // Searches the folders as the window does after a click on "Search".
  void Search(const QStringList& folderNames) {
    // One checked top-level node per name, in the order given. A name may repeat, as in the test
    // that lists Inbox twice.
    VirtualTree folders;
    for (const QString& name : folderNames) {
      const RDOFolderPtr folder = Folder(name);
      const PVirtualNode node = folders.AddChild(nullptr);
      folders.EditData(node).EntryID = folder->EntryID();
      folders.EditData(node).StoreID = folder->StoreID();
      folders.SetCheckType(node, TCheckType::CheckBox);
      folders.SetCheckState(node, TCheckState::Checked);
    }
    // Results, search strings, settings and callbacks are fixture members. Whatever the search
    // keeps between runs therefore carries over between `Search` calls within one test.
    TDuplicateSearch search(*session_, folders, items_, searchStrings_, settings_, callbacks_);
    // Switches the search to the fast folder path. `tableFields_` and `tableData_` are filled by
    // the run and checked afterwards by some tests.
    UseFastFolderSearch(search, tableFields_, tableData_);
    search.Run();
  }

  // The subjects of every group's members, group by group.
  std::vector<QStringList> Groups() {
    // Top-level nodes are groups and their children are the items, so each inner list holds one
    // group's subjects in tree order.
    std::vector<QStringList> groups;
    for (PVirtualNode group = items_.GetFirst(); group; group = items_.GetNextSibling(group)) {
      QStringList members;
      for (PVirtualNode child = items_.GetFirstChild(group); child;
           child = items_.GetNextSibling(child))
        members << items_.Data(child).Subject;
      groups.push_back(members);
    }
    return groups;
  }

  std::unique_ptr<QTemporaryDir> dir_;
  QString root_;
  RDOSessionPtr session_;
  VirtualTree items_;
  TSearchStrings searchStrings_;
  // Default for the fixture: fast mode, with subject and body ticked for both the mail list and
  // the notes list.
  TPlainSearchSettings settings_ = Ticked({{TItemKind::Email, "Subject"},
                                           {TItemKind::Email, "Body"},
                                           {TItemKind::Note, "Subject"},
                                           {TItemKind::Note, "Body"}});
  TTestCallbacks callbacks_;
  QStringList tableFields_;
  RecordsetPtr tableData_;
};

TEST_F(FastSearchTest, ThreeEqualItemsMakeOneGroupOfThreeFilledFromTheRows) {
  // Items 1 and 2 differ only by a header. Item 3 differs by letter case, a doubled space and a
  // trailing period. Item 4 has another body. The expected single group of three shows the first
  // three match and "at one" does not.
  Put("Inbox", "1.a:2,S", Message("Lunch", "at noon"));
  Put("Inbox", "2.b:2,S", Message("Lunch", "at noon", "X-Mailer: other\n"));
  Put("Inbox", "3.c:2,S", Message("lunch", "at  noon."));
  Put("Inbox", "4.d:2,S", Message("Lunch", "at one"));
  Search({"Inbox"});
  ASSERT_EQ(Groups(), (std::vector<QStringList>{{"Lunch", "Lunch", "lunch"}}));
  // One progress step per row: four rows give 4.
  EXPECT_EQ(callbacks_.progress, 4);
  // The second member's record is compared field by field with the item opened directly. This
  // shows the record filled from the table row matches the item.
  const PVirtualNode second = items_.Child(items_.GetFirst(), 1);
  const RDOMailPtr item = Folder("Inbox")->Items()->Item(2);
  const TTreeData& record = items_.Data(second);
  EXPECT_EQ(record.EntryID, item->EntryID());
  EXPECT_EQ(record.StoreID, item->StoreID());
  EXPECT_EQ(record.Size, item->Size());
  EXPECT_DOUBLE_EQ(record.CreationTime, item->CreationTime());
  EXPECT_DOUBLE_EQ(record.LastModificationTime, item->LastModificationTime());
  EXPECT_EQ(record.Folder, Folder("Inbox")->FolderPath());
  // After the run, the key fields are left sorted, without the base columns.
  EXPECT_EQ(tableFields_, (QStringList{"Body", "Subject"}));
  EXPECT_TRUE(tableData_);  // the last folder's rows stay attached
}

// Every item node keeps the change key its item had when the search put it there, in
// both modes, whether the group's first item comes from a remembered row or is opened.
TEST_F(FastSearchTest, EveryItemNodeKeepsItsItemsChangeKey) {
  Put("Inbox", "1.a:2,S", Message("Lunch", "at noon"));
  Put("Inbox", "2.b:2,S", Message("Lunch", "at noon", "X-Mailer: other\n"));
  Put("Inbox", "3.c:2,S", Message("Lunch", "at noon", "X-Mailer: third\n"));
  struct Case {
    const char* name;
    int searchMode;
    int markRule;
  };
  const Case cases[] = {
      {"fast, first item from its row", 1, 0},
      {"fast, first item opened to count its empty fields", 1, 6},
      {"detailed", 0, 0},
  };
  // Taken before any search, straight from the items, to compare with what the nodes hold
  // afterwards.
  QHash<QString, QString> keys;  // entry identifier -> change key
  const RDOItemsPtr items = Folder("Inbox")->Items();
  for (int i = 1; i <= items->Count(); ++i)
    keys.insert(items->Item(i)->EntryID(), items->Item(i)->ChangeKey());
  // The three change keys must differ, or a key attached to the wrong node would go unnoticed.
  ASSERT_EQ(QSet<QString>(keys.cbegin(), keys.cend()).size(), 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.searchMode = c.searchMode;
    // `markRule` 6 keeps the item with the fewest empty fields, which requires opening items to
    // count them. That is the second case's point.
    settings_.markRule = c.markRule;
    Search({"Inbox"});
    ASSERT_EQ(Groups().size(), 1u);
    const PVirtualNode group = items_.GetFirst();
    ASSERT_EQ(items_.ChildCount(group), 3);
    for (PVirtualNode child = items_.GetFirstChild(group); child;
         child = items_.GetNextSibling(child)) {
      const TTreeData& record = items_.Data(child);
      EXPECT_FALSE(record.ChangeKey.isEmpty());
      EXPECT_EQ(record.ChangeKey, keys.value(record.EntryID));
    }
  }
}

// The same for the cards of one address book, whose change key is their own bytes' digest:
// the row gives it, and it is the one the item gives.
TEST_F(FastSearchTest, TheCardsOfOneFileKeepTheirOwnChangeKeys) {
  MakeFolder("Contacts", olContactItem);
  // Three cards with the same name, differing only in `NOTE`, all in a single file.
  QByteArray book;
  for (const char* note : {"one", "two", "three"})
    book += QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;;\r\nFN:Ada Lovelace\r\n") +
            "EMAIL:ada@example.org\r\nNOTE:" + note + "\r\nEND:VCARD\r\n";
  Write("Contacts/book.vcf", book);
  settings_ = Ticked({{TItemKind::Contact, "FirstName"}, {TItemKind::Contact, "LastName"}});
  QHash<QString, QString> keys;
  const RDOItemsPtr items = Folder("Contacts")->Items();
  for (int i = 1; i <= items->Count(); ++i)
    keys.insert(items->Item(i)->EntryID(), items->Item(i)->ChangeKey());
  ASSERT_EQ(QSet<QString>(keys.cbegin(), keys.cend()).size(), 3);
  // The cold pass searches with nothing kept from before. The warm pass runs over whatever the
  // first pass left in the fixture.
  for (const char* pass : {"cold", "warm"}) {
    SCOPED_TRACE(pass);
    Search({"Contacts"});
    ASSERT_EQ(Groups().size(), 1u);
    const PVirtualNode group = items_.GetFirst();
    ASSERT_EQ(items_.ChildCount(group), 3);
    for (PVirtualNode child = items_.GetFirstChild(group); child;
         child = items_.GetNextSibling(child))
      EXPECT_EQ(items_.Data(child).ChangeKey, keys.value(items_.Data(child).EntryID));
  }
}

// The results tree keeps identifiers in a compact form, an item's sharing its folder's
// part: every node still names, in the same text, the item the search put there, also
// when a folder is listed again and the first item of a group comes from another folder.
TEST_F(FastSearchTest, EveryNodeOpensTheItemItWasMadeFor) {
  MakeFolder("Contacts", olContactItem);
  Put("Inbox", "1.a:2,S", Message("Lunch", "at noon"));
  // A file name with non-ASCII characters and one (`3.c`) without a flag suffix, so that
  // identifiers stay exact in both cases.
  Put("Inbox", QString::fromUtf8("2.\xc3\xa9t\xc3\xa9:2,S"),
      Message("Lunch", "at noon", "X-A: b\n"));
  Put("Inbox", "3.c", Message("Tea", "at five"));
  Put("Posts", "1.d:2,S", Message("Lunch", "at noon", "X-A: c\n"));
  const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;;\r\nFN:Ada\r\n";
  // Two cards in `book.vcf` plus one in `ada.vcf`, all with the same name: one group of three
  // across two files.
  Write("Contacts/book.vcf", card + "NOTE:1\r\nEND:VCARD\r\n" + card + "NOTE:2\r\nEND:VCARD\r\n");
  Write("Contacts/ada.vcf", card + "END:VCARD\r\n");
  settings_ = Ticked({{TItemKind::Email, "Subject"},
                      {TItemKind::Email, "Body"},
                      {TItemKind::Note, "Subject"},
                      {TItemKind::Note, "Body"},
                      {TItemKind::Contact, "FirstName"},
                      {TItemKind::Contact, "LastName"}});
  QSet<QString> expected;  // every item but the one without a duplicate
  for (const char* name : {"Inbox", "Posts", "Contacts"}) {
    const RDOItemsPtr items = Folder(name)->Items();
    for (int i = 1; i <= items->Count(); ++i)
      if (items->Item(i)->Subject() != "Tea") expected.insert(items->Item(i)->EntryID());
  }
  // The three Lunch items and the three cards. Only Tea has no duplicate.
  ASSERT_EQ(expected.size(), 6);
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    settings_.searchMode = mode;
    // Inbox appears twice. The node count of 6 below shows that searching it again adds no extra
    // nodes.
    Search({"Inbox", "Posts", "Contacts", "Inbox"});
    QSet<QString> shown;
    int nodes = 0;
    for (PVirtualNode group = items_.GetFirst(); group; group = items_.GetNextSibling(group)) {
      // A group node carries the entry identifier of its first member.
      EXPECT_EQ(items_.Data(group).EntryID, items_.Data(items_.GetFirstChild(group)).EntryID);
      for (PVirtualNode child = items_.GetFirstChild(group); child;
           child = items_.GetNextSibling(child), ++nodes) {
        const TTreeData& record = items_.Data(child);
        // Reopening by the stored identifiers must give back the very item, so its subject and
        // change key match the record.
        const RDOMailPtr item = session_->GetMessageFromID(record.EntryID, record.StoreID);
        EXPECT_EQ(item->EntryID(), record.EntryID.ToString());
        EXPECT_EQ(item->Subject(), record.Subject);
        EXPECT_EQ(item->ChangeKey(), record.ChangeKey.ToString());
        shown.insert(record.EntryID);
      }
    }
    EXPECT_EQ(nodes, 6);
    EXPECT_EQ(shown, expected);
  }
}

// A key's digest kept beside a row serves only the settings it was made under: other ticked
// fields make the key anew, and going back finds the first digests again.
TEST_F(FastSearchTest, AKeptKeyDigestServesOnlyTheFieldsItWasMadeWith) {
  Put("Inbox", "1.a:2,S", Message("Lunch", "at noon"));
  Put("Inbox", "2.b:2,S", Message("Lunch", "at one"));
  // Both items share a subject but differ in body. With the body ticked there are 0 groups; with
  // the subject alone there is 1. The sequence goes back and forth to show each settings change is
  // honoured.
  const TPlainSearchSettings withBody = settings_;
  const TPlainSearchSettings subjectOnly = Ticked({{TItemKind::Email, "Subject"}});
  struct Step {
    const TPlainSearchSettings& settings;
    size_t groups;
  };
  for (const Step& step : {Step{withBody, 0}, Step{withBody, 0}, Step{subjectOnly, 1},
                           Step{subjectOnly, 1}, Step{withBody, 0}}) {
    settings_ = step.settings;
    Search({"Inbox"});
    EXPECT_EQ(Groups().size(), step.groups);
  }
}

// Fast mode compares what the table carries: the first 255 characters of the body.
TEST_F(FastSearchTest, BodiesEqualInTheirFirst255CharactersMatchOnlyInFastMode) {
  // Both bodies share their first 255 characters and differ only after. Fast mode sees one group
  // and detailed mode sees none.
  const QByteArray start(255, 'w');
  Put("Inbox", "1.a:2,S", Message("Report", start + " first ending"));
  Put("Inbox", "2.b:2,S", Message("Report", start + " second ending"));
  Search({"Inbox"});
  EXPECT_EQ(Groups().size(), 1u);
  settings_.searchMode = 0;
  Search({"Inbox"});
  EXPECT_TRUE(Groups().empty());
}

// The folder's default item type picks the fields, whatever each item is.
TEST_F(FastSearchTest, AnAppointmentInAMailFolderIsKeyedWithTheMailFields) {
  // A mail and an appointment titled Standup, neither with a body. Under the mail folder's fields
  // (subject, body) they match. Detailed mode, which uses the appointment's own fields, keeps them
  // apart.
  Put("Inbox", "1.a:2,S", Message("Standup", ""));
  Write("Inbox/standup.ics",
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:s1\r\n"
        "SUMMARY:Standup\r\nDTSTART:20240105T100000\r\nDTEND:20240105T101500\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n");
  settings_.ticks.SetTicked(TItemKind::Appointment, Position(TItemKind::Appointment, "Subject"),
                            true);
  settings_.ticks.SetTicked(TItemKind::Appointment, Position(TItemKind::Appointment, "Start"),
                            true);
  Search({"Inbox"});
  EXPECT_EQ(Groups().size(), 1u);
  settings_.searchMode = 0;
  Search({"Inbox"});
  EXPECT_TRUE(Groups().empty());
}

TEST_F(FastSearchTest, APostFolderUsesTheNotesList) {
  Put("Posts", "1.a:2,S", Message("Notice", "board one"));
  Put("Posts", "2.b:2,S", Message("Notice", "board two"));
  // In a post folder only the notes list counts, so the Note `Subject` makes the key.
  settings_ = Ticked({{TItemKind::Email, "Subject"}, {TItemKind::Note, "Subject"}});
  Search({"Posts"});
  EXPECT_EQ(Groups().size(), 1u);
  // Now only an Email field is ticked, which the notes list ignores. No key field is left.
  settings_ = Ticked({{TItemKind::Email, "Subject"}});
  // Resets the counters so `pumps` reflects the second search alone.
  callbacks_ = TTestCallbacks();
  Search({"Posts"});
  EXPECT_TRUE(Groups().empty());
  EXPECT_TRUE(tableFields_.isEmpty());
  EXPECT_EQ(callbacks_.pumps, 0);  // no key field: no row is looked at
}

class RowLoopTest : public FastSearchTest {
 protected:
  // Two rows with equal subjects and different bodies, so a `Subject`-only key groups them.
  void SetUp() override {
    FastSearchTest::SetUp();
    Put("Inbox", "1.a:2,S", Message("Same", "x"));
    Put("Inbox", "2.b:2,S", Message("Same", "y"));
  }

  // Runs the row loop over the folder's rows for the given query and key fields.
  void RunRows(const QString& sql, const QStringList& keyFields) {
    VirtualTree folders;
    // `Session()` is evaluated before `Folder("Inbox")` on the next line, so it has to force the
    // logon itself.
    TDuplicateSearch search(*Session(), folders, items_, searchStrings_, settings_, callbacks_);
    const RDOFolderPtr inbox = Folder("Inbox");
    const RecordsetPtr rows = inbox->Items()->MAPITable()->ExecSQL(sql);
    SearchTableRows(search, *inbox, keyFields, *rows);
  }
  RDOSessionPtr Session() {
    // Called only for its side effect of logging on, so that `session_` is not null when
    // dereferenced.
    Folder("Inbox");
    return session_;
  }
};

// Size in kilobytes, the time columns as the program renders dates, other columns as the
// table's text, in the order of the key fields, with nothing between them.
TEST_F(RowLoopTest, TheKeyTakesEachColumnInItsForm) {
  // Fixes the default locale, so the date text produced on both sides does not depend on the
  // machine.
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  // A 3000-byte body pushes the item to at least 3072 bytes. The key then holds `Size/1024`, for
  // example 3400 gives "3".
  Put("Inbox", "3.c:2,S", Message("Big", QByteArray(3000, 'b')));
  const RDOFolderPtr inbox = Folder("Inbox");
  const RecordsetPtr rows = inbox->Items()->MAPITable()->ExecSQL(
      TableQueryText("CreationTime,EntryID,LastModificationTime,Size,Subject,UnRead," + kIdColumn));
  // Two steps from the first row reach the third, which is taken to be the item `Item(3)`.
  rows->MoveNext();
  rows->MoveNext();
  const RDOMailPtr item = inbox->Items()->Item(3);
  ASSERT_GE(item->Size(), 3072);
  // The parts are joined with no separator. `UnRead` contributes "0" for this item, giving the
  // "Big0" tail.
  EXPECT_EQ(
      RowSearchString(*rows, {"CreationTime", "LastModificationTime", "Size", "Subject", "UnRead"}),
      FormatOleDate(item->CreationTime()) + FormatOleDate(item->LastModificationTime()) +
          QString::number(item->Size() / 1024) + "Big0");
  EXPECT_EQ(RowEntryID(*rows), item->EntryID());
  // A key field absent from the row throws `EVorError` instead of giving an empty text.
  EXPECT_THROW(RowSearchString(*rows, {"Subject", "NoSuchField"}), EVorError);
}

// A key field that the table does not have fails on every row: the folder yields nothing.
TEST_F(RowLoopTest, AKeyFieldOutsideTheColumnSetSkipsEveryRow) {
  // `NoSuchField` is in the select list, yet every row's key fails. Each row is still pumped (2
  // pumps), but none steps progress or adds a search string.
  RunRows("SELECT CreationTime,EntryID,LastModificationTime,NoSuchField,Size,Subject," + kIdColumn +
              " from Folder",
          {"NoSuchField", "Subject"});
  EXPECT_TRUE(Groups().empty());
  EXPECT_EQ(searchStrings_.Count(), 0);
  EXPECT_EQ(callbacks_.progress, 0);
  EXPECT_EQ(callbacks_.pumps, 2);
}

TEST_F(RowLoopTest, ARowWithoutLongTermIdentifierIsHandedOnWithItsEntryID) {
  // Without the identifier column, each node falls back to the row's `EntryID`, checked against
  // items 1 and 2.
  RunRows("SELECT CreationTime,EntryID,LastModificationTime,Size,Subject from Folder", {"Subject"});
  ASSERT_EQ(Groups().size(), 1u);
  const RDOItemsPtr items = Folder("Inbox")->Items();
  const PVirtualNode group = items_.GetFirst();
  EXPECT_EQ(items_.Data(group).EntryID, items->Item(1)->EntryID());
  EXPECT_EQ(items_.Data(items_.Child(group, 1)).EntryID, items->Item(2)->EntryID());
}

// Cancel clicked while the window handles a row's events: that row is still handled, no
// later one is.
TEST_F(RowLoopTest, CancelStopsAfterTheRowDuringWhichItCame) {
  const QString sql =
      TableQueryText("Body,CreationTime,EntryID,LastModificationTime,Size,Subject," + kIdColumn);
  // Cancel arrives during the first row's pump. That row is still counted (progress 1), but the
  // second is never handled, so no group forms.
  callbacks_.cancelAtPump = 1;
  RunRows(sql, {"Subject"});
  EXPECT_EQ(callbacks_.progress, 1);
  EXPECT_TRUE(Groups().empty());

  // `RunRows` clears nothing itself, so the tree, the search strings and the counters are reset by
  // hand between runs.
  items_.Clear();
  searchStrings_.Clear();
  callbacks_ = TTestCallbacks();
  // Cancel during the second row's pump lets both rows through, so they form their group.
  callbacks_.cancelAtPump = 2;
  RunRows(sql, {"Subject"});
  EXPECT_EQ(callbacks_.progress, 2);
  EXPECT_EQ(Groups().size(), 1u);
}

// A file changed between two searches is read anew, also when the provider's own Save
// keeps its size, name and modification time.
TEST_F(FastSearchTest, AFileChangedBetweenSearchesIsAnsweredWithItsNewValues) {
  Put("Inbox", "1.a:2,S", Message("Same", "x"));
  const QString second = Put("Inbox", "2.b:2,S", Message("Same", "x"));
  Search({"Inbox"});
  ASSERT_EQ(Groups().size(), 1u);

  // "Same" and "Sane" have equal length, so the saved item keeps its size, as the assert below
  // checks. Only the content differs.
  const RDOMailPtr item = Folder("Inbox")->Items()->Item(2);
  const qint32 size = item->Size();
  item->SetSubject(QStringLiteral("Sane"));
  item->Save();
  ASSERT_EQ(Folder("Inbox")->Items()->Item(2)->Size(), size);
  Search({"Inbox"});
  EXPECT_TRUE(Groups().empty());

  // Changed back by another program, its modification time put back too.
  QString path;
  // Located by its `2.b` prefix in `cur` rather than by the name written earlier.
  for (const QString& name : QDir(root_ + "/Inbox/cur").entryList(QDir::Files))
    if (name.startsWith("2.b")) path = root_ + "/Inbox/cur/" + name;
  struct stat before;
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
  QByteArray bytes;
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    bytes = file.readAll();
  }
  bytes.replace("Subject: Sane", "Subject: Same");
  // `Write` takes a path relative to the root, so the root and its slash are cut off.
  Write(path.mid(root_.size() + 1), bytes);
  // Puts back the access and modification times read before the rewrite. The file then looks
  // unchanged by size, name and time, though its content is back to "Same".
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
  Search({"Inbox"});
  EXPECT_EQ(Groups(), (std::vector<QStringList>{{"Same", "Same"}}));
}

// The C library's time zone for the life of the object, given back after.
class TScopedTimeZone {
 public:
  explicit TScopedTimeZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")) {
    if (had_) old_ = qgetenv("TZ");
    Set(zone);
  }
  ~TScopedTimeZone() {
    if (had_) {
      qputenv("TZ", old_);
    } else {
      qunsetenv("TZ");
    }
    ::tzset();
  }
  // Can be called again within the scope, as the time-zone test does to switch from UTC to New
  // York.
  void Set(const char* zone) {
    qputenv("TZ", zone);
    ::tzset();
  }

 private:
  bool had_;
  QByteArray old_;
};

// Wraps one component in a minimal `VCALENDAR` envelope.
QByteArray Calendar(const QByteArray& component) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + component + "END:VCALENDAR\r\n";
}

// What a search shows of its results: each group's members by entry identifier, and each
// item's dates.
struct TShownDates {
  std::vector<QSet<QString>> groups;
  QMap<QString, std::pair<double, double>> dates;  // creation and last modification
  friend bool operator==(const TShownDates&, const TShownDates&) = default;
};

// Lets gtest print a readable value on a failed comparison: the group count, then each item's two
// dates.
void PrintTo(const TShownDates& shown, std::ostream* out) {
  *out << shown.groups.size() << " groups;";
  for (auto it = shown.dates.cbegin(); it != shown.dates.cend(); ++it)
    *out << " " << qPrintable(FormatOleDate(it->first)) << "/"
         << qPrintable(FormatOleDate(it->second)) << ";";
}

// The index keeps dates as the items hold them: after a change of time zone, a search
// answered from the index shows, and groups by, the dates that detailed mode reads then.
TEST_F(FastSearchTest, AChangeOfTimeZoneBetweenSearchesGivesTheDatesOfDetailedMode) {
  // Worked count: Inbox gives 1 group, the three event pairs 3, the contact pair 1. The tasks, due
  // 23:30 UTC on the 5th and 00:30 UTC on the 6th, fall on two days in UTC (0 groups) but on the
  // 5th in New York (1 group). That makes 5 groups in UTC and 6 in New York.
  MakeFolder("Calendar", olAppointmentItem);
  MakeFolder("Tasks", olTaskItem);
  MakeFolder("Contacts", olContactItem);
  Put("Inbox", "1.a:2,S", Message("Lunch", "at noon"));
  Put("Inbox", "2.b:2,S", Message("Lunch", "at noon"));
  // Each pair is one group in any zone, but for the tasks: their due instants fall on two
  // days in UTC and on one in New York.
  const QByteArray events[][2] = {
      {"utc",
       "DTSTART:20240105T233000Z\r\nDTEND:20240106T003000Z\r\n"
       "CREATED:20240101T120000Z\r\nLAST-MODIFIED:20240102T235959Z\r\n"},
      {"all-day", "DTSTART;VALUE=DATE:20240310\r\nCREATED:20240101T120000\r\n"},
      {"floating over a clock change", "DTSTART:20240310T013000\r\nDURATION:PT2H\r\n"},
  };
  for (const auto& [name, times] : events)
    for (const char* copy : {"1", "2"})
      Write("Calendar/" + QString::fromLatin1(name).replace(' ', '-') + copy + ".ics",
            Calendar("BEGIN:VEVENT\r\nUID:" + name + copy + "\r\nSUMMARY:" + name + "\r\n" + times +
                     "END:VEVENT\r\n"));
  for (const char* due : {"20240105T233000Z", "20240106T003000Z"})
    Write(QStringLiteral("Tasks/%1.ics").arg(due),
          Calendar("BEGIN:VTODO\r\nUID:" + QByteArray(due) + "\r\nSUMMARY:File the report\r\n" +
                   "DUE:" + due + "\r\nLAST-MODIFIED:" + due + "\r\nEND:VTODO\r\n"));
  for (const char* copy : {"1", "2"})
    Write(QStringLiteral("Contacts/ada%1.vcf").arg(copy),
          "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;;\r\nFN:Ada Lovelace\r\n"
          "EMAIL:ada@example.org\r\nREV:20240105T233000Z\r\n"
          "X-VORRE-CREATED:20240105T120000\r\nEND:VCARD\r\n");
  settings_ = Ticked({{TItemKind::Email, "Subject"},
                      {TItemKind::Email, "Body"},
                      {TItemKind::Appointment, "Subject"},
                      {TItemKind::Appointment, "Start"},
                      {TItemKind::Appointment, "End"},
                      {TItemKind::Task, "Subject"},
                      {TItemKind::Task, "DueDate"},
                      {TItemKind::Contact, "FirstName"},
                      {TItemKind::Contact, "LastName"},
                      {TItemKind::Contact, "LastModificationTime"}});
  const QStringList folders{"Inbox", "Calendar", "Tasks", "Contacts"};
  // Sorts groups by their smallest identifier, so the fast and detailed results compare regardless
  // of the order the groups were added.
  const auto shown = [this] {
    TShownDates result;
    for (PVirtualNode group = items_.GetFirst(); group; group = items_.GetNextSibling(group)) {
      QSet<QString> members;
      for (PVirtualNode child = items_.GetFirstChild(group); child;
           child = items_.GetNextSibling(child)) {
        const TTreeData& data = items_.Data(child);
        members << data.EntryID;
        result.dates.insert(data.EntryID, {data.CreationTime, data.LastModificationTime});
      }
      result.groups.push_back(members);
    }
    std::sort(result.groups.begin(), result.groups.end(),
              [](const QSet<QString>& a, const QSet<QString>& b) {
                return *std::min_element(a.begin(), a.end()) <
                       *std::min_element(b.begin(), b.end());
              });
    return result;
  };

  // A POSIX zone string for UTC with no offset. The first search runs here and builds the index.
  TScopedTimeZone zone("UTC0");
  Search(folders);  // builds the index
  ASSERT_EQ(shown().groups.size(), 5u);

  // US Eastern time with its summer-time rules. The floating event at 01:30 on 10 March with two
  // hours' duration crosses the spring change.
  zone.Set("EST5EDT,M3.2.0,M11.1.0");
  Search(folders);
  const TShownDates fast = shown();
  settings_.searchMode = 0;
  Search(folders);
  const TShownDates detailed = shown();
  EXPECT_EQ(fast.groups.size(), 6u);
  // Fast results read from the index must equal detailed mode's in groups and in both dates per
  // item.
  EXPECT_EQ(fast, detailed);

  // Every date column of every row, read from the index, against the item's own.
  const char* dateColumns = "CreationTime,LastModificationTime,ReceivedTime,Start,End,DueDate";
  for (const QString& name : folders) {
    SCOPED_TRACE(name.toStdString());
    const RDOItemsPtr items = Folder(name)->Items();
    const RecordsetPtr rows =
        items->MAPITable()->ExecSQL(TableQueryText(QLatin1String(dateColumns)));
    // Row i is paired with item i by moving the recordset once per item.
    for (int i = 1; i <= items->Count(); ++i, rows->MoveNext()) {
      const RDOMailPtr item = items->Item(i);
      for (const QString& column : QString::fromLatin1(dateColumns).split(',')) {
        // A property the item lacks counts as date 0, so the row must report 0 for that column as
        // well.
        double expected = 0;
        try {
          expected = item->Property(column).toDouble();
        } catch (const EPropertyNotFound&) {
        }
        EXPECT_EQ(FormatOleDate(rows->AsDateTime(column)), FormatOleDate(expected))
            << item->Subject().toStdString() << " " << column.toStdString();
      }
    }
  }
}

}  // namespace
