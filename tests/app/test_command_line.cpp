// The command line: help and version on standard output, any mistake with the usage on
// standard error and exit code 2 before a window exists, and --profile winning over
// $VORRE_PROFILE.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include "CommandLine.h"

namespace {

// Sets the name and version that --version prints, and saves VORRE_PROFILE so the destructor puts
// it back, because HandleCommandLine changes it.
class CommandLine : public testing::Test {
 protected:
  CommandLine() : environmentProfile_(qgetenv("VORRE_PROFILE")) {
    QCoreApplication::setApplicationName(QStringLiteral("Quillow for Outlook"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
  }
  ~CommandLine() override { qputenv("VORRE_PROFILE", environmentProfile_); }
  const QByteArray environmentProfile_;
};

// One command line and its expected outcome; run is true only when the window should start.
struct Case {
  QStringList arguments;
  bool run;
  int exitCode;
  const char* standardOutput;  // contained; "" means empty
  const char* standardError;
};

// A mistake anywhere wins over help: "--help --bogus" exits with 2 and prints no help on standard
// output; "-v" with a valid --profile prints only the version and does not run.
TEST_F(CommandLine, HelpVersionAndMistakes) {
  const Case cases[] = {
      {{}, true, 0, "", ""},
      {{"--help"}, false, 0, "--profile <file>", ""},
      {{"-h"}, false, 0, "Usage: quillow [options]", ""},
      {{"--version"}, false, 0, "Quillow for Outlook 1.2.3\n", ""},
      {{"-v", "--profile", "x.ini"}, false, 0, "Quillow for Outlook 1.2.3\n", ""},
      {{"--bogus"}, false, 2, "", "Unknown option 'bogus'."},
      {{"-x"}, false, 2, "", "Unknown option 'x'."},
      {{"--profile"}, false, 2, "", "Missing value after '--profile'."},
      {{"stray.ini"}, false, 2, "", "Unexpected argument 'stray.ini'."},
      {{"--help", "--bogus"}, false, 2, "", "Unknown option 'bogus'."},
  };
  for (const Case& c : cases) {
    const QString shown = c.arguments.join(' ');
    // The program name is added first because HandleCommandLine takes the whole argument list,
    // argv[0] included.
    const CommandLineOutcome outcome = HandleCommandLine(QStringList{"quillow"} + c.arguments);
    EXPECT_EQ(outcome.run, c.run) << shown.toStdString();
    EXPECT_EQ(outcome.exitCode, c.exitCode) << shown.toStdString();
    for (const auto& [text, expected] : {std::pair{outcome.standardOutput, c.standardOutput},
                                         std::pair{outcome.standardError, c.standardError}}) {
      // A non-empty expectation only has to appear somewhere in the stream; an empty one requires
      // no output at all.
      if (*expected) {
        EXPECT_TRUE(text.contains(QLatin1String(expected)))
            << shown.toStdString() << ": " << text.toStdString();
      } else {
        EXPECT_TRUE(text.isEmpty()) << shown.toStdString() << ": " << text.toStdString();
      }
    }
    // Every mistake shows the usage after the error.
    if (c.exitCode == kUsageExitCode) {
      EXPECT_TRUE(outcome.standardError.contains("Usage: quillow [options]"))
          << shown.toStdString();
    }
  }
}

// Without --profile the outside value stays; a relative value is made absolute against the current
// folder; a --profile=value form with non-ASCII characters reads back unchanged through the local
// 8-bit encoding.
TEST_F(CommandLine, ProfileOptionWinsOverTheEnvironmentAndBecomesAbsolute) {
  qputenv("VORRE_PROFILE", "/somewhere/else/profile.ini");
  ASSERT_TRUE(HandleCommandLine({"quillow"}).run);
  EXPECT_EQ(qgetenv("VORRE_PROFILE"), "/somewhere/else/profile.ini");

  ASSERT_TRUE(HandleCommandLine({"quillow", "--profile", "stores/profile.ini"}).run);
  EXPECT_EQ(QString::fromLocal8Bit(qgetenv("VORRE_PROFILE")),
            QDir::current().absoluteFilePath("stores/profile.ini"));

  ASSERT_TRUE(HandleCommandLine({"quillow", "--profile=/abs/ünï profile.ini"}).run);
  EXPECT_EQ(QString::fromLocal8Bit(qgetenv("VORRE_PROFILE")),
            QString::fromUtf8("/abs/ünï profile.ini"));

  // A mistake changes nothing.
  EXPECT_FALSE(HandleCommandLine({"quillow", "--profile", "other.ini", "--bogus"}).run);
  // --bogus makes the whole command line fail, so the variable keeps its earlier value even though
  // other.ini came first.
  EXPECT_EQ(QString::fromLocal8Bit(qgetenv("VORRE_PROFILE")),
            QString::fromUtf8("/abs/ünï profile.ini"));
}

}  // namespace
