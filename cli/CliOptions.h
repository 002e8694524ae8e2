#pragma once
// The command line of quillow-cli: one command (search, remove, journal or undo) and its
// options. An option that is not given stays unset here; the settings take its value from
// the window's saved settings, else the first-start value.
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "Catalogue.h"
#include "SearchSettings.h"

// Bad usage: an unknown option or folder, a value out of range, a profile that cannot be
// opened. Ends the program with exit code 2 and the message on one line.
class TUsageError : public std::runtime_error {
 public:
  explicit TUsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString Message() const { return QString::fromStdString(what()); }
};

enum class TReportFormat { Text, Json, Csv };

struct TFieldSelection {
  TItemKind kind;
  QStringList properties;
};

struct TCliOptions {
  QString command;  // "search", "remove", "journal" or "undo"
  QString profile;
  QStringList folders;
  QStringList preferFolders;
  std::optional<int> searchMode;  // 0 detailed, 1 fast
  std::optional<bool> sameFolder;
  std::optional<int> rule;
  QList<TFieldSelection> fields;
  std::optional<bool> omitSignatures;
  std::optional<QString> signatures;
  TReportFormat format = TReportFormat::Text;
  bool explain = false;
  // remove
  std::optional<TRemovalAction> action;
  QString target;
  std::optional<QString> prefix;
  bool dryRun = false;  // remove and undo
  bool yes = false;
  // journal and undo
  bool allRuns = false;
  QString run;  // empty: the last run with something to undo
};

// What parsing decided: run the command, or end at once (help, version, bad usage) with
// the texts to print and the exit code.
struct TParsedCommandLine {
  bool run = false;
  int exitCode = 0;
  QString standardOutput;
  QString standardError;
  TCliOptions options;
};

TParsedCommandLine ParseCommandLine(const QStringList& arguments);
