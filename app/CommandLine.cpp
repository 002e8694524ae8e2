/*
 * Turns the program's arguments into a CommandLineOutcome that says whether the window should
 * start or the program should print texts and end with an exit code. HandleCommandLine registers
 * the help, version and profile options on a QCommandLineParser and checks them in a fixed order:
 * parse errors, stray arguments, help, version, then profile. Only the profile option has a side
 * effect, the environment variable it sets. Any outcome that ends the program is built through
 * EndWith, and the usage text through HelpText.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

// The long name of the profile option, given to the QCommandLineOption built in HandleCommandLine.
const QString kProfileOption = QStringLiteral("profile");

CommandLineOutcome EndWith(int exitCode, const QString& standardOutput,
                           const QString& standardError = QString()) {
  // run is false in every outcome built here, so the caller prints and exits instead of opening
  // the window.
  return CommandLineOutcome{false, exitCode, standardOutput, standardError};
}

// The help, its usage line naming the program by its file name however it was started.
QString HelpText(const QCommandLineParser& parser, const QString& program) {
  QString text = parser.helpText();
  // Assumes the parser's usage line begins with "Usage: " followed by the first entry of
  // QCoreApplication::arguments(); if it does not, the help is returned unchanged.
  const QString generated = QStringLiteral("Usage: ") + QCoreApplication::arguments().value(0);
  if (text.startsWith(generated))
    text.replace(0, generated.size(), QStringLiteral("Usage: ") + QFileInfo(program).fileName());
  return text;
}

}  // namespace

CommandLineOutcome HandleCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QCoreApplication::translate(
      "CommandLine",
      "Finds and removes duplicate e-mails, contacts, appointments, tasks, journal entries\n"
      "and notes in your mail stores."));
  // Help without --help-all: QApplication has already taken Qt's options out.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QCoreApplication::translate("CommandLine", "Shows this help."));
  const QCommandLineOption version(
      {QStringLiteral("v"), QStringLiteral("version")},
      QCoreApplication::translate("CommandLine", "Shows the program's version."));
  const QCommandLineOption profile(
      kProfileOption,
      QCoreApplication::translate("CommandLine",
                                  "Uses the provider profile <file>, the list of mail stores, "
                                  "instead of $VORRE_PROFILE or ~/.config/vorre/profile.ini."),
      QCoreApplication::translate("CommandLine", "file"));
  parser.addOptions({help, version, profile});

  // An empty argument list still gets a program name for the usage line.
  const QString program = arguments.value(0, QStringLiteral("quillow"));
  // parse() rather than process(), so nothing is printed and the process never exits here; an
  // unknown option or a --profile without its value lands here with exit code 2.
  if (!parser.parse(arguments))
    return EndWith(kUsageExitCode, QString(),
                   parser.errorText() + "\n\n" + HelpText(parser, program));
  // Stray arguments are rejected even alongside --help, because this check runs first; only the
  // first one is named.
  if (!parser.positionalArguments().isEmpty())
    return EndWith(kUsageExitCode, QString(),
                   QCoreApplication::translate("CommandLine", "Unexpected argument '%1'.")
                           .arg(parser.positionalArguments().constFirst()) +
                       "\n\n" + HelpText(parser, program));
  // Help is checked before version, so "--help --version" prints only the help.
  if (parser.isSet(help)) return EndWith(0, HelpText(parser, program));
  if (parser.isSet(version))
    return EndWith(0, QCoreApplication::applicationName() + QLatin1Char(' ') +
                          QCoreApplication::applicationVersion() + QLatin1Char('\n'));
  if (parser.isSet(profile)) {
    // Absolute, so that it names the same file whatever the working directory becomes.
    qputenv("VORRE_PROFILE",
            QFile::encodeName(QFileInfo(parser.value(profile)).absoluteFilePath()));
  }
  // The default outcome: run the window, exit code 0, no texts.
  return CommandLineOutcome{};
}
