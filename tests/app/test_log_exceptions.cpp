// Every raised exception reaches error.log with its location, wherever it is thrown; every
// exception that escapes an event handler adds one line to error64.log.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <stdexcept>
#include <string>
#include <vector>

#include "VorApplication.h"
#include "VorError.h"
#include "config/ConfigFiles.h"
#include "log/LogFile.h"
#include "log/ThrowHook.h"
#include "log/VorDebug.h"
#include "log/VorUtils.h"
#include "support/QtPrinters.h"

namespace {

// Set inside ThrowOwnError on the same source line as its throw, so the logged line number can be
// compared with the real one.
int ownThrowLine = 0;
// noinline keeps this function a separate frame, so its name can appear as the procedure in the
// logged location.
[[gnu::noinline]] void ThrowOwnError(const QString& message) {
  // clang-format off
  ownThrowLine = __LINE__; throw EVorError(message);
  // clang-format on
}

// A thrown type with no exception base class; with no message to add, only its type name can be
// logged.
struct NotAnException {
  int code;
};

// Each test logs to error.log in its own temporary folder. Autosave is on, so every record reaches
// the file as soon as it is added.
class ExceptionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the locale so that locale-dependent formatting in the log is the same on every
    // machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    log_.SetFileName(dir_.filePath("error.log"));
    log_.SetAutoSave(true);
    // Every throw the hook observes is handed to LogException, whether or not the exception is
    // caught later. TearDown removes the notifier, so a later test never calls a lambda whose
    // fixture is gone.
    RegisterExceptionNotifier([this](const ThrownException& e) { LogException(log_, e); });
  }
  void TearDown() override { UnregisterExceptionNotifier(); }

  // The records reread from the file, as the next start sees them.
  std::vector<LogRecord> FileRecords() const {
    // A separate LogFile rereads the file, so the checks cover what was saved, not the in-memory
    // list.
    LogFile reread;
    reread.SetFileName(dir_.filePath("error.log"));
    return reread.Records();
  }
  // Titles of the four records of the only exception logged so far.
  QStringList Titles() const {
    QStringList titles;
    for (const LogRecord& record : FileRecords()) titles << record.title;
    return titles;
  }

  QTemporaryDir dir_;
  LogFile log_;
};

TEST_F(ExceptionLogTest, TheHookIsTheThrowThatSharedLibrariesReach) {
  EXPECT_TRUE(ThrowHookActive());
}

