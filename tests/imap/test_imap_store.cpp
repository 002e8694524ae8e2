// IMAP stores through the provider, against the real Dovecot of the test program: folders
// and items as the mail library shows them, reads that never mark a message read, every
// write checked on the server afterwards, a connection cut in the middle of a removal, a
// mailbox made anew, and the search over a server mailbox against the same mail in a
// Maildir store.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <set>

#include "DovecotTest.h"
#include "OleDate.h"
#include "PrivateKeyring.h"
#include "ScriptedServer.h"
#include "SearchFixture.h"
#include "Session.h"
#include "VorError.h"

namespace {

QString PassCommand() {
  return QStringLiteral("printf '%s\\n' '") + DovecotServer::Password() + QLatin1Char('\'');
}

// The profile section of an IMAP store on the test's server, its copies in `copies`: over
// TLS, or through Dovecot's imap program as a tunnel.
// `passCmd` empty: none, the password then comes from the desktop's keyring.
QByteArray ImapSection(int number, DovecotServer& server, const QString& copies,
                       Transport transport = Transport::Tls,
                       const QString& passCmd = PassCommand()) {
  QString connection;
  if (transport == Transport::Tunnel) {
    QStringList words;
    for (const QString& word : server.TunnelEndpoint().tunnel) words << "'" + word + "'";
    connection = QStringLiteral("Tunnel=") + words.join(QLatin1Char(' ')) + QLatin1Char('\n');
  } else {
    connection = QStringLiteral("Host=127.0.0.1\nPort=%1\nUser=%2\nCertificateFile=%3\n")
                     .arg(server.ImapsPort())
                     .arg(DovecotServer::User(), server.CertificateFile());
    if (!passCmd.isEmpty()) connection += QStringLiteral("PassCmd=") + passCmd + '\n';
  }
  return QStringLiteral("[Store%1]\nName=Server\nType=imap\n%2Path=%3\n")
      .arg(number)
      .arg(connection, copies)
      .toUtf8();
}

// A session with the IMAP store (Store1) and a Maildir store "Local" with an Inbox.
class StoreSession {
 public:
  explicit StoreSession(DovecotServer& server, Transport transport = Transport::Tls,
                        const QString& passCmd = PassCommand()) {
    dir_ = temp_.path();
    const QString local = dir_ + QStringLiteral("/local");
    for (const char* sub : {"cur", "new", "tmp"})
      QDir().mkpath(local + QStringLiteral("/Inbox/") + QLatin1String(sub));
    QFile profile(dir_ + QStringLiteral("/profile.ini"));
    profile.open(QIODevice::WriteOnly);
    profile.write(ImapSection(1, server, dir_ + QStringLiteral("/copies"), transport, passCmd) +
                  "[Store2]\nName=Local\nPath=" + local.toUtf8() + "\n");
    profile.close();
    qputenv("VORRE_PROFILE", QFile::encodeName(profile.fileName()));
    session_ = std::make_shared<LocalSession>();
    session_->Logon();
  }

  LocalSession& Session() { return *session_; }
  const std::shared_ptr<LocalSession>& Shared() { return session_; }
  RDOStorePtr Store(int index) { return session_->Stores()->Item(index); }
  RDOFolderPtr Folder(int store, const QString& name) {
    const RDOFoldersPtr folders = Store(store)->RootFolder()->Folders();
    for (int i = 1; i <= folders->Count(); ++i)
      if (folders->Item(i)->Name() == name) return folders->Item(i);
    return nullptr;
  }
  QString LocalInbox() const { return dir_ + QStringLiteral("/local/Inbox"); }

