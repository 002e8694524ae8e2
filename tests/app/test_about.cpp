// The About window and the error report handed to the mail program.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QThread>

#include "MainForm.h"
#include "VorError.h"
#include "about/AboutForm.h"
#include "about/ErrorReport.h"
#include "config/ConfigFiles.h"
#include "config/XmlStorage.h"
#include "log/LogFile.h"
#include "log/VorUtils.h"
#include "support/QtPrinters.h"
#include "support/SettingsTestForm.h"

namespace {

// Creates or truncates the file with one byte so it exists; a failed open records a fatal failure
// but returns only from this helper, so the calling test keeps running.
void Touch(const QString& fileName) {
  QFile file(fileName);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
}

// The four-part version is formatted before use and the subject shows only its first three parts;
// the body uses CRLF breaks and adds " 64-bit" after the office version; the two empty file names
// give no attachments.
TEST(ErrorReport, SubjectAndBodyNameTheProgramItsVersionAndTheSystem) {
  const ErrorReportMail mail =
      ComposeErrorReport("Quillow for Outlook", FormatVersionText("3.25.7200.15382"),
                         "Debian GNU/Linux 12 (bookworm)", "16.0.0.1", "", "");
  EXPECT_EQ(mail.to, SupportAddress());
  EXPECT_TRUE(mail.to.contains('@'));
  EXPECT_EQ(mail.subject, "Quillow for Outlook 3.25.7200 support request");
  EXPECT_EQ(mail.body,
            "Please describe your problem here.\r\n\r\nWindows version: Debian GNU/Linux 12 "
            "(bookworm)\r\nOffice version: 16.0.0.1 64-bit");
}

// Attachments follow a fixed order, log, config, second log, whatever the creation order; for
// example, present {error64, config, error} gives {error, config, error64}.
TEST(ErrorReport, OnlyExistingFilesAreAttachedInTheirOrder) {
  QTemporaryDir dir;
  const QString log = dir.filePath("error.log"), config = dir.filePath("config.xml"),
                log64 = dir.filePath("error64.log");
  const struct {
    QStringList present;
    QStringList attached;
  } cases[] = {
      {{}, {}},
      {{log64}, {log64}},
      {{config, log}, {log, config}},
      {{log64, config, log}, {log, config, log64}},
  };
  for (const auto& c : cases) {
    // Removing all three first keeps files from the previous case out of this one.
    for (const QString& f : {log, config, log64}) QFile::remove(f);
    for (const QString& f : c.present) Touch(f);
    EXPECT_EQ(ComposeErrorReport("A", "1.0.0", "S", "O", log, config).attachments, c.attached);
  }
}

TEST(ErrorReport, TheSecondLogIsFoundByItsFileNameAlone) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("old.logs");
  QDir().mkpath(folder);
  Touch(folder + "/error64.log");
  EXPECT_EQ(ComposeErrorReport("A", "1", "S", "O", folder + "/error.log", "").attachments,
            QStringList{folder + "/error64.log"});
}

// A stand-in xdg-email first on PATH that records its arguments, NUL-separated.
class MailProgramTest : public ::testing::Test {
 protected:
  // Writes an executable shell script named xdg-email into a temporary bin folder, puts that
  // folder first on PATH so it wins over any installed one, and tells the script through
  // QUILLOW_MAIL_RECORD where to write.
  void SetUp() override {
    EnsureApplication();
    oldPath_ = qgetenv("PATH");
    const QString script = bin_.filePath("xdg-email");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Writing to a .part file and renaming it makes the record appear only when complete, so
    // RecordedArguments never reads half of it.
    file.write(
        "#!/bin/sh\n"
        "printf '%s\\0' \"$@\" > \"$QUILLOW_MAIL_RECORD.part\"\n"
        "mv \"$QUILLOW_MAIL_RECORD.part\" \"$QUILLOW_MAIL_RECORD\"\n");
    file.close();
    // Without the owner-execute bit the script could not be run by name from PATH.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(bin_.path()) + ":" + oldPath_);
    qputenv("QUILLOW_MAIL_RECORD", QFile::encodeName(Record()));
  }
  void TearDown() override { qputenv("PATH", oldPath_); }
  QString Record() const { return work_.filePath("argv"); }

  // The arguments the mail program got; waits for the detached process to write them.
  QStringList RecordedArguments() const {
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(Record()) && waited.elapsed() < 30000) QThread::msleep(20);
    QFile file(Record());
    if (!file.open(QIODevice::ReadOnly)) return {};
    // printf '%s\0' ends every argument with a NUL, so splitting leaves one empty last element,
    // which is dropped.
    QStringList arguments = QString::fromUtf8(file.readAll()).split(QChar(0));
    if (!arguments.isEmpty() && arguments.last().isEmpty()) arguments.removeLast();
    return arguments;
  }

  QTemporaryDir bin_, work_;
  QByteArray oldPath_;
};

