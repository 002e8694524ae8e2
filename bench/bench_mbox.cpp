// bench_mbox: mbox stores against Maildir stores, as whole processes.
//
//   bench_mbox search [--items N] [--runs R]
//       writes the sample of N items (default 100 000) twice, as Maildir and as mbox stores
//       (quillow-sample-store --format: the same e-mails in the same folders), then runs the
//       detailed search over the e-mail folders of each R times (default 3), every run in a
//       process of its own, the two formats taking turns; prints every run and the ratio of
//       the medians, mbox over Maildir (CPU and wall)
//   bench_mbox removal [--messages N] [--duplicates D]
//       writes a store of one mbox file of N messages (default 100 000), D of them (default
//       5 000) exact copies of an earlier one, and an empty Trash; times `cp` copying that
//       file once; searches it (detailed, not timed) and deletes every ticked duplicate into
//       Trash; prints the removal's wall and CPU seconds and their ratio to the copy's
//   bench_mbox --search-one DIR LABEL      (one search run; used by "search")
//
// The process keeps its own HOME and XDG folders in a temporary directory.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>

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

class TBenchCallbacks : public TSearchBenchCallbacks {
 public:
  bool Confirm(const QString&) override { return true; }
};

struct TSearchRun {
  double cpuSeconds = 0;
  double seconds = 0;
  long ticked = 0;
};

// A detailed search with the first-start settings over the ticked folders of the session.
TSearchRun Search(RDOSession& session, VirtualTree& folders, VirtualTree& items,
                  TBenchCallbacks& callbacks) {
  TItemsVST itemsLogic(items);
  TPlainSearchSettings settings;
  AttachDuplicateMarking(itemsLogic, settings);
  TSearchStrings searchStrings;
  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = CpuSeconds();
  TDuplicateSearch(session, folders, items, searchStrings, settings, callbacks).Run();
  TSearchRun run{CpuSeconds() - cpuBefore, timer.nsecsElapsed() / 1e9, items.CheckedCount()};
  itemsLogic.MarkNode = nullptr;
  return run;
}

RDOSessionPtr LogonTo(const QString& profile) {
  qputenv("VORRE_PROFILE", QFile::encodeName(profile));
  RedemptionLoader.SetDllLocation64Bit(kProvider);
  RDOSessionPtr session = RedemptionLoader.new_RDOSession();
  session->Logon();
  return session;
}

int SearchOnce(const QString& storeDir, const QString& label) {
  RDOSessionPtr session = LogonTo(storeDir + "/profile.ini");
  VirtualTree folders, items;
  LoadAndTickStores(folders, *session, true);
  TBenchCallbacks callbacks;
  const TSearchRun run = Search(*session, folders, items, callbacks);
  std::printf("format=%s items=%ld handled=%ld ticked=%ld seconds=%.3f cpu_seconds=%.3f\n",
              qPrintable(label), callbacks.items, callbacks.steps, run.ticked, run.seconds,
              run.cpuSeconds);
  std::printf("status: %s\n", qPrintable(callbacks.status));
  std::fflush(stdout);
  return 0;
}

double Field(const QString& out, const QString& name) {
  const QRegularExpression pattern("(?:^|\\s)" + name + "=([0-9.]+)");
  const QRegularExpressionMatch match = pattern.match(out);
  return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

int CompareSearch(int itemCount, int runs, QTemporaryDir& sandbox) {
  const std::map<QString, QString> dirs = {{"maildir", sandbox.path() + "/maildir"},
                                           {"mbox", sandbox.path() + "/mbox"}};
  for (const auto& [format, dir] : dirs)
    if (!GenerateSample(dir, itemCount, format)) return 1;
  std::map<QString, std::vector<double>> cpu, wall;
  for (int run = 0; run < runs; ++run) {
    for (const auto& [format, dir] : dirs) {
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      child.start(QCoreApplication::applicationFilePath(), {"--search-one", dir, format});
      child.waitForFinished(-1);
      const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
      std::printf("%s", qPrintable(out));
      cpu[format].push_back(Field(out, "cpu_seconds"));
      wall[format].push_back(Field(out, "seconds"));
    }
  }
  std::printf("median cpu_seconds: maildir=%.3f mbox=%.3f ratio=%.2f\n", Median(cpu["maildir"]),
              Median(cpu["mbox"]), Median(cpu["mbox"]) / Median(cpu["maildir"]));
  std::printf("median seconds: maildir=%.3f mbox=%.3f ratio=%.2f\n", Median(wall["maildir"]),
              Median(wall["mbox"]), Median(wall["mbox"]) / Median(wall["maildir"]));
  return 0;
}

// A made-up message of about 2.5 KB: a unique subject and a body of words, no line that an
// mbox file would have to quote.
QByteArray MakeMessage(int serial) {
  static const char* const kWords[] = {
      "report",  "meeting", "budget", "quarter", "draft",  "review",   "summary", "customer",
      "project", "release", "travel", "invoice", "office", "schedule", "team",    "update"};
  quint32 state = quint32(serial) * 2654435761u + 1;
  auto word = [&state] {
    state = state * 1664525u + 1013904223u;
    return kWords[(state >> 16) % (sizeof kWords / sizeof *kWords)];
  };
  const QByteArray number = QByteArray::number(serial).rightJustified(6, '0');
  QByteArray text = "Return-Path: <sender" + number + "@example.org>\n";
  text += "From: Sender " + number + " <sender" + number + "@example.org>\n";
  text += "To: Reader <reader@example.net>\n";
  text += "Subject: " + QByteArray(word()) + ' ' + word() + ' ' + number + "\n";
  text += "Date: Mon, 01 Jan 2024 10:00:00 +0000\nMessage-ID: <" + number + "@example.org>\n";
  text += "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n";
  for (int line = 0; line < 36; ++line) {
    for (int w = 0; w < 8; ++w) text += QByteArray(word()) + (w < 7 ? " " : "\n");
  }
  return text;
}

// N messages in one mbox file, every (unique / duplicates)-th original followed later by
// an exact copy (its "From " line too); returns the file's size.
qint64 WriteMboxWithDuplicates(const QString& path, int messages, int duplicates) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return -1;
  const int unique = messages - duplicates;
  const int every = std::max(1, unique / std::max(1, duplicates));
  const QByteArray fromLine = "From sender@example.org Mon Jan  1 10:00:00 2024\n";
  int copies = 0;
  QByteArray buffer;
  for (int serial = 0; serial < unique; ++serial) {
    buffer += fromLine + MakeMessage(serial) + '\n';
    if (copies < duplicates && serial % every == every - 1) {
      buffer += fromLine + MakeMessage(serial - every / 2) + '\n';
      ++copies;
    }
    if (buffer.size() > (1 << 22)) {
      file.write(buffer);
      buffer.clear();
    }
  }
  file.write(buffer);
  return file.size();
}

