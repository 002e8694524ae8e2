// A search over a folder of many address-book files with a wait handler on its thread, as
// the window installs one: the folder's listing gives the handler a turn between files (the
// window repaints and takes a click on Cancel there). A cancel in one of those turns ends
// the listing and the search, with nothing of the folder half listed: the next search meets
// every item once. Calls into the store made from inside a turn are refused, not waited for.
#include <gtest/gtest.h>
#include <QFile>
#include <QLocale>
#include <functional>
#include <set>
#include <tuple>

#include "SearchDriver.h"
#include "SearchFixture.h"
#include "VorError.h"

namespace {

constexpr int kCards = 10;    // files of one card each in People, two of them alike
constexpr int kMessages = 4;  // two pairs of duplicates in Inbox, searched before People

QByteArray Card(int k) {
  const QByteArray name = "Person " + QByteArray::number(k);
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + name + ";;;;\r\nFN:" + name + "\r\nEMAIL:person" +
         QByteArray::number(k) + "@example.org\r\nEND:VCARD\r\n";
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// A handler that asks for a turn before every file and ends the work at turn `stopAt`
// (never at 0), as the window does after a click on Cancel; `duringTurn` runs in each turn.
class TTurnTaker : public RDOWaitHandler {
 public:
  explicit TTurnTaker(TTestCallbacks& callbacks) : callbacks_(callbacks) {}
  void WaitStarted() override { ++started; }
  void WaitEnded() override { ++ended; }
  bool KeepWaiting() override {
    ++turns;
    if (duringTurn) duringTurn();
    if (turns == stopAt) callbacks_.cancelled = true;
    return !callbacks_.cancelled;
  }
  int WorkTurnMs() const override { return 0; }

  int stopAt = 0;
  int turns = 0;
  int started = 0;
  int ended = 0;
  std::function<void()> duringTurn;

 private:
  TTestCallbacks& callbacks_;
};

// The handler installed on this thread for the session while it lives.
class TInstalled {
 public:
  TInstalled(RDOSession& session, RDOWaitHandler& handler) : session_(session) {
    session_.SetWaitHandler(&handler);
  }
  ~TInstalled() { session_.SetWaitHandler(nullptr); }
  TInstalled(const TInstalled&) = delete;
  TInstalled& operator=(const TInstalled&) = delete;

 private:
  RDOSession& session_;
};

struct TPeopleStore {
  TPeopleStore() {
    stores.AddStore(QStringLiteral("S"), {"Inbox", "People"});
    TTestFolder inbox = stores.Folder(QStringLiteral("S"), QStringLiteral("Inbox"));
    for (int k = 0; k < kMessages; ++k)
      inbox.Put(MakeMessage(QStringLiteral("Pair %1").arg(k % 2), QStringLiteral("body")));
    const QString people = stores.Folder(QStringLiteral("S"), QStringLiteral("People")).Dir();
    // Typed by its marker: the folder tree then does not list it before the search.
    Write(people + "/.vorre-folder", "DefaultItemType=2\n");
    for (int k = 0; k < kCards; ++k)
      Write(people + QStringLiteral("/card%1.vcf").arg(k, 2, 10, QLatin1Char('0')),
            Card(k == kCards - 1 ? 0 : k));
  }
  TTestStores stores;
};

QStringList Subjects(const TSearchRig& rig) {
  QStringList subjects;
  for (const QString& group : rig.Groups()) subjects << group;
  return subjects;
}

class ListingTurns : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

// A cancel at the first, a middle and the last file's turn, in both search modes.
TEST_P(ListingTurns, ACancelInsideTheListingEndsTheSearchAndLeavesNothingHalfListed) {
  const auto [searchMode, stopAt] = GetParam();
  TPeopleStore store;
  const QStringList inboxGroups = {QStringLiteral("Pair 0, Pair 0*"),
                                   QStringLiteral("Pair 1, Pair 1*")};

  TSearchRig cancelled(store.stores.Logon());
  cancelled.settings.searchMode = searchMode;
  TTurnTaker handler(cancelled.callbacks);
  handler.stopAt = stopAt;
  TickFolder(cancelled.folders, QStringLiteral("S"));
  {
    const TInstalled installed(*cancelled.session, handler);
    cancelled.Run();
  }

  EXPECT_EQ(handler.turns, stopAt);
  EXPECT_EQ(handler.started, 1);
  EXPECT_EQ(handler.ended, 1);
  EXPECT_TRUE(cancelled.callbacks.cancelled);
  // The Inbox was searched whole; People was never counted nor searched.
  EXPECT_EQ(cancelled.callbacks.progressPerFolder,
            (std::vector<std::pair<int, int>>{{kMessages, kMessages}}));
  EXPECT_EQ(Subjects(cancelled), inboxGroups);

  // The same session searches again with turns that go on: People is listed anew, whole.
  TSearchRig again(cancelled.session);
  again.settings.searchMode = searchMode;
  TTurnTaker going(again.callbacks);
  TickFolder(again.folders, QStringLiteral("S"));
  {
    const TInstalled installed(*again.session, going);
    again.Run();
  }
  EXPECT_FALSE(again.callbacks.cancelled);
  EXPECT_GE(going.turns, kCards);
  EXPECT_EQ(again.callbacks.progressPerFolder,
            (std::vector<std::pair<int, int>>{{kMessages, kMessages}, {kCards, kCards}}));
  EXPECT_EQ(Subjects(again), inboxGroups + QStringList{QStringLiteral("Person 0, Person 0*")});
  std::set<QString> seen;
  for (const QStringList& ids : again.GroupEntryIds())
    for (const QString& id : ids) EXPECT_TRUE(seen.insert(id).second) << id.toStdString();
}

INSTANTIATE_TEST_SUITE_P(DetailedAndFast, ListingTurns,
                         ::testing::Combine(::testing::Values(0, 1),
                                            ::testing::Values(1, kCards / 2, kCards)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::string(std::get<0>(info.param) == 0 ? "Detailed" : "Fast") +
                                  "AtTurn" + std::to_string(std::get<1>(info.param));
                         });

// Inside a turn of People's listing: the same store's items and folders are refused as busy
// (the thread holds the listing's lock), another store answers, and the listing then goes on
// to every file.
TEST(ListingTurnsInside, CallsIntoTheListingStoreAreRefusedAndOthersAnswer) {
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  TPeopleStore store;
  store.stores.AddStore(QStringLiteral("Other"), {"Inbox"});
  TTestFolder otherInbox = store.stores.Folder(QStringLiteral("Other"), QStringLiteral("Inbox"));
  otherInbox.Put(MakeMessage(QStringLiteral("Elsewhere"), QStringLiteral("body")));
  const RDOSessionPtr session = store.stores.Logon();
  const RDOFoldersPtr folders = session->Stores()->Item(1)->RootFolder()->Folders();
  const RDOFolderPtr inbox = folders->GetFirst();
  const RDOFolderPtr people = folders->GetNext();
  ASSERT_EQ(inbox->Name(), QStringLiteral("Inbox"));
  ASSERT_EQ(people->Name(), QStringLiteral("People"));
  const QString inboxItem = inbox->Items()->Item(1)->EntryID();
  const RDOFolderPtr otherFolder = session->Stores()->Item(2)->RootFolder()->Folders()->GetFirst();

  TTestCallbacks callbacks;
  TTurnTaker handler(callbacks);
  QStringList refusals;
  int otherItems = -1;
  handler.duringTurn = [&] {
    if (handler.turns != 3) return;
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { session->GetMessageFromID(inboxItem)->Subject(); },
             [&] { inbox->Items()->Count(); },
         }) {
      try {
        call();
        refusals << QStringLiteral("answered");
      } catch (const EVorError& error) {
        refusals << error.Message();
      }
    }
    otherItems = otherFolder->Items()->Count();
  };
  int listed = 0;
  {
    const TInstalled installed(*session, handler);
    listed = people->Items()->Count();
  }

