#pragma once
// The item's own read-only window (Display): its fields and its body in the restricted
// viewer. Not modal; every window still open is closed when the session goes.
#include <QByteArray>
#include <QString>
#include <functional>

#include "Mapi.h"

class QWidget;

QWidget* ShowItemWindow(const RDOMailPtr& item,
                        std::function<QByteArray(const QString&)> cidResolver);
// Closes and deletes every item window (before the library is unloaded).
void CloseAllItemWindows();
