// The store index behind the contents table: where it lives, how it follows the files
// (including the provider's own saves, which keep size and modification time), and how
// it copes with a damaged, older or locked database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <utime.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <functional>

#include "LocalStore.h"
#include "formats/FormatContent.h"
#include "index/ItemIndex.h"
#include "index/SplitStore.h"
#include "support/StoreFixture.h"

namespace {

const QString kLongTermId =
    QStringLiteral("\"http://schemas.microsoft.com/mapi/proptag/0x66700102\"");
const QString kQuery = QStringLiteral(
    "SELECT Body,CreationTime,EntryID,LastModificationTime,Size,Subject,"
    "\"http://schemas.microsoft.com/mapi/proptag/0x66700102\" from Folder");

// One row as texts: subject, body, entry identifier, long-term identifier.
struct Row {
  QString subject, body, entryId, longTermId;
};

mode_t ModeOf(const QString& path) {
  struct stat info;
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A raw connection to an index file, as another program would hold it.
class RawDatabase {
 public:
  explicit RawDatabase(const QString& path) {
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE, nullptr);
  }
  ~RawDatabase() { sqlite3_close(db_); }
  int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3* Handle() const { return db_; }
  qint64 Int(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    const qint64 value =
        sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetItemIndexBusyTimeout(50);
    root_ = stores_.AddStore(QStringLiteral("Local"));
    first_ = PutMessage(root_ + "/Inbox", "1000.M1.host:2,S", MakeMessage("First", "one"));
    PutMessage(root_ + "/Inbox", "1001.M2.host:2,S", MakeMessage("Second", "two"));
    session_ = stores_.Logon();
    store_ = session_->Stores()->Item(1);
  }
  void TearDown() override { SetItemIndexBusyTimeout(5000); }

  RDOFolderPtr Inbox() { return FolderByPath(store_, {"Inbox"}); }
  QString IndexPath() {
    return ItemIndexPath(std::dynamic_pointer_cast<LocalStore>(store_)->Root());
  }

  std::vector<Row> Rows(const QString& query = kQuery) {
    const RecordsetPtr rows = Inbox()->Items()->MAPITable()->ExecSQL(query);
    std::vector<Row> result;
    for (; !rows->Eof(); rows->MoveNext())
      result.push_back({rows->AsString("Subject"), rows->AsString("Body"),
                        rows->AsString("EntryID"), rows->AsString(kLongTermId)});
    return result;
  }
  QStringList Subjects() {
    QStringList subjects;
    for (const Row& row : Rows()) subjects << row.subject;
    return subjects;
  }

  TestStores stores_;
  QString root_, first_;
  std::shared_ptr<LocalSession> session_;
  RDOStorePtr store_;
};

TEST_F(IndexTest, LivesInThePrivateCacheFolder) {
  ASSERT_EQ(Subjects(), (QStringList{"First", "Second"}));
  const QString path = IndexPath();
  EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + "/vorre/"))
      << path.toStdString();
  EXPECT_EQ(ModeOf(QFileInfo(path).absolutePath()), 0700u);
  EXPECT_EQ(ModeOf(path), 0600u);
  if (QFileInfo::exists(path + "-wal")) {
    EXPECT_EQ(ModeOf(path + "-wal"), 0600u);
  }
  RawDatabase db(path);
  EXPECT_EQ(db.Int("PRAGMA user_version"), kItemIndexSchemaVersion);
  EXPECT_EQ(db.Int("SELECT count(*) FROM items"), 2);
}

// A cache folder that cannot be made private leaves the answers to the files; one that is
// ours but open to others is closed first.
TEST_F(IndexTest, CacheFolderIsPrivateOrNotUsed) {
  const QString dir = ItemIndexDirectory();
  QDir(dir).removeRecursively();
  WriteFile(dir, "not a folder");
  EXPECT_EQ(Subjects(), (QStringList{"First", "Second"}));
  EXPECT_FALSE(QFileInfo::exists(IndexPath()));
  ASSERT_TRUE(QFile::remove(dir));
  ASSERT_TRUE(QDir().mkdir(dir));
  ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
  EXPECT_EQ(Subjects(), (QStringList{"First", "Second"}));
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_TRUE(QFileInfo::exists(IndexPath()));
}

TEST_F(IndexTest, UnchangedFilesAreAnsweredFromTheIndex) {
  ASSERT_EQ(Subjects(), (QStringList{"First", "Second"}));
  {
    RawDatabase db(IndexPath());
    ASSERT_EQ(db.Exec("UPDATE items SET c_Subject = 'kept row' WHERE c_Subject = 'First'"),
              SQLITE_OK);
  }
  EXPECT_EQ(Subjects(), (QStringList{"kept row", "Second"}));
}

