// bench_removal: a removal over the sample generator's stores, as a whole process.
//
//   bench_removal                    runs itself at 2 000 and 20 000 items and prints the
//                                    removed items per CPU second of each
//   bench_removal --items N [--merge]
//                                    one run: generates N items, searches every folder of
//                                    both stores, then removes every ticked duplicate by
//                                    deleting (or merging and deleting) and prints the
//                                    figures of the removal alone
//   bench_removal --store DIR [--merge]
//                                    the same on the stores of DIR/profile.ini, which it
//                                    changes: give it a copy
//
// The process keeps its own HOME and XDG folders in a temporary directory.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchSupport.h"
#include "ItemsVST.h"
#include "Marking.h"
#include "RedemptionLoader.h"
#include "Removal.h"
#include "SearchDriver.h"
#include "SearchSettings.h"
#include "SearchStrings.h"
#include "VirtualTree.h"

namespace {

class TBenchCallbacks : public TRunCallbacks {
 public:
  void ProcessEvents() override { QCoreApplication::processEvents(); }
  bool Cancelled() const override { return cancelled_; }
  void SetCancelled(bool value) override { cancelled_ = value; }
  void ShowMessage(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
  void SetStatusText(const QString& text) override { status = text; }
  void SetProgress(int, int) override {}
  void StepProgress() override { ++steps; }
  void SetHint(const QString&) override {}
  bool Confirm(const QString&) override { return true; }

  QString status;
  long steps = 0;

 private:
  bool cancelled_ = false;
};

int RunOnce(int itemCount, bool merge, QTemporaryDir& sandbox, QString storeDir = {}) {
  if (storeDir.isEmpty()) {
    storeDir = sandbox.path() + "/sample";
    if (!GenerateSample(storeDir, itemCount)) return 1;
  }
  qputenv("VORRE_PROFILE", QFile::encodeName(storeDir + "/profile.ini"));

  RedemptionLoader.SetDllLocation64Bit(kProvider);
  RDOSessionPtr session = RedemptionLoader.new_RDOSession();
  session->Logon();
  VirtualTree folders, items;
  LoadAndTickStores(folders, *session);
  TItemsVST itemsLogic(items);
  TPlainSearchSettings searchSettings;
  AttachDuplicateMarking(itemsLogic, searchSettings);
  TSearchStrings searchStrings;
  TBenchCallbacks callbacks;
  TDuplicateSearch(*session, folders, items, searchStrings, searchSettings, callbacks).Run();
  itemsLogic.MarkNode = nullptr;
  const long ticked = items.CheckedCount();

  TPlainRemovalSettings removalSettings;
  removalSettings.action = merge ? TRemovalAction::Merge : TRemovalAction::Delete;
  callbacks.steps = 0;
  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = CpuSeconds();
  TDuplicateRemoval(*session, items, removalSettings, callbacks).Run();
  const double seconds = timer.nsecsElapsed() / 1e9;
  const double cpuSeconds = CpuSeconds() - cpuBefore;
  std::printf(
      "items=%d ticked=%ld removed=%ld seconds=%.3f cpu_seconds=%.3f "
      "removed_per_cpu_second=%.0f merge=%d\n",
      itemCount, ticked, callbacks.steps, seconds, cpuSeconds, callbacks.steps / cpuSeconds,
      merge ? 1 : 0);
  std::printf("status: %s\n", qPrintable(callbacks.status));
  return 0;
}

int Compare(const QStringList& extra) {
  for (const int itemCount : {2000, 20000}) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{"--items", QString::number(itemCount)} + extra);
    child.waitForFinished(-1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTemporaryDir sandbox;
  UseSandboxHome(sandbox.path());
  const QStringList args = app.arguments();
  const bool merge = args.contains(QStringLiteral("--merge"));
  const int store = int(args.indexOf(QStringLiteral("--store")));
  if (store >= 0 && store + 1 < args.size()) return RunOnce(0, merge, sandbox, args[store + 1]);
  const int at = int(args.indexOf(QStringLiteral("--items")));
  if (at < 0 || at + 1 >= args.size())
    return Compare(merge ? QStringList{"--merge"} : QStringList{});
  return RunOnce(args[at + 1].toInt(), merge, sandbox);
}
