// Calendar items (events, tasks, journal entries) through libical, on the corpus of real
// and hostile calendar files and on small files of our own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>

#include "OleDate.h"
#include "VorError.h"
#include "ical/CalendarItem.h"

namespace {

// An unopenable file reads as empty, which Parse refuses like any file without an item.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QString Corpus(const QString& relative) {
  return QStringLiteral(QUILLOW_CORPORA_DIR "/") + relative;
}

// Utc builds a day-count date from a UTC time; LocalDate uses the process's local zone, as the
// date-only and floating values in these tests expect.
double Utc(int y, int mo, int d, int h, int mi, int s = 0) {
  return ToOleDate(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()));
}

double LocalDate(int y, int mo, int d, int h = 0, int mi = 0) {
  return ToOleDate(QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime));
}

// The step runs on another thread; after 60 seconds the process quits at once, because a hung
// thread cannot be stopped and the future's destructor would wait for it forever; get() rethrows
// anything the step threw.
template <typename Step>
void WithinDeadline(const QString& what, Step step) {
  auto done = std::async(std::launch::async, step);
  if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
    fprintf(stderr, "hang on %s\n", qPrintable(what));
    std::_Exit(1);
  }
  done.get();
}

const QStringList kClasses = {"IPM.Appointment", "IPM.Task", "IPM.Activity"};

// Names of every kind together; each test filters them with HasProperty for the item's message
// class.
const QStringList& AllNames() {
  static const QStringList names = {"Subject",
                                    "Body",
                                    "Categories",
                                    "Importance",
                                    "Sensitivity",
                                    "CreationTime",
                                    "LastModificationTime",
                                    "BillingInformation",
                                    "Companies",
                                    "ConversationIndex",
                                    "ConversationTopic",
                                    "Mileage",
                                    "UnRead",
                                    "NoAging",
                                    "Start",
                                    "End",
                                    "Location",
                                    "StartDate",
                                    "DueDate",
                                    "Owner",
                                    "ActualWork",
                                    "TotalWork"};
  return names;
}

// The first event is the one read: its start is in the file's own +0530 zone, its end in a named
// zone, its summary holds an escaped comma, and an unknown X- property with a parameter must
// survive writes; the second event must be kept byte for byte.
const QByteArray kZonedEvent =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//Quillow tests//EN\r\n"
    "BEGIN:VTIMEZONE\r\n"
    "TZID:Fixed-India\r\n"
    "BEGIN:STANDARD\r\n"
    "DTSTART:19700101T000000\r\n"
    "TZOFFSETFROM:+0530\r\n"
    "TZOFFSETTO:+0530\r\n"
    "END:STANDARD\r\n"
    "END:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:zoned-1@example.org\r\n"
    "DTSTAMP:20240101T000000Z\r\n"
    "DTSTART;TZID=Fixed-India:20240115T100000\r\n"
    "DTEND;TZID=Europe/Berlin:20240115T100000\r\n"
    "SUMMARY:Planning\\, round two\r\n"
    "X-SOMETHING-ELSE;X-FOO=bar:keep me\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:second@example.org\r\n"
    "DTSTART:20240201T080000Z\r\n"
    "SUMMARY:Second event\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

}  // namespace

// vCard files are fed in too, so files with no calendar item must be refused with EVorError and
// nothing worse; a file that parses must serialize back to exactly its input bytes before any
// write.
TEST(CalendarItemCorpus, EveryFileParsesOrIsRefusedWithoutCrashOrHang) {
  int parsed = 0;
  for (const char* folder : {"ical", "vcard"}) {
    QDir dir(Corpus(QLatin1String(folder)));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
      const QString path = dir.filePath(name);
      SCOPED_TRACE(path.toStdString());
      WithinDeadline(path, [&] {
        SCOPED_TRACE(path.toStdString());  // traces belong to the thread that asserts
        const QByteArray bytes = ReadFile(path);
        try {
          CalendarItem item = CalendarItem::Parse(bytes);
          ++parsed;
          EXPECT_EQ(item.Serialize(), bytes);
          for (const QString& property : AllNames())
            if (CalendarItem::HasProperty(item.MessageClass(), property)) (void)item.Read(property);
          item.Write("Subject", QStringLiteral("Changed subject"));
          item.Write("Categories", QStringLiteral("One, Two"));
          const CalendarItem again = CalendarItem::Parse(item.Serialize());
          if (name.endsWith(".ics") && !name.startsWith("fuzz")) {
            // fuzzed files are only required not to crash or hang; real ones keep changes
            EXPECT_EQ(again.Read("Subject").toString(), "Changed subject");
            EXPECT_EQ(again.Read("Categories").toString(), "One, Two");
            EXPECT_EQ(again.MessageClass(), item.MessageClass());
          }
        } catch (const EVorError&) {
          // no event, task or journal entry in the file: refused, as bad input may be
        }
      });
    }
  }
  // More than twenty files must parse, so an empty or missing corpus folder cannot pass.
  EXPECT_GT(parsed, 20);
}

