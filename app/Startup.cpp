/*
 * Fills in the start-up services with the platform's behaviour and provides that behaviour: where
 * the provider library lies, the configuration folder, starting a program found on PATH, and the
 * failure message box.
 */
#include "Startup.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

#include "RedemptionLoader.h"

// Works on a copy, so the caller's set is unchanged, and replaces only empty members, so a test's
// own ShowMessage or StartProgram is kept.
TStartupServices TStartupServices::WithDefaults() const {
  TStartupServices services = *this;
  if (services.ExecutablePath.isEmpty()) services.ExecutablePath = ::ExecutablePath();
  if (!services.ShowMessage) services.ShowMessage = ShowStartupMessage;
  if (!services.StartProgram) services.StartProgram = StartProgramFromPath;
  return services;
}

QString ProviderLibraryLocation(const QString& executableFolder, const QString& appDataFolder) {
  // cleanPath folds the "..", e.g. "/opt/q/bin" gives "/opt/q/lib", and the candidate is
  // "/opt/q/lib/Vornex/vorre64.so".
  const QString commonFiles = QDir::cleanPath(executableFolder + QStringLiteral("/../lib"));
  const QString candidate = commonFiles + QStringLiteral("/Vornex/vorre64.so");
  if (QFileInfo::exists(candidate)) return candidate;
  return appDataFolder + QStringLiteral("/Vornex/vorre64.so");
}

QString AppDataFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

void StartProgramFromPath(const QString& fileName) {
  QStringList folders;
  const QStringList entries =
      qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
  for (const QString& entry : entries)
    if (QDir::isAbsolutePath(entry))
      folders.append(entry);  // "." or "" would mean the working directory
  // findExecutable searches the system PATH when given no folders, which would bring back the
  // relative entries dropped above.
  if (folders.isEmpty()) return;
  const QString program = QStandardPaths::findExecutable(fileName, folders);
  if (!program.isEmpty()) QProcess::startDetached(program, {});
}

void ShowStartupMessage(QWidget* owner, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Quillow for Outlook"), text, QMessageBox::Ok,
                  owner);
  // exec blocks until the box is closed.
  box.exec();
}