// Every way a file can change between two searches, each seen by the next query.
TEST_F(IndexTest, ChangedAddedAndRemovedFilesAreNeverAnsweredFromStaleRows) {
  ASSERT_EQ(Subjects(), (QStringList{"First", "Second"}));

  // Rewritten in place with the same size, then given its old modification time back.
  struct stat before;
  ASSERT_EQ(::stat(QFile::encodeName(first_).constData(), &before), 0);
  WriteFile(first_, MakeMessage("Frist", "one"));
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(first_).constData(), times, 0), 0);
  EXPECT_EQ(Subjects(), (QStringList{"Frist", "Second"}));

  // The provider's own Save: same size, same modification time, same file name.
  const RDOMailPtr item = Inbox()->Items()->Item(2);
  item->SetSubject(QStringLiteral("Secnod"));
  item->Save();
  EXPECT_EQ(Subjects(), (QStringList{"Frist", "Secnod"}));

  PutMessage(root_ + "/Inbox", "1002.M3.host:2,S", MakeMessage("Third", "three"));
  EXPECT_EQ(Subjects(), (QStringList{"Frist", "Secnod", "Third"}));
  ASSERT_TRUE(QFile::remove(first_));
  EXPECT_EQ(Subjects(), (QStringList{"Secnod", "Third"}));
  RawDatabase db(IndexPath());
  EXPECT_EQ(db.Int("SELECT count(*) FROM items"), 2);
}

// A folder large enough to be parsed on several threads and written in several batches:
// every row holds its own file's values, the first time and after changes.
TEST_F(IndexTest, LargeFolderRowsHoldTheirOwnFilesValues) {
  constexpr int kCount = 1100;
  QStringList files;
  for (int i = 0; i < kCount; ++i)
    files << PutMessage(
        root_ + "/Inbox", QStringLiteral("%1.M1.host:2,S").arg(2000 + i),
        MakeMessage(QStringLiteral("Message %1").arg(i), QStringLiteral("body %1").arg(i)));
  const auto check = [this](const QMap<QString, QString>& expected) {
    QMap<QString, QString> found;
    for (const Row& row : Rows())
      if (row.subject != "First" && row.subject != "Second") found.insert(row.subject, row.body);
    EXPECT_EQ(found, expected);
  };
  QMap<QString, QString> expected;
  for (int i = 0; i < kCount; ++i)
    expected.insert(QStringLiteral("Message %1").arg(i), QStringLiteral("body %1\n").arg(i));
  check(expected);

  for (int i = 0; i < kCount; i += 7) {
    WriteFile(files[i], MakeMessage(QStringLiteral("Changed %1").arg(i),
                                    QStringLiteral("new body %1").arg(i)));
    expected.remove(QStringLiteral("Message %1").arg(i));
    expected.insert(QStringLiteral("Changed %1").arg(i), QStringLiteral("new body %1\n").arg(i));
  }
  for (int i = 5; i < kCount; i += 11) {
    if (i % 7 == 0) continue;
    ASSERT_TRUE(QFile::remove(files[i]));
    expected.remove(QStringLiteral("Message %1").arg(i));
  }
  check(expected);
  RawDatabase db(IndexPath());
  EXPECT_EQ(db.Int("SELECT count(*) FROM items"), expected.size() + 2);
}

// A folder's rows are read in blocks by the span of ids they take in the table. Rows of a
// folder added after another folder's lie past that folder's rows, and files listed first
// may have the later ids: every row still holds its own file's values, whether the other
// folder's rows between them are few (one walk over the span) or many (a look-up by id each).
TEST_F(IndexTest, RowsSpreadOverTheTableHoldTheirOwnFilesValues) {
  struct Case {
    const char* name;
    int between;  // rows of another folder written between the two halves of the Inbox's
  };
  for (const Case& c :
       {Case{"next to each other", 0}, Case{"a few between", 12}, Case{"many between", 300}}) {
    SCOPED_TRACE(c.name);
    TestStores stores;
    root_ = stores.AddStore(QStringLiteral("Local"));
    const auto put = [&](const QString& folder, int first, int count, const QString& prefix) {
      for (int i = first; i < first + count; ++i)
        PutMessage(root_ + folder, QStringLiteral("%1.M1.host:2,S").arg(i),
                   MakeMessage(prefix + QString::number(i), QStringLiteral("body %1").arg(i)));
    };
    const auto query = [&](const QStringList& path) {
      session_ = stores.Logon();
      store_ = session_->Stores()->Item(1);
      return FolderByPath(store_, path)->Items()->MAPITable()->ExecSQL(kQuery)->RecordCount();
    };
    // The first half sorts after the second in the listing, but has the lower ids.
    put("/Inbox", 5000, 40, "late ");
    ASSERT_EQ(query({"Inbox"}), 40);
    if (c.between > 0) {
      put("/Other", 5000, c.between, "other ");  // the same file names as the Inbox's
      ASSERT_EQ(query({"Other"}), c.between);
    }
    put("/Inbox", 2000, 40, "early ");
    QStringList expected;
    for (int i = 2000; i < 2040; ++i) expected << QStringLiteral("early %1 body %1\n").arg(i);
    for (int i = 5000; i < 5040; ++i) expected << QStringLiteral("late %1 body %1\n").arg(i);
    session_ = stores.Logon();
    store_ = session_->Stores()->Item(1);
    QStringList found;
    for (const Row& row : Rows()) found << row.subject + ' ' + row.body;
    EXPECT_EQ(found, expected);
    // The other folder's rows between the Inbox's are left as they were, and the next query
    // answers every file from its row, parsing none again.
    RawDatabase db(IndexPath());
    EXPECT_EQ(db.Int("SELECT count(*) FROM items"), 80 + c.between);
    ASSERT_EQ(db.Exec("UPDATE items SET c_Subject = 'kept ' || c_Subject"), SQLITE_OK);
    session_ = stores.Logon();
    store_ = session_->Stores()->Item(1);
    for (QString& row : expected) row.prepend("kept ");
    found.clear();
    for (const Row& row : Rows()) found << row.subject + ' ' + row.body;
    EXPECT_EQ(found, expected);
  }
}