// A double value means a date compared with SameOleDate; every other value is compared as a
// string, so an integer such as Sensitivity 0 matches "0".
struct Expectation {
  const char* file;
  const char* property;
  QVariant value;
};

TEST(CalendarItemCorpus, ReadsRealEventsTasksAndJournals) {
  // A date-only DUE reads as local midnight, and a missing start date reads as 0.0.
  const Expectation cases[] = {
      {"2445.ics", "MessageClass", "IPM.Appointment"},
      {"2445.ics", "Subject", "Bastille Day Party"},
      {"2445.ics", "Start", Utc(1997, 7, 14, 17, 0)},
      {"2445.ics", "End", Utc(1997, 7, 15, 3, 59, 59)},
      {"calendar.ics", "Subject", "Conference"},
      {"calendar.ics", "Start", Utc(1997, 7, 1, 19, 0)},
      {"calendar.ics", "End", Utc(1997, 7, 1, 19, 30)},
      {"1.ics", "Location", "1CP Conference Room 4350"},
      {"1.ics", "Body", "Project XYZ Review Meeting"},
      {"1.ics", "Categories", "MEETING"},
      {"1.ics", "Sensitivity", 0},
      {"1.ics", "CreationTime", Utc(1998, 3, 9, 13, 0)},
      {"3.ics", "MessageClass", "IPM.Task"},
      {"3.ics", "Subject", "Submit Income Taxes"},
      {"3.ics", "DueDate", LocalDate(1998, 4, 15)},
      {"3.ics", "StartDate", 0.0},
      {"3.ics", "Owner", "unclesam@us.gov"},
      {"3.ics", "Importance", 1},
      {"4.ics", "MessageClass", "IPM.Activity"},
      {"4.ics", "Categories", "Project Report, XYZ: Weekly Meeting"},
  };
  for (const Expectation& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.property);
    const CalendarItem item = CalendarItem::Parse(ReadFile(Corpus("ical/") + c.file));
    // MessageClass is not a readable property, so it is taken from MessageClass() instead.
    const QVariant value = QByteArray(c.property) == "MessageClass" ? QVariant(item.MessageClass())
                                                                    : item.Read(c.property);
    if (c.value.typeId() == QMetaType::Double)
      EXPECT_TRUE(SameOleDate(value.toDouble(), c.value.toDouble()))
          << FromOleDate(value.toDouble()).toString(Qt::ISODate).toStdString();
    else
      EXPECT_EQ(value.toString(), c.value.toString());
  }
  const CalendarItem journal = CalendarItem::Parse(ReadFile(Corpus("ical/4.ics")));
  EXPECT_TRUE(journal.Read("Body").toString().startsWith("Project xyz Review Meeting Minutes\n"));
}

// 10:00 at the fixed +0530 offset is 04:30 UTC; 10:00 in Berlin in January, at UTC+1, is 09:00
// UTC.
TEST(CalendarItem, ConvertsTimesOfNamedZonesToLocalTime) {
  const CalendarItem item = CalendarItem::Parse(kZonedEvent);
  EXPECT_TRUE(SameOleDate(item.Read("Start").toDouble(), Utc(2024, 1, 15, 4, 30)))
      << "a zone of the file's own VTIMEZONE";
  EXPECT_TRUE(SameOleDate(item.Read("End").toDouble(), Utc(2024, 1, 15, 9, 0)))
      << "a zone of libical's built-in database";
  EXPECT_EQ(item.Read("Subject").toString(), "Planning, round two");
}

