// bench_search: the detailed search over the sample generator's stores, as a whole process.
//
//   bench_search                      runs itself at 10 000 and 100 000 items and prints
//                                     items per second and the memory per item
//   bench_search --items N [--mail] [--view] [--store DIR]
//                                     one run: generates N items (or uses the sample in
//                                     DIR), searches every folder of both stores with the
//                                     default fields and prints items/s and peak RSS
//   bench_search --store DIR --deliveries N [--runs R] [--delivery-gap-us U] [--mail]
//                                     R quiet runs and R runs during N deliveries, taking
//                                     turns, each in a process of its own; prints the
//                                     medians and their ratio
//   bench_search --store DIR --compare-view [--runs R] [--mail]
//                                     R runs without and R with --view, taking turns
//
// --fast searches in fast mode (the index built anew in each run's sandbox, unless
// --cache DIR keeps it between runs).
// --mail ticks only the folders of e-mails (the notes, contacts and calendars stay out).
// --view attaches the window's model and an offscreen VirtualTreeView (the window's
// results view) to the results tree, so the search also pays for the row notifications,
// the view's layout and its repaints. Every run prints the longest time between two turns
// of the event loop (how long a window would have neither repainted nor answered input):
// the search's own pumps and the turns the library's waits and long listings give the
// thread's wait handler, which the benchmark installs as the window does
// (BENCH_NO_WAIT_HANDLER=1 leaves it out, as a program without a window runs).
//
// Deliveries: a child process writes N messages into the sample's Inbox (the largest
// folder of that name) as a delivery agent does (each written into tmp/, then renamed into new/),
// one every U microseconds (500 by default) from the moment the search starts. The delivered files
// are removed after the run, so every run searches the same store.
//
// The process keeps its own HOME and XDG folders in a temporary directory, so the
// provider's caches never touch the user's.
#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <thread>

#include "BenchSupport.h"
#include "FastSearch.h"
#include "ItemsVST.h"
#include "Marking.h"
#include "RedemptionLoader.h"
#include "SearchDriver.h"
#include "SearchSettings.h"
#include "SearchStrings.h"
#include "VirtualTree.h"
#include "VirtualTreeModel.h"
#include "VirtualTreeView.h"
#include "VorTree.h"

namespace {

struct TOptions {
  int items = 0;
  bool view = false;
  bool mailOnly = false;
  QString store;
  int deliveries = 0;  // the quiet / busy comparison
  int busy = 0;        // one run during this many deliveries
  int runs = 3;
  int gapUs = 500;
  bool compareView = false;  // headless and view runs taking turns
  bool fast = false;
};

// Names of delivered files carry this, so that they can be counted and removed.
constexpr char kDeliveryTag[] = ".bench-delivery";

// ---------------------------------------------------------------------------------------
// The delivery agent (a process of its own, so its CPU time is not the search's)

QByteArray DeliveredMessage(int number) {
  QByteArray body;
  for (int line = 0; line < 40; ++line)
    body += "Delivered while the search ran, message " + QByteArray::number(number) + ", line " +
            QByteArray::number(line) + ".\n";
  return "From: Delivery Agent <agent@example.org>\n"
         "To: user@example.org\n"
         "Subject: Delivery " +
         QByteArray::number(number) +
         "\n"
         "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
         "Message-ID: <delivery-" +
         QByteArray::number(number) + "@example.org>\n\n" + body;
}

bool WriteWhole(const QByteArray& path, const QByteArray& bytes) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
  return ::close(fd) == 0 && written;
}

// Writes `count` messages into `maildir` through tmp/ and a rename into new/, paced.
int Deliver(const QByteArray& maildir, int count, int gapUs) {
  const auto start = std::chrono::steady_clock::now();
  for (int number = 0; number < count; ++number) {
    const QByteArray name = QByteArray::number(qint64(::time(nullptr))) + ".M" +
                            QByteArray::number(number) + "P" + QByteArray::number(::getpid()) +
                            kDeliveryTag;
    const QByteArray temporary = maildir + "/tmp/" + name;
    if (!WriteWhole(temporary, DeliveredMessage(number)) ||
        ::rename(temporary.constData(), (maildir + "/new/" + name).constData()) != 0) {
      std::perror("delivery");
      return 1;
    }
    std::this_thread::sleep_until(start + std::chrono::microseconds(qint64(gapUs) * (number + 1)));
  }
  return 0;
}

