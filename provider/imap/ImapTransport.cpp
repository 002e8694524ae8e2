/*
 * Implements the byte stream under libetpan. It resolves names on a detached thread, connects
 * non-blocking sockets, spawns tunnel commands over a socketpair, and runs a GnuTLS handshake,
 * then hands Read and Write to libetpan as a mailstream driver. Every blocking step goes through
 * PollUntil, which polls the descriptor beside the WaitLimits cancel eventfd, so each wait ends at
 * its deadline, on a cancel, or when the thread's handler stops waiting. Connection setup throws,
 * but Read and Write never do: they record the first failure in failure_ and return -1, and so
 * does every later call. Close tears down the TLS session, the credentials, the socket and then
 * the tunnel process, and the destructor calls it.
 */
#include "ImapTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <libetpan/libetpan.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "FileOps.h"
#include "WaitHandler.h"

// Passed to posix_spawnp so that the tunnel command inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Shows at most three significant digits: 30000 ms gives "30 s" and 1500 ms gives "1.5 s".
QString SecondsText(std::chrono::milliseconds timeout) {
  const double seconds = static_cast<double>(timeout.count()) / 1000.0;
  return QString::number(seconds, 'g', 3) + QStringLiteral(" s");
}

[[noreturn]] void ThrowTimedOut(const QString& what, std::chrono::milliseconds timeout) {
  throw EImapTimeout(
      QStringLiteral("%1 took longer than the time limit of %2.").arg(what, SecondsText(timeout)));
}

[[noreturn]] void ThrowCancelled() {
  throw EImapCancelled(QStringLiteral("The connection to the mail server was cancelled."));
}

// Clamped to 0 once the deadline has passed, and to INT32_MAX, so the value always fits poll's int
// timeout.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(std::min<qint64>(left.count(), INT32_MAX));
}

// Waits until fd has one of events, the cancel fires or the deadline passes.
enum class Poll { Ready, TimedOut, Cancelled, Failed };
// The thread's wait handler (the window) is asked between slices of the wait.
Poll PollUntil(int fd, short events, const WaitLimits& limits, Clock::time_point deadline) {
  // Each poll below lasts at most one slice, so a long wait returns here regularly to check the
  // deadline and to ask the handler.
  HandledWait handled;
  for (;;) {
    if (limits.Cancelled()) return Poll::Cancelled;
    // The cancel eventfd sits beside fd, so a Cancel from another thread wakes this poll at once
    // rather than at the end of a slice.
    pollfd fds[2] = {{fd, events, 0}, {limits.CancelFd(), POLLIN, 0}};
    const int r = poll(fds, 2, handled.SliceMs(RemainingMs(deadline)));
    if (r < 0) {
      // A signal restarts the poll against the same fixed deadline, so an interrupted poll never
      // lengthens the wait.
      if (errno == EINTR) continue;
      return Poll::Failed;
    }
    // Checked before fds[0], so a cancel wins even when fd became ready in the same poll.
    if (fds[1].revents != 0 || limits.Cancelled()) return Poll::Cancelled;
    if (r == 0) {
      // A poll that returns zero with time still left only ended a slice; only then is the handler
      // asked, and its refusal counts as a cancel.
      if (RemainingMs(deadline) == 0) return Poll::TimedOut;
      if (!handled.KeepWaiting()) return Poll::Cancelled;
      continue;
    }
    // An error or hang-up reads as ready: the next call on fd tells what happened.
    if (fds[0].revents != 0) return Poll::Ready;
  }
}

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

// True for a dotted IPv4 or an IPv6 address. StartTls then sends no server name, because that
// field only carries DNS names.
bool IsIpLiteral(const QString& host) {
  const QByteArray text = host.toUtf8();
  in6_addr v6;
  in_addr v4;
  return inet_pton(AF_INET, text.constData(), &v4) == 1 ||
         inet_pton(AF_INET6, text.constData(), &v6) == 1;
}

