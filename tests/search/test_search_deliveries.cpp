// Mail arriving while the search runs: a delivery agent on a thread of its own writes
// messages into the searched Inbox (into tmp/, then renamed into new/) between the items the
// search handles. Every item present when the search started is handled exactly once, none
// twice and none in another's place; what arrived is left for the next search.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "SearchDriver.h"
#include "SearchFixture.h"

namespace {

constexpr int kPairs = 20;  // pairs within the Inbox, and pairs across Inbox and Later

QString InboxSubject(int k) {
  return QStringLiteral("Inbox pair %1").arg(k);
}
QString AcrossSubject(int k) {
  return QStringLiteral("Across pair %1").arg(k);
}
QByteArray PairMessage(const QString& subject) {
  return MakeMessage(subject, QStringLiteral("body of ") + subject);
}

// Delivers `count` copies of the Inbox's messages while it runs. Their unique parts sort
// between those of the Inbox's files ("17000000NN.M1P1…"), so that a search that fetched its
// items anew by position would meet items twice or pass others over.
class TDeliveryAgent {
 public:
  TDeliveryAgent(QString maildir, int count) : maildir_(std::move(maildir)), count_(count) {}
  ~TDeliveryAgent() { Join(); }

  void Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits until at least `wanted` messages (at most all of them) are in new/.
  void WaitFor(int wanted) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (delivered_.load() < std::min(wanted, count_) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  int Delivered() const { return delivered_.load(); }

 private:
  void Run() {
    for (int i = 0; i < count_; ++i) {
      const int slot = i % (2 * kPairs);
      const QString name =
          QStringLiteral("17%1.M9P9Q%2.delivered").arg(slot, 8, 10, QLatin1Char('0')).arg(i);
      const QString subject = i % 2 ? AcrossSubject(slot % kPairs) : InboxSubject(slot % kPairs);
      QFile file(maildir_ + "/tmp/" + name);
      if (!file.open(QIODevice::WriteOnly) || file.write(PairMessage(subject)) < 0) return;
      file.close();
      if (!QFile::rename(file.fileName(), maildir_ + "/new/" + name)) return;
      ++delivered_;
    }
  }

  QString maildir_;
  int count_;
  std::atomic<int> delivered_{0};
  std::thread thread_;
};

QStringList EntryIdsOf(RDOSession& session, const QString& folderName) {
  QStringList ids;
  const RDOFolderPtr root = session.Stores()->Item(1)->RootFolder();
  const RDOFoldersPtr folders = root->Folders();
  for (RDOFolderPtr folder = folders->GetFirst(); folder; folder = folders->GetNext()) {
    if (folder->Name() != folderName) continue;
    const RDOItemsPtr items = folder->Items();
    for (int i = 1; i <= items->Count(); ++i) ids << items->Item(i)->EntryID();
  }
  return ids;
}

class SearchDuringDeliveries : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_P(SearchDuringDeliveries, VisitsEachItemPresentAtTheStartOnceAndNoneTwice) {
  const int searchMode = GetParam();
  TTestStores stores;
  const QString root = stores.AddStore(QStringLiteral("S"), {"Inbox", "Later"});
  TTestFolder inbox = stores.Folder(QStringLiteral("S"), QStringLiteral("Inbox"));
  TTestFolder later = stores.Folder(QStringLiteral("S"), QStringLiteral("Later"));
  for (int k = 0; k < kPairs; ++k) {
    inbox.Put(PairMessage(InboxSubject(k)));
    inbox.Put(PairMessage(InboxSubject(k)));
    inbox.Put(PairMessage(AcrossSubject(k)));
    later.Put(PairMessage(AcrossSubject(k)));
  }
  const QStringList present = EntryIdsOf(*stores.Logon(), QStringLiteral("Inbox")) +
                              EntryIdsOf(*stores.Logon(), QStringLiteral("Later"));
  ASSERT_EQ(present.size(), 4 * kPairs);

