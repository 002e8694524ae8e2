// The contents table's query text. Invariant: the columns of an accepted query, written
// back into a query of the accepted form, give the same columns.
#include "FuzzSupport.h"
#include "VorError.h"
#include "index/TableQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString sql = QString::fromUtf8(FuzzBytes(data, size));
  QStringList columns;
  try {
    columns = ParseTableQuery(sql);
  } catch (const EVorError&) {
    return 0;
  }
  FUZZ_CHECK(!columns.isEmpty());
  for (const QString& column : columns) FUZZ_CHECK(!column.isEmpty());
  const QString again = QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) +
                        QStringLiteral(" from Folder");
  FUZZ_CHECK(ParseTableQuery(again) == columns);
  return 0;
}
