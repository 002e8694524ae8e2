#pragma once
// A real Dovecot IMAP server for a test program: its configuration, runtime directory,
// state, mail (Maildir) and logs in a temporary directory of its own; listening on
// 127.0.0.1 only, on free ports, with plain IMAP (STARTTLS offered) and IMAP over TLS
// with a certificate made for the run (for 127.0.0.1, through `openssl`); one user from a
// passwd file. It runs as `dovecot -F` in a process group of its own, killed when the
// object goes. Should the test program die, the kernel kills the master (PR_SET_PDEATHSIG)
// and a small reaper process, which waits for the end of a pipe the test program holds,
// kills what is left of the group and removes the directory.
//
// Dovecot serves no mail as root, and its login processes refuse to run as root: a test
// run as root runs the server as the unprivileged user "nobody", in a directory under
// /tmp that this user can reach. A test run as another user runs it as that user.
#include <sys/types.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>

#include "ImapClient.h"

class QTemporaryDir;

class DovecotServer {
 public:
  // Prepares the directory, certificate and configuration; Start() runs the server. Throws
  // std::runtime_error (with what to install) when Dovecot or openssl is missing.
  DovecotServer();
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  // Before Start(): a message file in a mailbox's Maildir ("INBOX", or a name as the server
  // spells it, "/" between levels), with Maildir flags ("S" seen, "F" flagged, "T" trashed)
  // and a received time (the server's INTERNALDATE). Returns the file's path.
  QString PutMessage(const QString& mailbox, const QByteArray& message,
                     const QString& maildirFlags = {}, const QDateTime& received = {});
  // The Maildir folder of a mailbox (created).
  QString MaildirOf(const QString& mailbox);

  // Runs the server and waits until it greets.
  void Start();
  // Stops the server (SIGTERM, then SIGKILL) and waits for its processes.
  void Stop();
  // Freezes and thaws every process of the server (SIGSTOP, SIGCONT): it then accepts and
  // reads nothing, as a hung server.
  void Freeze();
  void Thaw();
  // Kills every process of the server at once (SIGKILL), as a crash would.
  void Kill();
  bool Running() const { return pid_ > 0; }

  quint16 ImapPort() const { return imapPort_; }    // plain, STARTTLS offered
  quint16 ImapsPort() const { return imapsPort_; }  // TLS from the start
  QString CertificateFile() const;
  static QString User() { return QStringLiteral("tester"); }
  static QString Password() { return QStringLiteral("secret pass"); }

  // Endpoints of the server, with a short time limit for tests.
  ImapEndpoint TlsEndpoint() const;
  ImapEndpoint StartTlsEndpoint() const;
  ImapEndpoint PlainEndpoint() const;
  // Dovecot's imap program on the same mail, logged in already, as a tunnel.
  ImapEndpoint TunnelEndpoint() const;

  // The end of the server's log, for failure messages.
  QString LogTail() const;

 private:
  void WriteCertificate();
  void WriteConfiguration();
  bool TryStart(QString* why);
  bool WaitUntilGreeting(QString* why);
  void ChownTree();
  void StartReaper();
  void StopReaper();

  std::unique_ptr<QTemporaryDir> temp_;  // when not root
  QString dir_;
  uid_t runUid_ = 0;
  gid_t runGid_ = 0;
  QString runUser_;
  QString runGroup_;
  bool asRoot_ = false;
  pid_t pid_ = -1;
  pid_t reaperPid_ = -1;
  int reaperPipe_ = -1;
  quint16 imapPort_ = 0;
  quint16 imapsPort_ = 0;
  int messageCounter_ = 0;
};