 private:
  QTemporaryDir temp_;
  QString dir_;
  std::shared_ptr<LocalSession> session_;
};

std::vector<RDOMailPtr> ItemsOf(const RDOFolderPtr& folder) {
  std::vector<RDOMailPtr> items;
  const RDOItemsPtr list = folder->Items();
  for (int i = 1; i <= list->Count(); ++i) items.push_back(list->Item(i));
  return items;
}

RDOMailPtr ItemWithSubject(const RDOFolderPtr& folder, const QString& subject) {
  for (const RDOMailPtr& item : ItemsOf(folder))
    if (item->Subject() == subject) return item;
  return nullptr;
}

// Subject -> flags of every message of a mailbox, as the server has them.
std::map<QString, QStringList> ServerMessages(ImapClient& client, const QByteArray& mailbox) {
  std::map<QString, QStringList> messages;
  client.Examine(mailbox);
  const std::vector<ImapMessageSummary> summaries = client.FetchSummaries({});
  std::map<quint32, QStringList> flags;
  for (const ImapMessageSummary& summary : summaries) flags[summary.uid] = summary.flags;
  client.FetchBodies(client.UidList(), [&](quint32 uid, const QByteArray& bytes) {
    const qsizetype at = bytes.indexOf("Subject: ");
    const QString subject =
        QString::fromUtf8(bytes.mid(at + 9, bytes.indexOf("\r\n", at) - at - 9));
    QStringList sorted = flags[uid];
    sorted.removeAll(QStringLiteral("\\Recent"));
    sorted.sort();
    messages[subject] = sorted;
  });
  return messages;
}

std::set<QString> Subjects(const std::map<QString, QStringList>& messages) {
  std::set<QString> subjects;
  for (const auto& [subject, flags] : messages) subjects.insert(subject);
  return subjects;
}

class ImapStore : public DovecotTest {
 protected:
  void SetUp() override {
    DovecotTest::SetUp();
    client = Connected();
    mailbox = OwnMailbox("store");
    client->CreateMailbox(mailbox);
  }
  void Put(const QString& subject, const QStringList& flags = {},
           const QByteArray& body = "Hello") {
    client->Append(mailbox, MakeImapMessage(subject, body), flags,
                   QDateTime(QDate(2024, 3, 1), QTime(9, 30), QTimeZone::utc()));
  }

  std::unique_ptr<ImapClient> client;
  QByteArray mailbox;
};

// The store's tests run over TLS and through a tunnel.
class ImapStoreOver : public ImapStore, public ::testing::WithParamInterface<Transport> {};

TEST_P(ImapStoreOver, ListsMailboxesAndMessagesWithTheirPropertiesAndNeverMarksThemRead) {
  Put(QStringLiteral("first"));
  Put(QStringLiteral("second"), {QStringLiteral("\\Seen")});
  Put(QStringLiteral("third"), {QStringLiteral("\\Flagged")});
  StoreSession stores(Server(), GetParam());
  const RDOFolderPtr folder = stores.Folder(1, QString::fromLatin1(mailbox));
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->DefaultItemType(), olMailItem);
  const RDOFolderPtr trash = stores.Store(1)->GetDefaultFolder(olFolderDeletedItems);
  ASSERT_TRUE(trash);
  EXPECT_EQ(trash->Name(), QStringLiteral("Trash"));

  const std::vector<RDOMailPtr> items = ItemsOf(folder);
  ASSERT_EQ(items.size(), 3u);
  std::map<QString, bool> unread;
  for (const RDOMailPtr& item : items) {
    unread[item->Subject()] = item->Property(QStringLiteral("UnRead")).toBool();
    EXPECT_EQ(item->SenderEmailAddress(), QStringLiteral("alice@example.org"));
    EXPECT_TRUE(item->HTMLBody().contains(QStringLiteral("Hello")));
    EXPECT_TRUE(
        SameOleDate(item->Property(QStringLiteral("ReceivedTime")).toDouble(),
                    ToOleDate(QDateTime(QDate(2024, 3, 1), QTime(9, 30), QTimeZone::utc()))));
    // Found again by its identifier, as the window opens it.
    EXPECT_EQ(stores.Session().GetMessageFromID(item->EntryID())->Subject(), item->Subject());
  }
  EXPECT_EQ(unread, (std::map<QString, bool>{{"first", true}, {"second", false}, {"third", true}}));
  const auto onServer = ServerMessages(*client, mailbox);
  EXPECT_EQ(onServer.at(QStringLiteral("first")), QStringList());
  EXPECT_EQ(onServer.at(QStringLiteral("third")), QStringList{QStringLiteral("\\Flagged")});

  // Changes on the server show at the next listing: a flag set, a message expunged.
  client->Select(mailbox);
  const ImapUids uids = client->UidList();
  client->UidStoreFlags({uids[0]}, ImapFlagChange::Add, {QStringLiteral("\\Seen")});
  client->UidStoreFlags({uids[2]}, ImapFlagChange::Add, {QStringLiteral("\\Deleted")});
  client->UidExpunge({uids[2]});
  std::map<QString, bool> after;
  for (const RDOMailPtr& item : ItemsOf(folder))
    after[item->Subject()] = item->Property(QStringLiteral("UnRead")).toBool();
  EXPECT_EQ(after, (std::map<QString, bool>{{"first", false}, {"second", false}}));
}

