/*
 * Keeps the window painting and responsive while the mail library blocks on its thread, and lets
 * only the Cancel button take input. WaitStarted and WaitEnded nest through `depth_`, so only the
 * outermost pair installs and removes one application-wide event filter. KeepWaiting runs pending
 * events through that filter and then reports whether Cancel has been set. The filter drops input
 * meant for any widget except the Cancel button and its children.
 */
#include "WindowWaitHandler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QWidget>

#include "MainForm.h"

bool IsUserInputEvent(int type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
      return true;
    default:
      return false;
  }
}

void TWindowWaitHandler::WaitStarted() {
  // `depth_` counts nested waits. For example, a second WaitStarted during a running wait moves it
  // from 1 to 2 and returns, so the filter is installed only once.
  if (depth_++ > 0) return;
  // A disabled Search button is read as a running search or removal. The Cancel flag is then left
  // as it is, so a click made before this wait still ends it.
  const bool operationRunning = !form_.SearchButton->isEnabled();
  if (!operationRunning) form_.Cancel = false;
  QCoreApplication::instance()->installEventFilter(this);
}

void TWindowWaitHandler::WaitEnded() {
  // Only the call that brings the depth back to zero removes the filter, matching the single
  // install.
  if (--depth_ > 0) return;
  QCoreApplication::instance()->removeEventFilter(this);
}

bool TWindowWaitHandler::KeepWaiting() {
  // Pending events, such as a Cancel click that sets `form_.Cancel`, pass through the filter here
  // before the flag is read.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return !form_.Cancel;
}

// Input reaches a widget after its top-level window has passed it on: the window's own
// events go through, and each widget's are let through only for the Cancel button.
bool TWindowWaitHandler::ReachesCancelButton(QObject* watched) const {
  const auto* widget = qobject_cast<QWidget*>(watched);
  return widget == nullptr || widget == form_.CancelButton ||
         form_.CancelButton->isAncestorOf(widget);
}

bool TWindowWaitHandler::eventFilter(QObject* watched, QEvent* event) {
  // Returning true discards the event; everything else gets the default handling.
  if (IsUserInputEvent(event->type()) && !ReachesCancelButton(watched)) return true;
  return QObject::eventFilter(watched, event);
}