// Where mail is delivered: the Maildir folder below `storeDir` named Inbox with the most
// messages in cur/, else the one with the most of all.
QString DeliveryFolder(const QString& storeDir) {
  QString largest, largestInbox;
  qsizetype most = -1, mostInInbox = -1;
  QDirIterator dirs(storeDir, {"cur"}, QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
  while (dirs.hasNext()) {
    const QString maildir = QFileInfo(dirs.next()).path();
    const qsizetype files = QDir(maildir + "/cur").entryList(QDir::Files).size();
    if (files > most) {
      most = files;
      largest = maildir;
    }
    if (maildir.endsWith("/Inbox") && files > mostInInbox) {
      mostInInbox = files;
      largestInbox = maildir;
    }
  }
  return largestInbox.isEmpty() ? largest : largestInbox;
}

QStringList DeliveredFiles(const QString& maildir) {
  QStringList files;
  for (const char* sub : {"/new", "/tmp", "/cur"})
    for (const QString& name :
         QDir(maildir + sub).entryList({QStringLiteral("*") + kDeliveryTag + "*"}, QDir::Files))
      files << maildir + sub + "/" + name;
  return files;
}

// Starts the delivery agent, this program with --deliver.
std::unique_ptr<QProcess> StartDeliveries(const QString& maildir, const TOptions& options) {
  auto agent = std::make_unique<QProcess>();
  agent->setProcessChannelMode(QProcess::ForwardedChannels);
  agent->start(
      QCoreApplication::applicationFilePath(),
      {"--deliver", maildir, QString::number(options.busy), QString::number(options.gapUs)});
  agent->waitForStarted();
  return agent;
}

// ---------------------------------------------------------------------------------------
// One search

struct TResultsView {
  std::unique_ptr<VirtualTreeModel> model;
  std::unique_ptr<VirtualTreeView> view;
};

// The results view as the window builds it: the model with the results columns and their
// texts, shown in a VirtualTreeView.
TResultsView AttachView(VirtualTree& items) {
  TResultsView shown;
  shown.model = std::make_unique<VirtualTreeModel>(items);
  QStringList captions;
  for (const TResultsColumn& column : ItemsVSTColumns) captions << QLatin1String(column.Caption);
  shown.model->SetColumns(captions);
  shown.model->OnGetText = [&items](PVirtualNode node, int column) {
    return VorTree::VSTGetText(items, node, column);
  };
  shown.view = std::make_unique<VirtualTreeView>();
  shown.view->SetTreeModel(shown.model.get());
  shown.view->resize(800, 600);
  shown.view->show();
  return shown;
}

int RunOnce(const TOptions& options, QTemporaryDir& sandbox) {
  QString storeDir = options.store;
  if (storeDir.isEmpty()) {
    storeDir = sandbox.path() + "/sample";
    if (!GenerateSample(storeDir, options.items)) return 1;
  }
  qputenv("VORRE_PROFILE", QFile::encodeName(storeDir + "/profile.ini"));
  const QString deliveryTarget = options.busy > 0 ? DeliveryFolder(storeDir) : QString();
  const long rssBefore = PeakRssKb();

  RedemptionLoader.SetDllLocation64Bit(kProvider);
  RDOSessionPtr session = RedemptionLoader.new_RDOSession();
  session->Logon();
  VirtualTree folders, items;
  LoadAndTickStores(folders, *session, options.mailOnly);
  TItemsVST itemsLogic(items);
  TPlainSearchSettings settings;
  AttachDuplicateMarking(itemsLogic, settings);
  TResultsView shown;
  if (options.view) shown = AttachView(items);
  TSearchStrings searchStrings;
  TSearchBenchCallbacks callbacks;
  TBenchWaitHandler waitHandler(callbacks);
  if (!qEnvironmentVariableIsSet("BENCH_NO_WAIT_HANDLER")) session->SetWaitHandler(&waitHandler);
  if (options.fast) settings.searchMode = 1;
  QStringList tableFields;
  RecordsetPtr tableData;

  std::unique_ptr<QProcess> agent;
  if (options.busy > 0) agent = StartDeliveries(deliveryTarget, options);
  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = CpuSeconds();
  {
    TDuplicateSearch search(*session, folders, items, searchStrings, settings, callbacks);
    if (options.fast) UseFastFolderSearch(search, tableFields, tableData);
    callbacks.NoteTurn();
    search.Run();
    callbacks.NoteTurn();
  }
  callbacks.NoteTurn();  // the search's own records freed, as the window frees them
  const double seconds = timer.nsecsElapsed() / 1e9;
  const double cpuSeconds = CpuSeconds() - cpuBefore;
  const long peak = PeakRssKb();
  const qsizetype deliveredDuring = options.busy > 0 ? DeliveredFiles(deliveryTarget).size() : 0;
  std::printf(
      "items=%ld handled=%ld seconds=%.3f items_per_second=%.0f cpu_seconds=%.3f "
      "items_per_cpu_second=%.0f peak_rss_kb=%ld rss_before_search_kb=%ld view=%d "
      "longest_event_gap_ms=%lld longest_event_gap_cpu_ms=%lld delivered_during_search=%lld\n",
      callbacks.items, callbacks.steps, seconds, callbacks.steps / seconds, cpuSeconds,
      callbacks.steps / cpuSeconds, peak, rssBefore, options.view ? 1 : 0,
      qint64(callbacks.longestTurnGapMs), qint64(callbacks.longestTurnGapCpuMs),
      qint64(deliveredDuring));
  std::printf("status: %s\n", qPrintable(callbacks.status));
  std::fflush(stdout);
  if (agent) {
    agent->kill();
    agent->waitForFinished(-1);
    for (const QString& file : DeliveredFiles(deliveryTarget)) QFile::remove(file);
  }
  itemsLogic.MarkNode = nullptr;
  session->SetWaitHandler(nullptr);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Runs of this program in processes of their own

// The figures a child printed, by name.
QHash<QString, double> RunChild(const QStringList& args) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), args);
  child.waitForFinished(-1);
  const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
  std::printf("%s", qPrintable(out));
  std::fflush(stdout);
  QHash<QString, double> figures;
  for (const QString& field : out.split(QRegularExpression("\\s+"))) {
    const qsizetype equals = field.indexOf('=');
    if (equals > 0) figures.insert(field.left(equals), field.mid(equals + 1).toDouble());
  }
  return figures;
}

