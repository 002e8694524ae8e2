/*
 * Holds the one Dovecot shared by every IMAP test of the program, plus the helpers tests use to
 * reach it. The first StartServer builds, seeds and starts it, or records why it could not, and a
 * global test environment destroys it when the program ends.
 */
#include "DovecotTest.h"

#include <QRegularExpression>
#include <stdexcept>

namespace {

std::unique_ptr<DovecotServer> sharedServer;
// Once set, nothing is retried; every later SetUp fails with the same reason.
std::string startError;

// Stops the shared server when the test program ends.
class ServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { sharedServer.reset(); }
};
// Registered during static initialisation; gtest takes ownership and calls TearDown after all
// tests.
const auto* environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

}  // namespace

void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

void PrintTo(Transport transport, std::ostream* out) {
  // Names follow the order of the enum's values.
  static const char* const kNames[] = {"Tls", "StartTls", "Plain", "Tunnel"};
  *out << kNames[static_cast<int>(transport)];
}

void DovecotTest::StartServer(const std::function<void(DovecotServer&)>& seed) {
  // A seed passed after the first call is ignored.
  if (sharedServer || !startError.empty()) return;
  try {
    auto server = std::make_unique<DovecotServer>();
    if (seed) seed(*server);
    server->Start();
    // Stored only after Start succeeds, so a server that fails is destroyed inside the try.
    sharedServer = std::move(server);
  } catch (const std::exception& error) {
    startError = error.what();
  }
}

void DovecotTest::SetUp() {
  StartServer();
  if (!sharedServer) GTEST_FAIL() << "No Dovecot for the IMAP tests: " << startError;
}

DovecotServer& DovecotTest::Server() {
  // Valid only after SetUp has succeeded.
  return *sharedServer;
}

ImapEndpoint DovecotTest::EndpointFor(Transport transport) {
  switch (transport) {
    case Transport::Tls:
      return Server().TlsEndpoint();
    case Transport::StartTls:
      return Server().StartTlsEndpoint();
    case Transport::Plain:
      return Server().PlainEndpoint();
    case Transport::Tunnel:
      return Server().TunnelEndpoint();
  }
  return {};
}

std::unique_ptr<ImapClient> DovecotTest::Connected(Transport transport) {
  auto client = std::make_unique<ImapClient>(EndpointFor(transport));
  client->Connect();
  return client;
}

QByteArray DovecotTest::OwnMailbox(const char* stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Example: stem "Copy" in the test "Moves/2" gives "Copy-Moves-2".
  QString name = QStringLiteral("%1-%2").arg(QLatin1String(stem), QLatin1String(info->name()));
  // "Suite/Test/1" of a parameterized test: keep letters and digits.
  name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]")), QStringLiteral("-"));
  return name.toUtf8();
}

QByteArray MakeImapMessage(const QString& subject, const QByteArray& body,
                           const QByteArray& messageId) {
  QByteArray message = "From: Alice <alice@example.org>\r\nTo: Bob <bob@example.org>\r\n";
  message += "Subject: " + subject.toUtf8() + "\r\n";
  message += "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\n";
  // Without an explicit id, the subject becomes the local part of the Message-ID.
  message +=
      "Message-ID: <" + (messageId.isEmpty() ? subject.toUtf8() : messageId) + "@example.org>\r\n";
  message += "\r\n" + body + "\r\n";
  return message;
}
