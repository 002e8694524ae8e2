// The warnings of GLib, GMime and libical become Qt messages while the library's route
// lives: nothing reaches the terminal, output meant for files still reaches them, and
// everything is as before once the route is gone (the library can be unloaded).
#include <glib.h>
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <QLoggingCategory>
#include <QStringList>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/StderrCapture.h"
#include "LibraryWarnings.h"
#include "ical/CalendarItem.h"

namespace {

// The calendar has an END:VEVENT before any BEGIN, so each parse gives one "Encountered END before
// BEGIN" warning; the thread test's count of 101 depends on exactly one per parse.
const char kEndBeforeBegin[] =
    "BEGIN:VCALENDAR\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:after the stray end\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// A zone with yearly standard and daylight rules, which gives libical changes to write to a file.
const char kZone[] =
    "BEGIN:VTIMEZONE\r\nTZID:Test/Zone\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

// Every Qt message as "category|text" (critical ones marked), in arrival order.
class QtMessages {
 public:
  // The previous handler is kept so the destructor can put it back. The list is static and shared,
  // so the destructor clears it and a later test never sees earlier messages.
  QtMessages() { previous_ = qInstallMessageHandler(Record); }
  ~QtMessages() {
    qInstallMessageHandler(previous_);
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  // The messages are returned and the list emptied under one lock, so a second call gives only
  // what arrived since the first.
  QStringList Taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(messages_, {});
  }

 private:
  // Libical's threads call this at the same time, so the mutex is needed. For example, a GLib
  // critical arrives as "glib!|GLib-GObject: instance of invalid type".
  static void Record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::lock_guard lock(mutex_);
    messages_ << QString::fromUtf8(context.category) + (type == QtCriticalMsg ? "!|" : "|") + text;
  }
  static inline std::mutex mutex_;
  static inline QStringList messages_;
  QtMessageHandler previous_;
};

void ParseCalendar(const char* text) {
  // A null result from the parser has nothing to free.
  if (icalcomponent* calendar = icalparser_parse_string(text)) icalcomponent_free(calendar);
}

// Reads back at most 4096 bytes, then shrinks the array to the count fread returned, so no
// trailing zero bytes are compared.
QByteArray ZoneChangesWrittenToAFile() {
  icalcomponent* component = icalparser_parse_string(kZone);
  icaltimezone* zone = icaltimezone_new();
  EXPECT_TRUE(icaltimezone_set_component(zone, component));
  std::FILE* file = std::tmpfile();
  // The changes are written up to the year 1972.
  icaltimezone_dump_changes(zone, 1972, file);
  std::rewind(file);
  QByteArray text(4096, '\0');
  text.resize(static_cast<qsizetype>(std::fread(text.data(), 1, text.size(), file)));
  std::fclose(file);
  icaltimezone_free(zone, 1);
  return text;
}

// A gmime-domain warning keeps its own category and bare text. Other domains go to "glib" with
// their domain as a prefix. A null domain gets no prefix, and info and debug give nothing.
TEST(LibraryWarnings, GLibAndGMimeWarningsBecomeQtMessagesOfTheirCategories) {
  QtMessages messages;
  StderrCapture terminal;
  {
    LibraryWarningsRoute route;
    g_log("gmime", G_LOG_LEVEL_WARNING, "charset %s unknown", "x-nothing");
    g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "instance of invalid type");
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "theme not found");
    g_log(nullptr, G_LOG_LEVEL_WARNING, "without a domain");
    g_log("GLib", G_LOG_LEVEL_INFO, "information: dropped as GLib does");
    g_log("GLib", G_LOG_LEVEL_DEBUG, "debug: dropped as GLib does");
  }
  EXPECT_EQ(terminal.Finish(), QByteArray());
  EXPECT_EQ(messages.Taken(), QStringList({"gmime|charset x-nothing unknown",
                                           "glib!|GLib-GObject: instance of invalid type",
                                           "glib|Gtk: theme not found", "glib|without a domain"}));
}

// Four threads of 25 parses each make 100 warnings; the provider's own parse adds one, for 101.
TEST(LibraryWarnings, LibicalWarningsFromEveryThreadBecomeQtMessages) {
  QtMessages messages;
  StderrCapture terminal;
  {
    LibraryWarningsRoute route;
    // Without libical routed, the warnings would go to the terminal and fail the checks below.
    ASSERT_TRUE(route.RoutesLibical());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([] {
        for (int i = 0; i < 25; ++i) ParseCalendar(kEndBeforeBegin);
      });
    for (std::thread& thread : threads) thread.join();
    // The provider's own reader meets the same file.
    EXPECT_NO_THROW(CalendarItem::Parse(kEndBeforeBegin));
  }
  EXPECT_EQ(terminal.Finish(), QByteArray());
  const QStringList taken = messages.Taken();
  ASSERT_EQ(taken.size(), 101);
  for (const QString& message : taken) {
    EXPECT_TRUE(message.startsWith("libical|")) << message.toStdString();
    EXPECT_TRUE(message.endsWith("Encountered END before BEGIN")) << message.toStdString();
  }
}

TEST(LibraryWarnings, LibicalOutputMeantForAFileStillReachesIt) {
  // The bytes written with no route serve as the baseline for the routed run.
  const QByteArray unrouted = ZoneChangesWrittenToAFile();
  ASSERT_FALSE(unrouted.isEmpty());
  LibraryWarningsRoute route;
  EXPECT_EQ(ZoneChangesWrittenToAFile(), unrouted);
}

TEST(LibraryWarnings, OnceTheRouteIsGoneTheLibrariesPrintAsBefore) {
  { LibraryWarningsRoute route; }
  QtMessages messages;
  StderrCapture terminal;
  ParseCalendar(kEndBeforeBegin);
  g_log("gmime", G_LOG_LEVEL_WARNING, "back to GLib's handler");
  const QByteArray printed = terminal.Finish();
  EXPECT_TRUE(printed.contains("Encountered END before BEGIN")) << printed.toStdString();
  EXPECT_TRUE(printed.contains("back to GLib's handler")) << printed.toStdString();
  EXPECT_TRUE(messages.Taken().isEmpty());
}

}  // namespace
