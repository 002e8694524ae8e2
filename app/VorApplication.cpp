/*
 * Wraps Qt's event delivery in a catch-all that hands any escaping exception to
 * aAppEventsException.
 */
#include "VorApplication.h"

#include "log/VorDebug.h"

TVorApplication::TVorApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVorApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    aAppEventsException(AppName, receiver, std::current_exception());
    // The event counts as unhandled.
    return false;
  }
}