  // The agent starts once the Inbox is listed (at the first item) and keeps a delivery
  // ahead of every item the search handles, through the Inbox and on through Later, whose
  // groups open their first items in the changing Inbox again.
  const int deliveries = 6 * kPairs;
  TDeliveryAgent agent(root + "/Inbox", deliveries);
  TSearchRig rig(stores.Logon());
  rig.settings.searchMode = searchMode;
  rig.callbacks.onPump = [&](int pumps) {
    agent.Start();
    agent.WaitFor(pumps);
  };
  TickFolder(rig.folders, QStringLiteral("S"));
  rig.Run();
  agent.Join();
  ASSERT_EQ(agent.Delivered(), deliveries);

  // The Inbox, then Later: each item handled once, the Inbox as it was at the start.
  EXPECT_EQ(rig.callbacks.progressPerFolder,
            (std::vector<std::pair<int, int>>{{3 * kPairs, 3 * kPairs}, {kPairs, kPairs}}));
  // Every group holds the items of one subject, each item once, and every item present at
  // the start is in a group.
  std::set<QString> seen;
  for (const QString& group : rig.Groups()) {
    QStringList subjects = group.split(QStringLiteral(", "));
    for (QString& subject : subjects)
      if (subject.endsWith('*')) subject.chop(1);
    EXPECT_EQ(subjects.size(), 2) << group.toStdString();  // nothing that arrived late
    EXPECT_EQ(subjects.count(subjects.first()), subjects.size()) << group.toStdString();
  }
  for (const QStringList& ids : rig.GroupEntryIds())
    for (const QString& id : ids)
      EXPECT_TRUE(seen.insert(id).second) << "twice: " << id.toStdString();
  EXPECT_EQ(seen, std::set<QString>(present.cbegin(), present.cend()));

  // The next search finds what arrived, each message once.
  TSearchRig next(stores.Logon());
  next.settings.searchMode = searchMode;
  TickFolder(next.folders, QStringLiteral("S"));
  next.Run();
  EXPECT_EQ(next.callbacks.progressPerFolder,
            (std::vector<std::pair<int, int>>{{3 * kPairs + deliveries, 3 * kPairs + deliveries},
                                              {kPairs, kPairs}}));
  std::set<QString> all;
  for (const QStringList& ids : next.GroupEntryIds())
    for (const QString& id : ids)
      EXPECT_TRUE(all.insert(id).second) << "twice: " << id.toStdString();
  EXPECT_EQ(all.size(), size_t(4 * kPairs + deliveries));
}

// Another program marks the first item of a group as answered (a Maildir rename: new flags,
// same unique part) after the search met it and before its duplicate: the group still holds
// that item, under its identifier, read as it is now.
TEST_P(SearchDuringDeliveries, AFirstItemRenamedMeanwhileStaysFirstInItsGroup) {
  TTestStores stores;
  stores.AddStore(QStringLiteral("S"), {"Inbox"});
  TTestFolder inbox = stores.Folder(QStringLiteral("S"), QStringLiteral("Inbox"));
  const QString first = inbox.Put(PairMessage(InboxSubject(1)));
  inbox.Put(PairMessage(InboxSubject(2)));
  inbox.Put(PairMessage(InboxSubject(1)));
  const QStringList present = EntryIdsOf(*stores.Logon(), QStringLiteral("Inbox"));
  ASSERT_EQ(present.size(), 3);

  TSearchRig rig(stores.Logon());
  rig.settings.searchMode = GetParam();
  bool renamed = false;
  rig.callbacks.onPump = [&](int pumps) {
    if (pumps < 2 || renamed) return;
    renamed = QFile::rename(first, QString(first).replace(QStringLiteral(":2,S"), ":2,RS"));
  };
  TickFolder(rig.folders, QStringLiteral("S"));
  rig.Run();
  ASSERT_TRUE(renamed);
  EXPECT_EQ(rig.Groups(), QStringList{InboxSubject(1) + ", " + InboxSubject(1) + '*'});
  EXPECT_EQ(rig.GroupEntryIds(), (QList<QStringList>{{present[0], present[2]}}));
  EXPECT_TRUE(rig.callbacks.logs.isEmpty()) << rig.callbacks.logs.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(DetailedAndFast, SearchDuringDeliveries, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? "Detailed" : "Fast";
                         });

}  // namespace