// The answer of a name lookup that runs on a thread of its own: getaddrinfo has no time
// limit, so the caller waits on an eventfd and may leave the thread behind, which cleans up
// after itself when the lookup ends.
struct Lookup {
  // Guards result, error and done between the lookup thread and the waiting caller.
  std::mutex mutex;
  addrinfo* result = nullptr;
  int error = 0;
  bool done = false;
  // Written once by the lookup thread when getaddrinfo returns; the caller polls it.
  int doneFd = -1;
  // Whoever drops the last shared_ptr, the caller or an abandoned lookup thread, frees the address
  // list unless the caller took it, and closes the eventfd.
  ~Lookup() {
    if (result != nullptr) freeaddrinfo(result);
    if (doneFd >= 0) close(doneFd);
  }
};

// Frees the caller's address list whenever ConnectTcp leaves, including when a connect throws.
struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head != nullptr) freeaddrinfo(head);
  }
};

void ResolveHost(const QString& host, quint16 port, const WaitLimits& limits,
                 AddressList* addresses) {
  // Shared with the detached thread, so a caller that times out or is cancelled can return while
  // getaddrinfo is still running.
  auto lookup = std::make_shared<Lookup>();
  lookup->doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (lookup->doneFd < 0)
    throw EVorError(QStringLiteral("Cannot look up %1: %2").arg(host, ErrnoText(errno)));
  const std::string name = host.toStdString();
  const std::string service = std::to_string(port);
  // The lambda holds its own copies of the pointer, the name and the service, so nothing it
  // touches belongs to a caller that may already have left.
  std::thread([lookup, name, service] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // no AI_ADDRCONFIG: offline, localhost must resolve
    addrinfo* result = nullptr;
    const int error = getaddrinfo(name.c_str(), service.c_str(), &hints, &result);
    // The result is stored under the mutex before the eventfd write, so a caller woken by doneFd
    // finds it complete.
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->result = result;
    lookup->error = error;
    lookup->done = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(lookup->doneFd, &one, sizeof one);
  }).detach();

  const auto deadline = Clock::now() + limits.Timeout();
  switch (PollUntil(lookup->doneFd, POLLIN, limits, deadline)) {
    case Poll::Ready:
      break;
    case Poll::Cancelled:
      // Every throwing case is [[noreturn]], so no case falls into the next one.
      ThrowCancelled();
    case Poll::TimedOut:
      ThrowTimedOut(QStringLiteral("Looking up the mail server %1").arg(host), limits.Timeout());
    case Poll::Failed:
      throw EVorError(QStringLiteral("Cannot look up %1: %2").arg(host, ErrnoText(errno)));
  }
  std::lock_guard<std::mutex> lock(lookup->mutex);
  if (lookup->error != 0) {
    throw EVorError(QStringLiteral("Cannot find the mail server %1: %2")
                        .arg(host, QString::fromUtf8(gai_strerror(lookup->error))));
  }
  // Ownership of the list moves to addresses; nulling result keeps ~Lookup from freeing it a
  // second time.
  addresses->head = lookup->result;
  lookup->result = nullptr;
}

}  // namespace

// Maps the poll outcome to exceptions in the same way as the name lookup, but names the caller's
// `what`. A poll failure carries poll's errno.
void WaitUntilReadable(int fd, const WaitLimits& limits, const QString& what) {
  switch (PollUntil(fd, POLLIN, limits, Clock::now() + limits.Timeout())) {
    case Poll::Ready:
      return;
    case Poll::Cancelled:
      ThrowCancelled();
    case Poll::TimedOut:
      ThrowTimedOut(what, limits.Timeout());
    case Poll::Failed:
      throw EVorError(QStringLiteral("%1 failed: %2").arg(what, ErrnoText(errno)));
  }
}

