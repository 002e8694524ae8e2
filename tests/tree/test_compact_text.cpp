// The compact text the results tree keeps identifiers and change keys in: every form the
// provider's drivers make, and texts of any other form, come back exactly, compare and
// hash alike however their blocks share bytes, and take the space their form promises.
#include <gtest/gtest.h>

#include <QSet>

#include "CompactText.h"

namespace {

// Identifiers are upper-case hexadecimal of UTF-8 bytes: root, folder and item joined by
// zero bytes.
QString HexOf(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex().toUpper());
}

QString IdOf(std::initializer_list<const char*> parts) {
  QByteArray bytes;
  for (const char* part : parts) {
    if (!bytes.isEmpty()) bytes += '\0';
    bytes += part;
  }
  return HexOf(bytes);
}

enum class Form { TwoAByte, Latin1, Utf16 };

qsizetype ExpectedBytes(const QString& text, Form form) {
  switch (form) {
    case Form::TwoAByte:
      return (text.size() + 1) / 2;
    case Form::Latin1:
      return text.size();
    case Form::Utf16:
      return text.size() * 2;
  }
  return -1;
}

// The same text with its last character changed.
QString Changed(const QString& text) {
  QString changed = text;
  changed.back() = QChar(changed.back().unicode() == u'0' ? u'1' : u'0');
  return changed;
}

TEST(CompactText, EveryFormComesBackExactlyAndComparesWithoutBecomingText) {
  struct Case {
    const char* name;
    QString text;
    Form form;
  };
  const Case cases[] = {
      {"Maildir message", IdOf({"/home/u/Mail", ".Work", "1733000000.M1P2.host"}), Form::TwoAByte},
      {"Maildir++ inbox folder", IdOf({"/home/u/Mail", "."}), Form::TwoAByte},
      {"root folder (ends in a zero byte)", IdOf({"/home/u/Mail", ""}), Form::TwoAByte},
      {"store", IdOf({"/home/u/Mail"}), Form::TwoAByte},
      {"card of a file of many", IdOf({"/s", "Contacts", "book.vcf/0123456789abcdef.2"}),
       Form::TwoAByte},
      {"mbox message", IdOf({"/s/mail", "Archives/2024", "3f2a9c0d11e0b7a4.1"}), Form::TwoAByte},
      {"IMAP message copy", IdOf({"/s/imap", "INBOX", "1700000000-42"}), Form::TwoAByte},
      {"path beyond ASCII", IdOf({"/home/zo\xc3\xab/Mail", "Entw\xc3\xbcrfe", "1.M2"}),
       Form::TwoAByte},
      {"identifier ending in F", IdOf({"/s", "Inbox", "1.M\x7f"}), Form::TwoAByte},
      {"message change key", "1234-5678-1733000000123456789", Form::TwoAByte},
      {"message change key of even size", "1234-5678-17330000001234567890", Form::TwoAByte},
      {"card change key (lower-case digits)", "0123456789abcdef0123", Form::TwoAByte},
      {"one digit", "0", Form::TwoAByte},
      {"one dash", "-", Form::TwoAByte},
      {"odd number of hexadecimal digits", "ABC", Form::Latin1},
      {"odd number of lower-case digits", "abc", Form::Latin1},
      {"digits and a dash in lower-case hexadecimal", "ab-1", Form::Latin1},
      {"mixed-case digits", "0A0b", Form::Latin1},
      {"digits around a letter past F", "00G0", Form::Latin1},
      {"store node placeholder", "EX", Form::Latin1},
      {"Latin-1 beyond ASCII", "M\u00fcller, Fran\u00e7oise", Form::Latin1},
      {"zero character inside", QString::fromLatin1("A\0B", 3), Form::Latin1},
      {"beyond Latin-1", "\u03a9 \u540d\u524d", Form::Utf16},
      {"surrogate pair", "mail \U0001F4E7", Form::Utf16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TCompactText compact(c.text);
    EXPECT_EQ(compact.ToString(), c.text);
    EXPECT_EQ(QString(compact), c.text);
    EXPECT_EQ(compact.size(), c.text.size());
    EXPECT_EQ(compact.OwnBytes(), ExpectedBytes(c.text, c.form));
    EXPECT_TRUE(compact == c.text);
    EXPECT_FALSE(compact == Changed(c.text));
    EXPECT_FALSE(compact == c.text.left(c.text.size() - 1));
    EXPECT_FALSE(compact == c.text + QLatin1Char('0'));
    const TCompactText again(c.text);
    EXPECT_TRUE(compact == again);
    EXPECT_EQ(qHash(compact), qHash(again));
    EXPECT_FALSE(compact == TCompactText(Changed(c.text)));
  }
}

// Short texts over characters at the edges of every form: each comes back exactly, and two
// compare equal exactly when their texts do.
TEST(CompactText, ShortTextsOfMixedFormsRoundTripAndCompareAsTheirTexts) {
  const QString alphabet = QStringLiteral("09AFaf-Gg\u00e9\u03a9");
  std::vector<QString> texts;
  quint32 seed = 12345;
  for (int n = 0; n < 4000; ++n) {
    QString text;
    seed = seed * 1103515245 + 12345;
    const int length = int(seed >> 16) % 7;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      text += alphabet[int(seed >> 16) % alphabet.size()];
    }
    texts.push_back(text);
  }
  std::vector<TCompactText> compact(texts.begin(), texts.end());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].toStdString());
    ASSERT_EQ(compact[i].ToString(), texts[i]);
    ASSERT_EQ(compact[i].size(), texts[i].size());
    const size_t j = (i * 7919) % texts.size();  // another text, at times the same
    SCOPED_TRACE(texts[j].toStdString());
    ASSERT_EQ(compact[i] == compact[j], texts[i] == texts[j]);
    ASSERT_EQ(compact[i] == texts[j], texts[i] == texts[j]);
    if (texts[i] == texts[j]) {
      ASSERT_EQ(qHash(compact[i]), qHash(compact[j]));
    }
  }
}

