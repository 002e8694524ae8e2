// bench_search: the detailed search over the sample generator's stores, as a whole process.
//
//   bench_search                      runs itself at 10 000 and 100 000 items and prints
//                                     items per second and the memory per item
//   bench_search --items N [--mail] [--view] [--store DIR]
//                                     one run: generates N items (or uses the sample in
//                                     DIR), searches every folder of both stores with the
//                                     default fields and prints items/s and peak RSS
//
// --mail ticks only the folders of e-mails (the notes, contacts and calendars stay out).
// --view attaches the window's model and an offscreen QTreeView to the results tree, so
// the search also pays for the row notifications and the view's layout.
//
// The process keeps its own HOME and XDG folders in a temporary directory, so the
// provider's caches never touch the user's.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>
#include <memory>

#include "BenchSupport.h"
#include "ItemsVST.h"
#include "Marking.h"
#include "RedemptionLoader.h"
#include "SearchDriver.h"
#include "SearchSettings.h"
#include "SearchStrings.h"
#include "VirtualTree.h"
#include "VirtualTreeModel.h"
#include "VorTree.h"

namespace {

struct TOptions {
  int items = 0;
  bool view = false;
  bool mailOnly = false;
  QString store;
};

int RunOnce(const TOptions& options, QTemporaryDir& sandbox) {
  QString storeDir = options.store;
  if (storeDir.isEmpty()) {
    storeDir = sandbox.path() + "/sample";
    if (!GenerateSample(storeDir, options.items)) return 1;
  }
  qputenv("VORRE_PROFILE", QFile::encodeName(storeDir + "/profile.ini"));
  const long rssBefore = PeakRssKb();

  RedemptionLoader.SetDllLocation64Bit(kProvider);
  RDOSessionPtr session = RedemptionLoader.new_RDOSession();
  session->Logon();
  VirtualTree folders, items;
  LoadAndTickStores(folders, *session, options.mailOnly);
  TItemsVST itemsLogic(items);
  TPlainSearchSettings settings;
  AttachDuplicateMarking(itemsLogic, settings);
  std::unique_ptr<VirtualTreeModel> model;
  std::unique_ptr<QTreeView> view;
  if (options.view) {
    model = std::make_unique<VirtualTreeModel>(items);
    QStringList captions;
    for (const TResultsColumn& column : ItemsVSTColumns) captions << QLatin1String(column.Caption);
    model->SetColumns(captions);
    model->OnGetText = [&items](PVirtualNode node, int column) {
      return VorTree::VSTGetText(items, node, column);
    };
    view = std::make_unique<QTreeView>();
    view->setUniformRowHeights(true);
    view->setModel(model.get());
    view->resize(800, 600);
    view->show();
  }
  TSearchStrings searchStrings;
  TSearchBenchCallbacks callbacks;

  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = CpuSeconds();
  {
    TDuplicateSearch search(*session, folders, items, searchStrings, settings, callbacks);
    search.Run();
  }
  const double seconds = timer.nsecsElapsed() / 1e9;
  const double cpuSeconds = CpuSeconds() - cpuBefore;
  const long peak = PeakRssKb();
  std::printf(
      "items=%ld handled=%ld seconds=%.3f items_per_second=%.0f cpu_seconds=%.3f "
      "items_per_cpu_second=%.0f peak_rss_kb=%ld rss_before_search_kb=%ld view=%d\n",
      callbacks.items, callbacks.steps, seconds, callbacks.steps / seconds, cpuSeconds,
      callbacks.steps / cpuSeconds, peak, rssBefore, options.view ? 1 : 0);
  std::printf("status: %s\n", qPrintable(callbacks.status));
  std::fflush(stdout);
  itemsLogic.MarkNode = nullptr;
  return 0;
}

// Runs this program once per size and reads back its figures.
int Compare(const QStringList& extra) {
  struct TRun {
    int items;
    double perSecond = 0;
    long peakKb = 0;
    long searched = 0;
  };
  std::vector<TRun> runs = {{10000}, {100000}};
  for (TRun& run : runs) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{"--items", QString::number(run.items)} + extra);
    child.waitForFinished(-1);
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    std::printf("%s", qPrintable(out));
    for (const QString& field : out.split(QRegularExpression("\\s+"))) {
      if (field.startsWith("items_per_cpu_second=")) run.perSecond = field.mid(21).toDouble();
      if (field.startsWith("peak_rss_kb=")) run.peakKb = field.mid(12).toLong();
      if (field.startsWith("items=")) run.searched = field.mid(6).toLong();
    }
  }
  const double grownBytes = (runs[1].peakKb - runs[0].peakKb) * 1024.0;
  std::printf(
      "memory_per_item_bytes=%.0f (peak RSS at %d generated items minus at %d, over the "
      "difference)\n",
      grownBytes / (runs[1].items - runs[0].items), runs[1].items, runs[0].items);
  std::printf("memory_per_searched_item_bytes=%.0f (the same growth over the items searched)\n",
              grownBytes / double(runs[1].searched - runs[0].searched));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir sandbox;
  UseSandboxHome(sandbox.path());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));

  TOptions options;
  QStringList extra;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--items" && i + 1 < args.size()) {
      options.items = args[++i].toInt();
    } else if (args[i] == "--store" && i + 1 < args.size()) {
      options.store = args[++i];
    } else if (args[i] == "--mail") {
      options.mailOnly = true;
      extra << "--mail";
    } else if (args[i] == "--view") {
      options.view = true;
      extra << "--view";
    } else {
      std::fprintf(stderr, "usage: bench_search [--items N] [--store DIR] [--mail] [--view]\n");
      return 2;
    }
  }
  if (options.items <= 0 && options.store.isEmpty()) return Compare(extra);
  return RunOnce(options, sandbox);
}
