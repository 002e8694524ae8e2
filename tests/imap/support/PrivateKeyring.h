#pragma once
// A Secret Service of the test's own: a D-Bus session bus (no service activation) and GNOME
// Keyring's daemon with its keyring unlocked, both in a temporary directory. While it lives
// the process's DBUS_SESSION_BUS_ADDRESS names its bus; both daemons are killed at the end,
// also when the test fails.
#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class PrivateKeyring {
 public:
  // Throws std::runtime_error (with what to install) when a daemon cannot start.
  PrivateKeyring();
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Stores a secret under the attributes (name, value, name, value...) with secret-tool, as
  // a user would.
  void Store(const QStringList& attributes, const QByteArray& secret);

 private:
  QProcessEnvironment Environment() const;

  QTemporaryDir dir_;
  QProcess bus_;
  mutable QProcess keyring_;
  QByteArray address_;
  QByteArray oldAddress_;
  bool hadAddress_ = false;
};
