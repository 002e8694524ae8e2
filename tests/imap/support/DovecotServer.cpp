/*
 * Runs a private Dovecot for the IMAP tests. The constructor picks the account to run as and makes
 * the directory tree, passwd file, certificate and INBOX Maildir; PutMessage seeds messages before
 * Start. Start hands the tree to the run user, picks two loopback ports, writes the configuration
 * and forks the master, retrying until it greets. Each started master gets a reaper process that
 * blocks on a pipe whose write end the test program holds. Stop and Kill end the master's process
 * group and then the reaper, and the endpoint methods describe how a client reaches the running
 * server.
 */
#include "DovecotServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Checked by the constructor and run directly by TunnelEndpoint, outside the master.
constexpr char kImapProgram[] = "/usr/lib/dovecot/imap";

// Every setup failure becomes a std::runtime_error, which DovecotTest catches and reports as the
// reason the tests cannot run.
[[noreturn]] void Fail(const QString& message) {
  throw std::runtime_error(message.toStdString());
}

// Looks in PATH first, then in the sbin directories, which PATH may lack; empty when found in
// neither.
QString FindProgram(const QString& name) {
  QString path = QStandardPaths::findExecutable(name);
  if (path.isEmpty()) {
    path = QStandardPaths::findExecutable(name,
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
  }
  return path;
}

void WriteText(const QString& path, const QByteArray& text) {
  QFile file(path);
  // A short write fails just like a failed open, so a half-written configuration or message cannot
  // go unnoticed.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
    Fail(QStringLiteral("Cannot write %1").arg(path));
  }
}

QByteArray ReadText(const QString& path) {
  QFile file(path);
  // A missing or unreadable file gives an empty array, so LogTail works before the server has
  // logged anything.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A port nobody listens on now: the kernel's pick for a socket bound to port 0.
quint16 FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address asks the kernel to choose; getsockname reads back the port it
  // chose.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    Fail(QStringLiteral("Cannot find a free port on 127.0.0.1"));
  }
  // The socket is closed before returning, so the port is free only until someone else binds it;
  // Start retries for that reason.
  close(fd);
  return ntohs(address.sin_port);
}

// Returns a connected descriptor, or -1 on any failure, with the socket already closed.
int ConnectLoopback(quint16 port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// Reads the server's first lines until its real greeting (a busy server says it waits for
// its login service first).
bool ReadsGreeting(int fd, Clock::time_point deadline) {
  // Bytes accumulate across reads because the greeting can arrive split, or after other lines.
  QByteArray received;
  while (Clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    // 100 ms polls let the loop recheck the deadline it shares with WaitUntilGreeting.
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // 0 is end of stream: the server closed the connection before greeting.
    if (n <= 0) return false;
    received.append(buffer, n);
    if (received.contains("* OK [CAPABILITY")) {
      // LOGOUT ends the probe session; whether it is sent does not change the result.
      const char logout[] = "a LOGOUT\r\n";
      [[maybe_unused]] const ssize_t sent = write(fd, logout, sizeof logout - 1);
      return true;
    }
  }
  return false;
}

}  // namespace