// Without DTEND, an all-day event ends at the next local midnight; a timed start of 12:00Z with a
// duration of PT1H30M ends at 13:30Z.
TEST(CalendarItem, AllDayEventsAndDurations) {
  const CalendarItem allDay = CalendarItem::Parse(
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART;VALUE=DATE:20240310\nSUMMARY:Day off\n"
      "END:VEVENT\nEND:VCALENDAR\n");
  EXPECT_TRUE(SameOleDate(allDay.Read("Start").toDouble(), LocalDate(2024, 3, 10)));
  EXPECT_TRUE(SameOleDate(allDay.Read("End").toDouble(), LocalDate(2024, 3, 11)));
  const CalendarItem timed = CalendarItem::Parse(
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20240310T120000Z\nDURATION:PT1H30M\n"
      "END:VEVENT\nEND:VCALENDAR\n");
  EXPECT_TRUE(SameOleDate(timed.Read("End").toDouble(), Utc(2024, 3, 10, 13, 30)));
}

TEST(CalendarItem, RefusesFilesWithoutItemsAndUnknownNames) {
  EXPECT_THROW(CalendarItem::Parse(""), EVorError);
  EXPECT_THROW(CalendarItem::Parse("BEGIN:VCALENDAR\nEND:VCALENDAR\n"), EVorError);
  // The 26 bytes end at "BEGIN:VEV" just after the NUL, so no component follows and the file is
  // refused.
  EXPECT_THROW(CalendarItem::Parse(QByteArray("BEGIN:VCALENDAR\n\0BEGIN:VEVENT", 26)), EVorError);
  const CalendarItem item = CalendarItem::Parse(kZonedEvent);
  // DueDate is a task property, so reading it from an event throws like a name no kind has.
  EXPECT_THROW(item.Read("DueDate"), EPropertyNotFound);
  EXPECT_THROW(item.Read("FirstName"), EPropertyNotFound);
  EXPECT_TRUE(CalendarItem::HasProperty("IPM.Task", "duedate"));
  EXPECT_FALSE(CalendarItem::HasProperty("IPM.Task", "Location"));
  EXPECT_FALSE(CalendarItem::HasProperty("IPM.Note", "Subject"));
  // Names are found without regard to case, by their proper spelling as by any other.
  for (const char* name : {"Start", "start", "START", "sTaRt"}) {
    EXPECT_TRUE(CalendarItem::HasProperty(item.MessageClass(), QString::fromLatin1(name))) << name;
    EXPECT_EQ(item.Read(QString::fromLatin1(name)), item.Read("Start")) << name;
  }
  // Only the whole name matches: a trailing blank, a longer name of another kind, a prefix and the
  // empty name are all refused.
  for (const char* name : {"Start ", "StartDate", "Star", ""})
    EXPECT_FALSE(CalendarItem::HasProperty(item.MessageClass(), QString::fromLatin1(name))) << name;
}

