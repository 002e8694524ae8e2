// warnings.log: one line per warning with its time and source, repeats counted instead of
// written, the file kept under its size limit, and the program's Qt message handler that
// sends every message but debug output there instead of to the terminal.
#include <gtest/gtest.h>

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "../support/StderrCapture.h"
#include "log/WarningLog.h"
#include "support/QtPrinters.h"

namespace {

const QDateTime kStart(QDate(2026, 3, 1), QTime(9, 30, 0));

class WarningLogTest : public testing::Test {
 protected:
  QString FileName() const { return dir_.filePath(QStringLiteral("warnings.log")); }
  QStringList Lines() const {
    QFile file(FileName());
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.isEmpty() || text.endsWith(QLatin1Char('\n')));
    text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
  }
  QTemporaryDir dir_;
};

TEST_F(WarningLogTest, EachWarningIsOneLineWithItsTimeAndSource) {
  {
    WarningLog log(FileName());
    log.AddAt(kStart, QStringLiteral("libical"),
              QStringLiteral("icalparser.c:786: Encountered END before BEGIN\n"));
    log.AddAt(kStart.addMSecs(1234), QStringLiteral("qt"),
              QStringLiteral("first line\r\nsecond line"));
    log.AddAt(kStart.addSecs(2), QStringLiteral("gmime"), QString(5000, QLatin1Char('x')));
  }
  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0],
            "2026-03-01 09:30:00.000 [libical] icalparser.c:786: Encountered END before BEGIN");
  EXPECT_EQ(lines[1], "2026-03-01 09:30:01.234 [qt] first line  second line");
  EXPECT_EQ(lines[2], "2026-03-01 09:30:02.000 [gmime] " +
                          QString(WarningLog::kMaxMessageLength, QLatin1Char('x')) + "...");
}

TEST_F(WarningLogTest, RepeatsAreCountedAndWrittenOncePerIntervalAndAtTheEnd) {
  WarningLog log(FileName());
  const QString a = QStringLiteral("warning A"), b = QStringLiteral("warning B");
  // A and B alternate 500 times each within the first half minute.
  for (int i = 0; i < 1000; ++i)
    log.AddAt(kStart.addMSecs(i * 30), QStringLiteral("libical"), i % 2 ? b : a);
  // The same text from another source is another warning.
  log.AddAt(kStart.addSecs(31), QStringLiteral("glib"), a);
  EXPECT_EQ(Lines().size(), 3);

  // A repeat a minute after A's line writes A's count at once; B's waits.
  log.AddAt(kStart.addSecs(60), QStringLiteral("libical"), a);
  log.AddAt(kStart.addSecs(61), QStringLiteral("libical"), a);
  log.Flush(kStart.addSecs(90));
  log.Flush(kStart.addSecs(95));  // nothing new to count
  EXPECT_EQ(Lines(), QStringList({
                         "2026-03-01 09:30:00.000 [libical] warning A",
                         "2026-03-01 09:30:00.030 [libical] warning B",
                         "2026-03-01 09:30:31.000 [glib] warning A",
                         "2026-03-01 09:31:00.000 [libical] warning A (repeated 500 more times)",
                         "2026-03-01 09:31:30.000 [libical] warning A (repeated 1 more times)",
                         "2026-03-01 09:31:30.000 [libical] warning B (repeated 499 more times)",
                     }));
}

TEST_F(WarningLogTest, NoWarningIsLostWhenTooManyDifferentOnesComeIn) {
  WarningLog log(FileName());
  const qsizetype distinct = WarningLog::kMaxDistinct * 3 + 7;
  for (int round = 0; round < 2; ++round)
    for (qsizetype i = 0; i < distinct; ++i)
      log.AddAt(kStart.addSecs(round), QStringLiteral("qt"), QStringLiteral("warning %1").arg(i));
  log.Flush(kStart.addSecs(5));
  // Every warning appears once per round, as a line of its own or counted in one.
  qint64 total = 0;
  static const QRegularExpression repeats(QStringLiteral(" \\(repeated (\\d+) more times\\)$"));
  for (const QString& line : Lines()) {
    const QRegularExpressionMatch match = repeats.match(line);
    total += match.hasMatch() ? match.captured(1).toLongLong() : 1;
  }
  EXPECT_EQ(total, 2 * distinct);
}

