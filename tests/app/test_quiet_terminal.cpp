// A normal run prints nothing on the terminal: a search over a store with broken calendar
// files, through the real provider library, leaves standard error empty and the warnings
// of libical (on the index's helper threads too) in warnings.log beside error.log.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>

#include "../support/StderrCapture.h"
#include "MainForm.h"
#include "VirtualTree.h"
#include "config/ConfigFiles.h"
#include "log/WarningLog.h"
#include "support/QtPrinters.h"
#include "support/StartupRecorder.h"
#include "ui/StatusBar.h"

namespace {

const QByteArray kEvent =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\n"
    "UID:%1\r\nDTSTAMP:20260301T080000Z\r\nDTSTART:20260310T090000Z\r\n"
    "DTEND:20260310T100000Z\r\nSUMMARY:Planning meeting\r\nLOCATION:Room 4\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// Calendar files broken in the ways libical complains about on the terminal.
const QByteArray kBroken[] = {
    // An END inside an event that no BEGIN opened: the event is read, and libical complains.
    "BEGIN:VCALENDAR\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:stray end\r\nEND:VALARM\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n",
    "END:VCALENDAR\r\nBEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:late begin\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n",
    "BEGIN:VCALENDAR\r\nEND:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\nEND:VCALENDAR\r\n",
};

bool WriteFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QString StoreWithBrokenCalendars() {
  const QString root = SandboxFolder() + QStringLiteral("/store");
  const QString calendar = root + QStringLiteral("/Calendar/");
  // Two equal events, so that the search has something to find past the broken files.
  EXPECT_TRUE(WriteFile(calendar + "a.ics", QString::fromLatin1(kEvent).arg("a").toLatin1()));
  EXPECT_TRUE(WriteFile(calendar + "b.ics", QString::fromLatin1(kEvent).arg("b").toLatin1()));
  int n = 0;
  for (const QByteArray& broken : kBroken)
    EXPECT_TRUE(WriteFile(calendar + QStringLiteral("broken-%1.ics").arg(n++), broken));
  // Enough of them that the index parses on its helper threads.
  for (int copy = 0; copy < 40; ++copy) {
    const QByteArray text =
        QByteArray(kBroken[0]).replace("stray end", "stray end " + QByteArray::number(copy));
    EXPECT_TRUE(WriteFile(calendar + QStringLiteral("copy-%1.ics").arg(copy), text));
  }
  EXPECT_TRUE(WriteFile(QString::fromLocal8Bit(qgetenv("VORRE_PROFILE")),
                        "[Store1]\nName=Calendars\nPath=" + root.toUtf8() + "\nKind=1\n"));
  return root;
}

QStringList LogLines(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(QuietTerminal, SearchOverBrokenCalendarsPrintsNothingAndLogsTheWarnings) {
  StoreWithBrokenCalendars();
  const QString settings = SettingsFolder(QStringLiteral("Quillow for Outlook"));
  const QString warnings = settings + QStringLiteral("/warnings.log");
  StderrCapture terminal;
  InstallWarningLog(warnings);  // as the program does first
  {
    auto record = std::make_shared<StartupRecord>();
    TStartupServices services = RecordingServices(QString(), record);
    services.ExecutablePath.clear();  // the real executable, so the real library is found
    TMainForm window(services);
    ASSERT_FALSE(window.StartupFailed()) << record->messages.join('\n').toStdString();
    window.show();
    VirtualTree& folders = *window.FoldersTree;
    ASSERT_NE(folders.GetFirst(), nullptr);
    folders.UserSetCheckState(folders.GetFirst(), TCheckState::Checked);
    window.SearchButton->click();
    EXPECT_TRUE(record->messages.isEmpty());
    EXPECT_EQ(window.StatusBar->PanelText(1),
              QStringLiteral("1 duplicates and 1 original items found."));
    window.close();
  }
  FlushWarningLog();
  EXPECT_EQ(terminal.Finish(), QByteArray());

  // One line per distinct warning, the rest counted; each with its time and source.
  const QStringList lines = LogLines(warnings);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(QFileInfo(warnings).absolutePath(),
            QFileInfo(settings + QStringLiteral("/error.log")).absolutePath());
  qsizetype libical = 0;
  for (const QString& line : lines) {
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[[\w.]+\] .+$)")
                    .match(line)
                    .hasMatch())
        << line.toStdString();
    if (line.contains("[libical]") && line.contains("Encountered END before BEGIN")) ++libical;
  }
  EXPECT_GE(libical, 2) << lines.join('\n').toStdString();  // the first, and the count
  EXPECT_TRUE(lines.filter("(repeated ").size() >= 1) << lines.join('\n').toStdString();
}

}  // namespace