// Every property of every kind written with its own value reads back, also after a round
// trip through the file; the rest of the file stays as it was.
TEST(CalendarItem, WriteThenReadEveryPropertyOfEveryKind) {
  // One source per component kind, so each kind's property set is written.
  const QByteArray sources[] = {
      kZonedEvent,
      "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTODO\nUID:t@example.org\nSUMMARY:Task\n"
      "X-SOMETHING-ELSE;X-FOO=bar:keep me\nEND:VTODO\nEND:VCALENDAR\n",
      "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VJOURNAL\nUID:j@example.org\nSUMMARY:Journal\n"
      "X-SOMETHING-ELSE;X-FOO=bar:keep me\nEND:VJOURNAL\nEND:VCALENDAR\n"};
  for (const QByteArray& source : sources) {
    CalendarItem item = CalendarItem::Parse(source);
    const QString kind = item.MessageClass();
    SCOPED_TRACE(kind.toStdString());
    QHash<QString, QVariant> written;
    int n = 0;
    // The running counter n makes each written number, date and string distinct; the strings carry
    // a dash, a semicolon, a comma, a line break and a trailing backslash, which iCalendar text
    // escaping has to round-trip.
    for (const QString& name : AllNames()) {
      if (!CalendarItem::HasProperty(kind, name)) continue;
      const QVariant current = item.Read(name);
      QVariant value;
      if (name == "Importance")
        value = 2;
      else if (name == "Sensitivity")
        value = 1;
      else if (name == "UnRead" || name == "NoAging")
        value = true;
      else if (name == "ActualWork" || name == "TotalWork")
        value = 90 + ++n;
      else if (name == "Categories")
        value = QStringLiteral("Red, Green");
      else if (name == "StartDate" || name == "DueDate")
        value = LocalDate(2024, 5, 1 + ++n);
      else if (current.typeId() == QMetaType::Double)
        value = LocalDate(2024, 6, 1 + ++n, 9, 15);
      else
        value = QString::fromUtf8("%1 — Wert; mit, Zeichen\nund Zeile %2\\").arg(name).arg(++n);
      item.Write(name, value);
      written.insert(name, value);
    }
    const CalendarItem again = CalendarItem::Parse(item.Serialize());
    // Values are checked both on the written item and on a fresh parse of its serialization.
    for (const CalendarItem* c : {static_cast<const CalendarItem*>(&item), &again}) {
      for (auto it = written.cbegin(); it != written.cend(); ++it) {
        const QVariant value = c->Read(it.key());
        if (it.value().typeId() == QMetaType::Double)
          EXPECT_TRUE(SameOleDate(value.toDouble(), it.value().toDouble()))
              << it.key().toStdString();
        else
          EXPECT_EQ(value, it.value()) << it.key().toStdString();
      }
    }
    // The unknown X- property and its parameter must survive the writes unchanged.
    EXPECT_TRUE(item.Serialize().contains("X-SOMETHING-ELSE;X-FOO=bar:keep me"));
    if (source == kZonedEvent) {
      EXPECT_TRUE(item.Serialize().contains("BEGIN:VTIMEZONE\r\nTZID:Fixed-India\r\n"));
      EXPECT_TRUE(item.Serialize().contains(
          "BEGIN:VEVENT\r\nUID:second@example.org\r\nDTSTART:20240201T080000Z\r\n"))
          << "the other event of the file is kept byte for byte";
      EXPECT_TRUE(item.Serialize().contains("DTSTART;TZID=Fixed-India:"))
          << "times keep their zone";
    }
  }
}

// A zone whose summer time comes from its rules: without them July would read as winter.
const QByteArray kRuledZone =
    "BEGIN:VTIMEZONE\n"
    "TZID:Ruled-Zone\n"
    "BEGIN:DAYLIGHT\n"
    "DTSTART:19700329T020000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\n"
    "TZOFFSETFROM:+0100\n"
    "TZOFFSETTO:+0200\n"
    "END:DAYLIGHT\n"
    "BEGIN:STANDARD\n"
    "DTSTART:19701025T030000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
    "TZOFFSETFROM:+0200\n"
    "TZOFFSETTO:+0100\n"
    "END:STANDARD\n"
    "END:VTIMEZONE\n";

struct ReadingCase {
  const char* name;
  QByteArray file;
};

// An item only read is parsed without the properties no accessor reads; each property reads
// as it does once a write has the whole file parsed, and the time of a zone with rules is
// the summer time its rules give.
class CalendarItemOnlyRead : public ::testing::TestWithParam<ReadingCase> {};

// Everything but Mileage is read from the lightly parsed item; writing Mileage back unchanged then
// has the whole file parsed, and every value must read the same afterwards.
TEST_P(CalendarItemOnlyRead, ReadsAsTheWholeFileDoes) {
  CalendarItem item = CalendarItem::Parse(GetParam().file);
  const QString kind = item.MessageClass();
  QHash<QString, QVariant> read;
  for (const QString& name : AllNames())
    if (name != "Mileage" && CalendarItem::HasProperty(kind, name))
      read.insert(name, item.Read(name));
  // 10:00 in the ruled zone in July is the +0200 summer offset, so 08:00 UTC; without the rules it
  // would read as 09:00.
  EXPECT_TRUE(SameOleDate(read.value("Start").toDouble(), Utc(2024, 7, 15, 8, 0)));
  item.Write("Mileage", item.Read("Mileage"));
  for (auto it = read.cbegin(); it != read.cend(); ++it)
    EXPECT_EQ(WithOleDates(item.Read(it.key())), WithOleDates(it.value()))
        << it.key().toStdString();
}

