#pragma once
// The program's command line, after QApplication has taken out Qt's own options:
//   -h, --help        the usage, on standard output
//   -v, --version     "<program name> <version>", on standard output
//   --profile FILE    the provider profile to use; wins over $VORRE_PROFILE, which it sets
//                     for the provider library to read
// Anything else (an unknown option, an option without its value, an argument) prints the
// error and the usage on standard error and ends the program with exit code 2.
#include <QString>
#include <QStringList>

struct CommandLineOutcome {
  bool run = true;  // false: print the texts and end with exitCode, before any window
  int exitCode = 0;
  QString standardOutput;
  QString standardError;
};

constexpr int kUsageExitCode = 2;

// Reads the arguments (the first is the program) and applies --profile.
CommandLineOutcome HandleCommandLine(const QStringList& arguments);