  EXPECT_EQ(listed, kCards);
  EXPECT_GE(handler.turns, kCards);
  ASSERT_EQ(refusals.size(), 2);
  for (const QString& refusal : refusals)
    EXPECT_TRUE(refusal.contains(QStringLiteral("busy"))) << refusal.toStdString();
  EXPECT_EQ(otherItems, 1);
  // Outside the turn the store answers again.
  EXPECT_EQ(session->GetMessageFromID(inboxItem)->Subject(), QStringLiteral("Pair 0"));
  QLocale::setDefault(QLocale::c());
}

// The splits a listing made are written into the index after its last file, with turns of
// their own: a cancel there leaves the listing whole, as its files were all read.
TEST(ListingTurnsInside, ACancelWhileTheSplitsAreWrittenKeepsTheWholeListing) {
  TPeopleStore store;
  const RDOSessionPtr session = store.stores.Logon();
  const RDOFoldersPtr folders = session->Stores()->Item(1)->RootFolder()->Folders();
  folders->GetFirst();
  const RDOFolderPtr people = folders->GetNext();
  ASSERT_EQ(people->Name(), QStringLiteral("People"));

  TTestCallbacks callbacks;
  TTurnTaker handler(callbacks);
  handler.stopAt = kCards + 1;  // the first turn after the files' turns
  int listed = 0;
  {
    const TInstalled installed(*session, handler);
    listed = people->Items()->Count();
  }
  EXPECT_GT(handler.turns, kCards);
  EXPECT_TRUE(callbacks.cancelled);
  EXPECT_EQ(listed, kCards);
}

