// Connecting to a real Dovecot: TLS with the server's certificate verified, refused when it
// does not verify; STARTTLS; plain IMAP on the loopback only; a tunnel command; the time
// limit, the cancel and a server that dies; the password command.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <chrono>
#include <thread>

#include "DovecotTest.h"
#include "ImapClient.h"
#include "PasswordCommand.h"
#include "ScriptedServer.h"

using namespace std::chrono_literals;

namespace {

class ImapConnect : public DovecotTest {};

bool HasMailbox(ImapClient& client, const QByteArray& name) {
  for (const ImapMailbox& mailbox : client.ListMailboxes()) {
    if (mailbox.rawName == name) return true;
  }
  return false;
}

// Every way of reaching the server logs in, reads the capabilities Dovecot offers and lists
// the mailboxes.
class ImapTransports : public DovecotTest, public ::testing::WithParamInterface<Transport> {};

TEST_P(ImapTransports, ConnectsLogsInAndLists) {
  auto client = Connected(GetParam());
  EXPECT_TRUE(client->IsConnected());
  const ImapCapabilities capabilities = client->Capabilities();
  EXPECT_TRUE(capabilities.uidPlus);
  EXPECT_TRUE(capabilities.move);
  EXPECT_TRUE(capabilities.condStore);
  EXPECT_TRUE(capabilities.qresync);
  EXPECT_TRUE(capabilities.specialUse);
  EXPECT_FALSE(capabilities.objectId);
  EXPECT_FALSE(capabilities.gmail);
  EXPECT_TRUE(HasMailbox(*client, "INBOX"));
  client->Logout();
  EXPECT_FALSE(client->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(All, ImapTransports,
                         ::testing::Values(Transport::Tls, Transport::StartTls, Transport::Plain,
                                           Transport::Tunnel));

// A certificate that does not verify ends the connection before any password is sent.
struct CertificateCase {
  const char* name;
  bool useCertificateFile;
  const char* host;
  ImapSecurity security;
  const char* reasonPart;  // from GnuTLS's account of the failure
};

class RefusedCertificates : public DovecotTest,
                            public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(RefusedCertificates, RefuseTheConnection) {
  const CertificateCase& test = GetParam();
  ImapEndpoint endpoint =
      test.security == ImapSecurity::Tls ? Server().TlsEndpoint() : Server().StartTlsEndpoint();
  endpoint.host = QLatin1String(test.host);
  if (!test.useCertificateFile) endpoint.certificateFile.clear();
  ImapClient client(endpoint);
  try {
    client.Connect();
    FAIL() << "connected with a certificate that does not verify";
  } catch (const EImapCertificateRejected& error) {
    EXPECT_TRUE(error.Message().contains(QLatin1String(test.reasonPart))) << error.what();
    EXPECT_TRUE(error.Message().contains(QLatin1String("CertificateFile"))) << error.what();
  }
  EXPECT_FALSE(client.IsConnected());
}

INSTANTIATE_TEST_SUITE_P(All, RefusedCertificates,
                         ::testing::Values(CertificateCase{"Untrusted", false, "127.0.0.1",
                                                           ImapSecurity::Tls, "issuer is unknown"},
                                           CertificateCase{"UntrustedAfterStartTls", false,
                                                           "127.0.0.1", ImapSecurity::StartTls,
                                                           "issuer is unknown"},
                                           // The run's certificate names 127.0.0.1 only.
                                           CertificateCase{"WrongHostName", true, "localhost",
                                                           ImapSecurity::Tls, "name"}),
                         [](const auto& info) { return std::string(info.param.name); });

// No encryption is for this computer only. The hosts refused are checked by name, without
// a connection: the tests reach no address but the loopback, even should the check break.
TEST(ImapLoopback, PlainIsAllowedOnlyForTheLoopbackByName) {
  for (const char* host : {"127.0.0.1", "::1", "localhost", "LocalHost"})
    EXPECT_TRUE(IsLoopbackHostName(QLatin1String(host))) << host;
  for (const char* host :
       {"mail.example.org", "127.0.0.1.example.org", "localhost.example.org", "", "[::1]"})
    EXPECT_FALSE(IsLoopbackHostName(QLatin1String(host))) << host;
}

TEST_F(ImapConnect, AWrongPasswordIsRefusedWithTheServersText) {
  ImapEndpoint endpoint = Server().TlsEndpoint();
  endpoint.password = QStringLiteral("wrong");
  ImapClient client(endpoint);
  try {
    client.Connect();
    FAIL() << "logged in with a wrong password";
  } catch (const EImapRefused& error) {
    EXPECT_TRUE(error.ServerText().contains(QLatin1String("Authentication failed")))
        << error.what();
    EXPECT_FALSE(error.Message().contains(QLatin1String("wrong"))) << "the password shows";
  }
}

TEST_F(ImapConnect, AClientConnectsOnce) {
  auto client = Connected();
  EXPECT_THROW(client->Connect(), EVorError);
  EXPECT_TRUE(client->IsConnected());
}

TEST_F(ImapConnect, AMissingTunnelProgramIsAClearError) {
  ImapEndpoint endpoint;
  endpoint.tunnel = QStringList{QStringLiteral("/nonexistent/imap-tunnel")};
  ImapClient client(endpoint);
  try {
    client.Connect();
    FAIL() << "connected through a missing program";
  } catch (const EVorError& error) {
    EXPECT_TRUE(error.Message().contains(QLatin1String("/nonexistent/imap-tunnel")))
        << error.what();
  }
}

TEST_F(ImapConnect, ATunnelThatIsNotLoggedInIsRefused) {
  // A tunnel's server must greet with PREAUTH; this one asks for a login, and keeps what it
  // is sent.
  const QString received = QDir(QDir::tempPath()).filePath(QStringLiteral("tunnel-input"));
  ImapEndpoint endpoint;
  endpoint.tunnel = QStringList{
      QStringLiteral("sh"), QStringLiteral("-c"),
      QStringLiteral("printf '* OK [CAPABILITY IMAP4rev1] hello\\r\\n'; exec cat > \"$0\""),
      received};
  endpoint.user = DovecotServer::User();
  endpoint.password = DovecotServer::Password();
  QElapsedTimer timer;
  timer.start();
  {
    ImapClient client(endpoint);
    try {
      client.Connect();
      FAIL() << "used a tunnel that did not log in";
    } catch (const EVorError& error) {
      EXPECT_TRUE(error.Message().contains(QLatin1String("did not log in"))) << error.what();
    }
  }
  // Closing never waits for the server's answer to a farewell.
  EXPECT_LT(timer.elapsed(), 5000);
  QFile input(received);
  ASSERT_TRUE(input.open(QIODevice::ReadOnly));
  EXPECT_FALSE(input.readAll().toUpper().contains("LOGIN")) << "sent a login through the tunnel";
}

TEST_F(ImapConnect, StartTlsIsRefusedWhenTheServerDoesNotOfferIt) {
  ScriptedServer scripted("* OK [CAPABILITY IMAP4rev1] hello",
                          {{"CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n"}});
  ImapEndpoint endpoint = Server().StartTlsEndpoint();
  endpoint.port = scripted.Port();
  ImapClient client(endpoint);
  try {
    client.Connect();
    FAIL() << "went on without STARTTLS";
  } catch (const EVorError& error) {
    EXPECT_TRUE(error.Message().contains(QLatin1String("STARTTLS"))) << error.what();
  }
  for (const QByteArray& command : scripted.Commands()) {
    EXPECT_FALSE(command.toUpper().startsWith("LOGIN")) << "sent the password unencrypted";
  }
}

// A server that accepts and never says a word: the wait ends at the time limit.
TEST_F(ImapConnect, ASilentServerTimesOut) {
  ScriptedServer silent("", {});
  ImapEndpoint endpoint = Server().PlainEndpoint();
  endpoint.port = silent.Port();
  endpoint.timeout = 300ms;
  ImapClient client(endpoint);
  QElapsedTimer timer;
  timer.start();
  EXPECT_THROW(client.Connect(), EImapTimeout);
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(ImapConnect, CancelEndsAWaitFromAnotherThread) {
  ScriptedServer silent("", {});
  ImapEndpoint endpoint = Server().PlainEndpoint();
  endpoint.port = silent.Port();
  endpoint.timeout = 30s;
  ImapClient client(endpoint);
  std::thread canceller([&client] {
    std::this_thread::sleep_for(200ms);
    client.Cancel();
  });
  QElapsedTimer timer;
  timer.start();
  EXPECT_THROW(client.Connect(), EImapCancelled);
  canceller.join();
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_FALSE(client.IsConnected());
}

// Waits on a server that stops answering mid-session: the time limit, the cancel, and the
// server's death each end the command at once with their own error, and close the client.
class ImapFaults : public ::testing::Test {
 protected:
  // A server of the test's own, with one message to ask about.
  void SetUp() override {
    server_ = std::make_unique<DovecotServer>();
    server_->PutMessage(QStringLiteral("INBOX"), MakeImapMessage(QStringLiteral("one")));
    server_->Start();
    client_ = std::make_unique<ImapClient>(server_->TlsEndpoint());
    client_->Connect();
    client_->Examine("INBOX");
  }
  void TearDown() override { server_->Thaw(); }

  // Runs a command of the client on another thread while the server is frozen; returns
  // what it threw (nullptr for nothing) and how long it took.
  std::exception_ptr CommandWhileFrozen(const std::function<void()>& duringWait,
                                        qint64* elapsedMs) {
    server_->Freeze();
    std::exception_ptr thrown;
    QElapsedTimer timer;
    timer.start();
    std::thread command([&] {
      try {
        client_->FetchSummaries({});
      } catch (...) {
        thrown = std::current_exception();
      }
    });
    std::this_thread::sleep_for(200ms);  // the command is sent and waits for its answer
    duringWait();
    command.join();
    *elapsedMs = timer.elapsed();
    return thrown;
  }

  std::unique_ptr<DovecotServer> server_;
  std::unique_ptr<ImapClient> client_;
};

TEST_F(ImapFaults, ATimedOutCommandThrowsAndCloses) {
  client_->SetTimeout(600ms);
  qint64 elapsed = 0;
  const auto thrown = CommandWhileFrozen([] {}, &elapsed);
  ASSERT_TRUE(thrown);
  EXPECT_THROW(std::rethrow_exception(thrown), EImapTimeout);
  EXPECT_LT(elapsed, 5000);
  EXPECT_FALSE(client_->IsConnected());
  EXPECT_THROW(client_->UidList(), EImapConnectionLost);
}

TEST_F(ImapFaults, ACancelledCommandThrowsAndCloses) {
  qint64 elapsed = 0;
  const auto thrown = CommandWhileFrozen([this] { client_->Cancel(); }, &elapsed);
  ASSERT_TRUE(thrown);
  EXPECT_THROW(std::rethrow_exception(thrown), EImapCancelled);
  EXPECT_LT(elapsed, 5000);
  EXPECT_FALSE(client_->IsConnected());
}

TEST_F(ImapFaults, AServerKilledMidCommandIsALostConnectionNotAHang) {
  qint64 elapsed = 0;
  const auto thrown = CommandWhileFrozen([this] { server_->Kill(); }, &elapsed);
  ASSERT_TRUE(thrown);
  try {
    std::rethrow_exception(thrown);
  } catch (const EImapTimeout& error) {
    FAIL() << "waited for the time limit: " << error.what();
  } catch (const EImapConnectionLost& error) {
    EXPECT_FALSE(error.Message().isEmpty());
  }
  EXPECT_LT(elapsed, 5000);
  EXPECT_FALSE(client_->IsConnected());
}

// The password command: words split as a shell splits them, no shell run, the first line
// of the output taken; every failure a clear error that never holds the output.
struct PasswordCase {
  const char* name;
  const char* command;
  const char* password;  // nullptr: the command must fail
  const char* errorPart;
};

class PasswordCommands : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordCommands, GiveTheFirstLineOrAClearError) {
  const PasswordCase& test = GetParam();
  if (test.password != nullptr) {
    EXPECT_EQ(RunPasswordCommand(QLatin1String(test.command), 5s), QLatin1String(test.password));
    return;
  }
  try {
    RunPasswordCommand(QLatin1String(test.command), 500ms);
    FAIL() << "no error";
  } catch (const EVorError& error) {
    EXPECT_TRUE(error.Message().contains(QLatin1String(test.errorPart))) << error.what();
    EXPECT_FALSE(error.Message().contains(QLatin1String("hunter2"))) << "the output shows";
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, PasswordCommands,
    ::testing::Values(
        PasswordCase{"FirstLine", "printf 'hunter2\\nsecond line\\n'", "hunter2", nullptr},
        PasswordCase{"QuotedWords", "printf '%s %s' \"two words\" 'and more'", "two words and more",
                     nullptr},
        PasswordCase{"NoShellExpansion", "echo $HOME;ls", "$HOME;ls", nullptr},
        PasswordCase{"CarriageReturn", "printf 'hunter2\\r\\n'", "hunter2", nullptr},
        PasswordCase{"Fails", "sh -c 'echo hunter2; exit 3'", nullptr, "exit code 3"},
        PasswordCase{"PrintsNothing", "true", nullptr, "no password"},
        PasswordCase{"Missing", "/nonexistent/pass-helper", nullptr, "could not start"},
        PasswordCase{"TooSlow", "sh -c 'echo hunter2; exec sleep 10'", nullptr, "did not finish"},
        PasswordCase{"Empty", "  ", nullptr, "empty"},
        PasswordCase{"UnclosedQuote", "printf 'hunter2", nullptr, "unclosed quote"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
