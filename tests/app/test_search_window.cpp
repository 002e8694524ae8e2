// The "Search" button of the window: the search runs over the ticked folders of the folder
// tree, fills the results tree, and leaves the buttons, the progress bar, the status text
// and the hint line as they should be after a search.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include "HintLabel.h"
#include "MainForm.h"
#include "SearchDriver.h"
#include "VirtualTree.h"
#include "config/ConfigFiles.h"
#include "support/StartupRecorder.h"
#include "ui/RadioGroup.h"
#include "ui/StatusBar.h"

namespace {

void WriteMessage(const QString& maildir, int serial, const QByteArray& subject) {
  for (const char* sub : {"cur", "new", "tmp"}) QDir().mkpath(maildir + "/" + sub);
  QFile file(QStringLiteral("%1/cur/17000000%2.M1P1.test:2,S").arg(maildir).arg(serial));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("From: a@example.org\r\nTo: b@example.org\r\nSubject: " + subject +
             "\r\nContent-Type: text/plain\r\n\r\nSame body\r\n");
}

// One store: two equal mails in Inbox, an equal one in Deleted Items.
class SearchWindow : public testing::Test {
 protected:
  static TStartupServices Services(const std::shared_ptr<StartupRecord>& record) {
    const QString root = SandboxFolder() + "/store";
    WriteMessage(root + "/Inbox", 1, "Twice");
    WriteMessage(root + "/Inbox", 2, "Twice");
    WriteMessage(root + "/Inbox", 3, "Once");
    WriteMessage(root + "/Deleted Items", 4, "Twice");
    QFile profile(QString::fromLocal8Bit(qgetenv("VORRE_PROFILE")));
    QDir().mkpath(QFileInfo(profile).absolutePath());
    EXPECT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("[Store1]\nName=Mail\nPath=" + root.toUtf8() + "\nKind=1\n");
    profile.close();
    TStartupServices services = RecordingServices(QString(), record);
    services.ExecutablePath.clear();  // the real executable, so the real library is found
    return services;
  }

  SearchWindow() : record_(std::make_shared<StartupRecord>()), window_(Services(record_)) {}

  std::shared_ptr<StartupRecord> record_;
  TMainForm window_;
};

TEST_F(SearchWindow, SearchFillsTheResultsAndRestoresTheControls) {
  ASSERT_FALSE(window_.StartupFailed()) << record_->messages.join('\n').toStdString();
  VirtualTree& folders = *window_.FoldersTree;
  ASSERT_NE(folders.GetFirst(), nullptr);
  folders.UserSetCheckState(folders.GetFirst(), TCheckState::Checked);
  window_.MainPage->setCurrentIndex(1);
  window_.SearchButton->click();

  EXPECT_TRUE(record_->messages.isEmpty());
  EXPECT_EQ(window_.MainPage->currentIndex(), 0);
  EXPECT_EQ(window_.ItemsTree->ChildCount(nullptr), 1);
  EXPECT_EQ(window_.StatusBar->PanelText(1),
            QStringLiteral("1 duplicates and 1 original items found."));
  EXPECT_EQ(window_.Hints->text(), SearchFinishedHint);
  EXPECT_TRUE(window_.SearchButton->isEnabled());
  EXPECT_TRUE(window_.RemoveButton->isEnabled());
  EXPECT_EQ(window_.StatusBar->PanelWidth(0), 0);
  EXPECT_TRUE(window_.ProgressBar->isHidden());
  EXPECT_FALSE(window_.Cancel);
}

TEST_F(SearchWindow, FastModeSearchesThroughTheContentsTable) {
  ASSERT_FALSE(window_.StartupFailed());
  window_.FoldersTree->UserSetCheckState(window_.FoldersTree->GetFirst(), TCheckState::Checked);
  window_.SearchMode->SetItemIndex(1);
  window_.SearchButton->click();
  EXPECT_EQ(window_.ItemsTree->ChildCount(nullptr), 1);
  EXPECT_EQ(window_.StatusBar->PanelText(1),
            QStringLiteral("1 duplicates and 1 original items found."));
  EXPECT_TRUE(window_.TableData);  // the last folder's query stays with the window
}

TEST_F(SearchWindow, ClosingTheWindowStopsARunningSearch) {
  ASSERT_FALSE(window_.StartupFailed());
  window_.FoldersTree->UserSetCheckState(window_.FoldersTree->GetFirst(), TCheckState::Checked);
  window_.show();
  // Handled by the search's first event pump, before its first item.
  QTimer::singleShot(0, &window_, [this] { window_.close(); });
  window_.SearchButton->click();
  EXPECT_TRUE(window_.Cancel);
  EXPECT_EQ(window_.ItemsTree->ChildCount(nullptr), 0);
  EXPECT_TRUE(window_.SearchButton->isEnabled());
  // The close saved the tick; the next tests start from the first-start settings.
  QDir(SettingsFolder(window_.AppName)).removeRecursively();
}

TEST_F(SearchWindow, NothingTickedShowsTheMessage) {
  ASSERT_FALSE(window_.StartupFailed());
  window_.SearchButton->click();
  EXPECT_EQ(record_->messages, QStringList{NothingCheckedMessage});
  EXPECT_EQ(window_.StatusBar->PanelText(1),
            QStringLiteral("0 duplicates and 0 original items found."));
}

}  // namespace

namespace {

// With QUILLOW_SCREENSHOT set to a file name (under a real X server), a finished search on
// the sample generator's stores is photographed there.
TEST(SearchWindowScreenshot, FinishedSearchOnTheSampleStore) {
  const QString shot = qEnvironmentVariable("QUILLOW_SCREENSHOT");
  const QString generator = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store");
  if (shot.isEmpty() || !QFileInfo::exists(generator)) GTEST_SKIP() << "no screenshot asked for";
  const QString sample = SandboxFolder() + "/sample";
  ASSERT_EQ(QProcess::execute(generator, {"--out", sample, "--items", "300"}), 0);
  qputenv("VORRE_PROFILE", QFile::encodeName(sample + "/profile.ini"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  auto record = std::make_shared<StartupRecord>();
  TStartupServices services = RecordingServices(QString(), record);
  services.ExecutablePath.clear();
  TMainForm window(services);
  ASSERT_FALSE(window.StartupFailed());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  VirtualTree& folders = *window.FoldersTree;
  for (PVirtualNode store = folders.GetFirst(); store; store = folders.GetNextSibling(store)) {
    folders.Expand(store);  // loads a store not loaded at start
    folders.UserSetCheckState(store, TCheckState::Checked);
  }
  window.SearchButton->click();
  EXPECT_TRUE(window.StatusBar->PanelText(1).endsWith(QStringLiteral(" original items found.")));
  QTest::qWait(800);
  EXPECT_EQ(QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"), shot}),
            0);
}

}  // namespace
