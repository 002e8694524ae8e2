/*
 * Supplies the window's implementations of the folder tree's storage, window and key interfaces.
 * Storage calls are forwarded to whatever FormStorage the bound pointer holds at the time of the
 * call; the hourglass and the hint go to the application cursor and a label; key presses are
 * passed on to a handler.
 */
#include "FoldersWindow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>

#include "VorError.h"
#include "config/FormStorage.h"

FormStorage& TFormStorageKeys::Storage() const {
  // Using the storage before the window has bound its FormStorage throws instead of dereferencing
  // null.
  if (!storage_) throw EVorError(QStringLiteral("The settings file is not bound"));
  return *storage_;
}

QString TFormStorageKeys::ReadString(const QString& key, const QString& defaultValue) {
  return Storage().ReadString(key, defaultValue);
}

void TFormStorageKeys::WriteString(const QString& key, const QString& value) {
  Storage().WriteString(key, value);
}

void TWindowFolders::ShowHourglass() {
  // Override cursors stack, so each ShowHourglass needs its own RestoreCursor.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void TWindowFolders::RestoreCursor() {
  QGuiApplication::restoreOverrideCursor();
}

void TWindowFolders::SetHint(const QString& text) {
  // The QPointer reads null once the label is destroyed, so late hints are dropped.
  if (hints_) hints_->setText(text);
}

bool TKeyDownFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && handler_) {
    const auto* key = static_cast<QKeyEvent*>(event);
    handler_(key->key(), key->modifiers());
  }
  // The base filter returns false, so the key still reaches the widget.
  return QObject::eventFilter(watched, event);
}
