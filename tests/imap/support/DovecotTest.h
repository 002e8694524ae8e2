#pragma once
// The IMAP tests' fixture: one Dovecot for the whole test program (started by the first
// test that needs it, stopped when the program ends), and clients connected to it over each
// of its transports.
#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <memory>
#include <ostream>

#include "DovecotServer.h"
#include "ImapClient.h"

void PrintTo(const QString& text, std::ostream* out);

enum class Transport { Tls, StartTls, Plain, Tunnel };
void PrintTo(Transport transport, std::ostream* out);

class DovecotTest : public ::testing::Test {
 protected:
  // Starts the program's server once; seed puts messages in its Maildir before it starts.
  static void StartServer(const std::function<void(DovecotServer&)>& seed = {});
  // Fails the test when the server did not start (Dovecot missing, say), with the reason.
  void SetUp() override;
  static DovecotServer& Server();
  static ImapEndpoint EndpointFor(Transport transport);
  // A client connected over the transport (TLS by default).
  static std::unique_ptr<ImapClient> Connected(Transport transport = Transport::Tls);
  // A mailbox name of the running test's own ("<stem>-<test>-<parameter>"), so that tests
  // sharing the server never meet.
  static QByteArray OwnMailbox(const char* stem);
};

// A small RFC 5322 message with CRLF line ends, as a server stores it.
QByteArray MakeImapMessage(const QString& subject, const QByteArray& body = "Hello",
                           const QByteArray& messageId = {});