TEST_P(ImapStoreOver, DeleteMoveAndSaveAreMadeOnTheServer) {
  for (const char* subject : {"to delete", "to move out", "to prefix"})
    Put(QString::fromLatin1(subject), {QStringLiteral("\\Flagged")});
  StoreSession stores(Server(), GetParam());
  const RDOFolderPtr folder = stores.Folder(1, QString::fromLatin1(mailbox));
  ASSERT_TRUE(folder);

  const RDOMailPtr deleted = ItemWithSubject(folder, QStringLiteral("to delete"))->Delete(1);
  EXPECT_EQ(deleted->Parent()->Name(), QStringLiteral("Trash"));
  EXPECT_TRUE(ServerMessages(*client, "Trash").count(QStringLiteral("to delete")));

  // Out to the Maildir store: byte for byte, then gone from the server.
  const RDOMailPtr leaving = ItemWithSubject(folder, QStringLiteral("to move out"));
  const QByteArray bytes = leaving->Property(QStringLiteral("vorre:Content")).toByteArray();
  const RDOMailPtr arrived = leaving->Move(stores.Folder(2, QStringLiteral("Inbox")));
  EXPECT_EQ(arrived->Property(QStringLiteral("vorre:Content")).toByteArray(), bytes);
  EXPECT_EQ(QDir(stores.LocalInbox() + QStringLiteral("/cur")).entryList(QDir::Files).size(), 1);

  // And back in, from the Maildir store.
  const RDOMailPtr back = arrived->Move(folder);
  EXPECT_EQ(back->Property(QStringLiteral("vorre:Content")).toByteArray(), bytes);
  EXPECT_TRUE(QDir(stores.LocalInbox() + QStringLiteral("/cur")).entryList(QDir::Files).isEmpty());

  // A save gives the message a new UID with its flags and date; a second save of the same
  // item (a second merge into it) finds it there.
  const RDOMailPtr kept = ItemWithSubject(folder, QStringLiteral("to prefix"));
  const QString oldId = kept->EntryID();
  kept->SetSubject(QStringLiteral("[dup] to prefix"));
  kept->Save();
  EXPECT_NE(kept->EntryID(), oldId);
  EXPECT_THROW(stores.Session().GetMessageFromID(oldId), EVorError);
  kept->SetSubject(QStringLiteral("[dup] [again] to prefix"));
  kept->Save();
  EXPECT_EQ(stores.Session().GetMessageFromID(kept->EntryID())->Subject(),
            QStringLiteral("[dup] [again] to prefix"));

  const auto onServer = ServerMessages(*client, mailbox);
  EXPECT_EQ(Subjects(onServer), (std::set<QString>{"to move out", "[dup] [again] to prefix"}));
  EXPECT_EQ(onServer.at(QStringLiteral("[dup] [again] to prefix")),
            QStringList{QStringLiteral("\\Flagged")});
  client->Examine(mailbox);
  for (const ImapMessageSummary& summary : client->FetchSummaries({}))
    EXPECT_EQ(summary.internalDate.toUTC(),
              QDateTime(QDate(2024, 3, 1), QTime(9, 30), QTimeZone::utc()));
}

// Messages of a mailbox the server made anew (another UIDVALIDITY) are other messages: the
// old identifiers name nothing and a write through an old item changes nothing.
TEST_P(ImapStoreOver, AMailboxMadeAnewNamesNoneOfItsOldMessages) {
  Put(QStringLiteral("old one"));
  StoreSession stores(Server(), GetParam());
  RDOFolderPtr folder = stores.Folder(1, QString::fromLatin1(mailbox));
  const RDOMailPtr old = ItemsOf(folder).at(0);
  const QString oldId = old->EntryID();
  client->Examine("INBOX");
  client->DeleteMailbox(mailbox);
  client->CreateMailbox(mailbox);
  Put(QStringLiteral("new one"));

  const std::vector<RDOMailPtr> now = ItemsOf(folder);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0]->Subject(), QStringLiteral("new one"));
  EXPECT_NE(now[0]->EntryID(), oldId);
  EXPECT_THROW(stores.Session().GetMessageFromID(oldId), EVorError);
  EXPECT_THROW(old->Delete(1), EVorError);
  EXPECT_EQ(Subjects(ServerMessages(*client, mailbox)), std::set<QString>{"new one"});
}