namespace {

// Connects a non-blocking socket to one address; the socket, or -1 with errno's text.
int ConnectOne(const addrinfo* address, const WaitLimits& limits, QString* error) {
  // SOCK_NONBLOCK makes connect return EINPROGRESS at once, so the wait can go through PollUntil.
  // CLOEXEC keeps the socket out of any program this process later executes.
  const int fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        address->ai_protocol);
  if (fd < 0) {
    *error = ErrnoText(errno);
    return -1;
  }
  // connect may also succeed at once; the poll below then finds the socket writable immediately.
  if (connect(fd, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
    *error = ErrnoText(errno);
    close(fd);
    return -1;
  }
  const auto deadline = Clock::now() + limits.Timeout();
  // A writable socket means the connect has ended, successfully or not; SO_ERROR below tells
  // which.
  const Poll waited = PollUntil(fd, POLLOUT, limits, deadline);
  if (waited != Poll::Ready) {
    close(fd);
    // A cancel or a timeout throws and ends the whole ConnectTcp loop. Only a poll failure returns
    // -1, which lets the next address be tried.
    if (waited == Poll::Cancelled) ThrowCancelled();
    if (waited == Poll::TimedOut) {
      ThrowTimedOut(QStringLiteral("Connecting to the mail server"), limits.Timeout());
    }
    *error = ErrnoText(errno);
    return -1;
  }
  int soError = 0;
  socklen_t length = sizeof soError;
  // If getsockopt itself fails, its errno is reported as the connect's error.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
  if (soError != 0) {
    *error = ErrnoText(soError);
    close(fd);
    return -1;
  }
  const int on = 1;
  // Keepalive probes let the kernel notice a peer that vanished while the connection sat idle. A
  // failure to set them is ignored.
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  return fd;
}

QString TlsErrorText(int code) {
  return QString::fromUtf8(gnutls_strerror(code));
}

// The stream driver libetpan calls; the transport sits in the low stream's data.
ImapTransport* TransportOf(mailstream_low* low) {
  // data is the ImapTransport that NewMailstream handed to mailstream_low_new.
  return static_cast<ImapTransport*>(low->data);
}
ssize_t DriverRead(mailstream_low* low, void* buffer, size_t size) {
  return TransportOf(low)->Read(buffer, size);
}
ssize_t DriverWrite(mailstream_low* low, const void* buffer, size_t size) {
  return TransportOf(low)->Write(buffer, size);
}
int DriverClose(mailstream_low* low) {
  // Close frees each resource only once, so the destructor's later Close does nothing more.
  TransportOf(low)->Close();
  return 0;
}
int DriverGetFd(mailstream_low* /*low*/) {
  return -1;  // libetpan's idle support would poll it; this client does not IDLE
}
void DriverFree(mailstream_low* low) {
  std::free(low);  // the transport belongs to the client
}
void DriverCancel(mailstream_low* /*low*/) {}
struct mailstream_cancel* DriverGetCancel(mailstream_low* /*low*/) {
  return nullptr;
}
// Positional, so the entries must follow libetpan's field order for mailstream_low_driver; the
// remaining fields are null.
mailstream_low_driver transportDriver = {DriverRead, DriverWrite,  DriverClose,     DriverGetFd,
                                         DriverFree, DriverCancel, DriverGetCancel, nullptr,
                                         nullptr,    nullptr,      nullptr};

}  // namespace

// Throws when the eventfd cannot be made, so every WaitLimits that exists has a valid CancelFd.
WaitLimits::WaitLimits(std::chrono::milliseconds timeout)
    : timeoutMs_(timeout.count()), cancelFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (cancelFd_ < 0) throw EVorError(QStringLiteral("Cannot create an event: ") + ErrnoText(errno));
}

WaitLimits::~WaitLimits() {
  close(cancelFd_);
}

void WaitLimits::Cancel() {
  // The flag is set before the eventfd write, so a poller woken by the eventfd always finds
  // Cancelled() true. Nothing reads the eventfd, so it stays readable and every later poll also
  // returns at once.
  cancelled_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(cancelFd_, &one, sizeof one);
}

// Takes ownership of fd, which Close closes.
ImapTransport::ImapTransport(int fd, QString peer, std::shared_ptr<WaitLimits> limits)
    : fd_(fd), peer_(std::move(peer)), limits_(std::move(limits)) {}