DovecotServer::DovecotServer() {
  // Fails before creating anything when dovecot, the imap program or openssl is missing.
  if (FindProgram(QStringLiteral("dovecot")).isEmpty() || !QFile::exists(kImapProgram)) {
    Fail(
        QStringLiteral("Dovecot is not installed (dovecot-core, dovecot-imapd): the IMAP tests "
                       "run against a real Dovecot; scripts/deps installs it."));
  }
  if (FindProgram(QStringLiteral("openssl")).isEmpty()) {
    Fail(QStringLiteral("openssl is not installed: scripts/deps installs it."));
  }
  asRoot_ = geteuid() == 0;
  // Root runs the server as nobody; anyone else runs it as themselves. The uid and gid read here
  // are the only ones the passwd file and the configuration allow.
  const passwd* account = asRoot_ ? getpwnam("nobody") : getpwuid(geteuid());
  if (account == nullptr) Fail(QStringLiteral("No user account to run Dovecot as"));
  runUid_ = account->pw_uid;
  runGid_ = account->pw_gid;
  runUser_ = QString::fromLocal8Bit(account->pw_name);
  const group* accountGroup = getgrgid(runGid_);
  if (accountGroup == nullptr) Fail(QStringLiteral("No group of %1").arg(runUser_));
  runGroup_ = QString::fromLocal8Bit(accountGroup->gr_name);

  if (asRoot_) {
    // The test sandbox is root's alone; "nobody" must reach the server's files.
    QByteArray pattern = "/tmp/quillow-dovecot-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; no QTemporaryDir owns this directory, so the
    // destructor removes it.
    if (mkdtemp(pattern.data()) == nullptr) Fail(QStringLiteral("Cannot create a directory"));
    dir_ = QString::fromLocal8Bit(pattern);
  } else {
    const QString sandbox = qEnvironmentVariable("QUILLOW_TEST_SANDBOX");
    // QUILLOW_TEST_SANDBOX, when set, is the parent directory; otherwise the system temporary
    // directory is.
    const QString base = sandbox.isEmpty() ? QDir::tempPath() : sandbox;
    temp_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/dovecot-XXXXXX"));
    if (!temp_->isValid()) Fail(QStringLiteral("Cannot create a directory in %1").arg(base));
    dir_ = temp_->path();
  }
  // base and state are Dovecot's runtime directories, log takes both logs, and the Maildir lies
  // below the home that the passwd line gives.
  for (const char* sub : {"base", "state", "log", "mail/tester/Maildir"}) {
    QDir().mkpath(dir_ + QLatin1Char('/') + QLatin1String(sub));
  }
  // One passwd-file line: user, plain password, uid, gid, empty gecos, home, no extra fields.
  // Example: tester:{PLAIN}secret pass:1000:1000::/tmp/x/mail/tester::
  WriteText(dir_ + QStringLiteral("/passwd"), QStringLiteral("%1:{PLAIN}%2:%3:%4::%5/mail/%1::\n")
                                                  .arg(User(), Password())
                                                  .arg(runUid_)
                                                  .arg(runGid_)
                                                  .arg(dir_)
                                                  .toUtf8());
  WriteCertificate();
  // Creates INBOX's cur, new and tmp so the server finds a Maildir at the root.
  MaildirOf(QStringLiteral("INBOX"));
}

DovecotServer::~DovecotServer() {
  Stop();
  // Only the mkdtemp directory of a root run needs removing here; QTemporaryDir removes its own.
  if (asRoot_ && !dir_.isEmpty()) QDir(dir_).removeRecursively();
}

void DovecotServer::WriteCertificate() {
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start(FindProgram(QStringLiteral("openssl")),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), dir_ + QStringLiteral("/key.pem"),
                 QStringLiteral("-out"), CertificateFile(), QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
  // A 30 s limit; a timeout, a crash or a nonzero exit each fail with openssl's merged output.
  if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
      openssl.exitCode() != 0) {
    Fail(QStringLiteral("openssl could not make the server's certificate: %1")
             .arg(QString::fromLocal8Bit(openssl.readAll())));
  }
}

QString DovecotServer::CertificateFile() const {
  return dir_ + QStringLiteral("/cert.pem");
}

void DovecotServer::WriteConfiguration() {
  // %1 is the directory, %2 and %3 the run user and group, %4 and %5 its uid and gid, and %6 and
  // %7 the plain and TLS ports chosen by Start.
  const QString config = QStringLiteral(R"(# Written by the IMAP tests' fixture.
protocols = imap
listen = 127.0.0.1
base_dir = %1/base
state_dir = %1/state
log_path = %1/log/dovecot.log
default_login_user = %2
default_internal_user = %2
default_internal_group = %3
first_valid_uid = %4
last_valid_uid = %4
first_valid_gid = %5
ssl = yes
ssl_cert = <%1/cert.pem
ssl_key = <%1/key.pem
auth_mechanisms = plain
# Refused logins answer at once, and later logins from 127.0.0.1 pay no penalty for them.
auth_failure_delay = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN %1/passwd
}
userdb {
  driver = passwd-file
  args = %1/passwd
}
mail_location = maildir:~/Maildir
namespace inbox {
  inbox = yes
  separator = /
  mailbox Trash {
    special_use = \Trash
    auto = create
  }
  mailbox Sent {
    special_use = \Sent
    auto = create
  }
  mailbox Drafts {
    special_use = \Drafts
    auto = create
  }
  mailbox Archive {
    special_use = \Archive
    auto = create
  }
}
protocol imap {
  mail_max_userip_connections = 100
}
service imap-login {
  chroot =
  inet_listener imap {
    address = 127.0.0.1
    port = %6
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = %7
  }
}
service anvil {
  chroot =
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
)")
                             .arg(dir_, runUser_, runGroup_)
                             .arg(runUid_)
                             .arg(runGid_)
                             .arg(imapPort_)
                             .arg(imapsPort_);
  // Rewritten on every start attempt, since the ports change between attempts.
  WriteText(dir_ + QStringLiteral("/dovecot.conf"), config.toUtf8());
}