INSTANTIATE_TEST_SUITE_P(Transports, ImapStoreOver,
                         ::testing::Values(Transport::Tls, Transport::Tunnel),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return info.param == Transport::Tls ? "Tls" : "Tunnel";
                         });

// The server killed in the middle of a run of deletes: the delete in flight throws, and
// every message is afterwards in its folder or in the trash, none in neither.
TEST(ImapStoreFaults, AConnectionCutInTheMiddleOfARemovalLosesNothing) {
  DovecotServer server;
  server.Start();
  const QByteArray mailbox = "cut";
  std::set<QString> all;
  {
    ImapClient seed(server.TlsEndpoint());
    seed.Connect();
    seed.CreateMailbox(mailbox);
    for (int i = 0; i < 8; ++i) {
      all.insert(QStringLiteral("message %1").arg(i));
      seed.Append(mailbox, MakeImapMessage(QStringLiteral("message %1").arg(i)), {}, {});
    }
  }
  StoreSession stores(server);
  const std::vector<RDOMailPtr> items = ItemsOf(stores.Folder(1, QStringLiteral("cut")));
  ASSERT_EQ(items.size(), 8u);
  int failures = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i == 3) server.Kill();
    try {
      items[i]->Delete(1);
    } catch (const EVorError& error) {
      ++failures;
      EXPECT_FALSE(error.Message().isEmpty());
    }
  }
  EXPECT_EQ(failures, 5);
  server.Start();
  ImapClient check(server.TlsEndpoint());
  check.Connect();
  const std::set<QString> left = Subjects(ServerMessages(check, mailbox));
  const std::set<QString> trashed = Subjects(ServerMessages(check, "Trash"));
  std::set<QString> both;
  std::set_union(left.begin(), left.end(), trashed.begin(), trashed.end(),
                 std::inserter(both, both.end()));
  EXPECT_EQ(both, all);
  EXPECT_EQ(trashed.size(), 3u);
}

// A wait handler as the window's: `onCall` runs at each KeepWaiting (where the window handles
// its events) and says whether to go on waiting.
class RecordingWaitHandler : public RDOWaitHandler {
 public:
  void WaitStarted() override { ++started; }
  void WaitEnded() override { ++ended; }
  bool KeepWaiting() override { return onCall(++calls); }

  std::function<bool(int call)> onCall;
  int started = 0;
  int ended = 0;
  int calls = 0;
};

// The handler of the test's thread for one scope, cleared also when the test fails.
class ScopedWaitHandler {
 public:
  ScopedWaitHandler(LocalSession& session, RDOWaitHandler* handler) : session_(session) {
    session_.SetWaitHandler(handler);
  }
  ~ScopedWaitHandler() { session_.SetWaitHandler(nullptr); }

 private:
  LocalSession& session_;
};

// The message of the EVorError that `call` throws, empty when it throws none.
QString ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EVorError& error) {
    return error.Message();
  }
  return {};
}

// A hung server: the wait asks the handler every few milliseconds and ends when it says so,
// long before the time limit; the connection comes back at the next use.
TEST_F(ImapStore, AWaitOnAHungServerEndsWhenTheHandlerSaysSo) {
  Put(QStringLiteral("one"));
  StoreSession stores(Server());
  const RDOFolderPtr folder = stores.Folder(1, QString::fromLatin1(mailbox));
  ASSERT_TRUE(folder);
  RecordingWaitHandler handler;
  handler.onCall = [](int call) { return call < 10; };
  {
    ScopedWaitHandler scoped(stores.Session(), &handler);
    Server().Freeze();
    QElapsedTimer timer;
    timer.start();
    const QString error = ErrorOf([&] { ItemsOf(folder); });
    Server().Thaw();
    EXPECT_TRUE(error.contains(QStringLiteral("cancelled"))) << error.toStdString();
    EXPECT_LT(timer.elapsed(), 5000);
  }
  EXPECT_EQ(handler.calls, 10);
  EXPECT_EQ(handler.started, 1);
  EXPECT_EQ(handler.ended, 1);
  EXPECT_EQ(ItemsOf(folder).size(), 1u);
}

