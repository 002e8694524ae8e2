// bench_imap: the same mail in a Maildir folder and in the INBOX of a local Dovecot,
// reached over TLS on the loopback, searched through the provider.
//
//   bench_imap [--messages N] [--runs R]
//       writes N made-up messages (default 20 000; one in ten an exact copy of an earlier
//       one) into a Maildir store and into the Maildir of a Dovecot started for the run
//       (its own directory, 127.0.0.1 only, a certificate made for the run); then searches
//       each, in a new session every run: the server's mailbox once cold (its local copy
//       empty: every body fetched), then R times (default 3) warm, the two stores taking
//       turns, in detailed mode and then in fast mode (its index built by one run first);
//       prints every run and the ratios of the medians, IMAP over Maildir (wall and CPU).
//
// The process keeps its own HOME and XDG folders in a temporary directory.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "DovecotServer.h"
#include "FastSearch.h"
#include "ItemsVST.h"
#include "Marking.h"
#include "RedemptionLoader.h"
#include "SearchDriver.h"
#include "SearchSettings.h"
#include "SearchStrings.h"
#include "VirtualTree.h"

namespace {

QByteArray MadeUpMessage(int family) {
  QByteArray body;
  for (int line = 0; line < 30; ++line)
    body += "Line " + QByteArray::number(line) + " of message " + QByteArray::number(family) +
            ", written to have the size of an everyday e-mail.\r\n";
  return "From: Sender " + QByteArray::number(family % 97) + " <s" +
         QByteArray::number(family % 97) + "@example.org>\r\nTo: reader@example.org\r\n" +
         "Subject: Message " + QByteArray::number(family) + "\r\n" +
         "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <m" + QByteArray::number(family) +
         "@example.org>\r\n\r\n" + body;
}

struct TRun {
  double seconds = 0;
  double cpuSeconds = 0;
  long handled = 0;
  long ticked = 0;
};

TRun Search(const QString& folderPath, int searchMode) {
  RDOSessionPtr session = RedemptionLoader.new_RDOSession();
  session->Logon();
  VirtualTree folders, items;
  LoadAndTickStores(folders, *session, true);
  // Only the one folder: untick the rest.
  for (PVirtualNode node = folders.GetFirst(); node; node = folders.GetNext(node)) {
    if (folders.Level(node) != 1) continue;
    const QString path =
        folders.Data(folders.Parent(node)).Subject + QLatin1Char('/') + folders.Data(node).Subject;
    folders.SetCheckState(node, path == folderPath ? TCheckState::Checked : TCheckState::Unchecked);
  }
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
  TRun run{timer.nsecsElapsed() / 1e9, CpuSeconds() - cpuBefore, callbacks.steps,
           items.CheckedCount()};
  tableData.reset();
  itemsLogic.MarkNode = nullptr;
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Print(const char* label, const TRun& run) {
  std::printf("%-22s handled=%ld ticked=%ld seconds=%.3f cpu_seconds=%.3f\n", label, run.handled,
              run.ticked, run.seconds, run.cpuSeconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  UseSandboxHome(home.path());
  QApplication app(argc, argv);
  int messages = 20000, runs = 3;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QLatin1String("--messages")) messages = args[i + 1].toInt();
    if (args[i] == QLatin1String("--runs")) runs = std::max(1, args[i + 1].toInt());
  }
  DovecotServer server;
  const QString local = home.path() + QStringLiteral("/local/Inbox");
  for (const char* sub : {"cur", "new", "tmp"}) QDir().mkpath(local + QLatin1Char('/') + sub);
  const int families = messages - messages / 10;
  for (int i = 0; i < messages; ++i) {
    const QByteArray message = MadeUpMessage(i < families ? i : (i * 7) % families);
    const QDateTime received = QDateTime::fromSecsSinceEpoch(1700000000 + i);
    server.PutMessage(QStringLiteral("INBOX"), message, QStringLiteral("S"), received);
    QFile file(local + QStringLiteral("/cur/%1.bench:2,S").arg(i, 7, 10, QLatin1Char('0')));
    if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size()) return 1;
  }
  server.Start();
  const QString profile = home.path() + QStringLiteral("/profile.ini");
  QFile file(profile);
  file.open(QIODevice::WriteOnly);
  file.write(QStringLiteral("[Store1]\nName=Local\nPath=%1/local\n"
                            "[Store2]\nName=Server\nType=imap\nHost=127.0.0.1\nPort=%2\n"
                            "User=%3\nCertificateFile=%4\nPassCmd=printf '%s\\n' '%5'\n"
                            "Path=%1/copies\nKind=1\n")
                 .arg(home.path())
                 .arg(server.ImapsPort())
                 .arg(DovecotServer::User(), server.CertificateFile(), DovecotServer::Password())
                 .toUtf8());
  file.close();
  qputenv("VORRE_PROFILE", QFile::encodeName(profile));
  RedemptionLoader.SetDllLocation64Bit(kProvider);

  std::printf("messages=%d runs=%d\n", messages, runs);
  Print("imap detailed cold", Search(QStringLiteral("Server/INBOX"), 0));
  for (int mode : {0, 1}) {
    const char* name = mode == 0 ? "detailed" : "fast";
    if (mode == 1) {
      Print("maildir fast index", Search(QStringLiteral("Local/Inbox"), 1));
      Print("imap fast index", Search(QStringLiteral("Server/INBOX"), 1));
    }
    std::vector<double> maildirWall, maildirCpu, imapWall, imapCpu;
    for (int run = 0; run < runs; ++run) {
      const TRun maildir = Search(QStringLiteral("Local/Inbox"), mode);
      const TRun imap = Search(QStringLiteral("Server/INBOX"), mode);
      Print(qPrintable(QStringLiteral("maildir %1").arg(QLatin1String(name))), maildir);
      Print(qPrintable(QStringLiteral("imap %1 warm").arg(QLatin1String(name))), imap);
      maildirWall.push_back(maildir.seconds);
      maildirCpu.push_back(maildir.cpuSeconds);
      imapWall.push_back(imap.seconds);
      imapCpu.push_back(imap.cpuSeconds);
    }
    std::printf("%s: imap/maildir wall %.2f cpu %.2f (medians %.3f / %.3f s)\n", name,
                Median(imapWall) / Median(maildirWall), Median(imapCpu) / Median(maildirCpu),
                Median(imapWall), Median(maildirWall));
  }
  return 0;
}