struct SizeCase {
  const char* name;
  qint64 existingBytes;  // of an earlier run's lines
};

class WarningLogSize : public WarningLogTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(WarningLogSize, StaysUnderTheLimitByDroppingTheOlderHalf) {
  {
    QFile file(FileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int n = 0; file.size() < GetParam().existingBytes; ++n)
      file.write(QStringLiteral("2026-02-01 08:00:00.000 [qt] old warning %1\n").arg(n).toUtf8());
  }
  WarningLog log(FileName());
  for (int n = 0; n < 20000; ++n) {
    log.AddAt(kStart, QStringLiteral("qt"), QStringLiteral("new warning %1").arg(n));
    ASSERT_LE(QFile(FileName()).size(), WarningLog::kSizeLimit) << n;
  }
  const QStringList lines = Lines();
  // Whole lines only, the newest last, and more than the newer half kept.
  static const QRegularExpression shape(
      QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[qt\\] "
                     "(old|new) warning \\d+$"));
  for (const QString& line : lines) ASSERT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
  EXPECT_EQ(lines.last(), "2026-03-01 09:30:00.000 [qt] new warning 19999");
  EXPECT_GT(QFile(FileName()).size(), WarningLog::kSizeLimit / 2);
}

INSTANTIATE_TEST_SUITE_P(EarlierFiles, WarningLogSize,
                         testing::Values(SizeCase{"none", 0}, SizeCase{"small", 4096},
                                         SizeCase{"nearly_full", WarningLog::kSizeLimit - 10},
                                         SizeCase{"over_the_limit", 3 * WarningLog::kSizeLimit}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WarningLogTest, AFileThatCannotBeWrittenCostsNothingAndPrintsNothing) {
  QFile blocker(dir_.filePath(QStringLiteral("not-a-folder")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  StderrCapture stderrOutput;
  {
    WarningLog log(dir_.filePath(QStringLiteral("not-a-folder/warnings.log")));
    log.Add(QStringLiteral("qt"), QStringLiteral("nowhere to go"));
    log.Add(QStringLiteral("qt"), QStringLiteral("nowhere to go"));
  }
  EXPECT_EQ(stderrOutput.Finish(), QByteArray());
}

Q_LOGGING_CATEGORY(lcGLibForTest, "glib")

// The handler stays installed for the rest of this test program, as in the real one.
TEST_F(WarningLogTest, TheQtHandlerSendsEverythingButDebugOutputToTheFile) {
  StderrCapture stderrOutput;
  InstallWarningLog(FileName());
  qWarning("a warning of Qt");
  qCritical("a critical message");
  qCWarning(lcGLibForTest, "GLib-GObject: a warning from under the provider");
  qInfo("an information");
  qInfo("an information");
  FlushWarningLog();
  EXPECT_EQ(stderrOutput.Finish(), QByteArray());

  QStringList rest;
  for (const QString& line : Lines())
    rest << line.mid(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ").size());
  EXPECT_EQ(rest,
            QStringList({"[qt] a warning of Qt", "[qt] a critical message",
                         "[glib] GLib-GObject: a warning from under the provider",
                         "[qt] an information", "[qt] an information (repeated 1 more times)"}));

  // Installing again switches files.
  QTemporaryDir other;
  InstallWarningLog(other.filePath(QStringLiteral("warnings.log")));
  qWarning("to the second file");
  EXPECT_EQ(Lines().size(), rest.size());
  EXPECT_TRUE(QFile(other.filePath(QStringLiteral("warnings.log"))).size() > 0);
}

}  // namespace