ImapTransport::~ImapTransport() {
  Close();
}

// Addresses are tried in getaddrinfo's order, and each connect gets a full timeout of its own. The
// whole call can therefore take the lookup time plus one time limit per address.
std::unique_ptr<ImapTransport> ImapTransport::ConnectTcp(const QString& host, quint16 port,
                                                         bool loopbackOnly,
                                                         std::shared_ptr<WaitLimits> limits) {
  const QString peer = QStringLiteral("the mail server %1:%2").arg(host).arg(port);
  AddressList addresses;
  ResolveHost(host, port, *limits, &addresses);
  // Reported only if the list yields no address to try at all.
  QString lastError = QStringLiteral("no address");
  for (const addrinfo* address = addresses.head; address != nullptr; address = address->ai_next) {
    if (loopbackOnly && !IsLoopback(address->ai_addr)) {
      // With loopbackOnly and no loopback address, the error names the host instead of a socket
      // error.
      lastError = QStringLiteral("%1 is not a loopback address").arg(host);
      continue;
    }
    const int fd = ConnectOne(address, *limits, &lastError);
    if (fd >= 0) return std::unique_ptr<ImapTransport>(new ImapTransport(fd, peer, limits));
  }
  throw EVorError(QStringLiteral("Cannot connect to %1: %2").arg(peer, lastError));
}

std::unique_ptr<ImapTransport> ImapTransport::StartTunnel(const QStringList& argv,
                                                          std::shared_ptr<WaitLimits> limits) {
  if (argv.isEmpty() || argv.front().isEmpty()) {
    throw EVorError(QStringLiteral("The tunnel command is empty."));
  }
  // pair[0] stays here as the transport's descriptor; pair[1] becomes the child's standard input
  // and output.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw EVorError(QStringLiteral("Cannot start the tunnel: ") + ErrnoText(errno));
  }
  std::vector<std::string> words;
  for (const QString& word : argv) words.push_back(word.toStdString());
  std::vector<char*> args;
  // args points into the strings held by words, which live until this function returns and so
  // outlast posix_spawnp.
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 gives the new descriptors 0 and 1 no close-on-exec flag, so they survive the exec while
  // the CLOEXEC pair[1] itself closes in the child.
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
  pid_t pid = -1;
  // posix_spawnp looks args[0] up in PATH and returns an error number rather than setting errno,
  // which is why error itself is passed to ErrnoText.
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Only the child keeps its end open. Reads on pair[0] therefore see the end of the stream when
  // the child exits, and closing pair[0] later ends the child's input.
  close(pair[1]);
  if (error != 0) {
    close(pair[0]);
    throw EVorError(
        QStringLiteral("Cannot run the tunnel command %1: %2").arg(argv.front(), ErrnoText(error)));
  }
  // Only this end becomes non-blocking, for the same EAGAIN and poll loops that sockets use; the
  // child's end stays blocking.
  fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  auto transport = std::unique_ptr<ImapTransport>(new ImapTransport(
      pair[0], QStringLiteral("the tunnel command %1").arg(QFileInfo(argv.front()).fileName()),
      std::move(limits)));
  // With a pid set, Close waits for the child and stops it if needed.
  transport->tunnelPid_ = pid;
  return transport;
}

