// The program block. The loader (RedemptionLoader) already exists: it is a global object,
// constructed before main() and destroyed after main() returns, and its destruction
// unloads the provider library. Everything whose code lives in that library must be gone
// by then, so main() destroys the main window (which releases the session) and every
// other top-level window before it returns.
#include <QApplication>
#include <QPointer>
#include <cstdio>
#include <memory>

#include "CommandLine.h"
#include "MainForm.h"
#include "VorApplication.h"
#include "config/ConfigFiles.h"
#include "log/WarningLog.h"

namespace {

const QString kAppName = QStringLiteral("Quillow for Outlook");

void DestroyAllWindows(std::unique_ptr<TMainForm> mainForm) {
  mainForm.reset();  // FormDestroy releases the session
  QList<QPointer<QWidget>> windows;
  for (QWidget* window : QApplication::topLevelWidgets()) windows.append(window);
  for (const QPointer<QWidget>& window : windows)
    if (window && !window->parentWidget()) delete window.data();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Print(std::FILE* stream, const QString& text) {
  if (text.isEmpty()) return;
  std::fputs(text.toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

int RunWindow(TVorApplication& application) {
  auto mainForm = std::make_unique<TMainForm>();
  if (mainForm->StartupFailed()) {
    DestroyAllWindows(std::move(mainForm));
    return 1;
  }
  // The About window is created after the main window.
  mainForm->CreateAboutForm();
  QObject::connect(mainForm.get(), &TMainForm::Closed, &application, &QCoreApplication::quit);
  mainForm->show();
  const int exitCode = QApplication::exec();
  DestroyAllWindows(std::move(mainForm));
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  // From the first message on, warnings go to warnings.log beside error.log: the terminal
  // stays quiet (the provider library sends those of GLib, GMime and libical here too).
  InstallWarningLog(SettingsFolder(kAppName) + QStringLiteral("/warnings.log"));
  // Exceptions that escape an event handler are logged to error64.log and shown to no one.
  TVorApplication application(argc, argv);
  QApplication::setApplicationName(kAppName);
  QApplication::setApplicationDisplayName(kAppName);
  QApplication::setOrganizationName(QStringLiteral("Vornex"));
  QApplication::setApplicationVersion(QStringLiteral(QUILLOW_VERSION));
  // Names the desktop entry, so that the desktop shows the window with the program's icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(QUILLOW_APP_ID));

  const CommandLineOutcome commandLine = HandleCommandLine(QApplication::arguments());
  Print(stdout, commandLine.standardOutput);
  Print(stderr, commandLine.standardError);
  const int exitCode = commandLine.run ? RunWindow(application) : commandLine.exitCode;
  FlushWarningLog();
  return exitCode;
}