// What the window does while it waits cannot send a second command on the connection: a
// listing asked for from inside the handler is refused at once, and the wait then goes on
// to its answer.
TEST_F(ImapStore, ACallFromInsideTheHandlerIsRefusedAndTheWaitGoesOn) {
  Put(QStringLiteral("one"));
  Put(QStringLiteral("two"));
  StoreSession stores(Server());
  const RDOFolderPtr folder = stores.Folder(1, QString::fromLatin1(mailbox));
  ASSERT_TRUE(folder);
  RecordingWaitHandler handler;
  QString nested;
  handler.onCall = [&](int call) {
    if (call == 1) nested = ErrorOf([&] { ItemsOf(folder); });
    if (call == 5) Server().Thaw();
    return true;
  };
  std::vector<RDOMailPtr> items;
  {
    ScopedWaitHandler scoped(stores.Session(), &handler);
    Server().Freeze();
    items = ItemsOf(folder);
  }
  EXPECT_TRUE(nested.contains(QStringLiteral("busy"))) << nested.toStdString();
  EXPECT_EQ(items.size(), 2u);
  EXPECT_GE(handler.calls, 5);
  EXPECT_EQ(handler.started, handler.ended);
}

// A password command that waits for the user (a keyring prompt) is cancelled the same way.
TEST_F(ImapStore, APasswordCommandThatWaitsEndsWhenTheHandlerSaysSo) {
  StoreSession stores(Server(), Transport::Tls, QStringLiteral("sleep 20"));
  RecordingWaitHandler handler;
  handler.onCall = [](int call) { return call < 5; };
  ScopedWaitHandler scoped(stores.Session(), &handler);
  QElapsedTimer timer;
  timer.start();
  const QString error = ErrorOf([&] { stores.Folder(1, QString::fromLatin1(mailbox)); });
  EXPECT_EQ(error, QStringLiteral("The password command was cancelled."));
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_EQ(handler.calls, 5);
}

// Without PassCmd the password is the Secret Service's item for the server and the user (a
// keyring of the test's own); without that item, the error says how to store one and never
// holds a password.
TEST_F(ImapStore, WithoutPassCmdThePasswordComesFromTheDesktopsKeyring) {
  Put(QStringLiteral("kept"));
  PrivateKeyring keyring;
  keyring.Store({QStringLiteral("protocol"), QStringLiteral("imap"), QStringLiteral("server"),
                 QStringLiteral("127.0.0.1"), QStringLiteral("user"), QStringLiteral("someone")},
                "not this one");
  {
    StoreSession stores(Server(), Transport::Tls, QString());
    const QString error = ErrorOf([&] { stores.Folder(1, QString::fromLatin1(mailbox)); });
    EXPECT_TRUE(error.contains(QStringLiteral("secret-tool store"))) << error.toStdString();
    EXPECT_TRUE(error.contains(DovecotServer::User())) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("not this one"))) << error.toStdString();
  }
  keyring.Store({QStringLiteral("protocol"), QStringLiteral("imap"), QStringLiteral("server"),
                 QStringLiteral("127.0.0.1"), QStringLiteral("user"), DovecotServer::User()},
                DovecotServer::Password().toUtf8());
  StoreSession stores(Server(), Transport::Tls, QString());
  const RDOFolderPtr folder = stores.Folder(1, QString::fromLatin1(mailbox));
  ASSERT_TRUE(folder);
  const std::vector<RDOMailPtr> items = ItemsOf(folder);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->Subject(), QStringLiteral("kept"));
}

// The same messages in a server mailbox and in a Maildir folder: the search finds the same
// groups in both, in detailed and in fast mode.
class ImapStoreSearch : public ImapStore, public ::testing::WithParamInterface<int> {};

QStringList SortedGroups(TSearchRig& rig) {
  QStringList groups;
  for (QString group : rig.Groups()) groups << group.remove(QLatin1Char('*'));
  groups.sort();
  return groups;
}