int Compare(const QStringList& extra) {
  struct TRun {
    int items;
    QHash<QString, double> figures;
  };
  std::vector<TRun> runs = {{10000, {}}, {100000, {}}};
  for (TRun& run : runs)
    run.figures = RunChild(QStringList{"--items", QString::number(run.items)} + extra);
  const double grownBytes =
      (runs[1].figures["peak_rss_kb"] - runs[0].figures["peak_rss_kb"]) * 1024.0;
  std::printf(
      "memory_per_item_bytes=%.0f (peak RSS at %d generated items minus at %d, over the "
      "difference)\n",
      grownBytes / (runs[1].items - runs[0].items), runs[1].items, runs[0].items);
  std::printf("memory_per_searched_item_bytes=%.0f (the same growth over the items searched)\n",
              grownBytes / (runs[1].figures["items"] - runs[0].figures["items"]));
  return 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Two kinds of run taking turns on one store, each in a process of its own; prints the
// medians of each and their ratio, second over first.
int CompareTurns(const char* firstName, const QStringList& first, const char* secondName,
                 const QStringList& second, int runs) {
  const QStringList names = {"seconds",
                             "cpu_seconds",
                             "items_per_second",
                             "items_per_cpu_second",
                             "longest_event_gap_ms",
                             "longest_event_gap_cpu_ms",
                             "peak_rss_kb"};
  QHash<QString, std::vector<double>> firstFigures, secondFigures;
  for (int run = 0; run < runs; ++run) {
    std::printf("%s: ", firstName);
    const auto a = RunChild(first);
    std::printf("%s: ", secondName);
    const auto b = RunChild(second);
    for (const QString& name : names) {
      firstFigures[name].push_back(a[name]);
      secondFigures[name].push_back(b[name]);
    }
  }
  for (const QString& name : names) {
    const double a = Median(firstFigures[name]), b = Median(secondFigures[name]);
    std::printf("median %s: %s %.3f, %s %.3f, %s / %s %.2f\n", qPrintable(name), firstName, a,
                secondName, b, secondName, firstName, b / a);
  }
  return 0;
}

// Quiet and busy runs taking turns. A busy search may meet more items (those delivered
// before it listed their folder), so the rates are compared too.
int CompareDeliveries(const TOptions& options, const QStringList& extra) {
  const QStringList quiet = QStringList{"--store", options.store} + extra;
  const QStringList busy = quiet + QStringList{"--busy", QString::number(options.deliveries),
                                               "--delivery-gap-us", QString::number(options.gapUs)};
  return CompareTurns("quiet", quiet, "busy", busy, options.runs);
}

// Headless and view runs taking turns.
int CompareView(const TOptions& options, const QStringList& extra) {
  const QStringList headless = QStringList{"--store", options.store} + extra;
  return CompareTurns("headless", headless, "view", headless + QStringList{"--view"}, options.runs);
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_search [--items N] [--store DIR] [--mail] [--view] [--fast]\n"
               "                    [--cache DIR]\n"
               "       bench_search --store DIR --deliveries N [--runs R] [--delivery-gap-us U]\n"
               "       bench_search --store DIR --compare-view [--runs R] [--mail]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The delivery agent needs neither Qt's application nor the sandbox.
  if (argc == 5 && std::string_view(argv[1]) == "--deliver")
    return Deliver(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));

  QTemporaryDir sandbox;
  UseSandboxHome(sandbox.path());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));

  TOptions options;
  QStringList extra;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--items" && hasValue) {
      options.items = args[++i].toInt();
    } else if (args[i] == "--store" && hasValue) {
      options.store = args[++i];
    } else if (args[i] == "--deliveries" && hasValue) {
      options.deliveries = args[++i].toInt();
    } else if (args[i] == "--busy" && hasValue) {
      options.busy = args[++i].toInt();
    } else if (args[i] == "--runs" && hasValue) {
      options.runs = args[++i].toInt();
    } else if (args[i] == "--delivery-gap-us" && hasValue) {
      options.gapUs = args[++i].toInt();
    } else if (args[i] == "--mail") {
      options.mailOnly = true;
      extra << "--mail";
    } else if (args[i] == "--compare-view") {
      options.compareView = true;
    } else if (args[i] == "--view") {
      options.view = true;
      extra << "--view";
    } else if (args[i] == "--fast") {
      options.fast = true;
      extra << "--fast";
    } else if (args[i] == "--cache" && hasValue) {
      extra << "--cache" << args[++i];
      qputenv("XDG_CACHE_HOME", QFile::encodeName(extra.back()));
    } else {
      return Usage();
    }
  }
  if (options.deliveries > 0) {
    if (options.store.isEmpty()) return Usage();
    return CompareDeliveries(options, extra);
  }
  if (options.compareView) {
    if (options.store.isEmpty()) return Usage();
    return CompareView(options, extra);
  }
  if (options.items <= 0 && options.store.isEmpty()) return Compare(extra);
  return RunOnce(options, sandbox);
}
