/*
 * Converts between QDateTime, OLE dates and variants for ItemDate, resolving instants against the
 * time zone in force when each is read.
 */
#include "ItemDate.h"

#include "OleDate.h"

ItemDate ItemDate::FromDateTime(const QDateTime& dateTime) {
  if (!dateTime.isValid()) return None();
  // Qt::LocalTime means a zoneless wall clock; UTC, offset and named-zone times become instants.
  if (dateTime.timeSpec() == Qt::LocalTime) return WallClockOf(ToOleDate(dateTime));
  return Instant(dateTime.toMSecsSinceEpoch());
}

namespace {
// Midnight of the OLE date's calendar day; 0 stays 0 (no date).
double MidnightOf(double oleDate) {
  if (oleDate == 0) return 0;
  return ToOleDate(QDateTime(FromOleDate(oleDate).date(), QTime(0, 0), Qt::LocalTime));
}
}  // namespace

double ItemDate::OleDate() const {
  switch (kind) {
    case Kind::Instant:
      return OleDateFromUnixMs(utcMs);
    case Kind::LocalDayOf:
      // Recomputed on each call, so the day follows the user's current zone.
      return MidnightOf(OleDateFromUnixMs(utcMs));
    case Kind::WallClock:
      break;
  }
  return wallClock;
}

ItemDate ItemDate::DayOnly() const {
  if (kind == Kind::WallClock) return WallClockOf(MidnightOf(wallClock));
  return LocalDayOfInstant(utcMs);
}

QVariant WithOleDates(const QVariant& value) {
  if (value.metaType() != QMetaType::fromType<ItemDate>()) return value;
  return value.value<ItemDate>().OleDate();
}

ItemDate ItemDateOf(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<ItemDate>()) return value.value<ItemDate>();
  // A non-numeric value gives 0, that is no date.
  return ItemDate::WallClockOf(value.toDouble());
}