// A query for header fields parses no body; a later query for the body fills it in.
TEST_F(IndexTest, ColumnsAskedLaterAreFilledIn) {
  const QString headersOnly =
      QStringLiteral("SELECT CreationTime,EntryID,LastModificationTime,Size,Subject from Folder");
  const RecordsetPtr rows = Inbox()->Items()->MAPITable()->ExecSQL(headersOnly);
  ASSERT_EQ(rows->AsString("Subject"), "First");
  {
    RawDatabase db(IndexPath());
    EXPECT_EQ(db.Int("SELECT count(*) FROM items WHERE c_Body IS NOT NULL"), 0);
  }
  const std::vector<Row> full = Rows();
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0].body, "one\n");
  EXPECT_EQ(full[1].body, "two\n");
  EXPECT_EQ(full[0].entryId, Inbox()->Items()->Item(1)->EntryID());
  EXPECT_EQ(full[0].longTermId, full[0].entryId);
}

// A digest the caller made from a row is given back for the same context while the row
// stands, and for no other context; a row parsed again has none.
TEST_F(IndexTest, ADigestKeptBesideARowComesBackForItsContextWhileTheRowStands) {
  const QByteArray context = "fields A, locale B";
  const auto keepAll = [&] {
    const RecordsetPtr rows = Inbox()->Items()->MAPITable()->ExecSQL(kQuery);
    for (; !rows->Eof(); rows->MoveNext()) {
      EXPECT_TRUE(rows->RowDigest(context).isEmpty());
      rows->KeepRowDigest(context, "digest of " + rows->AsString("Subject").toUtf8());
    }
  };
  const auto kept = [this](const QByteArray& context) {
    QList<QByteArray> digests;
    const RecordsetPtr rows = Inbox()->Items()->MAPITable()->ExecSQL(kQuery);
    for (; !rows->Eof(); rows->MoveNext()) digests << rows->RowDigest(context);
    return digests;
  };
  keepAll();
  EXPECT_EQ(kept(context), (QList<QByteArray>{"digest of First", "digest of Second"}));
  EXPECT_EQ(kept("fields A, locale C"), (QList<QByteArray>{"", ""}));
  const RDOMailPtr item = Inbox()->Items()->Item(2);
  item->SetSubject(QStringLiteral("Secnod"));
  item->Save();
  EXPECT_EQ(kept(context), (QList<QByteArray>{"digest of First", ""}));
  session_ = stores_.Logon();  // kept in the index, not in the session
  store_ = session_->Stores()->Item(1);
  EXPECT_EQ(kept(context), (QList<QByteArray>{"digest of First", ""}));
  // Replaced under its own name: the same row, parsed again.
  WriteFile(root_ + "/Inbox/tmp/replacement", MakeMessage("Frist", "one"));
  ASSERT_EQ(::rename(QFile::encodeName(root_ + "/Inbox/tmp/replacement").constData(),
                     QFile::encodeName(first_).constData()),
            0);
  EXPECT_EQ(kept(context), (QList<QByteArray>{"", ""}));
}

TEST_F(IndexTest, HostileFileNamesReachTheIndexAsValues) {
  const QString name = QStringLiteral("1003.x'); DROP TABLE items; --:2,S");
  PutMessage(root_ + "/Inbox", name, MakeMessage("Quoted", "q"));
  EXPECT_EQ(Subjects(), (QStringList{"First", "Second", "Quoted"}));
  EXPECT_EQ(Subjects(), (QStringList{"First", "Second", "Quoted"}));
}

