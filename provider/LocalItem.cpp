#include "LocalItem.h"

#include <QFile>

#include "VorError.h"

RDOMailPtr MakeLocalItem(const LocalStorePtr&, const QString&, const ListedItem&) {
  throw EVorError(QStringLiteral("Items are not readable yet"));
}

int CalendarItemTypeOfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return olAppointmentItem;
  const QByteArray head = file.read(64 * 1024).toUpper();
  const qsizetype event = head.indexOf("BEGIN:VEVENT");
  const qsizetype todo = head.indexOf("BEGIN:VTODO");
  const qsizetype journal = head.indexOf("BEGIN:VJOURNAL");
  qsizetype first = -1;
  int type = olAppointmentItem;
  for (auto [at, kind] :
       {std::pair{event, int(olAppointmentItem)}, std::pair{todo, int(olTaskItem)},
        std::pair{journal, int(olJournalItem)}}) {
    if (at >= 0 && (first < 0 || at < first)) {
      first = at;
      type = kind;
    }
  }
  return type;
}