void ImapTransport::StartTls(const QString& host, const QString& certificateFile) {
  // Stored in the member before anything can throw, so Close frees the credentials even when a
  // later step fails.
  if (gnutls_certificate_allocate_credentials(&credentials_) != GNUTLS_E_SUCCESS) {
    throw EVorError(QStringLiteral("Cannot set up TLS."));
  }
  // No system authorities at all still lets a CertificateFile verify its server.
  gnutls_certificate_set_x509_system_trust(credentials_);
  if (!certificateFile.isEmpty()) {
    const int added = gnutls_certificate_set_x509_trust_file(
        credentials_, QFile::encodeName(certificateFile).constData(), GNUTLS_X509_FMT_PEM);
    // The call returns the number of certificates added or a negative error. Zero means the file
    // was read but held none, and it is reported with a plain full stop.
    if (added <= 0) {
      throw EVorError(QStringLiteral("The certificate file %1 holds no certificate that can be "
                                     "read%2")
                          .arg(certificateFile, added < 0
                                                    ? QStringLiteral(": ") + TlsErrorText(added)
                                                    : QStringLiteral(".")));
    }
  }
  // NONBLOCK matches the non-blocking descriptor. NO_SIGNAL stops a write to a closed peer from
  // raising SIGPIPE.
  const int flags = GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL;
  if (gnutls_init(&tls_, flags) != GNUTLS_E_SUCCESS) {
    // Reset so that Close never tears down a session that was not set up.
    tls_ = nullptr;
    throw EVorError(QStringLiteral("Cannot set up TLS."));
  }
  const QByteArray hostName = host.toUtf8();
  gnutls_set_default_priority(tls_);
  gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, credentials_);
  if (!IsIpLiteral(host)) {
    gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, hostName.constData(),
                           static_cast<size_t>(hostName.size()));
  }
  // The handshake fails unless the chain verifies and names this host (or address).
  gnutls_session_set_verify_cert(tls_, hostName.constData(), 0);
  // GnuTLS reads and writes the descriptor itself and bypasses ReadPlain and WritePlain, so the
  // handshake loop below handles its own waits.
  gnutls_transport_set_int(tls_, fd_);

  for (;;) {
    const int r = gnutls_handshake(tls_);
    if (r == GNUTLS_E_SUCCESS) return;
    if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) {
      // A direction of 1 means the handshake stalled while writing, so it waits to be able to
      // write; otherwise it waits for input.
      const short events = gnutls_record_get_direction(tls_) == 1 ? POLLOUT : POLLIN;
      // Each retry gets a fresh deadline, so the limit bounds each stall, not the whole handshake.
      const auto waited = PollUntil(fd_, events, *limits_, Clock::now() + limits_->Timeout());
      if (waited == Poll::Cancelled) ThrowCancelled();
      if (waited == Poll::TimedOut) {
        ThrowTimedOut(QStringLiteral("The TLS handshake with %1").arg(peer_), limits_->Timeout());
      }
      // A failed poll also ends up here; the next gnutls_handshake then reports the socket's
      // error.
      continue;
    }
    if (r == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
      gnutls_datum_t text{};
      gnutls_certificate_verification_status_print(gnutls_session_get_verify_cert_status(tls_),
                                                   GNUTLS_CRT_X509, &text, 0);
      const QString reason =
          QString::fromUtf8(reinterpret_cast<const char*>(text.data), int(text.size)).trimmed();
      // The status text is allocated by GnuTLS and freed as soon as it has been copied into
      // reason.
      gnutls_free(text.data);
      throw EImapCertificateRejected(
          QStringLiteral("The certificate of %1 does not verify, so the "
                         "connection was refused: %2 If you trust this server, name its "
                         "certificate with CertificateFile.")
              .arg(peer_, reason));
    }
    // Non-fatal alerts only repeat the handshake.
    if (gnutls_error_is_fatal(r) == 0) continue;
    throw EVorError(
        QStringLiteral("The TLS handshake with %1 failed: %2").arg(peer_, TlsErrorText(r)));
  }
}

ImapTransport::WaitResult ImapTransport::WaitFor(short events) {
  // Each wait gets a fresh deadline, so the time limit bounds each stall for data, not a whole
  // command.
  switch (PollUntil(fd_, events, *limits_, Clock::now() + limits_->Timeout())) {
    case Poll::Ready:
      return WaitResult::Ready;
    case Poll::TimedOut:
      return WaitResult::TimedOut;
    case Poll::Cancelled:
      return WaitResult::Cancelled;
    case Poll::Failed:
      break;
  }
  return WaitResult::Failed;
}

ssize_t ImapTransport::Fail(StreamFailure failure, const QString& text) {
  // Only the first failure is kept. The text then explains the real cause, not the "closed"
  // failures that later calls add.
  if (failure_ == StreamFailure::None) {
    failure_ = failure;
    failureText_ = text;
  }
  return -1;
}

