#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Loops because send may write only part of the data; MSG_NOSIGNAL makes a closed peer a failed
// send instead of a SIGPIPE.
bool SendAll(int fd, const QByteArray& data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n =
        send(fd, data.constData() + done, static_cast<size_t>(data.size() - done), MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

ScriptedServer::ScriptedServer(QByteArray greeting, std::vector<Rule> rules)
    : greeting_(std::move(greeting)), rules_(std::move(rules)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port lets bind choose a free one, which getsockname then reads back into address.
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listenFd_, 4) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
  const uint64_t one = 1;
  // A write makes the eventfd readable, so whichever poll Serve is in returns and join does not
  // block.
  [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
  thread_.join();
  close(listenFd_);
  close(stopFd_);
}

QByteArrayList ScriptedServer::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

void ScriptedServer::Serve() {
  pollfd waitAccept[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  // Gives up without accepting if poll fails or the stop signal comes first.
  if (poll(waitAccept, 2, -1) <= 0 || waitAccept[1].revents != 0) return;
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // With an empty greeting nothing is sent and open stays true.
  bool open = greeting_.isEmpty() || SendAll(fd, greeting_ + "\r\n");
  QByteArray pending;
  while (open) {
    pollfd waitRead[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(waitRead, 2, -1) <= 0 || waitRead[1].revents != 0) break;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    pending.append(buffer, n);
    // A partial line waits in pending for more bytes; for example, "a1 NOOP\r\na2" answers a1 and
    // keeps "a2".
    for (qsizetype end; open && (end = pending.indexOf("\r\n")) >= 0;) {
      const QByteArray line = pending.left(end);
      pending.remove(0, end + 2);
      // A silent server reads but never answers.
      if (!greeting_.isEmpty()) open = Answer(fd, line);
    }
  }
  close(fd);
}

bool ScriptedServer::Answer(int fd, const QByteArray& line) {
  const qsizetype space = line.indexOf(' ');
  const QByteArray tag = space < 0 ? line : line.left(space);
  const QByteArray command = space < 0 ? QByteArray() : line.mid(space + 1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_ << command;
  }
  for (const Rule& rule : rules_) {
    // Rules are tried in order and the first prefix match wins, so a rule for LOGOUT replaces the
    // built-in BYE.
    if (command.toUpper().startsWith(rule.command.toUpper())) {
      return SendAll(fd, rule.untagged + tag + ' ' + rule.tagged + "\r\n");
    }
  }
  if (command.toUpper().startsWith("LOGOUT")) {
    SendAll(fd, "* BYE bye\r\n" + tag + " OK bye\r\n");
    // False ends the read loop, closing the connection after the farewell.
    return false;
  }
  return SendAll(fd, tag + " BAD no script for this\r\n");
}
