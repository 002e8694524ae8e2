/*
 * Composes the support mail and passes it to xdg-email. ComposeErrorReport fills the recipient,
 * subject and body and attaches only names that are existing regular files. XdgEmailArguments
 * turns the mail into a command line, and HandMailToMailProgram starts that line detached.
 */
#include "ErrorReport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "VorError.h"

#ifndef QUILLOW_SUPPORT_ADDRESS
// A build-time definition replaces this default.
#define QUILLOW_SUPPORT_ADDRESS "support@vornex.example"
#endif

QString SupportAddress() {
  return QStringLiteral(QUILLOW_SUPPORT_ADDRESS);
}

ErrorReportMail ComposeErrorReport(const QString& appName, const QString& versionText,
                                   const QString& systemName, const QString& officeVersion,
                                   const QString& logFileName, const QString& configFileName) {
  ErrorReportMail mail;
  mail.to = SupportAddress();
  mail.subject = appName + QLatin1Char(' ') + versionText + QStringLiteral(" support request");
  mail.body = QStringLiteral("Please describe your problem here.\r\n\r\nWindows version: ") +
              systemName + QStringLiteral("\r\n") + QStringLiteral("Office version: ") +
              officeVersion + QStringLiteral(" 64-bit");
  // Only the file name changes: a folder with ".log" in its name stays as it is.
  const QFileInfo log(logFileName);
  QString log64Name = log.fileName();
  // For example, "error.log" becomes "error64.log". The folder part is rejoined unchanged below.
  log64Name.replace(QStringLiteral(".log"), QStringLiteral("64.log"));
  // Without this check an empty log name would give a path in the current folder.
  const QString log64FileName = logFileName.isEmpty() ? QString() : log.dir().filePath(log64Name);
  for (const QString& file : {logFileName, configFileName, log64FileName}) {
    // Missing names, folders and files that do not exist are skipped silently.
    if (!file.isEmpty() && QFileInfo(file).isFile()) mail.attachments << file;
  }
  return mail;
}

QStringList XdgEmailArguments(const ErrorReportMail& mail) {
  QStringList arguments{QStringLiteral("--utf8"), QStringLiteral("--subject"), mail.subject,
                        QStringLiteral("--body"), mail.body};
  for (const QString& file : mail.attachments)
    arguments << QStringLiteral("--attach") << QFileInfo(file).absoluteFilePath();
  // xdg-email takes the address as its positional argument after the options.
  arguments << mail.to;
  return arguments;
}

void HandMailToMailProgram(const ErrorReportMail& mail) {
  if (!QProcess::startDetached(QStringLiteral("xdg-email"), XdgEmailArguments(mail)))
    throw EVorError(QStringLiteral("The mail program could not be started (xdg-email)."));
}
