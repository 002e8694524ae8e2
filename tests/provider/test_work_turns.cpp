// Long work on the window's thread gives its wait handler turns: reading a mail folder's
// large directory, writing the splits of a first listing of an address book, and the
// index's first parse of a folder. No turn comes while the index's write lock is held (a
// turn may last as long as the window likes, and another connection must be able to
// write meanwhile), and a cancel in a turn never leaves a part of a folder used as whole.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QFile>
#include <functional>
#include <set>

#include "LocalStore.h"
#include "VorError.h"
#include "index/ItemIndex.h"
#include "index/Sqlite.h"
#include "support/StoreFixture.h"

namespace {

constexpr int kMessages = 600;  // more than one write batch of the index, many directory reads
constexpr int kCards = 300;     // more than one write batch of the kept splits

const QString kQuery = QStringLiteral("SELECT Subject, EntryID from Folder");

// A connection to the index as another program holds it; a turn asks it for the write lock.
class OtherConnection {
 public:
  explicit OtherConnection(const QString& path) {
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE, nullptr);
  }
  ~OtherConnection() { sqlite3_close(db_); }
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;

  // True when no one else holds the write lock now.
  bool CanWrite() {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return true;
  }
  qint64 RowsOf(const char* folder) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM items WHERE folder = ?1", -1, &statement,
                       nullptr);
    sqlite3_bind_text(statement, 1, folder, -1, SQLITE_STATIC);
    const qint64 count =
        sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    return count;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A handler that wants a turn at every step, as the window does once a frame is due, and
// ends the work at turn `stopAt` (never at 0). Each turn checks the index's write lock.
class TurnCounter : public RDOWaitHandler {
 public:
  explicit TurnCounter(OtherConnection& index) : index_(index) {}
  bool KeepWaiting() override {
    ++turns;
    if (!index_.CanWrite()) ++turnsHoldingTheLock;
    if (duringTurn) duringTurn();
    return turns != stopAt;
  }
  int WorkTurnMs() const override { return 0; }

  int turns = 0;
  int turnsHoldingTheLock = 0;
  int stopAt = 0;
  std::function<void()> duringTurn;

 private:
  OtherConnection& index_;
};

class WorkTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stores_.AddStore(QStringLiteral("Local"));
    for (int i = 0; i < kMessages; ++i)
      PutMessage(root_ + "/Inbox", QStringLiteral("%1.M1.host:2,S").arg(1000 + i),
                 MakeMessage(QStringLiteral("Message %1").arg(i)));
    for (int i = 0; i < kCards; ++i)
      WriteFile(root_ + QStringLiteral("/Cards/card%1.vcf").arg(i),
                QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Card %1\r\nEND:VCARD\r\n")
                    .arg(i)
                    .toUtf8());
    session_ = stores_.Logon();
    store_ = session_->Stores()->Item(1);
    // The index exists before the work, so a turn can ask it for its lock.
    ASSERT_TRUE(OpenItemIndex(std::dynamic_pointer_cast<LocalStore>(store_)->Root()));
    index_ = std::make_unique<OtherConnection>(
        ItemIndexPath(std::dynamic_pointer_cast<LocalStore>(store_)->Root()));
    handler_ = std::make_unique<TurnCounter>(*index_);
  }

  // Runs `work` with the handler installed on this thread.
  template <typename Work>
  auto WithTurns(Work work) {
    session_->SetWaitHandler(handler_.get());
    struct Uninstall {
      LocalSession& session;
      ~Uninstall() { session.SetWaitHandler(nullptr); }
    } uninstall{*session_};
    return work();
  }

  RecordsetPtr QueryArchive() {
    session_ = stores_.Logon();  // a session that knows the new folder
    store_ = session_->Stores()->Item(1);
    return FolderByPath(store_, {"Archive"})->Items()->MAPITable()->ExecSQL(kQuery);
  }

  // The folder's items as the index's rows give them, each once.
  std::set<QString> QueriedItems(const QString& folder) {
    const RecordsetPtr rows = FolderByPath(store_, {folder})->Items()->MAPITable()->ExecSQL(kQuery);
    std::set<QString> ids;
    for (; !rows->Eof(); rows->MoveNext())
      EXPECT_TRUE(ids.insert(rows->AsString("EntryID")).second);
    return ids;
  }

  TestStores stores_;
  QString root_;
  std::shared_ptr<LocalSession> session_;
  RDOStorePtr store_;
  std::unique_ptr<OtherConnection> index_;
  std::unique_ptr<TurnCounter> handler_;
};

