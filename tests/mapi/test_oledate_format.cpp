/*
 * Checks OLE dates (days since 30 December 1899, with the fraction as the time of day) against
 * QDateTime, the text FormatOleDate gives, and the value OleDateFromUnixMs gives an instant in the
 * local zone. Every test runs under the US English default locale, which is reset to C afterwards
 * so later tests do not see it.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <QLocale>
#include <cmath>
#include <limits>

#include "OleDate.h"

namespace {

class OleDateFormat : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

// Builds a date value from a day number and a time of day: At(43832, 13, 5, 9) adds 47109000 ms /
// 86400000 ≈ 0.54524 to day 43832, which the cases expect as 2 January 2020.
double At(int days, int h, int m, int s, int ms = 0) {
  return days + (((h * 60 + m) * 60 + s) * 1000.0 + ms) / 86400000.0;
}

TEST_F(OleDateFormat, ShortDateBlankLongTimeWithoutZone) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {At(43832, 13, 5, 9), "1/2/20 1:05:09 PM"},
      {At(43832, 0, 0, 0), "1/2/20"},
      {At(43832, 0, 0, 0, 400), "1/2/20"},  // parts of a second never show
      {At(43832, 0, 0, 1), "1/2/20 12:00:01 AM"},
      {0, "12/30/99"},
      {At(43832, 23, 59, 59, 999), "1/2/20 11:59:59 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatOleDate(c.value), c.text) << c.value;
  EXPECT_EQ(FormatOleDate(At(43832, 13, 5, 9), QLocale(QLocale::German, QLocale::Germany)),
            "02.01.20 13:05:09");
}

TEST_F(OleDateFormat, NegativeValuesCountDaysBackAndTimeForward) {
  // -1.25 is 29 December 1899 06:00, as on Windows: the fraction is the time of day.
  const QDateTime dt = FromOleDate(-1.25);
  // Read linearly, -1.25 days from 30 December 1899 would be 28 December 18:00; the expected 29
  // December 06:00 shows that the whole part and the fraction are taken apart.
  EXPECT_EQ(dt.date(), QDate(1899, 12, 29));
  EXPECT_EQ(dt.time(), QTime(6, 0));
  EXPECT_DOUBLE_EQ(ToOleDate(dt), -1.25);
  EXPECT_EQ(FormatOleDate(-1.25), "12/29/99 6:00:00 AM");
}

TEST_F(OleDateFormat, RoundTripsToTheMillisecond) {
  for (double v : {0.0, 1.5, At(45000, 8, 30, 15, 123), At(-700, 23, 0, 0)}) {
    EXPECT_TRUE(SameOleDate(ToOleDate(FromOleDate(v)), v)) << v;
  }
}

TEST_F(OleDateFormat, InstantsAreDatedInTheLocalZone) {
  // US Eastern rules: five hours behind UTC, and four from the second Sunday of March to the first
  // Sunday of November. tzset makes the C library read TZ again.
  qputenv("TZ", "EST5EDT,M3.2.0,M11.1.0");
  ::tzset();
  const struct {
    qint64 ms;
    double expected;
  } cases[] = {
      {1577988309123, At(43832, 13, 5, 9, 123)},  // winter: five hours behind
      {1593604800000, At(44013, 8, 0, 0)},        // summer: four
      {-1, At(25568, 18, 59, 59, 999)},           // just before 1970
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(SameOleDate(OleDateFromUnixMs(c.ms), c.expected)) << c.ms;
    EXPECT_TRUE(SameOleDate(ToOleDate(QDateTime::fromMSecsSinceEpoch(c.ms, Qt::UTC)), c.expected))
        << c.ms;
  }
  // Instants beyond what the C library can break down still give a value.
  for (const qint64 ms : {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()})
    EXPECT_TRUE(std::isfinite(OleDateFromUnixMs(ms))) << ms;
  qunsetenv("TZ");
  ::tzset();
}

TEST_F(OleDateFormat, ValuesBeyondTheCalendarRenderEmpty) {
  EXPECT_EQ(FormatOleDate(1e300), "");
  EXPECT_EQ(FormatOleDate(std::numeric_limits<double>::quiet_NaN()), "");
}

}  // namespace
