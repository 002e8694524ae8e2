/*
 * Builds start-up services whose message and program-start hooks append to a shared record, and
 * picks the test's temporary folder.
 */
#include "StartupRecorder.h"

#include <QDir>

TStartupServices RecordingServices(const QString& executablePath,
                                   const std::shared_ptr<StartupRecord>& record) {
  TStartupServices services;
  services.ExecutablePath = executablePath;
  services.ShowMessage = [record](QWidget*, const QString& text) { record->messages.append(text); };
  services.StartProgram = [record](const QString& fileName) {
    record->startedPrograms.append(fileName);
  };
  return services;
}

QString SandboxFolder() {
  const QString sandbox = qEnvironmentVariable("QUILLOW_TEST_SANDBOX");
  // An unset or empty variable falls back to the system temporary folder.
  return sandbox.isEmpty() ? QDir::tempPath() : sandbox;
}