QString DovecotServer::MaildirOf(const QString& mailbox) {
  QString path = dir_ + QStringLiteral("/mail/tester/Maildir");
  // INBOX, in any case, is the Maildir root; other names become Maildir++ folders, for example
  // "Lists/Work" becomes ".Lists.Work". Repeated calls just return the same path.
  if (mailbox.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) != 0) {
    // Maildir++: "A/B" lives in ".A.B".
    path += QStringLiteral("/.") + QString(mailbox).replace(QLatin1Char('/'), QLatin1Char('.'));
  }
  // Each call creates cur, new and tmp, so a mailbox exists for the server as soon as it is asked
  // for.
  for (const char* sub : {"cur", "new", "tmp"}) {
    QDir().mkpath(path + QLatin1Char('/') + QLatin1String(sub));
  }
  return path;
}

QString DovecotServer::PutMessage(const QString& mailbox, const QByteArray& message,
                                  const QString& maildirFlags, const QDateTime& received) {
  // Refused while running, because ChownTree hands new files to the run user only in Start.
  if (Running()) Fail(QStringLiteral("Messages are put in place before the server starts"));
  QString flags = maildirFlags;
  // Maildir flags go in sorted order, for example "SF" becomes "FS".
  std::sort(flags.begin(), flags.end());
  // The counter and the process id keep names unique within and across test programs; ":2," opens
  // the Maildir info part with the flags.
  const QString path = QStringLiteral("%1/cur/1700000000.M%2P%3.quillow:2,%4")
                           .arg(MaildirOf(mailbox))
                           .arg(++messageCounter_)
                           .arg(getpid())
                           .arg(flags);
  WriteText(path, message);
  if (received.isValid()) {
    // Access and modification times are both set to the received time; a failure of utimensat is
    // ignored.
    const timespec times[2] = {{received.toSecsSinceEpoch(), 0}, {received.toSecsSinceEpoch(), 0}};
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
  }
  return path;
}

void DovecotServer::ChownTree() {
  // Only a root run needs this; otherwise the files already belong to the run user.
  if (!asRoot_) return;
  const auto own = [this](const QString& path) {
    // lchown changes a symbolic link itself, not its target; failures are ignored.
    [[maybe_unused]] const int r = lchown(QFile::encodeName(path).constData(), runUid_, runGid_);
  };
  own(dir_);
  // Hidden entries are included, which takes in the dot-named Maildir++ folders.
  QDirIterator it(dir_, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) own(it.next());
}

void DovecotServer::Start() {
  if (Running()) return;
  // Hands over the files seeded by PutMessage before any configuration exists.
  ChownTree();
  QString why;
  // A port picked free may be taken before the server binds it: try again with others.
  for (int attempt = 0; attempt < 3; ++attempt) {
    imapPort_ = FreeLoopbackPort();
    imapsPort_ = FreeLoopbackPort();
    // The two ports come from sockets closed in turn, so the kernel may hand out the same port
    // twice; that attempt is skipped.
    if (imapsPort_ == imapPort_) continue;
    WriteConfiguration();
    // Again, for the dovecot.conf just written, which a root run would otherwise leave owned by
    // root.
    ChownTree();
    if (TryStart(&why)) return;
  }
  // After three failed attempts, the last reason and the log tail go into the exception.
  Fail(QStringLiteral("Dovecot did not start: %1\n%2").arg(why, LogTail()));
}

