#pragma once
// A date-time as an item holds it, before it becomes an OLE date in the user's time zone.
// Most are instants (file times, times in UTC or in a named zone), which show differently
// in another zone; a time that names no zone (an all-day date, a floating calendar time)
// shows the same wall clock everywhere; and a task's date taken from an instant is the
// calendar day that instant falls on where the user is. The index keeps each in its kind,
// so a row read after a change of time zone shows what the item shows then.
#include <QDateTime>
#include <QMetaType>
#include <QVariant>

struct ItemDate {
  enum class Kind : quint8 { Instant, WallClock, LocalDayOf };
  Kind kind = Kind::WallClock;
  qint64 utcMs = 0;      // Instant, LocalDayOf: milliseconds since 1970 UTC
  double wallClock = 0;  // WallClock: the OLE date itself (0: no date)

  static ItemDate None() { return {}; }
  static ItemDate Instant(qint64 ms) { return {Kind::Instant, ms, 0}; }
  static ItemDate WallClockOf(double oleDate) { return {Kind::WallClock, 0, oleDate}; }
  static ItemDate LocalDayOfInstant(qint64 ms) { return {Kind::LocalDayOf, ms, 0}; }
  // A local QDateTime stands for a wall clock, any other for an instant; an invalid one
  // for no date.
  static ItemDate FromDateTime(const QDateTime& dateTime);

  // The OLE date in the time zone in force now.
  double OleDate() const;
  // Only the calendar day, at midnight: of the wall clock, or of the instant where the user
  // is when it is shown.
  ItemDate DayOnly() const;
  bool IsNone() const { return kind == Kind::WallClock && wallClock == 0; }
  friend bool operator==(const ItemDate&, const ItemDate&) = default;
};

Q_DECLARE_METATYPE(ItemDate)

// A value that may hold an ItemDate: the OLE date of an ItemDate, anything else as it is.
QVariant WithOleDates(const QVariant& value);
// The ItemDate a value holds; a plain number is taken for an OLE wall clock.
ItemDate ItemDateOf(const QVariant& value);