// The shell characters in the system and office strings must arrive unchanged inside the single
// body argument; the expected order is --utf8, subject, body, one --attach before each file, then
// the address last.
TEST_F(MailProgramTest, TheMailGoesToTheMailProgramWithItsAttachments) {
  const QString folder = work_.filePath("Quillow for Outlook");
  QDir().mkpath(folder);
  Touch(folder + "/error.log");
  Touch(folder + "/error64.log");
  Touch(folder + "/config.xml");
  const ErrorReportMail mail =
      ComposeErrorReport("Quillow for Outlook", "3.25.7200", "Sys; rm -rf ~", "16.0 $(x)",
                         folder + "/error.log", folder + "/config.xml");
  HandMailToMailProgram(mail);
  EXPECT_EQ(
      RecordedArguments(),
      QStringList({"--utf8", "--subject", "Quillow for Outlook 3.25.7200 support request", "--body",
                   mail.body, "--attach", folder + "/error.log", "--attach", folder + "/config.xml",
                   "--attach", folder + "/error64.log", SupportAddress()}));
}

// The folder does not exist, so neither file is attached and the address is still the final
// argument.
TEST_F(MailProgramTest, WithoutFilesTheMailHasNoAttachments) {
  HandMailToMailProgram(ComposeErrorReport("Quillow for Outlook", "1.0.0", "S", "O",
                                           work_.filePath("none/error.log"),
                                           work_.filePath("none/config.xml")));
  const QStringList arguments = RecordedArguments();
  ASSERT_FALSE(arguments.isEmpty());
  EXPECT_FALSE(arguments.contains("--attach"));
  EXPECT_EQ(arguments.last(), SupportAddress());
}

// The About form takes the file names from the bound log and storage; the log saves on Add, so
// error.log exists, while the storage was never written, so config.xml is absent and not attached.
TEST_F(MailProgramTest, TheAboutWindowsButtonSendsTheReportOfTheBoundFiles) {
  const QString folder = work_.filePath("settings");
  QDir().mkpath(folder);
  LogFile log;
  log.SetFileName(folder + "/error.log");
  log.SetAutoSave(true);
  log.Add("something failed");
  XmlStorage storage;
  storage.SetFileName(folder + "/config.xml");
  TAboutForm about;
  about.Bind("Quillow for Outlook", "16.0.5", &log, &storage);
  about.SendErrorReportButtonClick();
  const QStringList arguments = RecordedArguments();
  EXPECT_TRUE(arguments.contains(folder + "/error.log"));
  EXPECT_FALSE(arguments.contains(folder + "/config.xml"));  // never written
  EXPECT_TRUE(arguments.contains("Quillow for Outlook " + ReadAppVersion() + " support request"));
  // Argument 4 is the body, after --utf8, --subject, the subject and --body.
  EXPECT_TRUE(arguments.value(4).endsWith("Office version: 16.0.5 64-bit"));
}

// Starts without a settings folder; closing the window writes config.xml, which must then be
// attached, and the menu action must leave the About window hidden.
TEST_F(MailProgramTest, TheMainWindowsMenuSendsTheReportWithoutShowingTheAboutWindow) {
  QDir(SettingsFolder("Quillow for Outlook")).removeRecursively();
  TMainForm form;
  ASSERT_FALSE(form.StartupFailed());
  form.CreateAboutForm();
  form.show();
  form.close();  // writes config.xml
  form.SendErrorReport->trigger();
  const QStringList arguments = RecordedArguments();
  const QString folder = SettingsFolder("Quillow for Outlook");
  EXPECT_TRUE(arguments.contains(folder + "/config.xml"));
  // A clean start may log nothing, so error.log is expected exactly when it exists.
  EXPECT_EQ(arguments.contains(folder + "/error.log"), QFile::exists(folder + "/error.log"));
  EXPECT_TRUE(arguments.value(4).endsWith(" 64-bit"));
  EXPECT_FALSE(form.AboutForm->isVisible());
}

TEST_F(MailProgramTest, AMissingMailProgramIsAnError) {
  // With only the work folder on PATH no mail program can be found, and the launch must throw
  // EVorError.
  qputenv("PATH", QFile::encodeName(work_.path()));
  EXPECT_THROW(HandMailToMailProgram(ComposeErrorReport("A", "1", "S", "O", "", "")), EVorError);
}

// Compares the memo with the whole readme read as UTF-8, and the link text with the HTML-escaped
// product page URL built from QUILLOW_WEB_HOST.
TEST(AboutForm, ShowsTheReadmeTheVersionAndTheProductPage) {
  EnsureApplication();
  ASSERT_TRUE(QFile::exists(TAboutForm::ReadmeFileName()));
  QFile readme(TAboutForm::ReadmeFileName());
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  TAboutForm about;
  // Null log and storage and an empty office version are enough for showing the form.
  about.Bind("Quillow for Outlook", "", nullptr, nullptr);
  about.FormShow();
  EXPECT_EQ(about.LicMemo->toPlainText(), QString::fromUtf8(readme.readAll()));
  EXPECT_TRUE(about.VersionLabel->text().contains(ReadAppVersion()));
  EXPECT_EQ(TAboutForm::ProductPageUrl(),
            QStringLiteral(QUILLOW_WEB_HOST "/quillow-outlook-duplicate-remover?ref=app"));
  EXPECT_TRUE(about.WebPageLink->text().startsWith("Quillow for Outlook web page:<br>"));
  EXPECT_TRUE(about.WebPageLink->text().contains(TAboutForm::ProductPageUrl().toHtmlEscaped()));
}

}  // namespace
