// Mailboxes of a real Dovecot: the listing with special uses, hierarchy and modified UTF-7
// names, opening read only and for writes, creating, and the server's refusals.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "DovecotTest.h"
#include "ImapClient.h"
#include "ImapUtf7.h"

namespace {

// Put in the Maildir before the server starts: a name in modified UTF-7 (Japanese), a
// folder below one that has no Maildir of its own, and one with three messages.
void SeedMailboxes(DovecotServer& server) {
  server.MaildirOf(QStringLiteral("&ZeVnLIqe-"));
  server.MaildirOf(QStringLiteral("Projekte/2024"));
  for (int i = 1; i <= 3; ++i) {
    server.PutMessage(QStringLiteral("Three"), MakeImapMessage(QStringLiteral("m%1").arg(i)));
  }
}

class ImapMailboxes : public DovecotTest, public ::testing::WithParamInterface<Transport> {
 protected:
  static void SetUpTestSuite() { StartServer(SeedMailboxes); }
};

const ImapMailbox* Find(const std::vector<ImapMailbox>& mailboxes, const QByteArray& rawName) {
  const auto it = std::find_if(mailboxes.begin(), mailboxes.end(),
                               [&](const ImapMailbox& m) { return m.rawName == rawName; });
  return it == mailboxes.end() ? nullptr : &*it;
}

// The UIDVALIDITY Dovecot keeps on disk for a Maildir folder (first line of dovecot-uidlist:
// "3 V<uidvalidity> N<next uid> ...").
quint32 UidValidityOnDisk(const QString& maildir) {
  QFile list(maildir + QStringLiteral("/dovecot-uidlist"));
  if (!list.open(QIODevice::ReadOnly)) return 0;
  const auto match =
      QRegularExpression(QStringLiteral(" V(\\d+) ")).match(QString::fromLatin1(list.readLine()));
  return match.hasMatch() ? match.captured(1).toUInt() : 0;
}

TEST_P(ImapMailboxes, ListsHierarchySpecialUsesAndDecodedNames) {
  auto client = Connected(GetParam());
  const QString created = QStringLiteral("Entwürfe & Pläne");
  const QByteArray createdRaw = EncodeImapUtf7(created).toUtf8() + "-" + OwnMailbox("x");
  client->CreateMailbox(createdRaw);

  const std::vector<ImapMailbox> mailboxes = client->ListMailboxes();
  struct Expected {
    QByteArray rawName;
    QString name;
    ImapSpecialUse use;
  };
  const Expected expected[] = {
      {"INBOX", QStringLiteral("INBOX"), ImapSpecialUse::None},
      {"Trash", QStringLiteral("Trash"), ImapSpecialUse::Trash},
      {"Sent", QStringLiteral("Sent"), ImapSpecialUse::Sent},
      {"Drafts", QStringLiteral("Drafts"), ImapSpecialUse::Drafts},
      {"Archive", QStringLiteral("Archive"), ImapSpecialUse::Archive},
      {"&ZeVnLIqe-", QStringLiteral("日本語"), ImapSpecialUse::None},
      {"Projekte/2024", QStringLiteral("Projekte/2024"), ImapSpecialUse::None},
      {createdRaw, created + "-" + OwnMailbox("x"), ImapSpecialUse::None},
  };
  for (const Expected& want : expected) {
    const ImapMailbox* mailbox = Find(mailboxes, want.rawName);
    ASSERT_NE(mailbox, nullptr) << want.rawName.constData();
    EXPECT_EQ(mailbox->name, want.name);
    EXPECT_EQ(mailbox->specialUse, want.use) << want.rawName.constData();
    EXPECT_EQ(mailbox->delimiter, '/');
    EXPECT_FALSE(mailbox->noSelect) << want.rawName.constData();
  }
  // A level that only holds another: listed, but not to be opened.
  const ImapMailbox* parent = Find(mailboxes, "Projekte");
  ASSERT_NE(parent, nullptr);
  EXPECT_TRUE(parent->noSelect);
  EXPECT_TRUE(parent->hasChildren);
  EXPECT_FALSE(Find(mailboxes, "Projekte/2024")->hasChildren);
  // Each mailbox once.
  QList<QByteArray> names;
  for (const ImapMailbox& mailbox : mailboxes) names << mailbox.rawName;
  EXPECT_EQ(QSet<QByteArray>(names.begin(), names.end()).size(), names.size());
}

TEST_P(ImapMailboxes, ExamineAndSelectTellTheMailboxState) {
  auto client = Connected(GetParam());
  const ImapMailboxState examined = client->Examine("Three");
  EXPECT_TRUE(examined.readOnly);
  EXPECT_EQ(examined.exists, 3u);
  EXPECT_EQ(examined.uidNext, 4u);
  EXPECT_GT(examined.highestModSeq, 0u);
  EXPECT_EQ(examined.uidValidity, UidValidityOnDisk(Server().MaildirOf(QStringLiteral("Three"))));
  ASSERT_TRUE(client->SelectedMailbox());
  EXPECT_EQ(client->SelectedMailbox()->mailbox, QByteArray("Three"));

  const ImapMailboxState selected = client->Select("Three");
  EXPECT_FALSE(selected.readOnly);
  EXPECT_EQ(selected.uidValidity, examined.uidValidity);
  EXPECT_EQ(selected.exists, 3u);
}

TEST_P(ImapMailboxes, RefusalsCarryTheServersTextAndKeepTheConnection) {
  auto client = Connected(GetParam());
  try {
    client->Examine("No such mailbox");
    FAIL() << "opened a missing mailbox";
  } catch (const EImapRefused& error) {
    EXPECT_TRUE(error.ServerText().contains(QLatin1String("doesn't exist"))) << error.what();
    EXPECT_TRUE(error.Message().contains(QLatin1String("No such mailbox"))) << error.what();
  }
  EXPECT_FALSE(client->SelectedMailbox());
  EXPECT_THROW(client->CreateMailbox("Three"), EImapRefused);
  // A name that would break the command line is never sent.
  EXPECT_THROW(client->CreateMailbox("Bad\r\nA1 LOGOUT"), EVorError);
  EXPECT_TRUE(client->IsConnected());
  EXPECT_NO_THROW(client->Examine("INBOX"));
}

INSTANTIATE_TEST_SUITE_P(All, ImapMailboxes, ::testing::Values(Transport::Tls, Transport::Tunnel));

}  // namespace
