// Messages on a real Dovecot, over TLS and over a tunnel: summaries and bodies read in
// batches without ever setting \Seen, changes since a MODSEQ, and the writes (MOVE, COPY,
// flags, UID EXPUNGE of exactly one message, APPEND).
#include <gtest/gtest.h>

#include <QTimeZone>
#include <map>

#include "DovecotTest.h"
#include "ImapClient.h"

namespace {

// The fixture mailbox, put in the Maildir before the server starts as a delivery agent
// would: messages of different sizes (one far above the small batch limit used below),
// some read ("S"), some flagged ("F"), each received at its own time.
struct SeededMessage {
  QByteArray bytes;
  QString maildirFlags;
  QDateTime received;
};

const std::vector<SeededMessage>& Seeded() {
  static const std::vector<SeededMessage> messages = [] {
    std::vector<SeededMessage> list;
    const QDateTime first(QDate(2023, 5, 1), QTime(8, 30, 0), Qt::UTC);
    for (int i = 0; i < 12; ++i) {
      const QByteArray body = i == 5 ? QByteArray(300 * 1024, 'x') : QByteArray(i * 997, 'b');
      list.push_back({MakeImapMessage(QStringLiteral("message %1").arg(i), body),
                      i % 3 == 0 ? QStringLiteral("S") : (i == 4 ? QStringLiteral("F") : ""),
                      first.addSecs(i * 3600)});
    }
    return list;
  }();
  return messages;
}

void SeedFixture(DovecotServer& server) {
  for (const SeededMessage& message : Seeded()) {
    server.PutMessage(QStringLiteral("Fixture"), message.bytes, message.maildirFlags,
                      message.received);
  }
}

class ImapMessages : public DovecotTest, public ::testing::WithParamInterface<Transport> {
 protected:
  static void SetUpTestSuite() { StartServer(SeedFixture); }

  void SetUp() override {
    DovecotTest::SetUp();
    if (HasFatalFailure()) return;
    client_ = Connected(GetParam());
  }

  // A new mailbox of the test's own holding the messages, with their UIDs (1, 2, ...).
  QByteArray MailboxWith(const char* stem, const std::vector<QByteArray>& messages) {
    const QByteArray name = OwnMailbox(stem);
    client_->CreateMailbox(name);
    for (const QByteArray& message : messages) client_->Append(name, message, {}, {});
    return name;
  }

  std::map<quint32, QByteArray> Bodies(const ImapUids& uids) {
    std::map<quint32, QByteArray> bodies;
    client_->FetchBodies(uids, [&](quint32 uid, const QByteArray& bytes) {
      EXPECT_TRUE(bodies.emplace(uid, bytes).second) << "UID " << uid << " handed over twice";
    });
    return bodies;
  }

