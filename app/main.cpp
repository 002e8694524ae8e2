// The program block. The loader (RedemptionLoader) already exists: it is a global object,
// constructed before main() and destroyed after main() returns, and its destruction
// unloads the provider library. Everything whose code lives in that library must be gone
// by then, so main() destroys the main window (which releases the session) and every
// other top-level window before it returns.
#include <QApplication>
#include <QPointer>
#include <memory>

#include "MainForm.h"
#include "VorApplication.h"

namespace {

void DestroyAllWindows(std::unique_ptr<TMainForm> mainForm) {
  mainForm.reset();  // FormDestroy releases the session
  QList<QPointer<QWidget>> windows;
  for (QWidget* window : QApplication::topLevelWidgets()) windows.append(window);
  for (const QPointer<QWidget>& window : windows)
    if (window && !window->parentWidget()) delete window.data();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

int main(int argc, char** argv) {
  // Exceptions that escape an event handler are logged to error64.log and shown to no one.
  TVorApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillow for Outlook"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quillow for Outlook"));
  QApplication::setOrganizationName(QStringLiteral("Vornex"));
  QApplication::setApplicationVersion(QStringLiteral(QUILLOW_VERSION));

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
