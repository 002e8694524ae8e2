// quillow-cli journal and undo: the recorded removals, and taking one back.
#include <QFileInfo>

#include "CliRun.h"
#include "Commands.h"
#include "Journal.h"
#include "Undo.h"

namespace {

// Without --all, the listing shows only this many of the newest runs.
constexpr int kRecentRuns = 20;

// The journal as read, its damaged lines named on standard error. A journal that does not
// exist is bad usage: there is nothing to list or undo.
TJournalContents ReadJournal(const TRemovalJournal& journal) {
  // The journal counts as present when either the file or its ".1" file exists. Damaged lines are
  // reported as warnings, and the rest is still used; an EJournalError becomes a usage error with
  // exit code 2.
  if (!QFileInfo::exists(journal.FilePath()) &&
      !QFileInfo::exists(journal.FilePath() + QStringLiteral(".1")))
    throw TUsageError(
        QStringLiteral("no removal journal in %1: nothing was removed yet").arg(journal.Folder()));
  try {
    TJournalContents contents = journal.Read();
    for (const QString& warning : contents.warnings) PrintError(warning);
    return contents;
  } catch (const EJournalError& error) {
    throw TUsageError(error.Message());
  }
}

QString StateOf(const TJournalRun& run) {
  // A record begun but not undone marks the run interrupted, whatever else is true of it.
  // Otherwise, any undone record makes the run undone, or partly undone when some record still
  // reports Done(). A run with neither shows an empty state.
  int undone = 0, interrupted = 0, open = 0;
  for (const TJournalRecord& record : run.records) {
    if (record.undone) ++undone;
    if (record.state == TJournalState::Begun && !record.undone) ++interrupted;
    if (record.Done()) ++open;
  }
  if (interrupted > 0) return QStringLiteral("interrupted");
  if (undone > 0) return open > 0 ? QStringLiteral("partly undone") : QStringLiteral("undone");
  return {};
}

QString RunLine(const TJournalRun& run) {
  // A negative width pads on the right (left-aligned) and a positive one on the left, matching the
  // header written by RunJournalCommand. trimmed() drops the padding left when the state is empty.
  return QStringLiteral("%1  %2  %3  %4  %5  %6")
      .arg(run.id, -22)
      .arg(run.time, -25)
      .arg(run.action, -6)
      .arg(run.RemovedCount(), 5)
      .arg(run.program, -11)
      .arg(StateOf(run))
      .trimmed();
}

const TJournalRun* ChosenRun(const TJournalContents& contents, const QString& id) {
  // A given id must match exactly, and the first run with it is taken.
  if (!id.isEmpty()) {
    for (const TJournalRun& run : contents.runs)
      if (run.id == id) return &run;
    throw TUsageError(QStringLiteral("no run \"%1\" in the journal; \"quillow-cli journal\" "
                                     "lists them")
                          .arg(id));
  }
  // Without an id, the search starts from the last run in the list and takes the first one with
  // something to undo; nullptr when there is none.
  for (auto run = contents.runs.crbegin(); run != contents.runs.crend(); ++run)
    if (run->HasSomethingToUndo()) return &*run;
  return nullptr;
}

}  // namespace

int RunJournalCommand(const TCliOptions& options) {
  const TRemovalJournal journal;
  const TJournalContents contents = ReadJournal(journal);
  const int count = int(contents.runs.size());
  // Example: 25 runs give first = 5, the note "(5 older runs ...)", and runs 5 to 24. With 20 runs
  // or fewer, first is 0 and no note is printed.
  const int first = options.allRuns ? 0 : std::max(0, count - kRecentRuns);
  if (first > 0)
    PrintOut(QStringLiteral("(%1 older runs: quillow-cli journal --all)\n").arg(first));
  PrintOut(QStringLiteral("%1  %2  %3  %4  %5  %6\n")
               .arg(QStringLiteral("RUN"), -22)
               .arg(QStringLiteral("TIME"), -25)
               .arg(QStringLiteral("ACTION"), -6)
               .arg(QStringLiteral("ITEMS"), 5)
               .arg(QStringLiteral("PROGRAM"), -11)
               .arg(QStringLiteral("STATE"))
               .trimmed() +
           QLatin1Char('\n'));
  for (int n = first; n < count; ++n)
    PrintOut(RunLine(contents.runs[size_t(n)]) + QLatin1Char('\n'));
  return kExitDone;
}

int RunUndoCommand(const TCliOptions& options) {
  TRemovalJournal journal;
  const TJournalContents contents = ReadJournal(journal);
  const TJournalRun* run = ChosenRun(contents, options.run);
  if (!run) {
    PrintOut(QStringLiteral("Nothing to undo: every recorded removal was taken back.\n"));
    return kExitDone;
  }
  // Reached when the run was named with --run, because without an id ChosenRun only returns runs
  // with something to undo.
  if (!run->HasSomethingToUndo()) {
    PrintOut(QStringLiteral("Run %1 was taken back already.\n").arg(run->id));
    return kExitDone;
  }
  // The session is opened only after the journal checks, so a missing journal or a finished run
  // needs no provider.
  const RDOSessionPtr session = OpenSession(options.profile);
  const TUndoOutcome outcome =
      TRunUndo(*session, journal).Undo(*run, options.dryRun, [] { return Interrupted(); });
  // Each write taken back goes to standard output, and each item left alone goes to standard
  // error.
  for (const QString& line : outcome.done) PrintOut(line + QLatin1Char('\n'));
  for (const QString& line : outcome.leftAlone) PrintError(line);
  PrintOut(QStringLiteral("Run %1 (%2, %3): %4 writes %5, %6 items left alone%7.\n")
               .arg(run->id, run->action, run->time)
               .arg(outcome.done.size())
               .arg(options.dryRun ? QStringLiteral("to take back") : QStringLiteral("taken back"))
               .arg(outcome.leftAlone.size())
               .arg(options.dryRun ? QStringLiteral(" (dry run, nothing changed)") : QString()));
  // Interruption is checked before the items left alone, so it decides the exit code (130) even
  // when some were left alone.
  if (outcome.interrupted) return kExitInterrupted;
  return outcome.leftAlone.isEmpty() ? kExitDone : kExitItemsLeft;
}
