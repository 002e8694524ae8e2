// bench_fast: fast search mode against detailed mode over the sample generator's stores,
// as a whole process: the detailed search, then the fast search with no index (the cold
// run builds it), then the fast search again with the index in place (warm).
//
//   bench_fast                   generates 100 000 items and runs the three searches
//   bench_fast --items N         the same with N items
//   bench_fast --store DIR       uses the sample already written to DIR
//   bench_fast --fast-only ...   leaves the detailed search out (for profiling)
//   bench_fast --detailed-only ...   only the detailed search (for profiling)
//   bench_fast --cold-only ...   only the fast search with no index (for profiling)
//   bench_fast --warm-only --cache DIR ...
//                                only the warm search, with the index kept in DIR between
//                                runs (the first run builds it; for profiling the warm path)
//
// Every run searches every folder of both stores with the first-start fields, through
// the search driver, the duplicate marking and the provider library, each with a new
// session. The process keeps its own HOME and XDG folders in a temporary directory, so the
// index is built there and never in the user's cache.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchSupport.h"
#include "FastSearch.h"
#include "ItemsVST.h"
#include "Marking.h"
#include "RedemptionLoader.h"
#include "SearchDriver.h"
#include "SearchSettings.h"
#include "SearchStrings.h"
#include "VirtualTree.h"

namespace {

struct TRunResult {
  long items = 0;
  long handled = 0;
  double seconds = 0;
  double cpuSeconds = 0;
  QString status;
  double PerCpuSecond() const { return handled / cpuSeconds; }
};

TRunResult Search(int searchMode) {
  RDOSessionPtr session = RedemptionLoader.new_RDOSession();
  session->Logon();
  VirtualTree folders, items;
  LoadAndTickStores(folders, *session);
  TItemsVST itemsLogic(items);
  TPlainSearchSettings settings;
  settings.searchMode = searchMode;
  AttachDuplicateMarking(itemsLogic, settings);
  TSearchStrings searchStrings;
  TSearchBenchCallbacks callbacks;
  QStringList tableFields;
  RecordsetPtr tableData;

  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = CpuSeconds();
  {
    TDuplicateSearch search(*session, folders, items, searchStrings, settings, callbacks);
    UseFastFolderSearch(search, tableFields, tableData);
    search.Run();
  }
  TRunResult result;
  result.seconds = double(timer.nsecsElapsed()) / 1e9;
  result.cpuSeconds = CpuSeconds() - cpuBefore;
  result.items = callbacks.items;
  result.handled = callbacks.steps;
  result.status = callbacks.status;
  tableData.reset();
  itemsLogic.MarkNode = nullptr;
  items.Clear();
  return result;
}

void Print(const char* name, const TRunResult& run) {
  std::printf(
      "%-9s items=%ld handled=%ld seconds=%.3f items_per_second=%.0f cpu_seconds=%.3f "
      "items_per_cpu_second=%.0f\n          %s\n",
      name, run.items, run.handled, run.seconds, run.handled / run.seconds, run.cpuSeconds,
      run.PerCpuSecond(), qPrintable(run.status));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir sandbox;
  UseSandboxHome(sandbox.path());
  QCoreApplication app(argc, argv);
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));

  int items = 100000;
  bool fastOnly = false;
  bool warmOnly = false;
  bool detailedOnly = false;
  bool coldOnly = false;
  QString store;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--items" && i + 1 < args.size()) {
      items = args[++i].toInt();
    } else if (args[i] == "--store" && i + 1 < args.size()) {
      store = args[++i];
    } else if (args[i] == "--fast-only") {
      fastOnly = true;
    } else if (args[i] == "--detailed-only") {
      detailedOnly = true;
    } else if (args[i] == "--cold-only") {
      coldOnly = fastOnly = true;
    } else if (args[i] == "--warm-only") {
      warmOnly = true;
    } else if (args[i] == "--cache" && i + 1 < args.size()) {
      qputenv("XDG_CACHE_HOME", QFile::encodeName(args[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: bench_fast [--items N] [--store DIR] [--fast-only | --detailed-only | "
                   "--cold-only] "
                   "[--warm-only --cache DIR]\n");
      return 2;
    }
  }
  if (store.isEmpty()) {
    store = sandbox.path() + "/sample";
    if (items <= 0 || !GenerateSample(store, items)) return 1;
  }
  qputenv("VORRE_PROFILE", QFile::encodeName(store + "/profile.ini"));
  RedemptionLoader.SetDllLocation64Bit(kProvider);

  if (warmOnly) {
    Print("fast-warm", Search(1));
    return 0;
  }
  TRunResult detailed;
  if (!fastOnly) {
    detailed = Search(0);
    Print("detailed", detailed);
    if (detailedOnly) return 0;
  }
  QDir(sandbox.path() + "/XDG_CACHE_HOME/vorre").removeRecursively();
  const TRunResult cold = Search(1);
  Print("fast-cold", cold);
  if (coldOnly) return 0;
  const TRunResult warm = Search(1);
  Print("fast-warm", warm);
  if (fastOnly) return 0;
  std::printf("warm/detailed=%.1fx cold/detailed=%.2fx (items per CPU second)\n",
              warm.PerCpuSecond() / detailed.PerCpuSecond(),
              cold.PerCpuSecond() / detailed.PerCpuSecond());
  std::printf("warm/detailed=%.1fx cold/detailed=%.2fx (items per second, wall clock)\n",
              detailed.seconds / warm.seconds, detailed.seconds / cold.seconds);
  return 0;
}
