#include "PasswordCommand.h"

#include <QDeadlineTimer>
#include <QProcess>

#include "CommandWords.h"
#include "ImapTransport.h"
#include "VorError.h"
#include "WaitHandler.h"

QString RunPasswordCommand(const QString& command, std::chrono::milliseconds timeout) {
  std::optional<QStringList> split = SplitCommandWords(command);
  if (!split) {
    throw EVorError(
        QStringLiteral("The password command has an unclosed quote or ends in a "
                       "backslash."));
  }
  QStringList words = *split;
  if (words.isEmpty()) throw EVorError(QStringLiteral("The password command is empty."));
  const QString program = words.takeFirst();
  QProcess process;
  // Its error output goes where the program's own goes: it may say why it failed.
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Opened read only, it reads an empty input: nothing can make it wait for one.
  process.start(program, words, QIODevice::ReadOnly);
  const QDeadlineTimer deadline(timeout);
  if (!process.waitForStarted(static_cast<int>(deadline.remainingTime()))) {
    throw EVorError(QStringLiteral("The password command %1 could not start: %2")
                        .arg(program, process.errorString()));
  }
  // The command may ask the user (a keyring's or GnuPG's prompt): the window goes on
  // painting meanwhile, and its Cancel button ends the wait.
  HandledWait handled;
  while (!process.waitForFinished(handled.SliceMs(static_cast<int>(deadline.remainingTime())))) {
    if (process.state() == QProcess::NotRunning) break;
    const bool timedOut = deadline.hasExpired();
    if (!timedOut && handled.KeepWaiting()) continue;
    process.kill();
    process.waitForFinished(1000);
    if (!timedOut) throw EImapCancelled(QStringLiteral("The password command was cancelled."));
    throw EVorError(QStringLiteral("The password command %1 did not finish within %2 s.")
                        .arg(program)
                        .arg(static_cast<double>(timeout.count()) / 1000.0));
  }
  if (process.exitStatus() != QProcess::NormalExit) {
    throw EVorError(QStringLiteral("The password command %1 was killed.").arg(program));
  }
  if (process.exitCode() != 0) {
    throw EVorError(QStringLiteral("The password command %1 failed with exit code %2.")
                        .arg(program)
                        .arg(process.exitCode()));
  }
  const QByteArray output = process.readAllStandardOutput();
  qsizetype end = output.indexOf('\n');
  if (end < 0) end = output.size();
  QByteArray line = output.left(end);
  if (line.endsWith('\r')) line.chop(1);
  if (line.isEmpty()) {
    throw EVorError(QStringLiteral("The password command %1 printed no password.").arg(program));
  }
  return QString::fromUtf8(line);
}