// Maps a wait result to a stream failure. A failed recv, send or poll becomes Broken, with that
// call's errno.
ssize_t ImapTransport::FailWait(WaitResult result) {
  switch (result) {
    case WaitResult::TimedOut:
      return Fail(StreamFailure::TimedOut,
                  QStringLiteral("%1 did not answer within the time limit of %2.")
                      .arg(Capitalized(peer_), SecondsText(limits_->Timeout())));
    case WaitResult::Cancelled:
      return Fail(StreamFailure::Cancelled,
                  QStringLiteral("The connection to the mail server was cancelled."));
    case WaitResult::Ready:
    case WaitResult::Failed:
      break;
  }
  return Fail(StreamFailure::Broken,
              QStringLiteral("The connection to %1 broke: %2").arg(peer_, ErrnoText(errno)));
}

ssize_t ImapTransport::Read(void* buffer, size_t size) {
  if (fd_ < 0 || failure_ != StreamFailure::None) {
    return Fail(StreamFailure::Closed, QStringLiteral("The connection is closed."));
  }
  const ssize_t n = tls_ != nullptr ? ReadTls(buffer, size) : ReadPlain(buffer, size);
  if (n == 0) {
    // The end of the stream is recorded, but 0 still goes back so that libetpan sees it; later
    // calls then return -1.
    Fail(StreamFailure::Closed,
         QStringLiteral("%1 closed the connection.").arg(Capitalized(peer_)));
  }
  if (n > 0) answerBytes_ += n;
  // Counts the bytes since the last Write. With the default limit of 256 << 20 bytes, the read
  // that passes 268435456 returns -1, and the message says 256 MB.
  if (answerBytes_ > answerLimit_) {
    return Fail(StreamFailure::Broken,
                QStringLiteral("%1 sent more than %2 MB in answer to one command; the "
                               "connection was closed.")
                    .arg(Capitalized(peer_))
                    .arg(answerLimit_ >> 20));
  }
  return n;
}

