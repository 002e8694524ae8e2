#include "OleDate.h"

#include <QRegularExpression>
#include <cmath>

namespace {
constexpr qint64 kMsPerDay = 86400000;
constexpr double kMaxOleDays = 1e8;

QDate OleEpochDay() {
  return QDate(1899, 12, 30);
}

qint64 ToMilliseconds(double oleDate) {
  return std::llround(oleDate * kMsPerDay);
}

// Qt's long time format may carry a time-zone name ("t"); the Windows long time has none.
// Worked out once per locale: dates are formatted once per row of a search.
QString LongTimeWithoutZone(const QLocale& locale) {
  thread_local QLocale cachedLocale = QLocale::c();
  thread_local QString cachedFormat;
  if (cachedFormat.isEmpty() || cachedLocale != locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?"));
    format.remove(zone);
    cachedFormat = format.trimmed();
    cachedLocale = locale;
  }
  return cachedFormat;
}
}  // namespace

double ToOleDate(const QDateTime& dateTime) {
  if (!dateTime.isValid()) return 0;
  // Count calendar days and the wall-clock time separately so daylight-saving changes
  // between the epoch and the date do not shift the value.
  const QDateTime local = dateTime.toLocalTime();
  const qint64 days = OleEpochDay().daysTo(local.date());
  const double fraction = static_cast<double>(local.time().msecsSinceStartOfDay()) / kMsPerDay;
  // Before the epoch the whole days count back but the fraction still counts forward
  // into the day: 29 December 1899 06:00 is -1.25.
  return days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
}

namespace {
// The calendar day and wall-clock time an OLE date stands for; false beyond any calendar
// the program meets (and beyond what the integer maths holds).
bool OleWallClock(double oleDate, QDate* date, QTime* time) {
  if (!std::isfinite(oleDate) || std::fabs(oleDate) > kMaxOleDays) return false;
  // The whole part counts days (back from the epoch when negative); the fraction, without
  // its sign, is the time of day.
  const double whole = std::trunc(oleDate);
  qint64 ms = std::llround(std::fabs(oleDate - whole) * kMsPerDay);
  qint64 days = static_cast<qint64>(whole);
  if (ms >= kMsPerDay) {  // rounded up to the next midnight
    ms = 0;
    days += 1;
  }
  *date = OleEpochDay().addDays(days);
  *time = QTime::fromMSecsSinceStartOfDay(int(ms));
  return date->isValid();
}
}  // namespace

QDateTime FromOleDate(double oleDate) {
  QDate date;
  QTime time;
  if (!OleWallClock(oleDate, &date, &time)) return {};
  return QDateTime(date, time, Qt::LocalTime);
}

bool SameOleDate(double a, double b) {
  return ToMilliseconds(a) == ToMilliseconds(b);
}

QString FormatOleDate(double oleDate, const QLocale& locale) {
  // The value is a wall-clock time already: it is formatted as it stands, without the
  // time-zone lookups a local QDateTime would make.
  QDate date;
  QTime time;
  if (!OleWallClock(oleDate, &date, &time)) return {};
  const QString day = locale.toString(date, QLocale::ShortFormat);
  // Parts of a second never show, so a time within the first second of the day counts
  // as midnight too.
  if (time.hour() == 0 && time.minute() == 0 && time.second() == 0) return day;
  return day + QLatin1Char(' ') + locale.toString(time, LongTimeWithoutZone(locale));
}