// The cases hold the zone before the event with a repeated UID and CATEGORIES, the zone inside the
// event behind folded lines that unfold to UID and BEGIN:VTIMEZONE, and empty lines; the lambda
// gives each case its name in the test output.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalendarItemOnlyRead,
    ::testing::Values(
        ReadingCase{"ZoneBeforeTheEvent",
                    "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//x//EN\n" + kRuledZone +
                        "BEGIN:VEVENT\nUID:a@example.org\nDTSTAMP:20240101T000000Z\n"
                        "RRULE:FREQ=DAILY;COUNT=3\nDTSTART;TZID=Ruled-Zone:20240715T100000\n"
                        "SUMMARY:Ruled\nCATEGORIES:One\nUID:again\nCATEGORIES:Two\n"
                        "END:VEVENT\nEND:VCALENDAR\n"},
        ReadingCase{
            "ZoneInsideTheEventWithFoldedNames",
            "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nU\r\n ID:b@example.org\r\n"
            "DTSTART;TZID=Ruled-Zone:20240715T100000\r\nBEGIN:VTIME\r\n ZONE\r\n" +
                QByteArray(kRuledZone).replace("BEGIN:VTIMEZONE\n", "").replace("\n", "\r\n") +
                "END:VEVENT\r\nEND:VCALENDAR\r\n"},
        // A line of nothing but its break ends there: the blank lines after it are lines
        // of their own, and libical reads no END in them.
        ReadingCase{"EmptyLinesBeforeBlankLines",
                    "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART;TZID=Ruled-Zone:20240715T100000\n"
                    "BEGIN:VTIMEZONE\nTZID:Ruled-Zone\nBEGIN:DAYLIGHT\nDTSTART:19700329T020000\n"
                    "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n\n END:DAYLIGHT\n\n END:VTIMEZONE\n"
                    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nEND:DAYLIGHT\nBEGIN:STANDARD\n"
                    "DTSTART:19701025T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
                    "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n"
                    "END:VEVENT\nEND:VCALENDAR\n"}),
    [](const ::testing::TestParamInfo<ReadingCase>& info) { return std::string(info.param.name); });

// Every file of the corpus, real and fuzzed, reads the same before a write (without the
// unread properties) as after one (the whole file).
TEST(CalendarItemCorpus, EveryFileReadsAsItsWholeParse) {
  int compared = 0;
  QDir dir(Corpus(QStringLiteral("ical")));
  for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
    SCOPED_TRACE(name.toStdString());
    std::optional<CalendarItem> item;
    try {
      item = CalendarItem::Parse(ReadFile(dir.filePath(name)));
    } catch (const EVorError&) {
      // Files with no item are skipped, so only parsed files count toward the total.
      continue;  // no item in the file
    }
    const QString kind = item->MessageClass();
    QHash<QString, QVariant> read;
    for (const QString& property : AllNames())
      if (property != "Mileage" && CalendarItem::HasProperty(kind, property))
        read.insert(property, item->Read(property));
    // Writing Mileage back with its own value changes nothing in the item but forces the
    // whole-file parse.
    item->Write("Mileage", item->Read("Mileage"));
    for (auto it = read.cbegin(); it != read.cend(); ++it)
      EXPECT_EQ(item->Read(it.key()), it.value()) << it.key().toStdString();
    ++compared;
  }
  // More than twenty files must be compared, so an empty corpus cannot pass.
  EXPECT_GT(compared, 20);
}

// UID and DTSTAMP are read by no accessor, yet a write of another property must leave them as they
// were.
TEST(CalendarItem, AWriteKeepsThePropertiesNoAccessorReads) {
  CalendarItem item = CalendarItem::Parse(kZonedEvent);
  item.Write("Subject", QStringLiteral("Changed"));
  const QByteArray written = item.Serialize();
  EXPECT_TRUE(written.contains("UID:zoned-1@example.org\r\n"));
  EXPECT_TRUE(written.contains("DTSTAMP:20240101T000000Z\r\n"));
}

