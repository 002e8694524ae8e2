#pragma once
// The error report: an e-mail to the maker's support address with the logs and the
// settings file attached, handed to the user's mail program through xdg-email.
#include <QString>
#include <QStringList>

struct ErrorReportMail {
  QString to;
  QString subject;
  QString body;
  QStringList attachments;  // files that exist, in the order error.log, config.xml, error64.log
};

QString SupportAddress();

// `logFileName` is error.log; error64.log is the same name with ".log" made "64.log".
ErrorReportMail ComposeErrorReport(const QString& appName, const QString& versionText,
                                   const QString& systemName, const QString& officeVersion,
                                   const QString& logFileName, const QString& configFileName);

// The arguments for xdg-email: the texts as UTF-8, each attachment, the address last.
QStringList XdgEmailArguments(const ErrorReportMail& mail);

// Starts xdg-email (looked up on PATH, run without a shell) with the mail open for the
// user to edit, send or discard; does not wait for it. Throws EVorError when it cannot be
// started.
void HandMailToMailProgram(const ErrorReportMail& mail);
