// quillow-cli: the duplicate search and removal of Quillow for scripts and servers.
// The session and everything reached from it is released inside the command functions,
// before the loader (a global object) unloads the provider library after main() returns.
#include <QCoreApplication>
#include <cstdio>

#include "CliOptions.h"
#include "CliRun.h"
#include "Commands.h"

namespace {

int RunCommand(const TCliOptions& options) {
  if (options.command == QLatin1String("remove")) return RunRemoveCommand(options);
  if (options.command == QLatin1String("journal")) return RunJournalCommand(options);
  if (options.command == QLatin1String("undo")) return RunUndoCommand(options);
  return RunSearchCommand(options);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("quillow-cli"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUILLOW_VERSION));
  const TParsedCommandLine commandLine = ParseCommandLine(QCoreApplication::arguments());
  std::fputs(commandLine.standardOutput.toLocal8Bit().constData(), stdout);
  std::fputs(commandLine.standardError.toLocal8Bit().constData(), stderr);
  if (!commandLine.run) return commandLine.exitCode;
  InstallInterruptHandlers();
  try {
    const int exitCode = RunCommand(commandLine.options);
    // The report is out before anything that runs at exit (the library's unloading, a
    // sanitizer's leak check) can end the process without flushing it.
    std::fflush(stdout);
    return exitCode;
  } catch (const TUsageError& error) {
    PrintError(error.Message());
    return kExitUsage;
  } catch (const std::exception& error) {
    PrintError(QString::fromLocal8Bit(error.what()));
    return kExitUsage;
  }
}
