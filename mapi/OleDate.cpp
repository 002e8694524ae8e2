#include "OleDate.h"

#include <QRegularExpression>
#include <cmath>

namespace {
constexpr qint64 kMsPerDay = 86400000;

QDateTime OleEpoch() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime); }

qint64 ToMilliseconds(double oleDate) { return std::llround(oleDate * kMsPerDay); }

// Qt's long time format may carry a time-zone name ("t"); the Windows long time has none.
QString LongTimeWithoutZone(const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::LongFormat);
  static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?"));
  format.remove(zone);
  return format.trimmed();
}
}  // namespace

double ToOleDate(const QDateTime& dateTime) {
  if (!dateTime.isValid()) return 0;
  // Count calendar days and the wall-clock time separately so daylight-saving changes
  // between the epoch and the date do not shift the value.
  const QDateTime local = dateTime.toLocalTime();
  const qint64 days = QDate(1899, 12, 30).daysTo(local.date());
  const qint64 ms = local.time().msecsSinceStartOfDay();
  return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
}

QDateTime FromOleDate(double oleDate) {
  const qint64 totalMs = ToMilliseconds(oleDate);
  qint64 days = totalMs / kMsPerDay;
  qint64 ms = totalMs % kMsPerDay;
  if (ms < 0) {  // before the epoch: whole days back, time of day forward
    days -= 1;
    ms += kMsPerDay;
  }
  return QDateTime(OleEpoch().date().addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms)),
                   Qt::LocalTime);
}

bool SameOleDate(double a, double b) { return ToMilliseconds(a) == ToMilliseconds(b); }

QString FormatOleDate(double oleDate, const QLocale& locale) {
  const QDateTime dt = FromOleDate(oleDate);
  const QString date = locale.toString(dt.date(), QLocale::ShortFormat);
  if (dt.time() == QTime(0, 0)) return date;
  return date + QLatin1Char(' ') + locale.toString(dt.time(), LongTimeWithoutZone(locale));
}