bool DovecotServer::TryStart(QString* why) {
  // Everything the child needs is computed before fork, so the child allocates nothing.
  const QByteArray program = QFile::encodeName(FindProgram(QStringLiteral("dovecot")));
  const QByteArray config = QFile::encodeName(dir_ + QStringLiteral("/dovecot.conf"));
  const QByteArray console = QFile::encodeName(dir_ + QStringLiteral("/log/console.log"));
  const pid_t parent = getpid();
  const bool dropPrivileges = asRoot_;
  const uid_t uid = runUid_;
  const gid_t gid = runGid_;
  const pid_t pid = fork();
  if (pid < 0) Fail(QStringLiteral("fork failed"));
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    setpgid(0, 0);
    // console.log gathers the master's stdout and stderr, and stdin reads /dev/null.
    const int out = open(console.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    if (in >= 0) dup2(in, STDIN_FILENO);
    // Drops supplementary groups, then the gid, then the uid, because the gid can only change
    // while still root. Exit code 126 marks a failed drop.
    if (dropPrivileges && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    // After the change of user, which clears it: the server dies with the test program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test program died before prctl took effect, the signal would never come, so the child
    // exits with 125 instead.
    if (getppid() != parent) _exit(125);
    // Dovecot finds itself again through argv[0]: the full path, whatever PATH holds.
    execl(program.constData(), program.constData(), "-F", "-c", config.constData(),
          static_cast<char*>(nullptr));
    // Reached only when exec failed.
    _exit(127);
  }
  setpgid(pid, pid);
  pid_ = pid;
  // The reaper starts before the wait for the greeting, so a test program that dies during the
  // wait still leaves no server behind.
  StartReaper();
  if (WaitUntilGreeting(why)) return true;
  // Stop also ends the reaper, so the next attempt starts with neither process running.
  Stop();
  return false;
}

void DovecotServer::StartReaper() {
  int ends[2];
  // O_CLOEXEC keeps both ends out of any program exec'd later, so end of file on the read end
  // means the test program is gone.
  if (pipe2(ends, O_CLOEXEC) != 0) Fail(QStringLiteral("pipe failed"));
  const QByteArray dir = QFile::encodeName(dir_);
  const pid_t group = pid_;
  const pid_t reaper = fork();
  if (reaper < 0) Fail(QStringLiteral("fork failed"));
  if (reaper == 0) {
    // Only async-signal-safe calls. Out of the test's session, so that what kills the test
    // program's group spares it; without its standard streams, so that nobody waits for it.
    setsid();
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    // Nothing else of the test program's stays open here (another server's pipe, say).
    dup2(ends[0], 3);
    // Closes every descriptor above 3, such as inherited write ends, which would otherwise keep
    // the pipe from ever reaching end of file.
    close_range(4, ~0U, 0);
    char byte;
    // read returns 0 only once every write end is closed; it is retried on EINTR and given up on
    // other errors.
    while (read(3, &byte, 1) != 0) {
      if (errno != EINTR) break;
    }
    // The test program is gone without stopping the server.
    kill(-group, SIGKILL);
    // Removes the directory in non-root runs too, where the dead program's QTemporaryDir no longer
    // can.
    execl("/bin/rm", "rm", "-rf", "--", dir.constData(), static_cast<char*>(nullptr));
    _exit(0);
  }
  // The parent keeps only the write end.
  close(ends[0]);
  reaperPid_ = reaper;
  reaperPipe_ = ends[1];
}

void DovecotServer::StopReaper() {
  if (reaperPid_ > 0) {
    // The reaper is killed before the pipe is closed. Closing first would let it see end of file,
    // kill the group and remove the directory of a server that is only being stopped.
    kill(reaperPid_, SIGKILL);
    waitpid(reaperPid_, nullptr, 0);
    reaperPid_ = -1;
  }
  if (reaperPipe_ >= 0) {
    close(reaperPipe_);
    reaperPipe_ = -1;
  }
}

bool DovecotServer::WaitUntilGreeting(QString* why) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    int status = 0;
    // An early exit of the master ends the attempt at once; the status given is the raw waitpid
    // value.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      StopReaper();
      *why = QStringLiteral("it exited (status %1)").arg(status);
      return false;
    }
    // Probes the plain port; a refused connection or a missing greeting is retried after 20 ms
    // until the deadline.
    const int fd = ConnectLoopback(imapPort_);
    if (fd >= 0) {
      const bool greeted = ReadsGreeting(fd, deadline);
      close(fd);
      if (greeted) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *why = QStringLiteral("no greeting within 20 s");
  return false;
}

