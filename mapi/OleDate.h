#pragma once
// Date-times as the mail library gives them: OLE dates, a floating-point count of days
// since 30 December 1899 00:00 local time, the fraction being the time of day.
#include <QDateTime>
#include <QLocale>
#include <QString>

double ToOleDate(const QDateTime& dateTime);
// The OLE date, in local time, of an instant given in milliseconds since 1970 UTC.
double OleDateFromUnixMs(qint64 ms);
QDateTime FromOleDate(double oleDate);
// Equal when they agree to the millisecond.
bool SameOleDate(double a, double b);
// The one rendering of a date-time in the program: the locale's short date, a blank and
// its long time (without a time-zone name); the time is left out at midnight (parts of a
// second do not show). Values beyond the calendar render as an empty text.
QString FormatOleDate(double oleDate, const QLocale& locale = QLocale());
