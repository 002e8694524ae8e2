// The window while the mail library waits on a server that never answers: it goes on
// handling its events (timers run, it paints), a click on "Cancel" ends the wait long before
// the time limit, and other clicks are dropped meanwhile.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include "MainForm.h"
#include "ScriptedServer.h"
#include "VirtualTree.h"
#include "support/StartupRecorder.h"

namespace {

// One IMAP store on a loopback server that accepts and never greets.
TStartupServices Services(quint16 port, const std::shared_ptr<StartupRecord>& record) {
  QFile profile(QString::fromLocal8Bit(qgetenv("VORRE_PROFILE")));
  QDir().mkpath(QFileInfo(profile).absolutePath());
  EXPECT_TRUE(profile.open(QIODevice::WriteOnly));
  profile.write(QStringLiteral("[Store1]\nName=Server\nType=imap\nHost=127.0.0.1\nPort=%1\n"
                               "Security=none\nUser=tester\nPassCmd=echo secret\nPath=%2\n")
                    .arg(port)
                    .arg(SandboxFolder() + QStringLiteral("/copies"))
                    .toUtf8());
  profile.close();
  TStartupServices services = RecordingServices(QString(), record);
  services.ExecutablePath.clear();  // the real executable, so the real library is found
  return services;
}

TEST(WindowWaits, TheWindowRunsAndCancelEndsTheWaitWhileOtherClicksAreDropped) {
  ScriptedServer silent("", {});
  auto record = std::make_shared<StartupRecord>();
  TMainForm window(Services(silent.Port(), record));
  ASSERT_FALSE(window.StartupFailed()) << record->messages.join('\n').toStdString();
  VirtualTree& folders = *window.FoldersTree;
  PVirtualNode store = folders.GetFirst();
  ASSERT_NE(store, nullptr);
  window.MainPage->setCurrentIndex(0);

  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  int pageAfterSettingsClick = -1;
  QTimer::singleShot(200, [&] {
    QTest::mouseClick(window.SettingsButton, Qt::LeftButton);
    pageAfterSettingsClick = window.MainPage->currentIndex();
  });
  QTimer::singleShot(400, [&] { QTest::mouseClick(window.CancelButton, Qt::LeftButton); });

  // Expanding the store's node connects: the server never greets.
  QElapsedTimer timer;
  timer.start();
  QString error;
  try {
    folders.Expand(store);
  } catch (const EVorError& e) {
    error = e.Message();
  }
  EXPECT_TRUE(error.contains(QStringLiteral("cancelled"))) << error.toStdString();
  EXPECT_LT(timer.elapsed(), 10000);
  EXPECT_GT(ticks, 10);
  EXPECT_EQ(pageAfterSettingsClick, 0);

  // After the wait the window takes clicks again.
  QTest::mouseClick(window.SettingsButton, Qt::LeftButton);
  EXPECT_EQ(window.MainPage->currentIndex(), 1);
}

}  // namespace