// A damaged file and an older layout are both built anew, with the right answers.
TEST_F(IndexTest, DamagedOrOlderIndexIsRebuilt) {
  struct Case {
    const char* name;
    std::function<void(const QString&)> spoil;
  };
  const Case cases[] = {
      {"garbage", [](const QString& path) { WriteFile(path, QByteArray(8192, '\x5a')); }},
      {"truncated pages",
       [](const QString& path) {
         QByteArray bytes = ReadFile(path);
         ASSERT_GT(bytes.size(), 4096);
         for (qsizetype i = 4096; i < bytes.size(); ++i) bytes[i] = char(i * 7);
         WriteFile(path, bytes);
       }},
      {"older layout",
       [](const QString& path) {
         RawDatabase db(path);
         db.Exec("DROP TABLE items");
         db.Exec("CREATE TABLE items(id INTEGER PRIMARY KEY, folder TEXT, subject TEXT)");
         db.Exec("PRAGMA user_version = 0");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Subjects(), (QStringList{"First", "Second"}));
    {
      // Checkpointed, so the damage lies in the file the index reads.
      RawDatabase db(IndexPath());
      db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    c.spoil(IndexPath());
    EXPECT_EQ(Subjects(), (QStringList{"First", "Second"}));
    RawDatabase db(IndexPath());
    EXPECT_EQ(db.Int("PRAGMA user_version"), kItemIndexSchemaVersion);
    EXPECT_EQ(db.Int("SELECT count(*) FROM items"), 2);
  }
}

// Another program holding the index: the query waits the busy timeout, then answers from
// the files, and leaves the index file alone.
TEST_F(IndexTest, LockedIndexIsBypassedNotDeleted) {
  struct Case {
    const char* name;
    std::vector<const char*> lock;
  };
  const Case cases[] = {
      {"writer", {"BEGIN EXCLUSIVE"}},
      {"exclusive locking mode",
       {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE", "SELECT count(*) FROM items"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(Subjects().isEmpty());
    const QString subject = QStringLiteral("Changed %1").arg(++round);
    const RDOMailPtr item = Inbox()->Items()->Item(1);
    {
      RawDatabase holder(IndexPath());
      for (const char* sql : c.lock) ASSERT_EQ(holder.Exec(sql), SQLITE_OK) << sql;
      const qint64 size = QFileInfo(IndexPath()).size();
      item->SetSubject(subject);
      item->Save();
      EXPECT_EQ(Subjects().first(), subject);
      EXPECT_TRUE(QFileInfo::exists(IndexPath()));
      EXPECT_EQ(QFileInfo(IndexPath()).size(), size);
      holder.Exec("COMMIT");
    }
    EXPECT_EQ(Subjects().first(), subject);
    RawDatabase db(IndexPath());
    EXPECT_EQ(db.Int(QStringLiteral("SELECT count(*) FROM items WHERE c_Subject = '%1'")
                         .arg(subject)
                         .toUtf8()
                         .constData()),
              1);
  }
}

// The kept splits never make a listing wait: with the index held by another program, a
// folder of address books is listed at once from its files.
TEST_F(IndexTest, ALockedIndexNeverHoldsUpAListingOfAddressBooks) {
  for (int i = 0; i < 20; ++i)
    WriteFile(root_ + QStringLiteral("/Cards/card%1.vcf").arg(i),
              QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Card %1\r\nEND:VCARD\r\n")
                  .arg(i)
                  .toUtf8());
  ASSERT_EQ(Subjects().size(), 2);  // the index exists
  constexpr int kTimeoutMs = 2000;
  SetItemIndexBusyTimeout(kTimeoutMs);
  RawDatabase holder(IndexPath());
  for (const char* sql :
       {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE", "SELECT count(*) FROM items"})
    ASSERT_EQ(holder.Exec(sql), SQLITE_OK) << sql;
  session_ = stores_.Logon();
  store_ = session_->Stores()->Item(1);
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(FolderByPath(store_, {"Cards"})->Items()->Count(), 20);
  EXPECT_LT(timer.elapsed(), kTimeoutMs / 2);
  holder.Exec("COMMIT");
}

// A folder deleted or renamed by another program leaves no rows behind once a new session
// uses the index.
TEST_F(IndexTest, RowsOfAFolderThatIsGoneAreDropped) {
  PutMessage(root_ + "/Old", "2000.M1.host:2,S", MakeMessage("Old one", "body"));
  PutMessage(root_ + "/Attic", "2001.M1.host:2,S", MakeMessage("Attic one", "body"));
  ASSERT_EQ(Subjects().size(), 2);
  for (const char* folder : {"Old", "Attic"})  // gone on either side of the Inbox's rows
    ASSERT_FALSE(FolderByPath(store_, {folder})->Items()->MAPITable()->ExecSQL(kQuery)->Eof());
  ASSERT_EQ(RawDatabase(IndexPath()).Int("SELECT count(*) FROM items"), 4);
  ASSERT_TRUE(QDir(root_ + "/Old").removeRecursively());
  ASSERT_TRUE(QDir(root_ + "/Attic").removeRecursively());
  session_ = stores_.Logon();
  store_ = session_->Stores()->Item(1);
  ASSERT_EQ(Subjects().size(), 2);
  RawDatabase db(IndexPath());
  EXPECT_EQ(db.Int("SELECT count(*) FROM items"), 2);
  EXPECT_EQ(db.Int("SELECT count(*) FROM items WHERE c_Subject = 'Old one'"), 0);
  EXPECT_EQ(db.Int("SELECT count(*) FROM items WHERE c_Subject = 'Attic one'"), 0);
}

// Locked while a search goes from folder to folder: the wait is paid once, the following
// folders are answered from their files at once, and the index serves again once free.
TEST_F(IndexTest, ALockedIndexIsWaitedForOnceNotPerFolder) {
  PutMessage(root_ + "/A", "2000.M1.host:2,S", MakeMessage("In A", "body"));
  PutMessage(root_ + "/B", "3000.M1.host:2,S", MakeMessage("In B", "body"));
  ASSERT_EQ(Subjects().size(), 2);  // the index exists, with the rows of Inbox
  const auto firstSubject = [this](const char* folder) {
    const RecordsetPtr rows = FolderByPath(store_, {folder})->Items()->MAPITable()->ExecSQL(kQuery);
    return rows->Eof() ? QString() : rows->AsString("Subject");
  };
  constexpr int kTimeoutMs = 3000;
  SetItemIndexBusyTimeout(kTimeoutMs);
  RawDatabase holder(IndexPath());
  ASSERT_EQ(holder.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(firstSubject("A"), QStringLiteral("In A"));
  EXPECT_GE(timer.elapsed(), kTimeoutMs - 100);  // the first folder waited
  timer.restart();
  EXPECT_EQ(firstSubject("B"), QStringLiteral("In B"));
  EXPECT_LT(timer.elapsed(), kTimeoutMs / 2);  // the next one did not
  holder.Exec("COMMIT");
  EXPECT_EQ(firstSubject("B"), QStringLiteral("In B"));
  RawDatabase db(IndexPath());
  EXPECT_EQ(db.Int("SELECT count(*) FROM items"), 3);  // the index served B once free
}

// The splits a listing makes of files of one item, packed while the listing goes on, are
// kept in the table as the file's own split: every field reads back as splitting the file
// gives it.
TEST_F(IndexTest, SplitsOfFilesOfOneItemAreKeptWhole) {
  const QByteArray zone =
      "BEGIN:VTIMEZONE\r\nTZID:Zone\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  const QByteArray header = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  const QByteArray event =
      "BEGIN:VEVENT\r\nUID:e\r\nDTSTART;TZID=Zone:20240304T100000\r\n"
      "RRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\n";
  const QByteArray moved =
      "BEGIN:VEVENT\r\nUID:e\r\nRECURRENCE-ID;TZID=Zone:20240311T100000\r\n"
      "DTSTART;TZID=Zone:20240312T100000\r\nEND:VEVENT\r\n";
  const struct {
    const char* file;
    ItemFormat format;
    QByteArray bytes;
  } cases[] = {
      {"card.vcf", ItemFormat::Contact, "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n"},
      {"open.vcf", ItemFormat::Contact, "\r\nBEGIN:VCARD\r\nFN:Never closed\r\n"},
      {"event.ics", ItemFormat::Calendar, header + zone + event + "END:VCALENDAR\r\n"},
      {"recurring.ics", ItemFormat::Calendar, header + moved + zone + event + "END:VCALENDAR\r\n"},
  };
  ASSERT_EQ(Subjects().size(), 2);  // the index exists
  MakeMaildir(root_ + "/Mixed");
  for (const auto& c : cases) WriteFile(root_ + "/Mixed/" + c.file, c.bytes);
  const auto store = std::dynamic_pointer_cast<LocalStore>(store_);
  ASSERT_EQ(store->Listing(QStringLiteral("Mixed"))->items.size(), std::size(cases));
  RawDatabase db(IndexPath());
  const auto spans = [](const auto& ranges) {
    std::vector<std::pair<qint64, qint64>> out;
    for (const ByteRange& range : ranges) out.emplace_back(range.begin, range.end);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    PartHistory history;
    const auto fresh = ReadPartedFile(root_ + "/Mixed/" + c.file, c.format, history);
    ASSERT_TRUE(fresh && fresh->parts.size() == 1);
    sqlite3_stmt* select = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.Handle(),
                                 "SELECT data FROM splits WHERE folder = 'Mixed' AND file = ?1", -1,
                                 &select, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(select, 1, c.file, -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
    const QByteArray data(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                          sqlite3_column_bytes(select, 0));
    sqlite3_finalize(select);
    const std::optional<PartedFile> kept = DecodeSplit(data, fresh->stamp);
    ASSERT_TRUE(kept && kept->parts.size() == 1);
    EXPECT_EQ(kept->writable, fresh->writable);
    EXPECT_EQ(kept->keyEveryPart, fresh->keyEveryPart);
    const FilePart& part = kept->parts.front();
    const FilePart& expected = fresh->parts.front();
    EXPECT_EQ(part.digest, expected.digest);
    EXPECT_EQ(part.suffix, expected.suffix);
    EXPECT_EQ(part.hidden, expected.hidden);
    EXPECT_EQ(spans(part.ranges), spans(expected.ranges));
    EXPECT_EQ(spans(part.context), spans(expected.context));
  }
}

// A split kept for a file reads back as it was written; bytes damaged in any way read as no
// split, so the file is read and split again.
TEST(KeptSplits, ReadBackAsWrittenAndDamagedBytesReadAsNone) {
  PartedFile split;
  split.writable = false;
  split.parts.resize(2);
  split.parts[0].digest = QByteArray(20, 'a');
  split.parts[0].ranges = {{0, 40}, {90, 120}};
  split.parts[0].context = {{0, 10}};
  split.parts[0].suffix = "END:VCALENDAR\r\n";
  split.parts[1].digest = QByteArray(20, 'b');
  split.parts[1].ranges = {{40, 90}};
  split.parts[1].hidden = true;
  const FileStamp stamp{120, 2, 3, 4};
  const QByteArray bytes = EncodeSplit(split);
  const std::optional<PartedFile> read = DecodeSplit(bytes, stamp);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->stamp, stamp);
  EXPECT_FALSE(read->writable);
  ASSERT_EQ(read->parts.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const FilePart& a = split.parts[i];
    const FilePart& b = read->parts[i];
    EXPECT_EQ(b.digest, a.digest);
    EXPECT_EQ(b.suffix, a.suffix);
    EXPECT_EQ(b.hidden, a.hidden);
    ASSERT_EQ(b.ranges.size(), a.ranges.size());
    ASSERT_EQ(b.context.size(), a.context.size());
    for (size_t k = 0; k < a.ranges.size(); ++k) {
      EXPECT_EQ(b.ranges[k].begin, a.ranges[k].begin);
      EXPECT_EQ(b.ranges[k].end, a.ranges[k].end);
    }
  }
  for (qsizetype cut = 0; cut < bytes.size(); cut += 7)
    EXPECT_FALSE(DecodeSplit(bytes.left(cut), stamp)) << cut;
  EXPECT_FALSE(DecodeSplit(bytes + "x", stamp));
  QByteArray hugeCount = bytes;
  hugeCount[16] = '\xff';  // the part count
  EXPECT_FALSE(DecodeSplit(hugeCount, stamp));
}

// A new session lists an address book from the split kept for its file while the file has
// the stamp it was split with, and reads the file again once it changed or the kept split
// is damaged.
TEST_F(IndexTest, ANewSessionListsAnAddressBookFromItsKeptSplit) {
  QByteArray book;
  for (const char* name : {"Ann", "Bob"})
    book += QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + name + "\r\nEND:VCARD\r\n";
  WriteFile(root_ + "/Inbox/book.vcf", book);
  const QString changeKeyQuery = QStringLiteral("SELECT Subject,\"vorre:ChangeKey\" from Folder");
  const auto keys = [&] {
    session_ = stores_.Logon();
    store_ = session_->Stores()->Item(1);
    QStringList result;
    const RecordsetPtr rows = Inbox()->Items()->MAPITable()->ExecSQL(changeKeyQuery);
    for (; !rows->Eof(); rows->MoveNext())
      if (rows->AsString("Subject").size() == 3) result << rows->AsString("\"vorre:ChangeKey\"");
    return result;
  };
  const QStringList fromFile = keys();
  ASSERT_EQ(fromFile.size(), 2);
  // The kept split, its digests changed: what a new session lists comes from it.
  const auto tamper = [&](const QByteArray& data) {
    RawDatabase db(IndexPath());
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db.Handle(), "UPDATE splits SET data = ?1", -1, &update, nullptr);
    sqlite3_bind_blob(update, 1, data.constData(), int(data.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
    sqlite3_finalize(update);
  };
  RawDatabase db(IndexPath());
  ASSERT_EQ(db.Int("SELECT count(*) FROM splits"), 1);
  std::optional<PartedFile> kept;
  {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db.Handle(), "SELECT data, size, mtime, ctime, inode FROM splits", -1,
                       &select, nullptr);
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
    const QByteArray data(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                          sqlite3_column_bytes(select, 0));
    kept = DecodeSplit(data,
                       FileStamp{sqlite3_column_int64(select, 1), sqlite3_column_int64(select, 2),
                                 sqlite3_column_int64(select, 3), sqlite3_column_int64(select, 4)});
    sqlite3_finalize(select);
  }
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->parts.size(), 2u);
  for (FilePart& part : kept->parts) part.digest = QByteArray(20, '\x11') + part.digest.right(1);
  tamper(EncodeSplit(*kept));
  const QStringList fromKept = keys();
  ASSERT_EQ(fromKept.size(), 2);
  EXPECT_NE(fromKept, fromFile);
  EXPECT_TRUE(fromKept.first().startsWith("1111111111"));
  tamper("damaged");
  EXPECT_EQ(keys(), fromFile);
  // Changed in place: read again, whatever was kept.
  tamper(EncodeSplit(*kept));
  WriteFile(root_ + "/Inbox/book.vcf", book.replace("Bob", "Bab"));
  const QStringList changed = keys();
  ASSERT_EQ(changed.size(), 2);
  EXPECT_EQ(changed.first(), fromFile.first());
  EXPECT_NE(changed.last(), fromFile.last());
  EXPECT_FALSE(changed.last().startsWith("1111111111"));
}

// Kept splits are found by their file's name whatever its characters, and the split of a
// file that is gone is dropped by the next listing.
TEST_F(IndexTest, KeptSplitsAreFoundByAnyFileNameAndDroppedWithTheirFile) {
  const QStringList names{"book.vcf", "B\u00fccher \u20ac.vcf", "\u540d\u524d.vcf",
                          "\U0001F4D2 notes.vcf"};
  for (int i = 0; i < names.size(); ++i)
    WriteFile(root_ + "/Inbox/" + names[i], QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Card ") +
                                                QByteArray::number(i) + "\r\nEND:VCARD\r\n");
  const auto keys = [&] {
    session_ = stores_.Logon();
    store_ = session_->Stores()->Item(1);
    QMap<QString, QString> result;  // change key by subject
    const RecordsetPtr rows = Inbox()->Items()->MAPITable()->ExecSQL(
        QStringLiteral("SELECT Subject,\"vorre:ChangeKey\" from Folder"));
    for (; !rows->Eof(); rows->MoveNext())
      if (rows->AsString("Subject").startsWith("Card"))
        result.insert(rows->AsString("Subject"), rows->AsString("\"vorre:ChangeKey\""));
    return result;
  };
  ASSERT_EQ(keys().size(), names.size());
  RawDatabase db(IndexPath());
  ASSERT_EQ(db.Int("SELECT count(*) FROM splits"), names.size());
  // Every kept split's digests changed: a new session that lists from them shows those.
  {
    std::vector<std::pair<QByteArray, QByteArray>> tampered;  // file, data
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db.Handle(), "SELECT file, data, size, mtime, ctime, inode FROM splits", -1,
                       &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
      const QByteArray data(static_cast<const char*>(sqlite3_column_blob(select, 1)),
                            sqlite3_column_bytes(select, 1));
      std::optional<PartedFile> split = DecodeSplit(
          data, FileStamp{sqlite3_column_int64(select, 2), sqlite3_column_int64(select, 3),
                          sqlite3_column_int64(select, 4), sqlite3_column_int64(select, 5)});
      ASSERT_TRUE(split);
      for (FilePart& part : split->parts) part.digest = QByteArray(20, '\x11');
      tampered.emplace_back(
          QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(select, 0))),
          EncodeSplit(*split));
    }
    sqlite3_finalize(select);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db.Handle(), "UPDATE splits SET data = ?1 WHERE file = ?2", -1, &update,
                       nullptr);
    for (const auto& [file, data] : tampered) {
      sqlite3_reset(update);
      sqlite3_bind_blob(update, 1, data.constData(), int(data.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(update, 2, file.constData(), int(file.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
    }
    sqlite3_finalize(update);
  }
  const QMap<QString, QString> fromKept = keys();
  ASSERT_EQ(fromKept.size(), names.size());
  for (const QString& key : fromKept)
    EXPECT_TRUE(key.startsWith("1111111111")) << key.toStdString();

  ASSERT_TRUE(QFile::remove(root_ + "/Inbox/" + names[1]));
  EXPECT_EQ(keys().size(), names.size() - 1);
  EXPECT_EQ(db.Int("SELECT count(*) FROM splits"), names.size() - 1);
}

// Staleness by folder. A message file in a Maildir's cur/ or new/ is never rewritten in
// place: a change is a new file name. So while those directories keep the stamp they had at
// the last check, and that stamp was settled then (older than the check by more than the
// timestamps' resolution), their files' rows stand without a stamp of each file. Every
// other change is still seen at the next query, in the same session and in a new one.
class FolderRule {
 public:
  FolderRule() {
    root_ = stores_.AddStore(QStringLiteral("Local"));
    inbox_ = root_ + QStringLiteral("/Inbox");
    PutMessage(inbox_, "1000.M1.host:2,S", MakeMessage("First", "one"));
    PutMessage(inbox_, "1001.M2.host:2,S", MakeMessage("Second", "two"));
    WriteFile(inbox_ + "/card.vcf", Card("Carl"));
    session_ = stores_.Logon();
  }

  static QByteArray Card(const char* name) {
    return QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + name + "\r\nEND:VCARD\r\n";
  }
  const QString& Inbox() const { return inbox_; }

  // Each row of the Inbox as "subject unread".
  QStringList Rows(const std::shared_ptr<LocalSession>& session) {
    const RecordsetPtr rows = FolderByPath(session->Stores()->Item(1), {"Inbox"})
                                  ->Items()
                                  ->MAPITable()
                                  ->ExecSQL("SELECT Subject,UnRead from Folder");
    QStringList result;
    for (; !rows->Eof(); rows->MoveNext())
      result << rows->AsString("Subject") + " " + rows->AsString("UnRead");
    return result;
  }
  QStringList Rows() { return Rows(session_); }
  QStringList RowsOfANewSession() { return Rows(stores_.Logon()); }

  // The times of the Inbox's directories: an hour back (settled long before any check) or
  // now (a check now cannot tell a change in the same tick).
  void SetDirectoryTimes(bool settled) {
    struct timespec when;
    ::clock_gettime(CLOCK_REALTIME, &when);
    if (settled) when.tv_sec -= 3600;
    for (const QString& dir : {inbox_, inbox_ + "/cur", inbox_ + "/new"}) {
      const struct timespec times[2] = {when, when};
      ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir).constData(), times, 0), 0);
    }
  }

  // Runs `change` and then puts the directory's times back, as a change within the same
  // tick of its timestamps leaves them.
  static void InTheSameTick(const QString& dir, const std::function<void()>& change) {
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &before), 0);
    change();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir).constData(), times, 0), 0);
  }

  // Rewrites the file in place (same inode) and gives it its modification time back.
  static void RewriteInPlace(const QString& path, const QByteArray& bytes) {
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(bytes), bytes.size());
    ASSERT_TRUE(file.resize(bytes.size()));
    file.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    struct stat after;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
  }

 private:
  TestStores stores_;
  QString root_, inbox_;
  std::shared_ptr<LocalSession> session_;
};