ssize_t ImapTransport::Write(const void* buffer, size_t size) {
  if (fd_ < 0 || failure_ != StreamFailure::None) {
    return Fail(StreamFailure::Closed, QStringLiteral("The connection is closed."));
  }
  // Each write starts a new command and its answer, so the read budget starts again from zero.
  answerBytes_ = 0;
  const char* data = static_cast<const char*>(buffer);
  size_t done = 0;
  // Both send and gnutls_record_send may take only part of the buffer, so the loop runs until
  // libetpan gets either every byte or -1.
  while (done < size) {
    const ssize_t n =
        tls_ != nullptr ? WriteTls(data + done, size - done) : WritePlain(data + done, size - done);
    // The failure has already been recorded by the call that failed.
    if (n < 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

ssize_t ImapTransport::ReadPlain(void* buffer, size_t size) {
  for (;;) {
    // Checked before each recv, so a cancel raised between calls stops without waiting; a recv of
    // 0 passes up as the end of the stream.
    if (limits_->Cancelled()) return FailWait(WaitResult::Cancelled);
    const ssize_t n = recv(fd_, buffer, size, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailWait(WaitResult::Failed);
    const WaitResult waited = WaitFor(POLLIN);
    if (waited != WaitResult::Ready) return FailWait(waited);
  }
}

ssize_t ImapTransport::WritePlain(const char* data, size_t size) {
  for (;;) {
    if (limits_->Cancelled()) return FailWait(WaitResult::Cancelled);
    const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailWait(WaitResult::Failed);
    const WaitResult waited = WaitFor(POLLOUT);
    if (waited != WaitResult::Ready) return FailWait(waited);
  }
}

ssize_t ImapTransport::ReadTls(void* buffer, size_t size) {
  for (;;) {
    if (limits_->Cancelled()) return FailWait(WaitResult::Cancelled);
    const ssize_t n = gnutls_record_recv(tls_, buffer, size);
    if (n >= 0) return n;
    // A peer that drops TCP without a close_notify is treated as an ordinary end of the stream.
    if (n == GNUTLS_E_PREMATURE_TERMINATION) return 0;
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
      const WaitResult waited = WaitFor(POLLIN);
      if (waited != WaitResult::Ready) return FailWait(waited);
      continue;
    }
    // Non-fatal GnuTLS errors only repeat the receive.
    if (gnutls_error_is_fatal(static_cast<int>(n)) == 0) continue;
    return Fail(StreamFailure::Broken, QStringLiteral("The TLS connection to %1 broke: %2")
                                           .arg(peer_, TlsErrorText(static_cast<int>(n))));
  }
}

ssize_t ImapTransport::WriteTls(const char* data, size_t size) {
  for (;;) {
    if (limits_->Cancelled()) return FailWait(WaitResult::Cancelled);
    const ssize_t n = gnutls_record_send(tls_, data, size);
    if (n >= 0) return n;
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
      // GnuTLS wants the same call again once the socket takes more.
      const WaitResult waited = WaitFor(POLLOUT);
      if (waited != WaitResult::Ready) return FailWait(waited);
      continue;
    }
    // Unlike reading, writing treats every other error as broken, with no retry for non-fatal
    // ones.
    return Fail(StreamFailure::Broken, QStringLiteral("The TLS connection to %1 broke: %2")
                                           .arg(peer_, TlsErrorText(static_cast<int>(n))));
  }
}

void ImapTransport::Close() {
  if (tls_ != nullptr) {
    // A polite close_notify when the socket takes it at once; never a wait.
    if (failure_ == StreamFailure::None) gnutls_bye(tls_, GNUTLS_SHUT_WR);
    // Each member is nulled once freed. A second Close, from libetpan's DriverClose and then the
    // destructor, therefore frees nothing twice.
    gnutls_deinit(tls_);
    tls_ = nullptr;
  }
  if (credentials_ != nullptr) {
    gnutls_certificate_free_credentials(credentials_);
    credentials_ = nullptr;
  }
  if (fd_ >= 0) {
    // This is the parent's only copy of the socketpair end, so closing it before ReapTunnel gives
    // the tunnel the end of its input.
    close(fd_);
    fd_ = -1;
  }
  ReapTunnel();
}

void ImapTransport::ReapTunnel() {
  if (tunnelPid_ <= 0) return;
  // The tunnel ends on the end of its input; one that lingers is stopped, then killed.
  const auto waitExit = [this](std::chrono::milliseconds grace) {
    const auto deadline = Clock::now() + grace;
    for (;;) {
      // Polled without blocking every 10 ms. A child already reaped or any other error counts as
      // gone, so the worst case is about 2 s before SIGKILL.
      const pid_t r = waitpid(tunnelPid_, nullptr, WNOHANG);
      if (r == tunnelPid_ || (r < 0 && errno != EINTR)) return true;
      if (Clock::now() >= deadline) return false;
      usleep(10000);
    }
  };
  if (!waitExit(std::chrono::milliseconds(1000))) {
    kill(tunnelPid_, SIGTERM);
    if (!waitExit(std::chrono::milliseconds(1000))) {
      kill(tunnelPid_, SIGKILL);
      // A blocking wait after SIGKILL leaves no zombie behind.
      waitpid(tunnelPid_, nullptr, 0);
    }
  }
  tunnelPid_ = -1;
}

mailstream* ImapTransport::NewMailstream() {
  mailstream_low* low = mailstream_low_new(this, &transportDriver);
  if (low == nullptr) throw EVorError(QStringLiteral("Out of memory."));
  // 8192 bytes is the stream's buffer size. From here on the stream owns low.
  mailstream* stream = mailstream_new(low, 8192);
  if (stream == nullptr) {
    // Released directly, as DriverFree would release it; the transport itself stays open and
    // belongs to the caller.
    std::free(low);
    throw EVorError(QStringLiteral("Out of memory."));
  }
  return stream;
}