// Each kind of long work: how many items it must end with and the turns it gives at least.
TEST_F(WorkTurns, LongWorkGivesTurnsNeverWhileHoldingTheIndexWriteLock) {
  struct Case {
    const char* what;
    std::function<int()> work;
    int items;
    int minimumTurns;
  };
  const std::vector<Case> cases = {
      // Only the directory's entries can give turns here: a message file is not read.
      {"a mail folder's listing", [&] { return FolderByPath(store_, {"Inbox"})->Items()->Count(); },
       kMessages, kMessages / 256},
      // The cards' turns, then the kept splits' batches.
      {"an address book's first listing",
       [&] { return FolderByPath(store_, {"Cards"})->Items()->Count(); }, kCards, kCards},
      {"the index's first rows of a mail folder",
       [&] { return int(QueriedItems(QStringLiteral("Inbox")).size()); }, kMessages,
       kMessages / 64},
      {"the index's first rows of an address book",
       [&] { return int(QueriedItems(QStringLiteral("Cards")).size()); }, kCards, kCards / 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handler_->turns = 0;
    handler_->turnsHoldingTheLock = 0;
    EXPECT_EQ(WithTurns(c.work), c.items);
    EXPECT_GE(handler_->turns, c.minimumTurns);
    EXPECT_EQ(handler_->turnsHoldingTheLock, 0);
  }
}

// The index's first parse of a large folder gives turns before its first rows are written:
// the calling thread parses its share of each batch with turns between its items, while
// the helper threads go on. Matching the listing against the (still empty) rows gives one
// turn per 64 items; parsing the first batch of 512 without turns gave none more.
TEST_F(WorkTurns, TheFirstParseOfAFolderGivesTurnsBeforeItsRowsAreWritten) {
  ASSERT_EQ(FolderByPath(store_, {"Inbox"})->Items()->Count(), kMessages);  // listed already
  int turnsBeforeRows = 0;
  handler_->duringTurn = [&] {
    if (index_->RowsOf("Inbox") == 0) ++turnsBeforeRows;
  };
  EXPECT_EQ(WithTurns([&] { return QueriedItems(QStringLiteral("Inbox")).size(); }),
            size_t(kMessages));
  EXPECT_GE(turnsBeforeRows, kMessages / 20);
  EXPECT_EQ(handler_->turnsHoldingTheLock, 0);
}

// The digests a search keeps beside a folder's rows are written when it lets the rows go:
// a first search keeps one per row, and writing them gives turns between batches, never
// inside one. Every digest reaches its row.
TEST_F(WorkTurns, DigestsKeptBesideAFoldersRowsAreWrittenWithTurns) {
  constexpr int kRows = 2 * 1024 + 100;  // more than two write batches of digests
  for (int i = 0; i < kRows; ++i)
    PutMessage(root_ + "/Archive", QStringLiteral("%1.M1.host:2,S").arg(5000 + i),
               MakeMessage(QStringLiteral("Archived %1").arg(i)));
  const QByteArray context = "fields of the search";
  RecordsetPtr rows = QueryArchive();  // no turns asked
  for (; !rows->Eof(); rows->MoveNext())
    rows->KeepRowDigest(context, "digest of " + rows->AsString("EntryID").toUtf8());
  WithTurns([&] {
    rows.reset();
    return 0;
  });
  EXPECT_GE(handler_->turns, 2);
  EXPECT_EQ(handler_->turnsHoldingTheLock, 0);

  int kept = 0;
  for (rows = QueryArchive(); !rows->Eof(); rows->MoveNext())
    kept += rows->RowDigest(context) == "digest of " + rows->AsString("EntryID").toUtf8();
  EXPECT_EQ(kept, kRows);
}

// A new session lists an address book from the splits the index keeps: reading them gives
// turns of its own besides one per file.
TEST_F(WorkTurns, AnAddressBooksKeptSplitsAreReadWithTurns) {
  ASSERT_EQ(FolderByPath(store_, {"Cards"})->Items()->Count(), kCards);  // the splits kept
  session_ = stores_.Logon();
  store_ = session_->Stores()->Item(1);
  EXPECT_EQ(WithTurns([&] { return FolderByPath(store_, {"Cards"})->Items()->Count(); }), kCards);
  EXPECT_GE(handler_->turns, kCards + kCards / 64);
  EXPECT_EQ(handler_->turnsHoldingTheLock, 0);
}

// A cancel in a turn of a mail folder's directory read ends the listing; nothing of it is
// kept, so the next listing meets every message once.
TEST_F(WorkTurns, ACancelWhileAMailDirectoryIsReadKeepsNothingOfIt) {
  for (const int stopAt : {1, 2}) {
    SCOPED_TRACE(stopAt);
    handler_->turns = 0;
    handler_->stopAt = stopAt;
    EXPECT_THROW(WithTurns([&] { return FolderByPath(store_, {"Inbox"})->Items()->Count(); }),
                 EVorError);
    EXPECT_EQ(handler_->turns, stopAt);
  }
  const RDOItemsPtr items = FolderByPath(store_, {"Inbox"})->Items();
  ASSERT_EQ(items->Count(), kMessages);
  std::set<QString> ids;
  for (int i = 1; i <= kMessages; ++i) EXPECT_TRUE(ids.insert(items->Item(i)->EntryID()).second);
}

}  // namespace