// A fast search's index query over a folder of many messages gives the handler turns too
// (while it matches the folder's rows, between two writes). A cancel there lets the query
// finish its rows and stops the search; the next search meets every message once.
TEST(IndexQueryTurns, ACancelInsideTheQueryStopsTheSearchAndTheNextFindsEveryItem) {
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  constexpr int kPairs = 75;
  TTestStores stores;
  stores.AddStore(QStringLiteral("S"), {"Inbox"});
  TTestFolder inbox = stores.Folder(QStringLiteral("S"), QStringLiteral("Inbox"));
  for (int k = 0; k < 2 * kPairs; ++k)
    inbox.Put(MakeMessage(QStringLiteral("Pair %1").arg(k % kPairs, 2, 10, QLatin1Char('0')),
                          QStringLiteral("body")));

  TSearchRig cancelled(stores.Logon());
  cancelled.settings.searchMode = 1;
  TTurnTaker handler(cancelled.callbacks);
  handler.stopAt = 1;
  TickFolder(cancelled.folders, QStringLiteral("S"));
  {
    const TInstalled installed(*cancelled.session, handler);
    cancelled.Run();
  }
  EXPECT_EQ(handler.turns, 1);
  EXPECT_TRUE(cancelled.callbacks.cancelled);
  EXPECT_TRUE(cancelled.Groups().isEmpty());

  TSearchRig again(cancelled.session);
  again.settings.searchMode = 1;
  TTurnTaker going(again.callbacks);
  TickFolder(again.folders, QStringLiteral("S"));
  {
    const TInstalled installed(*again.session, going);
    again.Run();
  }
  EXPECT_FALSE(again.callbacks.cancelled);
  EXPECT_GE(going.turns, 2);
  EXPECT_EQ(again.Groups().size(), kPairs);
  std::set<QString> seen;
  for (const QStringList& ids : again.GroupEntryIds()) {
    EXPECT_EQ(ids.size(), 2);
    for (const QString& id : ids) EXPECT_TRUE(seen.insert(id).second) << id.toStdString();
  }
  QLocale::setDefault(QLocale::c());
}

}  // namespace