TEST_P(ImapStoreSearch, FindsTheGroupsOfTheSameMailInAMaildirStore) {
  std::vector<QByteArray> messages;
  for (int i = 0; i < 30; ++i) {
    // Ten messages, each once, twice or three times.
    const int family = i % 10;
    messages.push_back(MakeMessage(QStringLiteral("subject %1").arg(family),
                                   QStringLiteral("body %1").arg(family)));
  }
  for (int i = 0; i < 4; ++i)
    messages.push_back(MakeMessage(QStringLiteral("alone %1").arg(i), "x"));
  for (const QByteArray& message : messages) {
    QByteArray crlf = message;
    crlf.replace("\r\n", "\n").replace("\n", "\r\n");
    client->Append(mailbox, crlf, {}, {});
  }
  StoreSession stores(Server());
  int n = 0;
  for (const QByteArray& message : messages) {
    QByteArray crlf = message;
    crlf.replace("\r\n", "\n").replace("\n", "\r\n");
    QFile file(stores.LocalInbox() +
               QStringLiteral("/cur/%1.local:2,").arg(++n, 4, 10, QLatin1Char('0')));
    file.open(QIODevice::WriteOnly);
    file.write(crlf);
  }
  const auto groupsOf = [&](const QString& path) {
    TSearchRig rig(stores.Shared());
    rig.settings.searchMode = GetParam();
    TickFolder(rig.folders, path);
    rig.Run();
    return SortedGroups(rig);
  };
  const QStringList local = groupsOf(QStringLiteral("Local/Inbox"));
  const QStringList server = groupsOf(QStringLiteral("Server/") + QString::fromLatin1(mailbox));
  EXPECT_EQ(local.size(), 10);
  EXPECT_EQ(server, local);
  // Unchanged, the mailbox is searched again from its copy.
  EXPECT_EQ(groupsOf(QStringLiteral("Server/") + QString::fromLatin1(mailbox)), local);
}

// A server that shows one message in two mailboxes (INBOX and "All Mail", as Gmail's labels
// do): under one object identifier it is one message, never a duplicate of itself; without
// one the server keeps two copies, which are ordinary duplicates. Dovecot names no objects,
// so a scripted responder plays such a server.
struct ObjectCase {
  const char* name;
  QByteArray capabilities;
  QByteArray objectItem;  // in each FETCH of the message's summary
  int groups;
};

class ImapObjects : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(ImapObjects, OneMessageObjectInTwoMailboxesIsNoDuplicateOfItself) {
  const QByteArray message = MakeImapMessage(QStringLiteral("labelled twice"));
  const QByteArray summary =
      "* 1 FETCH (UID 3 FLAGS (\\Seen) INTERNALDATE \"01-Jan-2024 10:00:00 "
      "+0000\" RFC822.SIZE " +
      QByteArray::number(message.size()) + GetParam().objectItem + ")\r\n";
  const QByteArray body = "* 1 FETCH (UID 3 BODY[] {" + QByteArray::number(message.size()) +
                          "}\r\n" + message + ")\r\n";
  const QByteArray opened = "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 4] ok\r\n";
  ScriptedServer server(
      "* OK [CAPABILITY IMAP4rev1] ready",
      {{"LOGIN", "", "OK logged in"},
       {"CAPABILITY", "* CAPABILITY IMAP4rev1 " + GetParam().capabilities + "\r\n"},
       {"LIST",
        "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
        "* LIST (\\HasNoChildren \\All) \"/\" \"All Mail\"\r\n"},
       {"EXAMINE", opened, "OK [READ-ONLY] examined"},
       {"UID FETCH 1:*", summary},
       {"UID FETCH 3", body}});
  QTemporaryDir dir;
  const QString profile = dir.path() + QStringLiteral("/profile.ini");
  QFile file(profile);
  file.open(QIODevice::WriteOnly);
  file.write(QStringLiteral("[Store1]\nName=Gmail\nType=imap\nHost=127.0.0.1\nPort=%1\n"
                            "Security=none\nUser=tester\nPassCmd=echo secret\nPath=%2/copies\n")
                 .arg(server.Port())
                 .arg(dir.path())
                 .toUtf8());
  file.close();
  qputenv("VORRE_PROFILE", QFile::encodeName(profile));
  auto session = std::make_shared<LocalSession>();
  session->Logon();
  TSearchRig rig(session);
  TickFolder(rig.folders, QStringLiteral("Gmail/INBOX"));
  TickFolder(rig.folders, QStringLiteral("Gmail/All Mail"));
  rig.Run();
  EXPECT_EQ(rig.Groups().size(), GetParam().groups)
      << rig.Groups().join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(rig.callbacks.logs, QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ImapObjects,
    ::testing::Values(ObjectCase{"ObjectId", "OBJECTID", " EMAILID (M6d99ac3275bb4e)", 0},
                      ObjectCase{"GmailMessageId", "X-GM-EXT-1", " X-GM-MSGID 1278455344230334865",
                                 0},
                      ObjectCase{"NoObjects", "", "", 1}),
    [](const ::testing::TestParamInfo<ObjectCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Modes, ImapStoreSearch, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? "Detailed" : "Fast";
                         });

}  // namespace
