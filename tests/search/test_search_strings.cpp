// Cleaning of search strings and their lookup under the locale's case-insensitive
// comparison.
#include <gtest/gtest.h>

#include <QCollator>
#include <QLocale>
#include <vector>

#include "DetailedCompare.h"
#include "SearchStrings.h"

namespace {

// Only blanks (tab, space, CR, LF) and the ASCII punctuation from '!' to '/' are dropped: in "\tA
// b\r\nc!…/" everything but "Abc" goes, while ':' through '~', 'é', the no-break space and 'Ω'
// stay.
TEST(CleanSearchString, LeavesOutBlanksControlsAndLowPunctuationOnly) {
  const QString text = QStringLiteral("\tA b\r\nc!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~é\u00A0Ω");
  EXPECT_EQ(CleanSearchString(text), QStringLiteral("Abc:;<=>?@[\\]^_`{|}~é\u00A0Ω"));
  EXPECT_EQ(CleanSearchString(QString()), QString());
  // Other control characters stay.
  EXPECT_EQ(CleanSearchString(QStringLiteral("a\u000Bb\u0000c")),
            QStringLiteral("a\u000Bb\u0000c"));
}

// One locale to make the default, two strings to add in turn, and whether the second must be found
// as the first.
struct TMatchCase {
  const char* locale;
  const char16_t* a;
  const char16_t* b;
  bool same;
};

class SearchStringsMatch : public ::testing::TestWithParam<TMatchCase> {};

// The first string is always new, so FindOrAdd gives no identifier; the second gives back "AB01"
// only when the locale's comparison calls the two equal, else it becomes a second entry.
TEST_P(SearchStringsMatch, EqualExactlyWhenTheCollatorSaysSo) {
  const TMatchCase& c = GetParam();
  QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
  TSearchStrings strings;
  const QString a = QString::fromUtf16(c.a), b = QString::fromUtf16(c.b);
  EXPECT_FALSE(strings.FindOrAdd(a, QStringLiteral("AB01")));
  const std::optional<QString> found = strings.FindOrAdd(b, QStringLiteral("CD02"));
  EXPECT_EQ(found.has_value(), c.same) << c.locale;
  if (found) {
    EXPECT_EQ(*found, QStringLiteral("AB01"));
  }
  // A match adds nothing, so the count tells a match (1) from a new entry (2).
  EXPECT_EQ(strings.Count(), c.same ? 1 : 2);
  // The answer agrees with QCollator's own comparison.
  QCollator collator{QLocale()};
  // QCollator of the default locale set above, made case-insensitive, is the reference the lookup
  // must agree with in every case.
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  EXPECT_EQ(collator.compare(a, b) == 0, c.same);
  QLocale::setDefault(QLocale::c());
}

// The cases cover case folding, accents, a kept ':' that still differs from its absence, canonical
// equivalence, a control character against "", and the C locale.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchStringsMatch,
    ::testing::Values(TMatchCase{"en_US", u"HelloWorld", u"helloworld", true},
                      TMatchCase{"en_US", u"ÄRGER", u"ärger", true},
                      TMatchCase{"en_US", u"ärger", u"arger", false},  // accents count
                      TMatchCase{"en_US", u"a:b", u"ab", false},
                      TMatchCase{"en_US", u"e\u0301", u"é", true},  // canonically equal
                      TMatchCase{"en_US", u"\u0001", u"", false},   // only "" equals ""
                      TMatchCase{"en_US", u"", u"", true},
                      TMatchCase{"de_DE", u"STRASSE", u"strasse", true},
                      TMatchCase{"C", u"ÄRGER", u"ärger", true},
                      TMatchCase{"C", u"Abc", u"aBC", true},
                      TMatchCase{"C", u"abc", u"abd", false}));

