#include "FormatContent.h"

#include "VorError.h"

std::unique_ptr<ItemContent> MakeContactContent(const QString& path) {
  throw EVorError(QStringLiteral("Contacts cannot be read yet: %1").arg(path));
}

std::unique_ptr<ItemContent> MakeCalendarContent(const QString& path) {
  throw EVorError(QStringLiteral("Calendar items cannot be read yet: %1").arg(path));
}