TEST(CompactText, AnEmptyTextHoldsNothingAndComesBackEmpty) {
  for (const QString& empty : {QString(), QString(QLatin1String(""))}) {
    const TCompactText compact(empty);
    EXPECT_TRUE(compact.isEmpty());
    EXPECT_EQ(compact.OwnBytes(), 0);
    EXPECT_TRUE(compact.ToString().isEmpty());
    EXPECT_TRUE(compact == TCompactText());
    EXPECT_TRUE(compact == QString());
    EXPECT_FALSE(compact == TCompactText(QStringLiteral("0")));
  }
}

// An item's identifier shares its folder's bytes only where its digits begin with the
// folder's; shared or not, the text and its equality and hash are the same.
TEST(CompactText, AnIdentifierSharesTheBytesItBeginsWith) {
  const QString folder = IdOf({"/s", "Inbox"});
  const qsizetype folderBytes = folder.size() / 2;
  struct Case {
    const char* name;
    QString text;
    QString prefix;
    qsizetype ownBytes;
  };
  const Case cases[] = {
      {"item of the folder", IdOf({"/s", "Inbox", "1.M2"}), folder, 1 + 4},
      {"item of a folder whose name begins alike", IdOf({"/s", "Inboxes", "1.M2"}), folder,
       2 + 1 + 4},
      {"the folder itself", folder, folder, folderBytes},
      {"item of another store", IdOf({"/t", "Inbox", "1.M2"}), folder, 2 + 1 + 5 + 1 + 4},
      {"shorter than the folder's", IdOf({"/s"}), folder, 2},
      {"alike up to half a byte", HexOf(QByteArray("/s\0Inboy", 8)), folder, 8},
      {"lower-case digits (not shared)", IdOf({"/s", "Inbox", "1"}).toLower(), folder,
       folderBytes + 2},
      {"folder not hexadecimal", QStringLiteral("EX00"), QStringLiteral("EX"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TCompactText shared(c.text, TCompactText(c.prefix));
    EXPECT_EQ(shared.OwnBytes(), c.ownBytes);
    EXPECT_EQ(shared.ToString(), c.text);  // the prefix's copy made for the call is gone
    EXPECT_EQ(shared.size(), c.text.size());
    EXPECT_TRUE(shared == c.text);
    EXPECT_FALSE(shared == Changed(c.text));
    const TCompactText whole(c.text);
    EXPECT_TRUE(shared == whole);
    EXPECT_TRUE(whole == shared);
    EXPECT_EQ(qHash(shared, 7), qHash(whole, 7));
    EXPECT_FALSE(shared == TCompactText(Changed(c.text), TCompactText(c.prefix)));
  }
}

// A block that shares another's bytes is not shared in turn: each text refers to one
// other block at most.
TEST(CompactText, OnlyAWholeBlockIsSharedAndTextsSharingOneStayApart) {
  const TCompactText store(IdOf({"/s"}));
  const TCompactText folder(IdOf({"/s", "Inbox"}), store);
  ASSERT_EQ(folder.OwnBytes(), 1 + 5);
  const TCompactText item(IdOf({"/s", "Inbox", "1.M2"}), folder);
  EXPECT_EQ(item.OwnBytes(), 2 + 1 + 5 + 1 + 4);
  EXPECT_EQ(item.ToString(), IdOf({"/s", "Inbox", "1.M2"}));

  const TCompactText first(IdOf({"/s", "Inbox", "1.M2"}), store);
  const TCompactText second(IdOf({"/s", "Inbox", "2.M2"}), store);
  const QSet<TCompactText> set{first, second, item, TCompactText(IdOf({"/s", "Inbox", "2.M2"}))};
  EXPECT_EQ(set.size(), 2);
  EXPECT_TRUE(set.contains(TCompactText(IdOf({"/s", "Inbox", "1.M2"}))));
  EXPECT_FALSE(set.contains(TCompactText(IdOf({"/s", "Inbox", "3.M2"}), store)));
}

TEST(CompactText, CopiesShareAndOutliveEachOther) {
  const QString text = IdOf({"/s", "Inbox", "1.M2"});
  TCompactText copy;
  {
    const TCompactText folder(IdOf({"/s", "Inbox"}));
    TCompactText original(text, folder);
    copy = original;
    TCompactText moved(std::move(original));
    EXPECT_TRUE(original.isEmpty());  // NOLINT(bugprone-use-after-move): moved from is empty
    EXPECT_TRUE(moved == copy);
    copy = copy;
  }
  EXPECT_EQ(copy.ToString(), text);
  copy = TCompactText();
  EXPECT_TRUE(copy.isEmpty());
}

}  // namespace