// The copy is taken before the writes and must stay untouched, still serializing to the original
// bytes; an empty string or a 0.0 date written into item removes the property, which then reads
// back as "" or 0.0.
TEST(CalendarItem, EmptyValuesRemovePropertiesAndCopiesAreIndependent) {
  CalendarItem item = CalendarItem::Parse(kZonedEvent);
  CalendarItem copy = item;
  item.Write("Subject", QString());
  item.Write("Start", 0.0);
  const CalendarItem again = CalendarItem::Parse(item.Serialize());
  EXPECT_EQ(again.Read("Subject").toString(), "");
  EXPECT_EQ(again.Read("Start").toDouble(), 0.0);
  EXPECT_EQ(copy.Read("Subject").toString(), "Planning, round two");
  EXPECT_EQ(copy.Serialize(), kZonedEvent);
}

TEST(CalendarItem, LargeCalendarReadsItsFirstEvent) {
  const CalendarItem item = CalendarItem::Parse(ReadFile(Corpus("ical/large.ics")));
  EXPECT_EQ(item.MessageClass(), "IPM.Appointment");
  EXPECT_FALSE(item.Read("Subject").toString().isEmpty());
}

// libical reads a C string: NUL bytes are left out before it reads the file, so that the
// lines after one are still the item's.
TEST(CalendarItem, ReadsPastNulBytes) {
  // The first file's SUMMARY holds "a", NUL, "b" within its 66 bytes and must read as "ab"; in the
  // second, three NULs around "x" leave just "x".
  const struct {
    QByteArray file;
    const char* subject;
  } cases[] = {
      {QByteArray("BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:a\0b\nEND:VEVENT\nEND:VCALENDAR\n", 66),
       "ab"},
      {QByteArray("BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:\0\0x\0\nEND:VEVENT\nEND:VCALENDAR\n",
                  67),
       "x"},
      {"BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:plain\nEND:VEVENT\nEND:VCALENDAR\n", "plain"},
  };
  for (const auto& [file, subject] : cases) {
    const CalendarItem item = CalendarItem::Parse(file);
    EXPECT_EQ(item.Read("Subject").toString(), QString::fromLatin1(subject));
  }
}

// A write that would lose something is refused, and nothing is written: an item that cannot
// be told apart from the damaged lines around it, an item whose text libical writes
// otherwise than it read it (a form feed left out of a summary, a control character of a
// parameter turned into a blank), an item holding NUL bytes.
TEST(CalendarItem, RefusesWritesThatWouldNotReadBack) {
  // Each of these parses and accepts the write; the refusal must come from Serialize, with nothing
  // written.
  const QByteArray damaged[] = {
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND;\nEND;\nBEGIN;VTIMEZONE\nBEGIN:VEVENT\nEND:VCALENDAR\n"
      "END:VCALENDAR\n",
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:a\fform feed\nEND:VEVENT\nEND:VCALENDAR\n",
      "BEGIN:VCALENDAR\nBEGIN:VTODO\nORGANIZER;CN=\"Ann\x01\":mailto:a@example.org\n"
      "END:VTODO\nEND:VCALENDAR\n",
      // a NUL in the UID: libical would write the UID without it, naming another item
      QByteArray("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\0b\nEND:VEVENT\nEND:VCALENDAR\n", 62),
  };
  for (const QByteArray& source : damaged) {
    CalendarItem item = CalendarItem::Parse(source);
    item.Write("Body", QStringLiteral("a note"));
    EXPECT_THROW(item.Serialize(), EVorError) << source.constData();
  }
  // A tab stays; an escaped CR LF (as some exporters write it) reads as a line break, as
  // libical writes it back.
  const QByteArray clean =
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:tab\tinside\\r\\nline two\n"
      "X-VORRE-COMPANIES:A\\r\\nB\nEND:VEVENT\nEND:VCALENDAR\n";
  // A tab and an escaped CR LF must come through a write unchanged: the subject keeps its tab and
  // a single line break, and Companies reads back as A, a line break, B.
  CalendarItem item = CalendarItem::Parse(clean);
  EXPECT_EQ(item.Read("Subject").toString(), "tab\tinside\nline two");
  item.Write("Body", QStringLiteral("a note"));
  const CalendarItem again = CalendarItem::Parse(item.Serialize());
  EXPECT_EQ(again.Read("Body").toString(), "a note");
  EXPECT_EQ(again.Read("Subject").toString(), "tab\tinside\nline two");
  EXPECT_EQ(again.Read("Companies").toString(), "A\nB");
}
