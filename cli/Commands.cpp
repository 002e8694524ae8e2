/*
 * Runs the search and remove commands. Both fill the search settings from the options and the
 * window's file, open the session and build a TCliSearch. search writes the report to standard
 * output. remove checks the move target before the search, so that a bad target ends the program
 * before the long run; it then lists a dry run, or asks for confirmation, runs TDuplicateRemoval
 * and reports the count removed, the journal run and each item still ticked. The exit code follows
 * Commands.h.
 */
#include "Commands.h"

#include <unistd.h>
#include <QTextStream>
#include <cstdio>

#include "CliRun.h"
#include "CliSearch.h"
#include "CliSettings.h"
#include "Removal.h"
#include "Report.h"

namespace {

// The search shared by both commands; returns false when it was interrupted.
bool Search(TCliSearch& search, const TCliOptions& options, TCliCallbacks& callbacks) {
  // Folders are ticked and the preferences set before Run, because marking reads the preferred
  // paths. The progress line is erased before any message.
  search.SelectFolders(options.folders);
  search.PreferFolders(options.preferFolders);
  search.Run();
  callbacks.EndProgress();
  if (search.Unreadable() > 0)
    PrintError(
        QStringLiteral("%1 items could not be read and were left out").arg(search.Unreadable()));
  // Interruption is checked after the search, so a search that finished still counts as
  // interrupted if a signal came late.
  return !Interrupted();
}

QString Describe(const TTreeData& item) {
  return QStringLiteral("\"%1\" in %2").arg(item.Subject, item.Folder);
}

// Asks on the terminal; without one nothing is confirmed.
bool AskOnTerminal(int count) {
  if (isatty(STDIN_FILENO) != 1) return false;
  std::fprintf(stderr, "Remove %d duplicates? [y/N] ", count);
  std::fflush(stderr);
  QTextStream input(stdin);
  // " Yes " and "Y" are accepted; an empty line or end of input means no.
  const QString answer = input.readLine().trimmed().toLower();
  return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

void ResolveMoveTarget(const TCliSearch& search, const TCliOptions& options,
                       TPlainRemovalSettings& settings) {
  if (settings.action != TRemovalAction::MoveToFolder) return;
  // Only --target is looked up in the tree; a node without a StoreID, such as one no store owns,
  // is refused. Without --target, the folder saved by the window is used, and when there is none
  // either the program ends with a usage error.
  if (!options.target.isEmpty()) {
    const PVirtualNode node = search.FindFolder(options.target);
    if (!node || search.Folders().Data(node).StoreID.isEmpty())
      throw TUsageError(QStringLiteral("unknown target folder \"%1\"").arg(options.target));
    settings.moveFolderEntryID = search.Folders().Data(node).EntryID;
    settings.moveFolderStoreID = search.Folders().Data(node).StoreID;
  }
  if (settings.moveFolderEntryID.isEmpty())
    throw TUsageError(QStringLiteral("--action move needs --target PATH"));
}

}  // namespace

int RunSearchCommand(const TCliOptions& options) {
  TPlainSearchSettings settings;
  FillSearchSettings(settings, options);
  TCliCallbacks callbacks;
  TCliSearch search(OpenSession(options.profile), settings, callbacks);
  if (!Search(search, options, callbacks)) return kExitInterrupted;
  const TReport report = CollectReport(search.Session(), search.Items(), settings, options.explain,
                                       search.Unreadable());
  const QByteArray text = ReportText(report, options.format);
  // Written as the bytes ReportText gives, without PrintOut's conversion to the local encoding.
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  std::fflush(stdout);
  return kExitDone;
}

int RunRemoveCommand(const TCliOptions& options) {
  TPlainSearchSettings settings;
  FillSearchSettings(settings, options);
  TPlainRemovalSettings removal;
  FillRemovalSettings(removal, options);
  TCliCallbacks callbacks;
  TCliSearch search(OpenSession(options.profile), settings, callbacks);
  // Checked before the search, so a bad target ends with exit code 2 before any items are read.
  ResolveMoveTarget(search, options, removal);
  if (!Search(search, options, callbacks)) return kExitInterrupted;
  VirtualTree& items = search.Items();
  // Counted before removal: the items still ticked afterwards were not removed, so 10 ticked and 2
  // left reports 8 of 10.
  const int ticked = items.CheckedCount(TCheckState::Checked);
  const QString verb = RemovalActionName(removal.action);
  // The dry run comes before the zero check, so it also prints "0 duplicates would be removed".
  if (options.dryRun) {
    for (PVirtualNode node = items.GetFirstChecked(); node; node = items.GetNextChecked(node))
      PrintOut(QStringLiteral("would %1 %2\n").arg(verb, Describe(items.Data(node))));
    PrintOut(
        QStringLiteral("%1 duplicates would be removed (dry run, nothing changed).\n").arg(ticked));
    return kExitDone;
  }
  if (ticked == 0) {
    PrintOut(QStringLiteral("No duplicates found: nothing to remove.\n"));
    return kExitDone;
  }
  // --yes skips the question. A refusal with no terminal is a usage error, while a user who says
  // no ends with exit code 0.
  callbacks.confirmed = options.yes || AskOnTerminal(ticked);
  if (!callbacks.confirmed) {
    if (isatty(STDIN_FILENO) != 1)
      throw TUsageError(QStringLiteral("no terminal to confirm the removal: give --yes"));
    PrintOut(QStringLiteral("Nothing removed.\n"));
    return kExitDone;
  }
  // confirmed is now true, so the removal's Confirm calls pass.
  TDuplicateRemoval run(search.Session(), items, removal, callbacks);
  run.Run();
  callbacks.EndProgress();
  const int left = items.CheckedCount(TCheckState::Checked);
  PrintOut(RemovedCountText(ticked - left, ticked) + QLatin1Char('\n'));
  // The journal hint appears only when something was removed.
  if (left < ticked)
    PrintOut(QStringLiteral("Run %1 is in the journal: \"quillow-cli undo %1\" takes it back.\n")
                 .arg(run.RunId()));
  // The count is printed before the interruption check, so an interrupted run still reports what
  // it removed, but it does not list the items left.
  if (Interrupted()) return kExitInterrupted;
  for (PVirtualNode node = items.GetFirstChecked(); node; node = items.GetNextChecked(node))
    PrintError(QStringLiteral("not removed: %1").arg(Describe(items.Data(node))));
  // Every item still ticked is named on standard error, and any such item gives exit code 1.
  return left > 0 ? kExitItemsLeft : kExitDone;
}
