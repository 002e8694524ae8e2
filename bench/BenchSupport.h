#pragma once
// What the whole-process benchmarks share: the sandbox they run in, the sample generator,
// the process's CPU time and peak memory, the folder tree loaded and ticked as a user
// would tick it, and the search's callbacks.
#include <sys/resource.h>
#include <time.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <algorithm>
#include <cstdio>

#include "Mapi.h"
#include "SearchSettings.h"
#include "VirtualTree.h"
#include "VorTree.h"

inline const QString kGenerator = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store");
inline const QString kProvider = QStringLiteral(QUILLOW_BINARY_DIR "/lib/Vornex/vorre64.so");

// HOME and the XDG folders inside `root`, set before anything reads them, so the provider's
// caches and the settings never touch the user's.
inline void UseSandboxHome(const QString& root) {
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const QString dir = root + "/" + name;
    QDir().mkpath(dir);
    qputenv(name, QFile::encodeName(dir));
  }
}

// Writes a sample of `items` items with the generator (in its --format, when given); false
// when it failed.
inline bool GenerateSample(const QString& dir, int items, const QString& format = {}) {
  QProcess generator;
  generator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList args = {"--out", dir, "--items", QString::number(items)};
  if (!format.isEmpty()) args << "--format" << format;
  generator.start(kGenerator, args);
  if (generator.waitForFinished(-1) && generator.exitCode() == 0) return true;
  std::fprintf(stderr, "the sample generator failed\n");
  return false;
}

// User and system time of this process: on a shared machine the wall clock also counts the
// time other processes held the cores.
inline double CpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline long PeakRssKb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

inline void AddFolders(VirtualTree& tree, PVirtualNode parent, RDOFolders& folders) {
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

// Every store with all its folders loaded and ticked; with `mailOnly` only the folders of
// e-mails are ticked.
inline void LoadAndTickStores(VirtualTree& tree, RDOSession& session, bool mailOnly = false) {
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

// A search's callbacks without a window: they count the items and pump events as the
// window does.
class TSearchBenchCallbacks : public TRunCallbacks {
 public:
  // As the window pumps: at most once per frame (16 ms), so that a search adding thousands
  // of rows a second repaints the view 60 times a second rather than once per item.
  void ProcessEvents() override {
    if (!EventsDue()) return;
    NoteTurn();
    QCoreApplication::processEvents();
    pumpTimer_.start();
  }
  bool EventsDue() const override { return !pumpTimer_.isValid() || pumpTimer_.elapsed() >= 16; }
  // An event-loop turn starts now: the time since the last one is how long the window
  // could neither repaint nor answer input. Call it once more when the search returns.
  // On a shared machine a gap also counts the time other processes held the cores: the
  // thread's own CPU time over the gap is kept beside it.
  void NoteTurn() {
    const qint64 cpuNowNs = ThreadCpuNs();
    if (turnTimer_.isValid()) {
      longestTurnGapMs = std::max(longestTurnGapMs, turnTimer_.elapsed());
      longestTurnGapCpuMs = std::max(longestTurnGapCpuMs, (cpuNowNs - turnCpuNs_) / 1000000);
    }
    // BENCH_SHOW_GAPS=1: every gap over 100 ms, with where the search was.
    static const bool showGaps = qEnvironmentVariableIsSet("BENCH_SHOW_GAPS");
    if (showGaps && turnTimer_.isValid() && turnTimer_.elapsed() > 100)
      std::fprintf(stderr, "event-loop gap %lld ms (CPU %lld ms) after %ld items, %s\n",
                   qint64(turnTimer_.elapsed()), (cpuNowNs - turnCpuNs_) / 1000000, steps,
                   qPrintable(status));
    turnTimer_.start();
    turnCpuNs_ = ThreadCpuNs();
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
  qint64 longestTurnGapMs = 0;
  qint64 longestTurnGapCpuMs = 0;  // the longest gap in the thread's CPU time

 private:
  static qint64 ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
  }
  bool cancelled_ = false;
  qint64 turnCpuNs_ = 0;
  QElapsedTimer pumpTimer_;
  QElapsedTimer turnTimer_;
};

// The window's wait handler as the benchmarks see it: the library's waits and long listings
// on this thread give the event loop a turn, as they give the window's, and each counts as
// one in the callbacks' gaps. A cancel in the callbacks ends the wait.
class TBenchWaitHandler : public RDOWaitHandler {
 public:
  explicit TBenchWaitHandler(TSearchBenchCallbacks& callbacks) : callbacks_(callbacks) {}
  bool KeepWaiting() override {
    callbacks_.NoteTurn();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !callbacks_.Cancelled();
  }

 private:
  TSearchBenchCallbacks& callbacks_;
};
