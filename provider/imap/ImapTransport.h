#pragma once
// The byte stream under an IMAP connection: a TCP socket, plain or with TLS (GnuTLS, the
// server's certificate verified against the system's authorities and the host name), or a
// tunnel command's standard input and output. libetpan reads and writes through it as its
// stream driver, so that every wait of a connection is ours: name lookup, connect, TLS
// handshake, each read and each write end after the time limit, and at once when another
// thread cancels.
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <memory>

#include "VorError.h"

typedef struct _mailstream mailstream;
typedef struct gnutls_session_int* gnutls_session_t;
typedef struct gnutls_certificate_credentials_st* gnutls_certificate_credentials_t;

// What ends every wait of one connection: its time limit, and a cancel that any thread may
// raise. Once raised, every wait fails at once (the connection is then closed for good).
class WaitLimits {
 public:
  explicit WaitLimits(std::chrono::milliseconds timeout);
  ~WaitLimits();
  WaitLimits(const WaitLimits&) = delete;
  WaitLimits& operator=(const WaitLimits&) = delete;

  std::chrono::milliseconds Timeout() const { return std::chrono::milliseconds(timeoutMs_); }
  void SetTimeout(std::chrono::milliseconds timeout) { timeoutMs_ = timeout.count(); }
  void Cancel();
  bool Cancelled() const { return cancelled_; }
  // Readable once cancelled: a wait polls it beside its own descriptor.
  int CancelFd() const { return cancelFd_; }

 private:
  std::atomic<qint64> timeoutMs_;
  std::atomic<bool> cancelled_{false};
  int cancelFd_ = -1;
};

// Waits until fd is readable, within the limits (the thread's wait handler asked meanwhile):
// for work of the connection that runs on a thread of its own. Throws EImapTimeout naming
// `what`, or EImapCancelled.
void WaitUntilReadable(int fd, const WaitLimits& limits, const QString& what);

// Why the stream stopped, for the error the caller sees.
enum class StreamFailure { None, TimedOut, Cancelled, Closed, Broken };

class ImapTransport {
 public:
  // Looks the host up and connects (each within the time limit). With loopbackOnly, only
  // loopback addresses are tried. Throws EVorError (EImapTimeout, EImapCancelled included).
  static std::unique_ptr<ImapTransport> ConnectTcp(const QString& host, quint16 port,
                                                   bool loopbackOnly,
                                                   std::shared_ptr<WaitLimits> limits);
  // Runs argv (no shell; the program looked up in PATH) with its standard input and output
  // on the stream. Its standard error stays the program's own.
  static std::unique_ptr<ImapTransport> StartTunnel(const QStringList& argv,
                                                    std::shared_ptr<WaitLimits> limits);
  ~ImapTransport();
  ImapTransport(const ImapTransport&) = delete;
  ImapTransport& operator=(const ImapTransport&) = delete;

  // TLS handshake on the connection, verifying the server's certificate for host against
  // the system's authorities and, when not empty, the certificate(s) in certificateFile.
  // Throws EImapCertificateRejected when it does not verify.
  void StartTls(const QString& host, const QString& certificateFile);

  // For the stream driver: bytes read (0 at the end of the stream) or written, or -1 when
  // the stream failed (Failure() says why). Never throws.
  ssize_t Read(void* buffer, size_t size);
  ssize_t Write(const void* buffer, size_t size);
  void Close();

  // The most bytes the server may send between two writes (the answer to one command, with
  // its untagged data): a server that sends without end fails the stream there instead of
  // filling the memory.
  void SetAnswerLimit(qint64 bytes) { answerLimit_ = bytes; }
  qint64 AnswerLimit() const { return answerLimit_; }

  StreamFailure Failure() const { return failure_; }
  const QString& FailureText() const { return failureText_; }
  // Where the stream goes, for messages: "the mail server host:port" or "the tunnel
  // command ssh".
  const QString& PeerName() const { return peer_; }

  // A new libetpan stream over this transport; the transport must outlive it. Closing the
  // stream closes the transport.
  mailstream* NewMailstream();

 private:
  ImapTransport(int fd, QString peer, std::shared_ptr<WaitLimits> limits);
  enum class WaitResult { Ready, TimedOut, Cancelled, Failed };
  WaitResult WaitFor(short events);
  ssize_t Fail(StreamFailure failure, const QString& text);
  ssize_t FailWait(WaitResult result);
  ssize_t ReadPlain(void* buffer, size_t size);
  ssize_t WritePlain(const char* data, size_t size);
  ssize_t ReadTls(void* buffer, size_t size);
  ssize_t WriteTls(const char* data, size_t size);
  void ReapTunnel();

  int fd_ = -1;
  QString peer_;
  std::shared_ptr<WaitLimits> limits_;
  gnutls_session_t tls_ = nullptr;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  pid_t tunnelPid_ = -1;
  StreamFailure failure_ = StreamFailure::None;
  QString failureText_;
  qint64 answerLimit_ = qint64(256) << 20;
  qint64 answerBytes_ = 0;
};

// A text that starts a sentence.
inline QString Capitalized(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

// The errors of an IMAP connection. Each is an EVorError with a message for the user.

// The connection is gone: the server closed it, it broke, or a wait ran out of time. The
// client is closed; a new one must connect.
class EImapConnectionLost : public EVorError {
 public:
  using EVorError::EVorError;
};
// A wait ran past the time limit (the connection is closed as for a lost one).
class EImapTimeout : public EImapConnectionLost {
 public:
  using EImapConnectionLost::EImapConnectionLost;
};
// Another thread cancelled the connection; it is closed.
class EImapCancelled : public EVorError {
 public:
  using EVorError::EVorError;
};
// The server's certificate did not verify: the connection was refused before any login.
class EImapCertificateRejected : public EVorError {
 public:
  using EVorError::EVorError;
};
