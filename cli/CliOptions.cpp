/*
 * Turns the command line of the duplicate tool's window-less program into TCliOptions, or into
 * help, version or error text with an exit code. ParseCommandLine registers every option, lets
 * QCommandLineParser parse, and answers --help and --version before anything is validated.
 * OptionsOf then checks the command, the number of positional arguments and whether the command
 * takes each option given. It converts the values through the Parse helpers. Each helper throws
 * TUsageError on bad input, and ParseCommandLine turns that into exit code 2 with the message on
 * standard error. Only a fully valid command line sets `run`.
 */
#include "CliOptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSet>

namespace {

// Stands in for argv[0] so that errors, help and the version name the program the same way
// whatever path started it.
const QString kProgram = QStringLiteral("quillow-cli");

// Lists the options of every command together. Which ones a command accepts is decided by
// AllowedOptions, so an option added here is rejected everywhere until it is allowed there too.
QList<QCommandLineOption> AllOptions() {
  using O = QCommandLineOption;
  return {
      O({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")),
      O(QStringLiteral("version"), QStringLiteral("Show the program's version and exit.")),
      O(QStringLiteral("profile"), QStringLiteral("Use the provider profile FILE."),
        QStringLiteral("FILE")),
      O(QStringLiteral("folder"),
        QStringLiteral("Search PATH (\\\\Store\\Folder, or a store's name), its subfolders "
                       "included; repeatable. Default: every store."),
        QStringLiteral("PATH")),
      O(QStringLiteral("mode"), QStringLiteral("Search mode: detailed or fast."),
        QStringLiteral("MODE")),
      O(QStringLiteral("same-folder"), QStringLiteral("Only items of one folder are duplicates.")),
      O(QStringLiteral("any-folder"), QStringLiteral("Items of any folders may be duplicates.")),
      O(QStringLiteral("rule"),
        QStringLiteral("Marking rule 0-7: 0 keep the latest modified, 1 keep the latest "
                       "created, 2 keep the largest, 3 keep the earliest modified, 4 keep the "
                       "earliest created, 5 keep the smallest, 6 keep the fewest empty "
                       "fields, 7 keep the most empty fields."),
        QStringLiteral("N")),
      O(QStringLiteral("fields"),
        QStringLiteral("Compare items of KIND (email, appointment, contact, task, journal, "
                       "note) on exactly these properties; repeatable."),
        QStringLiteral("KIND=Property,...")),
      O(QStringLiteral("omit-signatures"),
        QStringLiteral("Leave the antivirus signatures out of e-mail bodies.")),
      O(QStringLiteral("keep-signatures"),
        QStringLiteral("Compare e-mail bodies with their signatures.")),
      O(QStringLiteral("signatures"), QStringLiteral("The signatures to leave out, as comma text."),
        QStringLiteral("TEXT")),
      O(QStringLiteral("prefer-folder"),
        QStringLiteral("Keep the items in PATH (the earliest given first) before the rule "
                       "decides; repeatable."),
        QStringLiteral("PATH")),
      O(QStringLiteral("format"), QStringLiteral("Report format: text, json or csv."),
        QStringLiteral("FORMAT")),
      O(QStringLiteral("explain"),
        QStringLiteral("Show the compared field values and the key's digest of every item.")),
      O(QStringLiteral("action"), QStringLiteral("remove: delete, move, prefix or merge."),
        QStringLiteral("ACTION")),
      O(QStringLiteral("target"), QStringLiteral("remove: the folder PATH of move."),
        QStringLiteral("PATH")),
      O(QStringLiteral("prefix"), QStringLiteral("remove: the subject prefix of prefix."),
        QStringLiteral("TEXT")),
      O(QStringLiteral("dry-run"),
        QStringLiteral("remove, undo: show what would be done, change nothing.")),
      O({QStringLiteral("y"), QStringLiteral("yes")},
        QStringLiteral("remove: do not ask for confirmation.")),
      O(QStringLiteral("all"), QStringLiteral("journal: list every run, not the last 20.")),
  };
}

// Options that search and remove share, built once.
const QSet<QString>& SearchOptionNames() {
  static const QSet<QString> names{"profile",     "folder",          "mode",
                                   "same-folder", "any-folder",      "rule",
                                   "fields",      "omit-signatures", "keep-signatures",
                                   "signatures",  "prefer-folder",   "format",
                                   "explain"};
  return names;
}

// Short names "h" and "y" are listed beside their long forms because optionNames reports each
// option by the name that was typed. For example, "journal --all" is allowed, but "search --all"
// is rejected.
QSet<QString> AllowedOptions(const QString& command) {
  QSet<QString> allowed{"help", "h", "version", "profile"};
  if (command == QLatin1String("search") || command == QLatin1String("remove"))
    allowed += SearchOptionNames();
  if (command == QLatin1String("remove"))
    allowed += QSet<QString>{"action", "target", "prefix", "dry-run", "yes", "y"};
  if (command == QLatin1String("undo")) allowed += QSet<QString>{"dry-run"};
  if (command == QLatin1String("journal")) allowed += QSet<QString>{"all"};
  return allowed;
}

// The range is inclusive, and text that is not an integer fails toInt. For example, --rule 8 with
// the range 0 to 7 throws "--rule takes a number from 0 to 7, not "8"".
int ParseNumber(const QString& option, const QString& text, int low, int high) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < low || value > high)
    throw TUsageError(QStringLiteral("--%1 takes a number from %2 to %3, not \"%4\"")
                          .arg(option)
                          .arg(low)
                          .arg(high)
                          .arg(text));
  return value;
}

TItemKind ParseKind(const QString& text) {
  static const QList<QPair<QString, TItemKind>> kinds{
      {"email", TItemKind::Email},     {"appointment", TItemKind::Appointment},
      {"contact", TItemKind::Contact}, {"task", TItemKind::Task},
      {"journal", TItemKind::Journal}, {"note", TItemKind::Note}};
  // Names match regardless of case, with or without a trailing s, so "Emails" and "contact" both
  // work.
  for (const auto& [name, kind] : kinds)
    if (text.compare(name, Qt::CaseInsensitive) == 0 ||
        text.compare(name + QLatin1Char('s'), Qt::CaseInsensitive) == 0)
      return kind;
  throw TUsageError(QStringLiteral("unknown item kind \"%1\" in --fields").arg(text));
}

TFieldSelection ParseFields(const QString& text) {
  // An index of -1 means there is no '=', and 0 means the kind is empty. Both are rejected.
  const qsizetype equals = text.indexOf(QLatin1Char('='));
  if (equals <= 0) throw TUsageError(QStringLiteral("--fields takes KIND=Property,..."));
  TFieldSelection selection{ParseKind(text.left(equals)), {}};
  const TCheckList& list = CheckListOf(selection.kind);
  // "email=Subject, Body" gives Email with Subject and Body, trimmed. Empty parts are skipped, so
  // "email=Subject,,Body" is accepted, while "email=" ends with "names no property".
  for (const QString& name : text.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool known = false;
    // Each name must match a catalogue property of that kind, ignoring case. The name is stored as
    // typed after trimming, not in the catalogue's spelling.
    for (const TCatalogueEntry& entry : list.Entries)
      known =
          known || name.trimmed().compare(QLatin1String(entry.Property), Qt::CaseInsensitive) == 0;
    if (!known)
      throw TUsageError(
          QStringLiteral("\"%1\" is no field of %2 items").arg(name, list.TabCaption));
    selection.properties << name.trimmed();
  }
  if (selection.properties.isEmpty())
    throw TUsageError(QStringLiteral("--fields names no property"));
  return selection;
}

// Only the exact lower-case words are accepted.
TRemovalAction ParseAction(const QString& text) {
  if (text == QLatin1String("delete")) return TRemovalAction::Delete;
  if (text == QLatin1String("move")) return TRemovalAction::MoveToFolder;
  if (text == QLatin1String("prefix")) return TRemovalAction::ChangeSubject;
  if (text == QLatin1String("merge")) return TRemovalAction::Merge;
  throw TUsageError(
      QStringLiteral("--action takes delete, move, prefix or merge, not \"%1\"").arg(text));
}

TReportFormat ParseFormat(const QString& text) {
  if (text == QLatin1String("text")) return TReportFormat::Text;
  if (text == QLatin1String("json")) return TReportFormat::Json;
  if (text == QLatin1String("csv")) return TReportFormat::Csv;
  throw TUsageError(QStringLiteral("--format takes text, json or csv, not \"%1\"").arg(text));
}

// Two options that say opposite things: the one given, or none.
std::optional<bool> EitherFlag(const QCommandLineParser& parser, const QString& yes,
                               const QString& no) {
  // Giving both options is an error. Giving neither returns an empty optional, so the caller can
  // tell "not said" from "off".
  if (parser.isSet(yes) && parser.isSet(no))
    throw TUsageError(QStringLiteral("--%1 and --%2 exclude each other").arg(yes, no));
  if (parser.isSet(yes)) return true;
  if (parser.isSet(no)) return false;
  return std::nullopt;
}

// Rejects any option the command does not take. For example, "journal --rule 3" fails with "option
// --rule does not apply to journal".
void CheckOptionsOfCommand(const QCommandLineParser& parser, const QString& command) {
  const QSet<QString> allowed = AllowedOptions(command);
  for (const QString& name : parser.optionNames())
    if (!allowed.contains(name))
      throw TUsageError(QStringLiteral("option --%1 does not apply to %2").arg(name, command));
}

TCliOptions OptionsOf(const QCommandLineParser& parser) {
  TCliOptions options;
  const QStringList positional = parser.positionalArguments();
  // value(0) is empty when no positional argument was given, and that case gets its own message.
  options.command = positional.value(0);
  static const QStringList commands{"search", "remove", "journal", "undo"};
  if (!commands.contains(options.command))
    throw TUsageError(options.command.isEmpty()
                          ? QStringLiteral("a command is needed: search, remove, journal or undo")
                          : QStringLiteral("unknown command \"%1\"").arg(options.command));
  // undo takes the run it undoes.
  const int arguments = options.command == QLatin1String("undo") ? 2 : 1;
  // For example, "search extra" fails with "unexpected argument "extra"", while undo accepts one
  // run after the command.
  if (positional.size() > arguments)
    throw TUsageError(
        QStringLiteral("unexpected argument \"%1\"").arg(positional.value(arguments)));
  // Stays empty when no run is given.
  options.run = positional.value(1);
  // Runs once the command is known, because the allowed set depends on it, and before any values
  // are read, so a misplaced option is reported rather than silently ignored.
  CheckOptionsOfCommand(parser, options.command);
  options.profile = parser.value(QStringLiteral("profile"));
  options.folders = parser.values(QStringLiteral("folder"));
  options.preferFolders = parser.values(QStringLiteral("prefer-folder"));
  if (parser.isSet(QStringLiteral("mode"))) {
    const QString mode = parser.value(QStringLiteral("mode"));
    if (mode != QLatin1String("detailed") && mode != QLatin1String("fast"))
      throw TUsageError(QStringLiteral("--mode takes detailed or fast, not \"%1\"").arg(mode));
    // "fast" maps to 1 and "detailed" to 0. When --mode is not given, searchMode is left
    // untouched.
    options.searchMode = mode == QLatin1String("fast") ? 1 : 0;
  }
  options.sameFolder =
      EitherFlag(parser, QStringLiteral("same-folder"), QStringLiteral("any-folder"));
  if (parser.isSet(QStringLiteral("rule")))
    options.rule = ParseNumber(QStringLiteral("rule"), parser.value(QStringLiteral("rule")), 0, 7);
  // Each --fields adds one selection. Two selections for the same kind are both kept.
  for (const QString& fields : parser.values(QStringLiteral("fields")))
    options.fields << ParseFields(fields);
  options.omitSignatures =
      EitherFlag(parser, QStringLiteral("omit-signatures"), QStringLiteral("keep-signatures"));
  if (parser.isSet(QStringLiteral("signatures")))
    options.signatures = parser.value(QStringLiteral("signatures"));
  if (parser.isSet(QStringLiteral("format")))
    options.format = ParseFormat(parser.value(QStringLiteral("format")));
  options.explain = parser.isSet(QStringLiteral("explain"));
  if (parser.isSet(QStringLiteral("action")))
    options.action = ParseAction(parser.value(QStringLiteral("action")));
  // Read even when --target is not set, in which case it is empty.
  options.target = parser.value(QStringLiteral("target"));
  if (parser.isSet(QStringLiteral("prefix")))
    options.prefix = parser.value(QStringLiteral("prefix"));
  options.dryRun = parser.isSet(QStringLiteral("dry-run"));
  options.yes = parser.isSet(QStringLiteral("yes"));
  options.allRuns = parser.isSet(QStringLiteral("all"));
  return options;
}

void AddOptions(QCommandLineParser& parser) {
  // A single dash before a word reads it as a long option, so "-help" works like "--help". Options
  // after the command are still parsed, so "search --mode fast" works.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  parser.setApplicationDescription(QStringLiteral(
      "Finds and removes duplicate e-mails, contacts and calendar items without a window.\n\n"
      "Commands:\n"
      "  search      find the duplicates and print them as text, JSON or CSV\n"
      "  remove      find the duplicates and remove the ticked ones\n"
      "  journal     list the recorded removals (the window's too): run, time, action, items\n"
      "  undo [RUN]  take a removal back, the last one by default\n\n"
      "Every removal, from the window or from this command, is recorded and can be undone:\n"
      "deleted and moved items go back to their folders, prefixed and merged items get their\n"
      "bytes back; an item changed since is left alone and named. For example:\n"
      "  quillow-cli journal\n"
      "  quillow-cli undo --dry-run\n"
      "  quillow-cli undo 20261213-104512-3fa9c1\n\n"
      "Exit status: 0 done, 1 some items could not be removed or taken back, 2 bad usage,\n"
      "a profile or store that cannot be opened or a missing journal, 130 interrupted."));
  parser.addPositionalArgument(QStringLiteral("command"),
                               QStringLiteral("search, remove, journal or undo"),
                               QStringLiteral("COMMAND"));
  for (const QCommandLineOption& option : AllOptions()) parser.addOption(option);
}

}  // namespace

