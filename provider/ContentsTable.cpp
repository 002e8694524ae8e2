#include "ContentsTable.h"

#include "LocalStore.h"
#include "VorError.h"

MAPITablePtr MakeContentsTable(const std::shared_ptr<LocalFolder>&) {
  throw EVorError(QStringLiteral("The contents table is not available yet"));
}