// The ids cover upper- and lower-case hexadecimal, an odd digit count, plain text and an empty
// identifier.
TEST(SearchStrings, KeepsTheFirstEntryIdOfEveryStringAndForgetsThemOnClear) {
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  TSearchStrings strings;
  // Hexadecimal identifiers are kept as bytes, anything else as text; both come back exact.
  const QStringList ids = {QStringLiteral("00FF10A0"), QStringLiteral("abcdef"),
                           QStringLiteral("X-1 é"), QStringLiteral("ABC"), QString()};
  for (int i = 0; i < ids.size(); ++i)
    EXPECT_FALSE(strings.FindOrAdd(QStringLiteral("key%1").arg(i), ids[i]));
  // Keys are looked up in other cases than they were added in; a later FindOrAdd returns the first
  // id and does not replace it with "later".
  for (int i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(strings.Find(QStringLiteral("KEY%1").arg(i)), ids[i]);
    EXPECT_EQ(strings.FindOrAdd(QStringLiteral("Key%1").arg(i), QStringLiteral("later")), ids[i]);
  }
  // The repeated adds above left the count at one per key.
  EXPECT_EQ(strings.Count(), ids.size());
  strings.Clear();
  EXPECT_EQ(strings.Count(), 0);
  // After Clear a key is new again and takes the identifier it is now given.
  EXPECT_FALSE(strings.Find(QStringLiteral("key0")));
  EXPECT_FALSE(strings.FindOrAdd(QStringLiteral("key0"), QStringLiteral("NEW0")));
  EXPECT_EQ(strings.Find(QStringLiteral("KEY0")), QStringLiteral("NEW0"));
  QLocale::setDefault(QLocale::c());
}

// A first item named by the caller's reference comes back as that reference, one named by
// its identifier as the identifier, in one scope, each with its string's number.
TEST(SearchStrings, FirstItemsComeBackInTheFormTheyWereAddedWith) {
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  TSearchStrings strings;
  // The references are 0, one above 32 bits (2^32 + 7) and the largest 64-bit value.
  const std::vector<quint64> references = {0, quint64(1) << 32 | 7, ~quint64(0)};
  // Starts at 99 so the checks show the out-parameter is overwritten.
  quint32 number = 99;
  // Numbers are given in order of addition across both kinds: reference i gets 2i and identifier i
  // gets 2i+1, e.g. for i = 1 the numbers are 2 and 3.
  for (size_t i = 0; i < references.size(); ++i) {
    EXPECT_FALSE(strings.FindOrAddReference(strings.KeyDigest(QStringLiteral("ref%1").arg(i)),
                                            references[i], &number));
    EXPECT_EQ(number, quint32(2 * i));
    EXPECT_FALSE(
        strings.FindOrAdd(QStringLiteral("id%1").arg(i), QStringLiteral("AB%1").arg(i), &number));
    EXPECT_EQ(number, quint32(2 * i + 1));
  }
  for (size_t i = 0; i < references.size(); ++i) {
    // The reference 5 passed on lookup is ignored for a string already kept; the stored reference
    // and number come back.
    const auto byReference =
        strings.FindOrAddReference(strings.KeyDigest(QStringLiteral("REF%1").arg(i)), 5, &number);
    ASSERT_TRUE(byReference);
    EXPECT_EQ(byReference->reference, references[i]);
    EXPECT_TRUE(byReference->entryId.isEmpty());
    EXPECT_EQ(number, quint32(2 * i));
    const auto byId =
        strings.FindOrAddReference(strings.KeyDigest(QStringLiteral("ID%1").arg(i)), 5, &number);
    ASSERT_TRUE(byId);
    // An entry added by identifier comes back with a zero reference; one added by reference comes
    // back with an empty identifier.
    EXPECT_FALSE(byId->reference);
    EXPECT_EQ(byId->entryId, QStringLiteral("AB%1").arg(i));
    EXPECT_EQ(number, quint32(2 * i + 1));
  }
  EXPECT_EQ(strings.Count(), qsizetype(2 * references.size()));
  QLocale::setDefault(QLocale::c());
}