// When `run` is false, the caller prints the streams and exits with exitCode.
TParsedCommandLine ParseCommandLine(const QStringList& arguments) {
  TParsedCommandLine result;
  QCommandLineParser parser;
  AddOptions(parser);
  QStringList args = arguments;
  if (!args.isEmpty()) args[0] = kProgram;
  // Fails on unknown options or an option missing its value, before any command check.
  if (!parser.parse(args)) {
    result.exitCode = 2;
    result.standardError = kProgram + QStringLiteral(": ") + parser.errorText() +
                           QStringLiteral("\nTry \"quillow-cli --help\".\n");
    return result;
  }
  // Help is answered before validation, so "--help" works with no command or with options the
  // command would reject.
  if (parser.isSet(QStringLiteral("help"))) {
    // The usage line names the program as it is called, not by the path it was started by.
    result.standardOutput = parser.helpText().replace(
        QRegularExpression(QStringLiteral("^Usage: \\S+")), QStringLiteral("Usage: ") + kProgram);
    return result;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    result.standardOutput = kProgram + QStringLiteral(" " QUILLOW_VERSION "\n");
    return result;
  }
  try {
    // `run` is set only after OptionsOf returns, so a throw leaves it false.
    result.options = OptionsOf(parser);
    result.run = true;
  } catch (const TUsageError& error) {
    result.exitCode = 2;
    result.standardError = kProgram + QStringLiteral(": ") + error.Message() + QLatin1Char('\n');
  }
  return result;
}