TEST_F(ExceptionLogTest, AnExceptionOfTheProgramIsLoggedWithItsLocationEvenWhenCaught) {
  try {
    ThrowOwnError("a>b happened");
  } catch (const EVorError&) {
  }
  const QStringList titles = Titles();
  // One exception yields four records: an empty title, the type with its message, the location,
  // and another empty title.
  ASSERT_EQ(titles.size(), 4);
  EXPECT_EQ(titles[0], "");
  EXPECT_EQ(titles[1], "Exception EVorError: a>b happened");
  EXPECT_TRUE(titles[2].startsWith("  Exception occured at $")) << titles[2].toStdString();
  EXPECT_TRUE(titles[2].contains("(Module \"app_test_log_exceptions\", Procedure \""))
      << titles[2].toStdString();
  EXPECT_TRUE(titles[2].contains("ThrowOwnError")) << titles[2].toStdString();
  // The location ends with the source file's base name and the line recorded by ThrowOwnError.
  EXPECT_TRUE(
      titles[2].endsWith(QString("Unit \"test_log_exceptions.cpp\", Line %1)").arg(ownThrowLine)))
      << titles[2].toStdString();
  EXPECT_EQ(titles[3], "");
  for (const LogRecord& record : FileRecords()) {
    EXPECT_EQ(record.severity, "Error");
    EXPECT_EQ(record.description, "");
    EXPECT_FALSE(record.timeStamp.isEmpty());
  }
  QFile file(dir_.filePath("error.log"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // In the raw file the ">" in the message is doubled, and the title is closed by ">" and CRLF.
  EXPECT_TRUE(file.readAll().contains("]Error>Exception EVorError: a>>b happened>\r\n"));
}

TEST_F(ExceptionLogTest, AddressIsSixteenUpperCaseHexDigits) {
  try {
    ThrowOwnError("x");
  } catch (...) {
  }
  const QString location = Titles().value(2);
  // The address follows a dollar sign as exactly sixteen upper-case hex digits, the width of a
  // 64-bit pointer.
  const QRegularExpression pattern(R"(^  Exception occured at \$[0-9A-F]{16} \(Module ")");
  EXPECT_TRUE(pattern.match(location).hasMatch()) << location.toStdString();
}

// Both throws happen inside the standard library, so the location names its shared object rather
// than the test program.
TEST_F(ExceptionLogTest, StandardLibraryThrowsAreLogged) {
  const struct {
    const char* what;
    std::function<void()> action;
    const char* title;
  } cases[] = {
      {"vector::at", [] { std::vector<int>().at(5); },
       "Exception std::out_of_range: vector::_M_range_check"},
      {"stoi", [] { (void)std::stoi("not a number"); }, "Exception std::invalid_argument: stoi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's file and rebinds the log, so each case counts only its own four
    // records.
    QFile::remove(dir_.filePath("error.log"));
    log_.SetFileName(dir_.filePath("error.log"));
    // The record is written at the throw, before EXPECT_ANY_THROW catches the exception.
    EXPECT_ANY_THROW(c.action());
    const QStringList titles = Titles();
    ASSERT_EQ(titles.size(), 4);
    EXPECT_TRUE(titles[1].startsWith(c.title)) << titles[1].toStdString();
    EXPECT_TRUE(titles[2].contains("Module \"libstdc++.so")) << titles[2].toStdString();
  }
}

TEST_F(ExceptionLogTest, ThrowsInsideALoadedLibraryAreLogged) {
  // Loads the test library whose path the build supplies in QUILLOW_TEST_THROWER, and resolves
  // three exported functions by name.
  void* library = dlopen(QUILLOW_TEST_THROWER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto throwFrom =
      reinterpret_cast<void (*)(const char*)>(dlsym(library, "QuillowTestThrowFromLibrary"));
  auto throwLine = reinterpret_cast<int (*)()>(dlsym(library, "QuillowTestThrowLine"));
  auto catchInside = reinterpret_cast<int (*)()>(dlsym(library, "QuillowTestCatchInsideLibrary"));
  ASSERT_TRUE(throwFrom && throwLine && catchInside);

  // The exception leaves the library and is caught here; its location must name the library, the
  // function and the library's own source line.
  EXPECT_THROW(throwFrom("from the library"), std::runtime_error);
  QStringList titles = Titles();
  ASSERT_EQ(titles.size(), 4);
  EXPECT_EQ(titles[1], "Exception std::runtime_error: from the library");
  EXPECT_TRUE(titles[2].contains("Module \"libquillow_test_thrower.so\""))
      << titles[2].toStdString();
  EXPECT_TRUE(titles[2].contains("QuillowTestThrowFromLibrary")) << titles[2].toStdString();
  EXPECT_TRUE(titles[2].endsWith(QString("Unit \"Thrower.cpp\", Line %1)").arg(throwLine())))
      << titles[2].toStdString();

  // Caught inside the library, thrown by the standard library on its behalf.
  EXPECT_EQ(catchInside(), -1);
  // The exception caught inside the library adds four more records, eight in all, with its type in
  // the title at index 5.
  titles = Titles();
  ASSERT_EQ(titles.size(), 8);
  EXPECT_TRUE(titles[5].startsWith("Exception std::out_of_range")) << titles[5].toStdString();
  dlclose(library);
}

TEST_F(ExceptionLogTest, AThrownObjectThatIsNoExceptionGivesTheClassNameAlone) {
  try {
    // Neither thrown object derives from an exception class, so each title is the demangled type
    // name alone, including the "(anonymous namespace)" part.
    throw NotAnException{3};
  } catch (const NotAnException&) {
  }
  try {
    throw 42;
  } catch (int) {
  }
  const QStringList titles = Titles();
  ASSERT_EQ(titles.size(), 8);
  EXPECT_EQ(titles[1], "Exception (anonymous namespace)::NotAnException");
  EXPECT_EQ(titles[5], "Exception int");
}

TEST_F(ExceptionLogTest, NothingIsLoggedOnceTheNotifierIsUnregistered) {
  UnregisterExceptionNotifier();
  try {
    ThrowOwnError("quiet");
  } catch (...) {
  }
  // With no notifier registered, the throw writes nothing, so the file has no records.
  EXPECT_TRUE(FileRecords().empty());
}

// A receiver whose event handling fails, as an event handler of the window may.
class FailingReceiver : public QObject {
 public:
  // Each of the three user event types throws a different kind of object: the program's error with
  // a two-line message, a standard exception, and a non-exception type. Every other event goes to
  // QObject.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw EVorError("handler failed\non two lines");
    if (event->type() == QEvent::User + 1) throw std::logic_error("logic");
    if (event->type() == QEvent::User + 2) throw NotAnException{1};
    return QObject::event(event);
  }
};

TEST(ApplicationExceptions, EachExceptionEscapingAHandlerAddsOneLineToError64AndTheProgramGoesOn) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Requires the test binary to run under a TVorApplication. The log goes to the settings folder
  // named after the application, where error64.log is read below.
  auto* app = qobject_cast<TVorApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  const QString folder = SettingsFolder(app->AppName);
  ASSERT_TRUE(QDir().mkpath(folder));
  LogFile log;
  log.SetFileName(folder + "/error.log");
  log.SetAutoSave(true);
  RegisterExceptionNotifier([&](const ThrownException& e) { LogException(log, e); });

  FailingReceiver receiver;
  for (int type : {int(QEvent::User), QEvent::User + 1, QEvent::User + 2}) {
    QEvent event(static_cast<QEvent::Type>(type));
    // The application catches exceptions during event delivery, so sendEvent returns normally each
    // time.
    EXPECT_NO_THROW(QCoreApplication::sendEvent(&receiver, &event));
  }
  // A posted event fails inside the event loop, which must log it as a fourth line as well.
  QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  UnregisterExceptionNotifier();

  QFile file(folder + "/error64.log");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  // Three sent events and one posted event give four lines. With four records per exception, the
  // earlier log holds 16 records.
  ASSERT_EQ(lines.size(), 4);
  // Each line opens with a US-format date and time, followed by three spaces.
  const QRegularExpression stamp(R"(^\d{1,2}/\d{1,2}/\d{2} \d{1,2}:\d{2}:\d{2} [AP]M   )");
  for (const QString& line : lines) EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
  // The message's line break is written as a space, keeping one line per exception.
  EXPECT_TRUE(lines[0].endsWith("   handler failed on two lines"));
  EXPECT_TRUE(lines[1].endsWith("   logic"));
  EXPECT_TRUE(lines[2].endsWith("   Exception (anonymous namespace)::NotAnException"));
  EXPECT_TRUE(lines[3].endsWith("   handler failed on two lines"));
  // Each of them was also recorded when it was raised.
  EXPECT_EQ(log.Records().size(), 16u);
}

// LogText appends a stamped line. If the file's last line has no line ending, it ends that line
// first, so the old text keeps a line of its own.
TEST(LogText, AppendsOneLineAndEndsAnUnfinishedLastLineFirst) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QTemporaryDir dir;
  const QString fileName = dir.filePath("error64.log");
  {
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old line without end");
  }
  ASSERT_TRUE(LogText(QString::fromUtf8("ünïcode message"), fileName));
  QFile file(fileName);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
  // Splitting on "\n" gives three parts: the old line, the new line, and the empty text after the
  // final line ending.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "old line without end");
  EXPECT_TRUE(lines[1].endsWith(QString::fromUtf8("   ünïcode message")));
  EXPECT_EQ(lines[2], "");
  // A missing folder makes LogText return false instead of creating the folder.
  EXPECT_FALSE(LogText("x", dir.filePath("missing/folder/error64.log")));
}

// FormatVersionText keeps major, minor and release, filling missing parts with zero ("1.0" gives
// "1.0.0"). More than four parts, a non-numeric part or a part as large as 70000 give empty text.
TEST(AppVersion, MajorMinorAndReleaseOfTheVersion) {
  const struct {
    const char* version;
    const char* text;
  } cases[] = {
      {"3.25.7200.15382", "3.25.7200"},
      {"3.25.7200", "3.25.7200"},
      {"1.0", "1.0.0"},
      {"7", "7.0.0"},
      {"", ""},
      {"1.2.3.4.5", ""},
      {"1.x.3", ""},
      {"70000.1.1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatVersionText(c.version), c.text) << c.version;
  // ReadAppVersion must equal the build's version formatted the same way, and must not be empty.
  EXPECT_EQ(ReadAppVersion(), FormatVersionText(QUILLOW_VERSION));
  EXPECT_FALSE(ReadAppVersion().isEmpty());
}

}  // namespace