// An item's identifier given with its folder's comes back whole, whether it begins with the
// folder's (kept as the folder's number and the rest) or not.
TEST(SearchStrings, AnIdentifierGivenWithItsFolderComesBackWhole) {
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  TSearchStrings strings;
  const QString folder = QStringLiteral("2F7300496E626F78");  // "/s", 0, "Inbox"
  const QString other = QStringLiteral("2F74");
  struct Case {
    const char* name;
    QString entryId;
    quint32 folder;
    QString folderEntryId;
  };
  // Each case is keyed by the digest of its own name; the rest begins with the folder's digits in
  // some cases and not in others, and has an odd or lower-case tail in two.
  const Case cases[] = {
      {"item of the folder", folder + QStringLiteral("00312E4D32"), 3, folder},
      {"item of another folder", other + QStringLiteral("00312E4D32"), 3, folder},
      {"the folder's identifier itself", folder, 3, folder},
      {"lower-case rest", folder + QStringLiteral("00ab"), 3, folder},
      {"odd rest", folder + QStringLiteral("001"), 3, folder},
      {"a second folder", other + QStringLiteral("00AB"), 0, other},
      {"a folder identifier not hexadecimal", QStringLiteral("EX00AB"), 1, QStringLiteral("EX")},
  };
  quint32 number = 0;
  for (const Case& c : cases)
    EXPECT_FALSE(strings.FindOrAdd(strings.KeyDigest(QString::fromLatin1(c.name)), c.entryId,
                                   c.folder, c.folderEntryId, &number))
        << c.name;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The upper-case name must find the same entry, and the identifier must come back exactly as
    // given, including lower case and odd length.
    EXPECT_EQ(strings.Find(QString::fromLatin1(c.name).toUpper()), c.entryId);
  }
  strings.Clear();  // the folders' numbers are the caller's for one scope only
  // Number 3 now goes with another folder identifier; the identifier coming back with that
  // folder's digits shows Clear dropped the earlier number's folder.
  EXPECT_FALSE(strings.FindOrAdd(strings.KeyDigest(QStringLiteral("x")),
                                 other + QStringLiteral("0041"), 3, other, &number));
  EXPECT_EQ(strings.Find(QStringLiteral("X")), other + QStringLiteral("0041"));
  QLocale::setDefault(QLocale::c());
}

// The digests of strings met before (kept by their text) are those made anew, also among
// more strings than are kept and after a change of the locale.
TEST(SearchStrings, AStringMetAgainHasTheDigestMadeAnew) {
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  TSearchStrings strings;
  QStringList texts;
  // 5000 texts of only 2500 distinct values: text i and text i + 2500 are equal.
  for (int i = 0; i < 5000; ++i) texts.append(QStringLiteral("Subject %1 Büro").arg(i % 2500));
  std::vector<TSearchStrings::TDigest> first;
  for (const QString& text : texts) first.push_back(strings.KeyDigest(text));
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(first[size_t(i)], first[size_t(i + 2500)]) << i;
  TSearchStrings fresh;
  // Walking back in steps of 7 re-digests texts already seen, both in the same object and in a new
  // one that has seen none.
  for (int i = int(texts.size()) - 1; i >= 0; i -= 7) {
    ASSERT_EQ(strings.KeyDigest(texts[i]), first[size_t(i)]) << i;
    ASSERT_EQ(fresh.KeyDigest(texts[i]), first[size_t(i)]) << i;
  }
  // Canonically equal under the collation, not under the C locale's case folding.
  const QString composed = QStringLiteral("\u00E9"), decomposed = QStringLiteral("e\u0301");
  // Under en_US the precomposed 'é' and 'e' with a combining acute accent get one digest.
  EXPECT_EQ(strings.KeyDigest(composed), strings.KeyDigest(decomposed));
  QLocale::setDefault(QLocale::c());
  // After Clear, digests are made under the C locale now set, where the two forms differ, so each
  // is added as its own entry.
  strings.Clear();
  EXPECT_NE(strings.KeyDigest(composed), strings.KeyDigest(decomposed));
  EXPECT_FALSE(strings.FindOrAdd(composed, QStringLiteral("AB01")));
  EXPECT_FALSE(strings.FindOrAdd(decomposed, QStringLiteral("CD02")));
}

TEST(SearchStrings, ManyDistinctStringsStayDistinct) {
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  TSearchStrings strings;
  const int count = 20000;
  // Each identifier is the upper-case hexadecimal of i, from "0" up, so many have an odd number of
  // digits.
  for (int i = 0; i < count; ++i)
    ASSERT_FALSE(strings.FindOrAdd(QStringLiteral("subject %1 body").arg(i),
                                   QString::number(i, 16).toUpper()));
  // Every 997th string is looked up in upper case to check that none of the 20000 entries merged
  // with another.
  for (int i = 0; i < count; i += 997)
    EXPECT_EQ(strings.Find(QStringLiteral("SUBJECT %1 BODY").arg(i)),
              QString::number(i, 16).toUpper());
  EXPECT_EQ(strings.Count(), count);
  QLocale::setDefault(QLocale::c());
}

}  // namespace
