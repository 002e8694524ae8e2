#pragma once
// The About window: the program's name and version, the readme beside the executable, a
// link to the product page and the button that sends an error report.
#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class LogFile;
class XmlStorage;

class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutForm(QWidget* parent = nullptr);

  // What the report and the texts need from the main window.
  void Bind(const QString& appName, const QString& officeVersion, const LogFile* logFile,
            const XmlStorage* storage);

  static QString ProductPageUrl();
  static QString ReadmeFileName();  // <executable's folder>/../share/quillow/readme_quillow.txt

  QLabel* NameLabel;
  QLabel* VersionLabel;
  QPlainTextEdit* LicMemo;
  QLabel* WebPageLink;
  QPushButton* SendErrorReportButton;
  QPushButton* OKButton;

 public slots:
  void FormShow();
  void OKButtonClick();
  void WebPageLinkClick();
  void SendErrorReportButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString appName_ = QStringLiteral("Quillow for Outlook");
  QString officeVersion_;
  const LogFile* logFile_ = nullptr;
  const XmlStorage* storage_ = nullptr;
};
