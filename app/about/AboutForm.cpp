/*
 * Builds the About dialog in code and fills its texts again each time it is shown. Bind stores the
 * name, office version, log file and settings storage that FormShow and the report button use;
 * both pointers may stay null. showEvent runs FormShow before the base class, so the texts are in
 * place when the window appears. The link label does not open links itself: its click reaches
 * WebPageLinkClick, which opens the product page through the desktop services.
 */
#include "AboutForm.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>

#include "ErrorReport.h"
#include "config/XmlStorage.h"
#include "log/LogFile.h"
#include "log/VorUtils.h"

#ifndef QUILLOW_WEB_HOST
// The host can be set at build time; this default applies only when it is not defined.
#define QUILLOW_WEB_HOST "https://www.vornex.example"
#endif

namespace {

// Shown in LicMemo until FormShow replaces it with the readme, and kept when the readme cannot be
// opened.
const char* const kLibraryNotice =
    "This program contains the Qt toolkit (Qt Core, Qt GUI and Qt Widgets), used under the "
    "terms of the GNU Lesser General Public License version 3. The source code of Qt can be "
    "obtained from https://download.qt.io/official_releases/qt/ or from your distribution's "
    "source packages.";

}  // namespace

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("About"));
  NameLabel = new QLabel(this);
  NameLabel->setObjectName(QStringLiteral("NameLabel"));
  QFont bold = NameLabel->font();
  bold.setBold(true);
  NameLabel->setFont(bold);
  VersionLabel = new QLabel(this);
  VersionLabel->setObjectName(QStringLiteral("VersionLabel"));
  LicMemo = new QPlainTextEdit(this);
  LicMemo->setObjectName(QStringLiteral("LicMemo"));
  LicMemo->setReadOnly(true);
  LicMemo->setPlainText(QString::fromLatin1(kLibraryNotice));
  WebPageLink = new QLabel(this);
  WebPageLink->setObjectName(QStringLiteral("WebPageLink"));
  WebPageLink->setTextFormat(Qt::RichText);
  // Off so that a click goes to linkActivated, and from there to WebPageLinkClick, instead of
  // being opened by the label.
  WebPageLink->setOpenExternalLinks(false);
  SendErrorReportButton = new QPushButton(QStringLiteral("Send Error Report..."), this);
  SendErrorReportButton->setObjectName(QStringLiteral("SendErrorReportButton"));
  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(SendErrorReportButton);
  buttons->addStretch();
  buttons->addWidget(OKButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(NameLabel);
  layout->addWidget(VersionLabel);
  // A stretch factor of 1 gives the text box all spare height when the dialog is resized.
  layout->addWidget(LicMemo, 1);
  layout->addWidget(WebPageLink);
  layout->addLayout(buttons);
  resize(480, 360);

  connect(OKButton, &QPushButton::clicked, this, &TAboutForm::OKButtonClick);
  connect(SendErrorReportButton, &QPushButton::clicked, this,
          &TAboutForm::SendErrorReportButtonClick);
  connect(WebPageLink, &QLabel::linkActivated, this, &TAboutForm::WebPageLinkClick);
}

void TAboutForm::Bind(const QString& appName, const QString& officeVersion, const LogFile* logFile,
                      const XmlStorage* storage) {
  appName_ = appName;
  officeVersion_ = officeVersion;
  logFile_ = logFile;
  storage_ = storage;
}

QString TAboutForm::ProductPageUrl() {
  // The host macro and the path are adjacent literals that join into one literal at compile time.
  // QUILLOW_WEB_HOST must therefore expand to a string literal.
  return QStringLiteral(QUILLOW_WEB_HOST "/quillow-outlook-duplicate-remover?ref=app");
}

QString TAboutForm::ReadmeFileName() {
  // cleanPath folds the "..": an executable in /usr/bin gives a path under /usr/share.
  return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/../share/quillow/readme_quillow.txt"));
}

void TAboutForm::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TAboutForm::FormShow() {
  QFile readme(ReadmeFileName());
  // A readme that cannot be opened leaves the earlier text, the built-in notice on the first
  // showing, in place.
  if (readme.open(QIODevice::ReadOnly | QIODevice::Text))
    LicMemo->setPlainText(QString::fromUtf8(readme.readAll()));
  NameLabel->setText(appName_);
  VersionLabel->setText(QStringLiteral("Version ") + ReadAppVersion());
  const QString url = ProductPageUrl();
  // The name and URL are escaped, so characters such as & or < show as text. The URL serves both
  // as the href and as the visible text.
  WebPageLink->setText(appName_.toHtmlEscaped() + QStringLiteral(" web page:<br><a href=\"") +
                       url.toHtmlEscaped() + QStringLiteral("\">") + url.toHtmlEscaped() +
                       QStringLiteral("</a>"));
}

void TAboutForm::OKButtonClick() {
  accept();
}

void TAboutForm::WebPageLinkClick() {
  QDesktopServices::openUrl(QUrl(ProductPageUrl()));
}

void TAboutForm::SendErrorReportButtonClick() {
  // An unbound log file or storage gives an empty name, which ComposeErrorReport leaves out of the
  // attachments.
  const QString logFileName = logFile_ ? logFile_->FileName() : QString();
  const QString configFileName = storage_ ? storage_->FileName() : QString();
  // An EVorError from HandMailToMailProgram is not caught here.
  HandMailToMailProgram(ComposeErrorReport(appName_, ReadAppVersion(),
                                           QSysInfo::prettyProductName(), officeVersion_,
                                           logFileName, configFileName));
}
