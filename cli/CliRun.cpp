/*
 * Gives a command run its terminal side. Signal handlers only set a flag, which Interrupted() and
 * TCliCallbacks::Cancelled() read, so a run stops between items rather than inside one.
 * OpenSession points the provider loader at its library, sets the profile in the environment and
 * logs on, turning any failure into a TUsageError. TCliCallbacks turns the run's status and
 * progress reports into one progress line on standard error, redrawn at most every 200 ms and only
 * when standard error is a terminal; EndProgress erases that line before other output follows.
 */
#include "CliRun.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <csignal>
#include <cstdio>

#include "CliOptions.h"
#include "RedemptionLoader.h"

namespace {

// volatile sig_atomic_t is the type a signal handler may write and the main flow may then read.
volatile std::sig_atomic_t interrupted = 0;

// Does nothing but set the flag, so the item being worked on is finished before the run checks
// Cancelled().
extern "C" void OnInterrupt(int) {
  interrupted = 1;
}

// cleanPath folds the "..": a program in /opt/q/bin looks for /opt/q/lib/Vornex/vorre64.so first.
QString ProviderLibraryPath() {
  const QString besideProgram = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                QStringLiteral("/../lib/Vornex/vorre64.so"));
  if (QFileInfo::exists(besideProgram)) return besideProgram;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Vornex/vorre64.so");
}

// Flushing after each write keeps the progress line and the messages on standard error in the
// order they were written, and in order with standard output.
void Print(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

}  // namespace

void InstallInterruptHandlers() {
  // Value-initialized, so sa_flags is zero and only the handler and the empty mask are set.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // A closed pipe on the output is an error of the write, not the end of a removal.
  std::signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() {
  return interrupted != 0;
}

RDOSessionPtr OpenSession(const QString& profile) {
  // An empty profile leaves the environment alone, so the provider logs on with its default
  // profile; a relative file name is passed on as an absolute path.
  if (!profile.isEmpty()) {
    if (!QFileInfo(profile).isFile())
      throw TUsageError(QStringLiteral("the profile %1 does not exist").arg(profile));
    qputenv("VORRE_PROFILE", QFile::encodeName(QFileInfo(profile).absoluteFilePath()));
  }
  try {
    RedemptionLoader.SetDllLocation64Bit(ProviderLibraryPath());
    RDOSessionPtr session = RedemptionLoader.new_RDOSession();
    session->Logon();
    return session;
  } catch (const std::exception& error) {
    throw TUsageError(QStringLiteral("cannot open the mail stores: %1").arg(error.what()));
  }
}

void PrintError(const QString& text) {
  Print(stderr, QStringLiteral("quillow-cli: ") + text + QLatin1Char('\n'));
}

void PrintOut(const QString& text) {
  Print(stdout, text);
}

// Whether standard error is a terminal is decided once. The clock starts here, so the
// items-per-second rate counts from construction.
TCliCallbacks::TCliCallbacks() : terminal_(isatty(STDERR_FILENO) == 1) {
  clock_.start();
}

void TCliCallbacks::ProcessEvents() {
  ShowProgress(false);
}

void TCliCallbacks::SetStatusText(const QString& text) {
  status_ = text;
  ShowProgress(false);
}

// Only stores the numbers; the next ProcessEvents or SetStatusText draws them.
void TCliCallbacks::SetProgress(int position, int maximum) {
  position_ = position;
  maximum_ = maximum;
}

// position_ starts again with each SetProgress, but done_ counts every item of the run and gives
// the rate.
void TCliCallbacks::StepProgress() {
  ++position_;
  ++done_;
}

// lastShownMs_ starts at -1000, so the first call always draws. Example: done_ 500 after 2500 ms
// gives 200 items/s. "\r\033[K" returns to the line start and erases it, and the status is cut to
// 60 characters.
void TCliCallbacks::ShowProgress(bool force) {
  if (!terminal_) return;
  const qint64 now = clock_.elapsed();
  if (!force && now - lastShownMs_ < 200) return;
  lastShownMs_ = now;
  const double perSecond = now > 0 ? double(done_) * 1000.0 / double(now) : 0.0;
  const QString line = QStringLiteral("\r\033[K%1  %2/%3 items  %4 items/s")
                           .arg(status_.left(60))
                           .arg(position_)
                           .arg(maximum_)
                           .arg(perSecond, 0, 'f', 0);
  Print(stderr, line);
  lineShown_ = true;
}

void TCliCallbacks::EndProgress() {
  // Only a line that was drawn is erased, so without a terminal nothing is written.
  if (!lineShown_) return;
  Print(stderr, QStringLiteral("\r\033[K"));
  lineShown_ = false;
}
