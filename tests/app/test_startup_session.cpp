// Start-up on the real provider library (lib/Vornex/vorre64.so beside the build's bin/):
// the session is logged on, the lists exist, the window shows its preview and hint, and
// the progress bar lies over the first status-bar panel, whose width it follows.
#include <gtest/gtest.h>

#include <QDir>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>

#include "HintLabel.h"
#include "MainForm.h"
#include "SearchStrings.h"
#include "RedemptionLoader.h"
#include "RestrictedViewer.h"
#include "support/StartupRecorder.h"
#include "ui/StatusBar.h"

namespace {

class SessionStart : public testing::Test {
 protected:
  SessionStart() : record_(std::make_shared<StartupRecord>()), window_(SessionServices(record_)) {}

  // The real executable (so the real library is found), with the failure recorded.
  static TStartupServices SessionServices(const std::shared_ptr<StartupRecord>& record) {
    TStartupServices services = RecordingServices(QString(), record);
    services.ExecutablePath.clear();
    return services;
  }

  std::shared_ptr<StartupRecord> record_;
  TMainForm window_;
};

TEST_F(SessionStart, LogsOnThroughTheProviderLibrary) {
  ASSERT_FALSE(window_.StartupFailed()) << record_->messages.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(record_->messages.isEmpty());
  EXPECT_TRUE(record_->startedPrograms.isEmpty());
  EXPECT_EQ(QDir(RedemptionLoader.DllLocation64Bit()).canonicalPath(),
            QDir(QStringLiteral(QUILLOW_BINARY_DIR "/lib/Vornex/vorre64.so")).canonicalPath());
  ASSERT_TRUE(window_.RSession);
  EXPECT_NO_THROW(window_.RSession->Stores());  // only a logged-on session lists its stores
  EXPECT_EQ(window_.OfficeVersion, window_.RSession->OutlookVersion());
  EXPECT_EQ(window_.AppName, QStringLiteral("Quillow for Outlook"));
  ASSERT_TRUE(window_.SearchStrings && window_.TableFields);
  EXPECT_EQ(window_.SearchStrings->Count(), 0);  // with the EntryIDs kept beside them
  EXPECT_TRUE(window_.TableFields->isEmpty());
  EXPECT_FALSE(window_.Cancel);
}

TEST_F(SessionStart, ShownWindowGreetsWithTheResultsViewAndAnEmptyPreview) {
  ASSERT_FALSE(window_.StartupFailed());
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  EXPECT_EQ(window_.MainPage->currentIndex(), 0);
  EXPECT_EQ(window_.Preview->toPlainText(), QStringLiteral("No item selected for preview."));
  EXPECT_EQ(window_.Hints->text(), ResultsViewHint);
}

TEST_F(SessionStart, ProgressBarCoversTheFirstPanelAtItsWidth) {
  ASSERT_FALSE(window_.StartupFailed());
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  ASSERT_EQ(window_.ProgressBar->parentWidget(), window_.StatusBar);

  // Idle: panel 0 is 0 wide, and so is the progress bar even when made visible.
  window_.ProgressBar->show();
  EXPECT_EQ(window_.StatusBar->PanelWidth(0), 0);
  EXPECT_EQ(window_.ProgressBar->width(), 0);

  for (const int width : {400, 0, 400}) {
    window_.StatusBar->SetPanelWidth(0, width);
    EXPECT_EQ(window_.ProgressBar->geometry(), window_.StatusBar->PanelRect(0)) << width;
    EXPECT_EQ(window_.ProgressBar->width(), width);
    EXPECT_GT(window_.ProgressBar->height(), 0);
  }
  // The text panel moves aside to make room and back.
  EXPECT_GE(window_.StatusBar->PanelRect(1).left(), 400);
  window_.StatusBar->SetPanelWidth(0, 0);
  EXPECT_LT(window_.StatusBar->PanelRect(1).left(), 400);
  // A resize of the window keeps the bar in place.
  window_.StatusBar->SetPanelWidth(0, 400);
  window_.resize(900, 650);
  QApplication::processEvents();
  EXPECT_EQ(window_.ProgressBar->geometry(), window_.StatusBar->PanelRect(0));
}

}  // namespace