// The wall seconds of one `cp` of the file (and of one with the copy flushed to disk).
std::pair<double, double> CopyTimes(const QString& path) {
  const QString copy = path + ".copy";
  auto timed = [&](const QString& program, const QStringList& args) {
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(program, args);
    return timer.nsecsElapsed() / 1e9;
  };
  const double plain = timed("cp", {path, copy});
  QFile::remove(copy);
  const double synced = timed("sh", {"-c", "cp \"$0\" \"$1\" && sync \"$1\"", path, copy});
  QFile::remove(copy);
  return {plain, synced};
}

int RunRemoval(int messages, int duplicates, QTemporaryDir& sandbox) {
  const QString store = sandbox.path() + "/store";
  QDir().mkpath(store);
  const qint64 size = WriteMboxWithDuplicates(store + "/Inbox", messages, duplicates);
  QFile trash(store + "/Trash");
  if (size < 0 || !trash.open(QIODevice::WriteOnly)) return 1;
  trash.close();
  const QString profile = sandbox.path() + "/profile.ini";
  QFile profileFile(profile);
  if (!profileFile.open(QIODevice::WriteOnly)) return 1;
  profileFile.write("[Store1]\nName=Bench\nPath=" + QFile::encodeName(store) +
                    "\nKind=1\nType=mbox\n");
  profileFile.close();
  const auto [copySeconds, syncedCopySeconds] = CopyTimes(store + "/Inbox");

  RDOSessionPtr session = LogonTo(profile);
  VirtualTree folders, items;
  LoadAndTickStores(folders, *session);
  TBenchCallbacks callbacks;
  const TSearchRun search = Search(*session, folders, items, callbacks);

  TPlainRemovalSettings removalSettings;
  removalSettings.action = TRemovalAction::Delete;
  callbacks.steps = 0;
  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = CpuSeconds();
  TDuplicateRemoval(*session, items, removalSettings, callbacks).Run();
  const double seconds = timer.nsecsElapsed() / 1e9;
  const double cpuSeconds = CpuSeconds() - cpuBefore;
  std::printf(
      "messages=%d file_mb=%.1f ticked=%ld removed=%ld search_seconds=%.3f "
      "removal_seconds=%.3f removal_cpu_seconds=%.3f cp_seconds=%.3f cp_sync_seconds=%.3f "
      "ratio_to_cp=%.1f ratio_to_cp_sync=%.1f\n",
      messages, size / 1e6, search.ticked, callbacks.steps, search.seconds, seconds, cpuSeconds,
      copySeconds, syncedCopySeconds, seconds / copySeconds, seconds / syncedCopySeconds);
  std::printf("status: %s\n", qPrintable(callbacks.status));
  return 0;
}

int IntOption(const QStringList& args, const QString& name, int fallback) {
  const qsizetype at = args.indexOf(name);
  return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir sandbox;
  UseSandboxHome(sandbox.path());
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  const QStringList args = app.arguments();
  const qsizetype one = args.indexOf(QStringLiteral("--search-one"));
  if (one >= 0 && one + 2 < args.size()) return SearchOnce(args[one + 1], args[one + 2]);
  if (args.size() >= 2 && args[1] == QLatin1String("search"))
    return CompareSearch(IntOption(args, "--items", 100000), IntOption(args, "--runs", 3), sandbox);
  if (args.size() >= 2 && args[1] == QLatin1String("removal"))
    return RunRemoval(IntOption(args, "--messages", 100000), IntOption(args, "--duplicates", 5000),
                      sandbox);
  std::fprintf(stderr,
               "usage: bench_mbox search [--items N] [--runs R]\n"
               "       bench_mbox removal [--messages N] [--duplicates D]\n");
  return 2;
}
