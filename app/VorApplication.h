#pragma once
// The application object: every exception that escapes an event handler ends here, is
// written to error64.log and shown to no one; the program goes on with the next event.
#include <QApplication>
#include <QString>

class TVorApplication : public QApplication {
  Q_OBJECT
 public:
  TVorApplication(int& argc, char** argv);

  // Names the settings folder that error64.log lies in.
  QString AppName = QStringLiteral("Quillow for Outlook");

  bool notify(QObject* receiver, QEvent* event) override;
};