TEST(IndexFolderRule, EveryChangeButAMessageRewrittenInPlaceIsAnsweredFresh) {
  struct Case {
    const char* name;
    bool settled;  // the directories' stamps at the first query
    std::function<void(FolderRule&)> change;
    QStringList rows;  // after the change
  };
  const Case cases[] = {
      {"a new file",
       true,
       [](FolderRule& f) {
         PutMessage(f.Inbox(), "1002.M3.host:2,S", MakeMessage("Third", "three"));
       },
       {"First 0", "Second 0", "Third 0", "Carl 0"}},
      {"a removed file",
       true,
       [](FolderRule& f) { ASSERT_TRUE(QFile::remove(f.Inbox() + "/cur/1000.M1.host:2,S")); },
       {"Second 0", "Carl 0"}},
      {"a renamed file (marked unread)",
       true,
       [](FolderRule& f) {
         ASSERT_TRUE(QFile::rename(f.Inbox() + "/cur/1001.M2.host:2,S",
                                   f.Inbox() + "/cur/1001.M2.host:2,"));
       },
       {"First 0", "Second -1", "Carl 0"}},
      {"a file added in the same tick as the previous query",
       false,
       [](FolderRule& f) {
         FolderRule::InTheSameTick(f.Inbox() + "/cur", [&] {
           PutMessage(f.Inbox(), "1002.M3.host:2,S", MakeMessage("Third", "three"));
         });
       },
       {"First 0", "Second 0", "Third 0", "Carl 0"}},
      {"a file replaced under its name in the same tick as the previous query",
       false,
       [](FolderRule& f) {
         FolderRule::InTheSameTick(f.Inbox() + "/cur", [&] {
           WriteFile(f.Inbox() + "/tmp/new", MakeMessage("Secnod", "two"));
           ASSERT_EQ(::rename(QFile::encodeName(f.Inbox() + "/tmp/new").constData(),
                              QFile::encodeName(f.Inbox() + "/cur/1001.M2.host:2,S").constData()),
                     0);
         });
       },
       {"First 0", "Secnod 0", "Carl 0"}},
      {"a card rewritten in place, same size and modification time",
       true,
       [](FolderRule& f) {
         FolderRule::RewriteInPlace(f.Inbox() + "/card.vcf", FolderRule::Card("Karl"));
       },
       {"First 0", "Second 0", "Karl 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderRule rule;
    rule.SetDirectoryTimes(c.settled);
    ASSERT_EQ(rule.Rows(), (QStringList{"First 0", "Second 0", "Carl 0"}));
    ASSERT_EQ(rule.Rows(), (QStringList{"First 0", "Second 0", "Carl 0"}));
    c.change(rule);
    EXPECT_EQ(rule.Rows(), c.rows);
    EXPECT_EQ(rule.RowsOfANewSession(), c.rows);
  }
}

// The one exception, written down in the provider's README: a program that breaks the
// Maildir rule and rewrites a message in place, in a directory that keeps its settled
// stamp, is answered from the message's row until the directory changes. A folder that
// was not settled at the last check still has its files stamped one by one.
TEST(IndexFolderRule, AMessageRewrittenInPlaceIsSeenOnlyOnceItsDirectoryIsNotVouchedFor) {
  for (const bool settled : {true, false}) {
    SCOPED_TRACE(settled ? "settled" : "changed just now");
    FolderRule rule;
    rule.SetDirectoryTimes(settled);
    ASSERT_EQ(rule.Rows(), (QStringList{"First 0", "Second 0", "Carl 0"}));
    FolderRule::RewriteInPlace(rule.Inbox() + "/cur/1001.M2.host:2,S",
                               MakeMessage("Secnod", "two"));
    const QStringList expected{"First 0", settled ? "Second 0" : "Secnod 0", "Carl 0"};
    EXPECT_EQ(rule.Rows(), expected);
    EXPECT_EQ(rule.RowsOfANewSession(), expected);
    PutMessage(rule.Inbox(), "1002.M3.host:2,S", MakeMessage("Third", "three"));
    EXPECT_EQ(rule.Rows(), (QStringList{"First 0", "Secnod 0", "Third 0", "Carl 0"}));
  }
}

}  // namespace
