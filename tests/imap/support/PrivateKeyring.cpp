/*
 * Gives a test a throwaway secret store: a private D-Bus session bus with a gnome-keyring-daemon
 * on it, both homed in a temporary directory. DBUS_SESSION_BUS_ADDRESS points at that bus for the
 * object's lifetime. The constructor starts the bus, reads its address, then starts and unlocks
 * the keyring. Store adds secrets through secret-tool, and the destructor kills both daemons and
 * restores the variable.
 */
#include "PrivateKeyring.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <stdexcept>

namespace {

// A session bus on a socket in `dir`, open to everyone of this user, with no service files:
// nothing is started behind the test's back.
QByteArray BusConfiguration(const QString& dir) {
  // The socket is created at dir/bus, and EXTERNAL authentication accepts the connecting user's
  // credentials.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path=" +
         QFile::encodeName(dir) +
         "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
         "<allow own=\"*\"/></policy></busconfig>\n";
}

[[noreturn]] void Fail(const QString& what) {
  throw std::runtime_error(
      (what + QStringLiteral(" (install dbus-daemon, gnome-keyring and libsecret-tools)"))
          .toStdString());
}

// Waits up to 5 s after the kill; a process that is not running is left alone.
void Kill(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.kill();
  process.waitForFinished(5000);
}

}  // namespace

PrivateKeyring::PrivateKeyring() {
  if (!dir_.isValid()) Fail(QStringLiteral("No temporary directory for the keyring"));
  QFile config(dir_.filePath(QStringLiteral("bus.conf")));
  if (!config.open(QIODevice::WriteOnly) || config.write(BusConfiguration(dir_.path())) < 0)
    Fail(QStringLiteral("Cannot write the bus configuration"));
  config.close();

  bus_.setProcessChannelMode(QProcess::SeparateChannels);
  // --print-address=1 makes the daemon write its address to stdout, which is read below as its
  // first line.
  bus_.start(QStringLiteral("dbus-daemon"),
             {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
              QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
  if (!bus_.waitForStarted(5000)) Fail(QStringLiteral("dbus-daemon does not start"));
  const QDeadlineTimer deadline(10000);
  // Waits up to 10 s in total for a complete line; on timeout readLine gives nothing and the empty
  // check below fails.
  while (!bus_.canReadLine() && bus_.waitForReadyRead(int(deadline.remainingTime()))) {
  }
  address_ = bus_.readLine().trimmed();
  if (address_.isEmpty()) Fail(QStringLiteral("dbus-daemon gave no address"));
  // The previous value, or its absence, is kept for the destructor.
  hadAddress_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
  oldAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", address_);

  // The keyring daemon gets the private bus and a home inside the directory, away from the user's
  // own keyring.
  keyring_.setProcessEnvironment(Environment());
  keyring_.start(QStringLiteral("gnome-keyring-daemon"),
                 {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                  QStringLiteral("--components=secrets")});
  if (!keyring_.waitForStarted(5000)) Fail(QStringLiteral("gnome-keyring-daemon does not start"));
  // Without an event loop the password reaches the daemon only while this waits for it.
  keyring_.write("keyring password of the test");
  // Closing stdin marks the end of the password that --unlock reads.
  keyring_.closeWriteChannel();
  keyring_.waitForBytesWritten(5000);
}

PrivateKeyring::~PrivateKeyring() {
  // The keyring is killed first, while its bus still runs.
  Kill(keyring_);
  Kill(bus_);
  // Unset again when there was no value before, rather than left as an empty value.
  if (hadAddress_)
    qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_);
  else
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Every helper started from this object gets this environment, so nothing is read from or written
// to the user's real home.
QProcessEnvironment PrivateKeyring::Environment() const {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address_));
  environment.insert(QStringLiteral("HOME"), dir_.path());
  environment.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
  return environment;
}

// The daemon takes its name on the bus a moment after it starts: the first stores may find
// no one there, and are tried again.
void PrivateKeyring::Store(const QStringList& attributes, const QByteArray& secret) {
  // Attempts repeat every 100 ms for up to 10 s; only the last error is kept.
  const QDeadlineTimer deadline(10000);
  QByteArray error;
  while (!deadline.hasExpired()) {
    QProcess tool;
    tool.setProcessEnvironment(Environment());
    tool.start(QStringLiteral("secret-tool"),
               QStringList{QStringLiteral("store"), QStringLiteral("--label=Test")} + attributes);
    if (!tool.waitForStarted(5000)) Fail(QStringLiteral("secret-tool does not start"));
    tool.write(secret);
    tool.closeWriteChannel();
    tool.waitForFinished(10000);
    // Success is exit code 0 after a normal exit; a tool still running after 10 s counts as a
    // failure.
    if (tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0) return;
    error = tool.readAllStandardError();
    QThread::msleep(100);
  }
  Fail(QStringLiteral("secret-tool could not store: ") + QString::fromUtf8(error) +
       QStringLiteral("; the keyring daemon (%1, exit %2) said: ")
           .arg(keyring_.state() == QProcess::Running ? "running" : "ended")
           .arg(keyring_.exitCode()) +
       QString::fromUtf8(keyring_.readAllStandardError() + keyring_.readAllStandardOutput()));
}
