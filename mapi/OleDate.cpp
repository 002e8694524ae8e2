#include "OleDate.h"

#include <time.h>

#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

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

namespace {
// Calendar days and the wall-clock time are counted separately so daylight-saving changes
// between the epoch and the date do not shift the value.
double OleDateOfWallClock(const QDate& date, qint64 msecsSinceStartOfDay) {
  const qint64 days = OleEpochDay().daysTo(date);
  const double fraction = static_cast<double>(msecsSinceStartOfDay) / kMsPerDay;
  // Before the epoch the whole days count back but the fraction still counts forward
  // into the day: 29 December 1899 06:00 is -1.25.
  return days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
}

// The C library reads the time-zone rules again only when asked to; they are asked for
// again at most once a second, so a change of the system's zone is seen soon after.
void RefreshTimeZoneRules() {
  static std::atomic<qint64> lastRefresh{std::numeric_limits<qint64>::min()};
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const qint64 second = qint64(now.tv_sec);
  qint64 last = lastRefresh.load(std::memory_order_relaxed);
  if (second != last && lastRefresh.compare_exchange_strong(last, second)) ::tzset();
}
}  // namespace

double OleDateFromUnixMs(qint64 ms) {
  // localtime_r takes neither Qt's environment lock nor a look at the zone file, as Qt's
  // local-time conversion does for every date: that matters when many files are dated at
  // once, on several threads.
  const qint64 seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  const time_t time = time_t(seconds);
  struct tm local;
  RefreshTimeZoneRules();
  if (qint64(time) != seconds || !::localtime_r(&time, &local))
    return ToOleDate(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
  const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  const int second = std::min(local.tm_sec, 59);  // a leap second counts as the one before
  const qint64 msOfDay = (qint64(local.tm_hour) * 3600 + local.tm_min * 60 + second) * 1000 +
                         (ms % 1000 + 1000) % 1000;
  return OleDateOfWallClock(date, msOfDay);
}

double ToOleDate(const QDateTime& dateTime) {
  if (!dateTime.isValid()) return 0;
  // A local date-time already holds its wall clock; converting it again would only cost.
  const QDateTime local = dateTime.timeSpec() == Qt::LocalTime ? dateTime : dateTime.toLocalTime();
  return OleDateOfWallClock(local.date(), local.time().msecsSinceStartOfDay());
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
