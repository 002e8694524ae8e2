/*
 * Checks the item catalogue: six check lists with their sizes, names and message classes, property
 * names derived from captions, and the value form each entry must have. It also covers how an
 * item's kind is chosen from a message class or a folder type, and the default and clear-all tick
 * buttons. The remaining tests cover comma-text splitting as the settings editor does it, cutting
 * antivirus signatures out of bodies, and how numbers, flags, sizes and dates become text.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <set>

#include "Catalogue.h"
#include "SearchSettings.h"

namespace {

QString Caption(const TCatalogueEntry& e) {
  // Captions are stored as Latin-1 C strings; converting them to QString lets them be compared
  // with what PropertyNameFromCaption returns.
  return QLatin1String(e.Caption);
}

TEST(CatalogueTable, SixListsWithTheirSizesNamesAndClasses) {
  struct Expected {
    TItemKind kind;
    const char* list;
    const char* tab;
    const char* messageClass;
    size_t entries;
  };
  const Expected expected[] = {
      {TItemKind::Email, "EmailsCheckList", "Emails", "IPM.Note", 21},
      {TItemKind::Appointment, "CalendarCheckList", "Calendar Appointments", "IPM.Appointment", 19},
      {TItemKind::Contact, "ContactsCheckList", "Contacts", "IPM.Contact", 40},
      {TItemKind::Task, "TasksCheckList", "Tasks", "IPM.Task", 21},
      {TItemKind::Journal, "JournalCheckList", "Journal Entries", "IPM.Activity", 18},
      {TItemKind::Note, "NotesCheckList", "Notes", "", 6},
  };
  // The count must match before the loop; each list is then looked up by kind, so the order
  // Catalogue() uses does not matter here.
  ASSERT_EQ(Catalogue().size(), std::size(expected));
  for (const Expected& e : expected) {
    const TCheckList& list = CheckListOf(e.kind);
    EXPECT_EQ(list.Kind, e.kind);
    EXPECT_STREQ(list.CheckListName, e.list);
    EXPECT_STREQ(list.TabCaption, e.tab);
    EXPECT_STREQ(list.MessageClass, e.messageClass);
    EXPECT_EQ(list.Entries.size(), e.entries) << e.list;
  }
}

TEST(CatalogueTable, EveryPropertyFollowsTheCaptionRule) {
  for (const TCheckList& list : Catalogue()) {
    std::set<QString> seen;
    for (const TCatalogueEntry& entry : list.Entries) {
      // The rule drops spaces and a trailing " *", as the two direct checks below show: "Email 1
      // Address *" becomes "Email1Address".
      EXPECT_EQ(PropertyNameFromCaption(Caption(entry)), QLatin1String(entry.Property))
          << list.CheckListName << ": " << entry.Caption;
      // `seen` is per list, so a property may appear in several lists but only once within each.
      EXPECT_TRUE(seen.insert(QLatin1String(entry.Property)).second)
          << "property listed twice in " << list.CheckListName << ": " << entry.Property;
    }
  }
  EXPECT_EQ(PropertyNameFromCaption(QStringLiteral("TTY TDD Telephone Number")),
            QStringLiteral("TTYTDDTelephoneNumber"));
  EXPECT_EQ(PropertyNameFromCaption(QStringLiteral("Email 1 Address *")),
            QStringLiteral("Email1Address"));
}

// Only the e-mail body may lose signatures; every other entry's form is what its
// property holds.
TEST(CatalogueTable, FormsFollowThePropertyKind) {
  const std::set<QString> dates = {
      "CreationTime", "LastModificationTime", "ReceivedTime", "Start", "End", "StartDate",
      "DueDate"};
  const std::set<QString> numbers = {"Importance", "Sensitivity", "ActualWork", "TotalWork"};
  const std::set<QString> flags = {"NoAging", "UnRead"};
  for (const TCheckList& list : Catalogue()) {
    for (const TCatalogueEntry& entry : list.Entries) {
      const QString p = QLatin1String(entry.Property);
      // Text is the fallback, and the later checks override it. "Body" has the Body form only in
      // the e-mail list; elsewhere it stays Text.
      TValueForm want = TValueForm::Text;
      if (dates.count(p)) want = TValueForm::Date;
      if (numbers.count(p)) want = TValueForm::Number;
      if (flags.count(p)) want = TValueForm::Flag;
      if (p == "Size") want = TValueForm::Kilobytes;
      if (p == "Attachments") want = TValueForm::AttachmentNames;
      if (p == "Body" && list.Kind == TItemKind::Email) want = TValueForm::Body;
      EXPECT_EQ(entry.Form, want) << list.CheckListName << ": " << entry.Caption;
    }
  }
}

TEST(ItemKind, DecidedByWholeCaseSensitiveClass) {
  // Only an exact, case-sensitive match of a whole class picks a kind. A suffix
  // ("IPM.Note.SMIME"), lower case, a leading space or an empty class all fall to Note.
  const std::pair<const char*, TItemKind> cases[] = {
      {"IPM.Note", TItemKind::Email},       {"IPM.Appointment", TItemKind::Appointment},
      {"IPM.Contact", TItemKind::Contact},  {"IPM.Task", TItemKind::Task},
      {"IPM.Activity", TItemKind::Journal}, {"IPM.Note.SMIME", TItemKind::Note},
      {"ipm.note", TItemKind::Note},        {"", TItemKind::Note},
      {"IPM.StickyNote", TItemKind::Note},  {"IPM.DistList", TItemKind::Note},
      {" IPM.Note", TItemKind::Note},
  };
  for (const auto& [cls, kind] : cases)
    EXPECT_EQ(ItemKindOfMessageClass(QString::fromLatin1(cls)), kind) << '"' << cls << '"';
}

TEST(ItemKind, FastModeDecidesByFolderType) {
  EXPECT_EQ(ItemKindOfFolderType(0), TItemKind::Email);
  EXPECT_EQ(ItemKindOfFolderType(1), TItemKind::Appointment);
  EXPECT_EQ(ItemKindOfFolderType(2), TItemKind::Contact);
  EXPECT_EQ(ItemKindOfFolderType(3), TItemKind::Task);
  EXPECT_EQ(ItemKindOfFolderType(4), TItemKind::Journal);
  // Any folder type outside 0 to 4, negative or large, is Note.
  for (int other : {5, 6, 7, -1, 255}) EXPECT_EQ(ItemKindOfFolderType(other), TItemKind::Note);
}

int TickCount(const TCheckListTicks& ticks, TItemKind kind) {
  int n = 0;
  // Ticked returns a flag that adds as 0 or 1 over every index of the kind's list.
  for (int i = 0; i < int(CheckListOf(kind).Entries.size()); ++i) n += ticks.Ticked(kind, i);
  return n;
}

TEST(CheckListButtons, FirstStartTicksContactSubjectWhichDefaultFieldsClears) {
  TFieldTicks ticks;
  // A fresh TFieldTicks already has four contact entries ticked, among them index 36, which
  // CheckDefaultFields then clears.
  EXPECT_EQ(TickCount(ticks, TItemKind::Contact), 4);
  EXPECT_TRUE(ticks.Ticked(TItemKind::Contact, 36));

  CheckDefaultFields(ticks);
  EXPECT_FALSE(ticks.Ticked(TItemKind::Contact, 36));
  const std::pair<TItemKind, int> defaults[] = {
      {TItemKind::Email, 2}, {TItemKind::Appointment, 3}, {TItemKind::Contact, 3},
      {TItemKind::Task, 3},  {TItemKind::Journal, 3},     {TItemKind::Note, 2}};
  // Because the total count equals `count` and the first `count` indices are each ticked, exactly
  // the leading entries of each list are ticked and nothing else.
  for (const auto& [kind, count] : defaults) {
    EXPECT_EQ(TickCount(ticks, kind), count);
    for (int i = 0; i < count; ++i) EXPECT_TRUE(ticks.Ticked(kind, i));
  }
}

TEST(CheckListButtons, DefaultFieldsUndoesHandTicksAndUncheckAllClearsEverything) {
  TFieldTicks ticks;
  ticks.SetTicked(TItemKind::Email, 17, true);
  ticks.SetTicked(TItemKind::Email, 1, false);
  CheckDefaultFields(ticks);
  // A hand tick (index 17) is cleared, and a hand untick (index 1) is restored.
  EXPECT_FALSE(ticks.Ticked(TItemKind::Email, 17));
  EXPECT_TRUE(ticks.Ticked(TItemKind::Email, 1));

  UncheckAllLists(ticks);
  for (const TCheckList& list : Catalogue()) EXPECT_EQ(TickCount(ticks, list.Kind), 0);
}

TEST(CommaText, SplitsLikeTheSettingsEditor) {
  struct Case {
    const char* text;
    QStringList entries;
  };
  // Quotes keep commas and spaces, and a doubled quote inside quotes is one quote. Unquoted
  // spaces, tabs and newlines split entries. A trailing comma adds an empty entry only if nothing
  // follows it, so "a, " gives just "a". An unclosed quote runs to the end of the text, a quote
  // inside an unquoted word stays literal, and a closing quote ends an entry even when letters
  // follow it.
  const Case cases[] = {
      {"Checked by AVG", {"Checked", "by", "AVG"}},
      {"\"Checked by AVG\"", {"Checked by AVG"}},
      {"\"a, b\",c", {"a, b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},
      {"a,,b", {"a", "", "b"}},
      {"  a  ,  b  ", {"a", "b"}},
      {"a\tb\nc", {"a", "b", "c"}},
      {"\"\"", {""}},
      {"", {}},
      {"   ", {}},
      {",", {"", ""}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"\"unclosed, to the end", {"unclosed, to the end"}},
      {"x\"y", {"x\"y"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitCommaText(QString::fromUtf8(c.text)), c.entries) << c.text;
}

TEST(CommaText, DefaultSignatureListHasFourQuotedEntries) {
  EXPECT_EQ(DefaultSignaturesText(),
            "\"Email scanned by PC Tools\",\"Checked by AVG\",\"Information from ESET NOD32 "
            "Antivirus\",\"No virus found in this message.\"");
  // The four quoted entries survive the split whole, spaces included.
  EXPECT_EQ(
      SplitCommaText(DefaultSignaturesText()),
      QStringList({"Email scanned by PC Tools", "Checked by AVG",
                   "Information from ESET NOD32 Antivirus", "No virus found in this message."}));
}

TEST(Signatures, CutTheBodyAtEachSignatureInTurn) {
  const QString list = DefaultSignaturesText();
  // The body is cut at the start of the signature and keeps the newline before it; the match is
  // case-sensitive, so the lower-case body is left whole.
  EXPECT_EQ(RemoveAntivirusSignature("Hello\nChecked by AVG - www.avg.com\nBye", list), "Hello\n");
  EXPECT_EQ(RemoveAntivirusSignature("Hello\nchecked by avg", list), "Hello\nchecked by avg");
  // Unquoted, the phrase is three words and cuts at the first of them.
  EXPECT_EQ(RemoveAntivirusSignature("Hello by AVG", "Checked by AVG"), "Hello ");
  // An empty entry cuts nothing, and "x" does not occur in "abc".
  EXPECT_EQ(RemoveAntivirusSignature("abc", "\"\",x"), "abc");
}

TEST(ValueForms, KilobytesDropTheRemainder) {
  const std::pair<qint64, const char*> cases[] = {
      {0, "0"}, {1023, "0"}, {1024, "1"}, {1500, "1"}, {2047, "1"}, {2048, "2"}, {-1500, "-1"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(ValueText(QVariant(bytes), TValueForm::Kilobytes), text) << bytes;
    EXPECT_EQ(ValueText(QVariant(int(bytes)), TValueForm::Kilobytes), text) << bytes;
  }
}

TEST(ValueForms, FlagsNumbersAndText) {
  // True renders as "-1" and false as "0". Text passes through unchanged, a null variant gives "",
  // and text that cannot become a number, flag or date throws EVorError.
  EXPECT_EQ(ValueText(true, TValueForm::Flag), "-1");
  EXPECT_EQ(ValueText(false, TValueForm::Flag), "0");
  EXPECT_EQ(ValueText(2, TValueForm::Number), "2");
  EXPECT_EQ(ValueText(qint64(-7), TValueForm::Number), "-7");
  EXPECT_EQ(ValueText(QStringLiteral("  a,b "), TValueForm::Text), "  a,b ");
  EXPECT_EQ(ValueText(QVariant(), TValueForm::Text), "");
  EXPECT_THROW(ValueText(QStringLiteral("high"), TValueForm::Number), EVorError);
  EXPECT_THROW(ValueText(QStringLiteral("maybe"), TValueForm::Flag), EVorError);
  EXPECT_THROW(ValueText(QStringLiteral("yesterday"), TValueForm::Date), EVorError);
}

TEST(ValueForms, DatesUseTheOneRendering) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // 2 January 2020 13:05:09 and midnight of the same day.
  const double day = 43832;
  const double afternoon = day + (13 * 3600 + 5 * 60 + 9) / 86400.0;
  EXPECT_EQ(ValueText(afternoon, TValueForm::Date), "1/2/20 1:05:09 PM");
  // With no fractional part, only the date is shown.
  EXPECT_EQ(ValueText(day, TValueForm::Date), "1/2/20");
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(ValueText(afternoon, TValueForm::Date), "02.01.20 13:05:09");
  // The default locale is process-wide, so it is put back for the tests that run later.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

}  // namespace
