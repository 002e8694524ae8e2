// Start-up without a usable provider library: where the library is looked for, the
// hand-over to the companion program when running as "Quillow.exe", the message
// otherwise, and that a failed start writes nothing of its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "MainForm.h"
#include "RedemptionLoader.h"
#include "config/ConfigFiles.h"
#include "support/StartupRecorder.h"

namespace {

QString AppDataLibrary() {
  return AppDataFolder() + QStringLiteral("/Vornex/vorre64.so");
}

bool WriteFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QStringList FilesBelow(const QString& folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files.append(it.next());
  return files;
}

struct NameCase {
  const char* fileName;
  bool handsOver;
};

class FailedStart : public testing::TestWithParam<NameCase> {
 protected:
  QTemporaryDir install_{SandboxFolder() + QStringLiteral("/install-XXXXXX")};
};

TEST_P(FailedStart, HandsOverOnlyAsQuillowExeAndOtherwiseTellsTheUser) {
  auto record = std::make_shared<StartupRecord>();
  const QString executable =
      install_.path() + QStringLiteral("/bin/") + QLatin1String(GetParam().fileName);
  TMainForm window(RecordingServices(executable, record));

  EXPECT_TRUE(window.StartupFailed());
  // Neither library exists: the application-data location is set anyway.
  EXPECT_EQ(RedemptionLoader.DllLocation64Bit(), AppDataLibrary());
  if (GetParam().handsOver) {
    EXPECT_EQ(record->startedPrograms, QStringList{QStringLiteral("Zadizev-adi.exe")});
    EXPECT_TRUE(record->messages.isEmpty());
  } else {
    EXPECT_TRUE(record->startedPrograms.isEmpty());
    EXPECT_EQ(record->messages,
              QStringList{QStringLiteral("Microsoft Office Outlook is not available.")});
  }
  // Start-up stopped at the session: no session, no lists.
  EXPECT_FALSE(window.RSession);
  EXPECT_FALSE(window.SearchStrings);
  EXPECT_FALSE(window.TableFields);
}

INSTANTIATE_TEST_SUITE_P(ExecutableNames, FailedStart,
                         testing::Values(NameCase{"Quillow.exe", true},
                                         NameCase{"quillow.exe", false},
                                         NameCase{"Quillow.EXE", false}, NameCase{"quillow", false},
                                         NameCase{"Quillow.exe.old", false}));

TEST(StartupLocation, CommonFilesLibraryWinsOverTheApplicationDataOne) {
  QTemporaryDir install(SandboxFolder() + QStringLiteral("/install-XXXXXX"));
  const QString commonFiles = install.path() + QStringLiteral("/lib/Vornex/vorre64.so");
  // Both exist but neither is a library: the choice is visible in the loader's location
  // and in the failure that loading it gives.
  ASSERT_TRUE(WriteFile(commonFiles, "not a library"));
  ASSERT_TRUE(WriteFile(AppDataLibrary(), "not a library either"));
  auto record = std::make_shared<StartupRecord>();
  TMainForm window(RecordingServices(install.path() + QStringLiteral("/bin/quillow"), record));
  EXPECT_TRUE(window.StartupFailed());
  EXPECT_EQ(RedemptionLoader.DllLocation64Bit(), commonFiles);
  EXPECT_EQ(record->messages.size(), 1);
  QFile::remove(AppDataLibrary());
}

TEST(StartupLocation, FailedStartWritesNoSettings) {
  const QString configHome = AppDataFolder();
  const QStringList before = FilesBelow(configHome);
  {
    auto record = std::make_shared<StartupRecord>();
    TMainForm window(
        RecordingServices(SandboxFolder() + QStringLiteral("/nowhere/bin/quillow"), record));
    ASSERT_TRUE(window.StartupFailed());
    window.close();
  }
  EXPECT_EQ(FilesBelow(configHome), before);
  EXPECT_FALSE(QFileInfo::exists(SettingsFolder(QStringLiteral("Quillow for Outlook")) +
                                 QStringLiteral("/config.xml")));
}

// The real program, copied under the name "Quillow.exe" where no library lies beside it,
// starts the "Zadizev-adi.exe" that PATH names and ends without a message box. A program
// of that name in the working directory is never started, even with "." on PATH.
TEST(HandOver, QuillowExeStartsTheCompanionFromPathAndEnds) {
  QTemporaryDir root(SandboxFolder() + QStringLiteral("/handover-XXXXXX"));
  const QString program = root.path() + QStringLiteral("/app/Quillow.exe");
  QDir().mkpath(root.path() + QStringLiteral("/app"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow"), program));
  const auto writeStandIn = [](const QString& path, const QString& marker) {
    EXPECT_TRUE(WriteFile(path, QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8()));
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
  };
  const QString started = root.path() + QStringLiteral("/started-from-path");
  const QString decoyStarted = root.path() + QStringLiteral("/started-from-working-directory");
  writeStandIn(root.path() + QStringLiteral("/path/Zadizev-adi.exe"), started);
  writeStandIn(root.path() + QStringLiteral("/work/Zadizev-adi.exe"), decoyStarted);

  QProcess quillow;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("PATH"),
                     QStringLiteral(".::%1/path:/usr/bin:/bin").arg(root.path()));
  quillow.setProcessEnvironment(environment);
  quillow.setWorkingDirectory(root.path() + QStringLiteral("/work"));
  quillow.start(program, {});
  ASSERT_TRUE(quillow.waitForFinished(60000)) << "the program waited (a message box?)";
  EXPECT_EQ(quillow.exitStatus(), QProcess::NormalExit);
  EXPECT_NE(quillow.exitCode(), 0);

  // The companion runs detached; give it a moment to leave its mark.
  for (int i = 0; i < 200 && !QFileInfo::exists(started); ++i) QThread::msleep(50);
  EXPECT_TRUE(QFileInfo::exists(started));
  EXPECT_FALSE(QFileInfo::exists(decoyStarted));
  EXPECT_FALSE(QFileInfo::exists(SettingsFolder(QStringLiteral("Quillow for Outlook")) +
                                 QStringLiteral("/config.xml")));
}

}  // namespace
