// Fast mode's first rows: what a row put under a string's number comes back once, exactly,
// whatever its texts and however many rows came between.
#include <gtest/gtest.h>

#include "FirstRows.h"

namespace {

TFirstRows::TRow RowOf(const QString& subject, const QString& changeKey, quint32 n) {
  return {subject, changeKey, 40000.5 + n, 40001.25 + n, qint32(n * 3), n % 7};
}

void ExpectRow(const std::optional<TFirstRows::TRow>& got, const TFirstRows::TRow& put) {
  ASSERT_TRUE(got);
  EXPECT_EQ(got->subject, put.subject);
  EXPECT_EQ(got->changeKey, put.changeKey);
  EXPECT_EQ(got->creationTime, put.creationTime);
  EXPECT_EQ(got->lastModificationTime, put.lastModificationTime);
  EXPECT_EQ(got->size, put.size);
  EXPECT_EQ(got->heldNumber, put.heldNumber);
}

TEST(FirstRows, EveryRowComesBackOnceWithItsTextsExactly) {
  const QString large(70 * 1024, QChar(0x3a9));  // larger than a block on its own
  struct Case {
    const char* name;
    QString subject;
    QString changeKey;
  };
  const Case cases[] = {
      {"ASCII", "Lunch at noon", "1234-5678-1733000000123456789"},
      {"Latin-1 beyond ASCII", "Gr\u00fc\u00dfe aus M\u00fcnchen", "0123456789abcdef"},
      {"beyond Latin-1", "\u041f\u0440\u0438\u0432\u0435\u0442 \U0001F4E7", "k"},
      {"empty texts", "", ""},
      {"zero character inside", QString::fromLatin1("a\0b", 3), "x"},
      {"larger than a block", large, "key"},
      {"change key of odd length", "Odd", "12-345"},
      {"lower-case hexadecimal of odd length", "Hex", "0123456789abc"},
      {"digits, dashes and hexadecimal mixed", "Mixed", "12-ab"},
      {"upper-case hexadecimal", "Upper", "0123456789ABCDEF"},
      {"a dash alone", "Dash", "-"},
  };
  TFirstRows rows;
  std::vector<TFirstRows::TRow> put;
  // Numbers out of order and with gaps, enough rows to fill several blocks.
  for (quint32 n = 0; n < 6000; ++n) {
    const Case& c = cases[n % std::size(cases)];
    if (n % std::size(cases) == 5 && n > 100) {
      put.push_back(RowOf(c.name, c.changeKey, n));  // one large row is enough
    } else {
      put.push_back(RowOf(c.subject + QString::number(n), c.changeKey, n));
    }
    rows.Put(3 * (5999 - n), put.back());
  }
  for (quint32 n = 0; n < 6000; ++n) {
    SCOPED_TRACE(n);
    ExpectRow(rows.Take(3 * (5999 - n)), put[n]);
    EXPECT_FALSE(rows.Take(3 * (5999 - n)));
    EXPECT_FALSE(rows.Take(3 * (5999 - n) + 1));
  }
  EXPECT_FALSE(rows.Take(100000));
  rows.Put(4, put[0]);
  rows.Clear();
  EXPECT_FALSE(rows.Take(4));
  rows.Put(4, put[1]);
  ExpectRow(rows.Take(4), put[1]);
}

}  // namespace
