// error.log: its record format, records that come back the same after a restart, and the
// size limit.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "log/LogFile.h"
#include "support/QtPrinters.h"

namespace {

class LogFileTest : public ::testing::Test {
 protected:
  // Each test writes error.log in its own temporary folder.
  QString FileName() const { return dir_.filePath("error.log"); }
  QByteArray FileData() const {
    QFile file(FileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // A new LogFile rereads the file, standing in for the program's next start.
  std::vector<LogRecord> Reread() const {
    LogFile log;
    log.SetFileName(FileName());
    return log.Records();
  }
  QTemporaryDir dir_;
};

// Builds a record with a fixed timestamp and severity "Error", so the expected lines can be
// written out literally.
LogRecord Rec(const QString& title, const QString& description = QString()) {
  return LogRecord{"12/1/26 3:04:05 PM", "Error", title, description};
}

// RecordText produces "[timestamp]severity>title>" and doubles each ">" in the title. A title of
// ">>" therefore becomes four signs plus the closing one, and a line break becomes CRLF followed
// by a tab.
TEST(LogRecordText, TheRecordLineDoublesGreaterThanSignsInTheTitle) {
  const struct {
    QString title;
    QString line;
  } cases[] = {
      {"", "[12/1/26 3:04:05 PM]Error>>"},
      {"Exception EVorError: a>b", "[12/1/26 3:04:05 PM]Error>Exception EVorError: a>>b>"},
      {">>", "[12/1/26 3:04:05 PM]Error>>>>>>"},
      {"two\nlines", "[12/1/26 3:04:05 PM]Error>two\r\n\tlines>"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogFile::RecordText(Rec(c.title)), c.line);
}

TEST_F(LogFileTest, RecordsComeBackTheSameAfterARestart) {
  // Closing signs, mixed line breaks, leading breaks, a description, non-ASCII text and a title
  // that imitates a record line must all reread equal.
  const std::vector<LogRecord> records{
      Rec(""),
      Rec("a>b"),
      Rec(">"),
      Rec("ends with >"),
      Rec("line1\nline2\r\nline3\rstill3"),
      Rec("\n\nleading breaks"),
      Rec("tab\tinside", "description > with\nbreak"),
      Rec(QString::fromUtf8("ünïcödé ✓")),
      Rec("[looks like a record]Error>x>"),
  };
  {
    LogFile log;
    log.SetFileName(FileName());
    log.SetAutoSave(true);
    log.AddRecords(records);
  }
  EXPECT_EQ(Reread(), records);
  // Every physical line is a record start or a continuation.
  for (const QByteArray& line : FileData().split('\n')) {
    if (!line.isEmpty()) {
      EXPECT_TRUE(line.startsWith('[') || line.startsWith('\t')) << line.data();
    }
  }
}

TEST_F(LogFileTest, NewRecordsAreAppendedToThoseOfTheFile) {
  {
    LogFile log;
    log.SetFileName(FileName());
    log.SetAutoSave(true);
    log.Add("first");
  }
  // The second object loads the first one's record before adding its own, so the file keeps both
  // records in order.
  LogFile log;
  log.SetFileName(FileName());
  log.SetAutoSave(true);
  log.Add("second");
  const auto records = Reread();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].title, "first");
  EXPECT_EQ(records[1].title, "second");
  EXPECT_EQ(records[1].severity, "Error");
  EXPECT_FALSE(records[1].timeStamp.isEmpty());
}

TEST_F(LogFileTest, LinesThatAreNoRecordsAreKeptAsTheyAre) {
  {
    QFile file(FileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The lines that are not records here are kept as they are; only the bare LF ending is
    // rewritten as CRLF on save.
    file.write("written by hand\r\n[1/1/26]Error>ok>\r\n[broken record\n");
  }
  LogFile log;
  log.SetFileName(FileName());
  log.SetAutoSave(true);
  log.Add("new");
  ASSERT_TRUE(log.Save());
  EXPECT_TRUE(FileData().startsWith("written by hand\r\n[1/1/26]Error>ok>\r\n[broken record\r\n["));
  // Each of the three old lines still counts as one record, plus the new one.
  EXPECT_EQ(Reread().size(), 4u);
}

TEST_F(LogFileTest, PastTheLimitTheOldestRecordsGoAndTheFileStaysNearTheLimit) {
  const QString filler(200, QLatin1Char('x'));
  LogFile log;
  log.SetFileName(FileName());
  log.SetAutoSave(true);
  // Each title is over 200 characters before record framing, so eight thousand records far exceed
  // the default limit.
  const int count = 8000;  // about 1.8 million characters in all
  for (int i = 0; i < count; ++i)
    log.Add(QString("%1 %2").arg(i, 5, 10, QLatin1Char('0')).arg(filler));

  // Length of one record in the file: its text plus the two-character CRLF.
  auto lineLength = [](const LogRecord& r) { return LogFile::RecordText(r).size() + 2; };
  const auto kept = log.Records();
  qsizetype total = 0;
  for (const auto& r : kept) total += lineLength(r);
  // Kept: the newest records up to the one at which the sum reaches the limit.
  EXPECT_GE(total, LogFile::kDefaultSizeLimit);
  // Without the oldest kept record the sum would fall below the limit, so the log keeps only as
  // many records as it needs to reach the limit.
  EXPECT_LT(total - lineLength(kept.front()), LogFile::kDefaultSizeLimit);
  EXPECT_TRUE(kept.back().title.startsWith(QString::number(count - 1).rightJustified(5, '0')));
  EXPECT_FALSE(kept.front().title.startsWith("00000"));

  const qsizetype fileSize = FileData().size();
  EXPECT_GE(fileSize, LogFile::kDefaultSizeLimit);
  // The file may exceed the limit by no more than kRewriteSlack plus 300 characters, about one
  // more record.
  EXPECT_LE(fileSize, LogFile::kDefaultSizeLimit + LogFile::kRewriteSlack + 300);
  const auto reread = Reread();
  EXPECT_EQ(reread.back(), kept.back());
  EXPECT_FALSE(reread.front().title.startsWith("00000"));
  // A restart applies the limit again with its next record.
  LogFile restarted;
  // No autosave is set, yet Add still applies the limit to the records loaded from the file.
  restarted.SetFileName(FileName());
  restarted.Add("after restart");
  const auto afterRestart = restarted.Records();
  total = 0;
  for (const auto& r : afterRestart) total += lineLength(r);
  EXPECT_GE(total, LogFile::kDefaultSizeLimit);
  EXPECT_LT(total - lineLength(afterRestart.front()), LogFile::kDefaultSizeLimit);
  EXPECT_EQ(afterRestart.back().title, "after restart");
}

TEST(LogFileLimit, ASingleRecordLongerThanTheLimitIsKept) {
  LogFile log;
  // A 50-character limit: the 100-character record alone exceeds it, so "short" is dropped while
  // the new record stays.
  log.SetSizeLimit(50);
  log.Add("short");
  log.Add(QString(100, QLatin1Char('y')));
  const auto records = log.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].title.size(), 100);
}

TEST(LogFileLimit, NothingIsSavedWithoutAFileNameOrAutomaticSaving) {
  QTemporaryDir dir;
  LogFile log;
  log.Add("before binding");
  log.SetFileName(dir.filePath("error.log"));
  // A file name is set but autosave is not, so no file is created.
  log.Add("bound, not saving");
  EXPECT_FALSE(QFile::exists(dir.filePath("error.log")));
}

}  // namespace
