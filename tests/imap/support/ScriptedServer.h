#pragma once
// A loopback IMAP responder that plays back canned answers, for what a real Dovecot cannot
// show: a server that accepts and never answers, one without STARTTLS, UIDPLUS or MOVE, and
// the message identifiers of servers with OBJECTID or Gmail's extension. It serves one
// connection on 127.0.0.1 at a free port, on a thread of its own.
#include <QByteArray>
#include <QByteArrayList>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class ScriptedServer {
 public:
  struct Rule {
    QByteArray command;   // matches a command (after its tag) that starts with it, any case
    QByteArray untagged;  // sent before the tagged answer, lines ending in CRLF
    QByteArray tagged = "OK done";
  };
  // An empty greeting: the server accepts and says nothing, ever. A command no rule matches
  // gets "BAD".
  ScriptedServer(QByteArray greeting, std::vector<Rule> rules);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  quint16 Port() const { return port_; }
  // The commands received so far, without their tags.
  QByteArrayList Commands() const;

 private:
  void Serve();
  bool Answer(int fd, const QByteArray& line);

  QByteArray greeting_;
  std::vector<Rule> rules_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  quint16 port_ = 0;
  mutable std::mutex mutex_;
  QByteArrayList commands_;
  std::thread thread_;
};