  std::unique_ptr<ImapClient> client_;
};

bool HasFlag(const ImapMessageSummary& summary, const char* flag) {
  return summary.flags.contains(QLatin1String(flag), Qt::CaseInsensitive);
}

TEST_P(ImapMessages, SummariesTellEachMessage) {
  client_->Examine("Fixture");
  const std::vector<ImapMessageSummary> summaries = client_->FetchSummaries({});
  ASSERT_EQ(summaries.size(), Seeded().size());
  quint64 previousModSeq = 0;
  for (size_t i = 0; i < summaries.size(); ++i) {
    const ImapMessageSummary& summary = summaries[i];
    const SeededMessage& seeded = Seeded()[i];
    EXPECT_EQ(summary.uid, i + 1);
    EXPECT_EQ(HasFlag(summary, "\\Seen"), seeded.maildirFlags.contains(QLatin1Char('S'))) << i;
    EXPECT_EQ(HasFlag(summary, "\\Flagged"), seeded.maildirFlags.contains(QLatin1Char('F'))) << i;
    EXPECT_EQ(summary.internalDate.toSecsSinceEpoch(), seeded.received.toSecsSinceEpoch()) << i;
    EXPECT_EQ(summary.size, static_cast<quint64>(seeded.bytes.size())) << i;
    EXPECT_GT(summary.modSeq, 0u);
    previousModSeq = std::max(previousModSeq, summary.modSeq);
    EXPECT_TRUE(summary.emailId.isEmpty());
    EXPECT_EQ(summary.gmailMessageId, 0u);
  }
  // Some of them, and UIDs that do not exist left out.
  const auto some = client_->FetchSummaries({12, 3, 3, 99, 1});
  ASSERT_EQ(some.size(), 3u);
  EXPECT_EQ(some[0].uid, 1u);
  EXPECT_EQ(some[1].uid, 3u);
  EXPECT_EQ(some[2].uid, 12u);
  EXPECT_EQ(client_->UidList(), (ImapUids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// Bodies come in few FETCH commands of many messages each, never one per message, and
// reading them, even in a mailbox opened for writes, leaves \Seen as it was.
TEST_P(ImapMessages, BodiesComeInBatchesAndNeverSetSeen) {
  client_->Select("Fixture");
  const ImapUids all = client_->UidList();
  const auto before = client_->FetchSummaries({});

  const quint64 commandsBefore = client_->CommandCount();
  const auto bodies = Bodies(all);
  // The sizes, then one FETCH for all twelve.
  EXPECT_EQ(client_->CommandCount() - commandsBefore, 2u);
  ASSERT_EQ(bodies.size(), Seeded().size());
  for (size_t i = 0; i < Seeded().size(); ++i) {
    EXPECT_EQ(bodies.at(static_cast<quint32>(i + 1)), Seeded()[i].bytes) << i;
  }

  // With a small limit the batches stay under it, the large message alone in its own.
  std::vector<size_t> batchSizes;
  const quint64 commandsBeforeSmall = client_->CommandCount();
  size_t delivered = 0;
  client_->FetchBodies(
      all, [&](quint32, const QByteArray&) { ++delivered; }, 40 * 1024);
  const quint64 smallCommands = client_->CommandCount() - commandsBeforeSmall;
  EXPECT_EQ(delivered, Seeded().size());
  EXPECT_GE(smallCommands, 4u);  // the sizes, and at least three batches
  EXPECT_LT(smallCommands, 1 + Seeded().size());

  const auto after = client_->FetchSummaries({});
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].flags, before[i].flags) << "UID " << after[i].uid;
    EXPECT_EQ(HasFlag(after[i], "\\Seen"), Seeded()[i].maildirFlags.contains(QLatin1Char('S')))
        << "UID " << after[i].uid;
  }
}

TEST_P(ImapMessages, ChangedSinceGivesOnlyWhatChanged) {
  const QByteArray mailbox =
      MailboxWith("Changes", {MakeImapMessage("a"), MakeImapMessage("b"), MakeImapMessage("c")});
  const ImapMailboxState state = client_->Select(mailbox);
  ASSERT_GT(state.highestModSeq, 0u);
  EXPECT_TRUE(client_->FetchSummaries({}, state.highestModSeq).empty());

  client_->UidStoreFlags({2}, ImapFlagChange::Add, {QStringLiteral("\\Flagged")});
  const auto changed = client_->FetchSummaries({}, state.highestModSeq);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].uid, 2u);
  EXPECT_GT(changed[0].modSeq, state.highestModSeq);
  EXPECT_TRUE(HasFlag(changed[0], "\\Flagged"));
  EXPECT_EQ(client_->Select(mailbox).highestModSeq, changed[0].modSeq);

  client_->UidStoreFlags({2}, ImapFlagChange::Remove, {QStringLiteral("\\Flagged")});
  EXPECT_FALSE(HasFlag(client_->FetchSummaries({2})[0], "\\Flagged"));
}

