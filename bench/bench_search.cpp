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
#include <sys/resource.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>
#include <memory>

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

const QString kGenerator = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store");
const QString kProvider = QStringLiteral(QUILLOW_BINARY_DIR "/lib/Vornex/vorre64.so");

long PeakRssKb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// User and system time of this process: on a shared machine the wall clock also counts the
// time other processes held the cores.
double CpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct TOptions {
  int items = 0;
  bool view = false;
  bool mailOnly = false;
  QString store;
};

class TBenchCallbacks : public TRunCallbacks {
 public:
  // As the window pumps: at most once per frame (16 ms), so that a search adding thousands
  // of rows a second repaints the view 60 times a second rather than once per item.
  void ProcessEvents() override {
    if (pumpTimer_.isValid() && pumpTimer_.elapsed() < 16) return;
    QCoreApplication::processEvents();
    pumpTimer_.start();
  }
  bool Cancelled() const override { return cancelled_; }
  void SetCancelled(bool value) override { cancelled_ = value; }
  void ShowMessage(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
  void SetStatusText(const QString& text) override { status = text; }
  void SetProgress(int, int maximum) override { items += maximum; }
  void StepProgress() override { ++steps; }
  void SetHint(const QString&) override {}

  QString status;
  long items = 0;  // items of the searched folders
  long steps = 0;  // items handled without failure

 private:
  bool cancelled_ = false;
  QElapsedTimer pumpTimer_;
};

void AddFolders(VirtualTree& tree, PVirtualNode parent, RDOFolders& folders) {
  for (RDOFolderPtr folder = folders.GetFirst(); folder; folder = folders.GetNext()) {
    const PVirtualNode node = tree.AddChild(parent);
    TTreeData& data = tree.EditData(node);
    data.DefaultItemType = quint8(folder->DefaultItemType());
    data.Subject = folder->Name();
    data.EntryID = folder->EntryID();
    data.StoreID = folder->StoreID();
    tree.SetCheckType(node, TCheckType::TriStateBox);
    AddFolders(tree, node, *folder->Folders());
  }
}

// Every store with all its folders loaded and ticked, as a user would tick them; with
// `mailOnly` only the folders of e-mails are ticked.
void LoadAndTickStores(VirtualTree& tree, RDOSession& session, bool mailOnly) {
  tree.OnCompareNodes = [&tree](PVirtualNode a, PVirtualNode b, int column) {
    return VorTree::FVSTCompareNodes(tree, a, b, column);
  };
  const RDOStoresPtr stores = session.Stores();
  for (int i = 1; i <= stores->Count(); ++i) {
    const RDOStorePtr store = stores->Item(i);
    const PVirtualNode node = tree.AddChild(nullptr);
    tree.EditData(node).Subject = store->Name();
    tree.EditData(node).EntryID = store->EntryID();
    tree.SetCheckType(node, TCheckType::TriStateBox);
    AddFolders(tree, node, *store->RootFolder()->Folders());
    if (!mailOnly) tree.UserSetCheckState(node, TCheckState::Checked);
  }
  if (!mailOnly) return;
  for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNext(node)) {
    if (tree.Level(node) > 0 && tree.Data(node).DefaultItemType == olMailItem)
      tree.SetCheckState(node, TCheckState::Checked);
  }
}

int Generate(const QString& dir, int items) {
  QProcess generator;
  generator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  generator.start(kGenerator, {"--out", dir, "--items", QString::number(items)});
  if (!generator.waitForFinished(-1) || generator.exitCode() != 0) {
    std::fprintf(stderr, "the sample generator failed\n");
    return 1;
  }
  return 0;
}

int RunOnce(const TOptions& options, QTemporaryDir& sandbox) {
  QString storeDir = options.store;
  if (storeDir.isEmpty()) {
    storeDir = sandbox.path() + "/sample";
    if (Generate(storeDir, options.items) != 0) return 1;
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
  TBenchCallbacks callbacks;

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
  // A sandbox of its own: HOME and the XDG folders, before anything reads them.
  QTemporaryDir sandbox;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const QString dir = sandbox.path() + "/" + name;
    QDir().mkpath(dir);
    qputenv(name, QFile::encodeName(dir));
  }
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