void DovecotServer::Stop() {
  if (pid_ <= 0) return;
  // SIGCONT goes first, so a group frozen by Freeze can act on SIGTERM.
  kill(-pid_, SIGCONT);
  kill(-pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  bool exited = false;
  while (!exited && Clock::now() < deadline) {
    exited = waitpid(pid_, nullptr, WNOHANG) == pid_;
    if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Sent whether or not the master exited, to end any workers still in the group.
  kill(-pid_, SIGKILL);  // what is left of the group
  // A master still running after 5 s is reaped once SIGKILL has taken it.
  if (!exited) waitpid(pid_, nullptr, 0);
  pid_ = -1;
  StopReaper();
}

void DovecotServer::Kill() {
  if (pid_ <= 0) return;
  // No SIGCONT is needed, because SIGKILL also ends stopped processes.
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  StopReaper();
}

void DovecotServer::Freeze() {
  // Signals the whole group, so login and imap processes stop too; pid_ is kept, so Running stays
  // true.
  if (pid_ > 0) kill(-pid_, SIGSTOP);
}

void DovecotServer::Thaw() {
  if (pid_ > 0) kill(-pid_, SIGCONT);
}

// Meaningful only after Start has set the ports; the certificate file is the one the server
// presents.
ImapEndpoint DovecotServer::TlsEndpoint() const {
  ImapEndpoint endpoint;
  endpoint.host = QStringLiteral("127.0.0.1");
  endpoint.port = imapsPort_;
  endpoint.security = ImapSecurity::Tls;
  endpoint.user = User();
  endpoint.password = Password();
  endpoint.certificateFile = CertificateFile();
  endpoint.timeout = std::chrono::seconds(10);
  return endpoint;
}

ImapEndpoint DovecotServer::StartTlsEndpoint() const {
  ImapEndpoint endpoint = TlsEndpoint();
  // Same user and certificate as TLS, but on the plain port with STARTTLS.
  endpoint.port = imapPort_;
  endpoint.security = ImapSecurity::StartTls;
  return endpoint;
}

ImapEndpoint DovecotServer::PlainEndpoint() const {
  ImapEndpoint endpoint = StartTlsEndpoint();
  endpoint.security = ImapSecurity::None;
  // No certificate, since no TLS is used.
  endpoint.certificateFile.clear();
  return endpoint;
}

ImapEndpoint DovecotServer::TunnelEndpoint() const {
  ImapEndpoint endpoint;
  QStringList command;
  // A root run must start the imap program as the run user, who owns the Maildir after ChownTree.
  if (asRoot_) {
    command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(runUid_)
            << QStringLiteral("--regid=%1").arg(runGid_) << QStringLiteral("--clear-groups");
  }
  // Dovecot's imap program serves the user of USER and HOME, logged in already.
  command << QStringLiteral("env") << QStringLiteral("USER=") + User()
          << QStringLiteral("HOME=%1/mail/%2").arg(dir_, User()) << QLatin1String(kImapProgram)
          << QStringLiteral("-c") << dir_ + QStringLiteral("/dovecot.conf");
  endpoint.tunnel = command;
  endpoint.timeout = std::chrono::seconds(10);
  return endpoint;
}

QString DovecotServer::LogTail() const {
  // Dovecot's log comes first and the console log after it, so the last 4000 bytes favour the
  // console log.
  const QByteArray log = ReadText(dir_ + QStringLiteral("/log/dovecot.log")) +
                         ReadText(dir_ + QStringLiteral("/log/console.log"));
  return QString::fromUtf8(log.right(4000));
}