TEST_P(ImapMessages, MoveTellsTheNewUidsAndKeepsTheBytes) {
  const QByteArray first = MakeImapMessage("first");
  const QByteArray second = MakeImapMessage("second");
  const QByteArray source = MailboxWith("MoveFrom", {first, second});
  const QByteArray target = MailboxWith("MoveTo", {MakeImapMessage("already there")});
  const quint32 targetValidity = client_->Examine(target).uidValidity;

  client_->Select(source);
  const ImapCopyResult moved = client_->UidMove({1}, target);
  EXPECT_EQ(moved.uidValidity, targetValidity);
  ASSERT_EQ(moved.uids.size(), 1u);
  EXPECT_EQ(moved.uids[0], std::make_pair(quint32(1), quint32(2)));
  EXPECT_EQ(client_->UidList(), ImapUids{2});

  client_->Examine(target);
  EXPECT_EQ(Bodies({2}).at(2), first);
}

// The trash dance of a server without MOVE: COPY, flag \Deleted, UID EXPUNGE of that one
// message. Another message that someone else flagged \Deleted stays.
TEST_P(ImapMessages, UidExpungeRemovesExactlyTheMessageNamed) {
  const QByteArray mailbox =
      MailboxWith("Expunge", {MakeImapMessage("remove me"), MakeImapMessage("flagged by another"),
                              MakeImapMessage("untouched")});
  const QByteArray trash = MailboxWith("ExpungeTrash", {});
  client_->Select(mailbox);
  client_->UidStoreFlags({2}, ImapFlagChange::Add, {QStringLiteral("\\Deleted")});

  const ImapCopyResult copied = client_->UidCopy({1}, trash);
  ASSERT_EQ(copied.uids.size(), 1u);
  EXPECT_EQ(copied.uids[0].first, 1u);
  client_->UidStoreFlags({1}, ImapFlagChange::Add, {QStringLiteral("\\Deleted")});
  client_->UidExpunge({1});

  EXPECT_EQ(client_->UidList(), (ImapUids{2, 3}));
  EXPECT_TRUE(HasFlag(client_->FetchSummaries({2})[0], "\\Deleted"));
  client_->Examine(trash);
  EXPECT_EQ(Bodies({copied.uids[0].second}).at(copied.uids[0].second),
            MakeImapMessage("remove me"));
}

TEST_P(ImapMessages, AppendKeepsFlagsAndDateAndTellsTheUid) {
  const QByteArray mailbox = MailboxWith("Append", {MakeImapMessage("before")});
  const QByteArray message = MakeImapMessage("appended", "with a body\r\nof two lines");
  const QDateTime when(QDate(2021, 2, 3), QTime(4, 5, 6), Qt::OffsetFromUTC, 2 * 3600);
  const ImapAppendResult appended = client_->Append(
      mailbox, message, {QStringLiteral("\\Seen"), QStringLiteral("$Forwarded")}, when);
  const ImapMailboxState state = client_->Examine(mailbox);
  EXPECT_EQ(appended.uidValidity, state.uidValidity);
  EXPECT_EQ(appended.uid, 2u);

  const auto summaries = client_->FetchSummaries({appended.uid});
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_TRUE(HasFlag(summaries[0], "\\Seen"));
  EXPECT_TRUE(HasFlag(summaries[0], "$Forwarded"));
  EXPECT_EQ(summaries[0].internalDate.toSecsSinceEpoch(), when.toSecsSinceEpoch());
  EXPECT_EQ(Bodies({appended.uid}).at(appended.uid), message);
}

TEST_P(ImapMessages, WritesTheServerRefusesLeaveTheConnectionUsable) {
  const QByteArray mailbox = MailboxWith("Refused", {MakeImapMessage("stays")});
  client_->Select(mailbox);
  EXPECT_THROW(client_->UidMove({1}, "No such mailbox"), EImapRefused);
  EXPECT_THROW(client_->Append("No such mailbox", MakeImapMessage("x"), {}, {}), EImapRefused);
  // Flags that are no IMAP atoms would become protocol text: refused before sending.
  for (const char* flag : {"two words", "paren)", "\\", "", "quote\"", "star*"}) {
    EXPECT_THROW(client_->UidStoreFlags({1}, ImapFlagChange::Add, {QLatin1String(flag)}), EVorError)
        << flag;
  }
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_EQ(client_->UidList(), ImapUids{1});
}

INSTANTIATE_TEST_SUITE_P(All, ImapMessages, ::testing::Values(Transport::Tls, Transport::Tunnel));

}  // namespace
