// The program as users get it: `cmake --install` into a temporary prefix puts every part
// where the desktop and the program look for it, the desktop entry and the AppStream
// metadata validate, and the installed program answers its command line and starts
// offscreen on a sample store, printing nothing.
//
// scripts/test runs this program a second time on the tree unpacked from the Debian
// package: QUILLOW_INSTALLED_TREE names that tree's /usr folder (nothing is installed
// then) and QUILLOW_DEB the package, whose control fields are checked too.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <functional>

namespace {

const QString kAppId = QStringLiteral(QUILLOW_APP_ID);
const QString kVersion = QStringLiteral(QUILLOW_VERSION);
constexpr int kStartSeconds = 60;  // generous: the machine may be busy with other tests

QString Sandbox() {
  return QString::fromLocal8Bit(qgetenv("QUILLOW_TEST_SANDBOX"));
}

struct ProgramRun {
  int exitCode = -1;
  QByteArray standardOutput;
  QByteArray standardError;
};

ProgramRun RunToEnd(
    const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  ProgramRun run;
  if (!process.waitForFinished(kStartSeconds * 1000)) {
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << program.toStdString() << " did not end";
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.standardOutput = process.readAllStandardOutput();
  run.standardError = process.readAllStandardError();
  return run;
}

// The installed tree: the temporary prefix that the first use installs into, or the one
// named by QUILLOW_INSTALLED_TREE.
const QString& Prefix() {
  static const QString prefix = [] {
    const QString given = QString::fromLocal8Bit(qgetenv("QUILLOW_INSTALLED_TREE"));
    if (!given.isEmpty()) return QDir(given).canonicalPath();
    const QString target = Sandbox() + QStringLiteral("/prefix");
    const ProgramRun install = RunToEnd(QStringLiteral(QUILLOW_CMAKE_COMMAND),
                                        {"--install", QUILLOW_BINARY_DIR, "--prefix", target});
    EXPECT_EQ(install.exitCode, 0) << install.standardError.toStdString();
    return QDir(target).canonicalPath();
  }();
  return prefix;
}

QString Installed(const QString& relative) {
  return Prefix() + QLatin1Char('/') + relative;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "Key=Value" lines of the desktop entry's main group.
QHash<QString, QString> DesktopEntry(const QString& path) {
  QHash<QString, QString> keys;
  bool inMainGroup = false;
  for (const QByteArray& line : ReadFile(path).split('\n')) {
    if (line.startsWith('[')) inMainGroup = line == "[Desktop Entry]";
    const qsizetype equals = line.indexOf('=');
    if (inMainGroup && equals > 0)
      keys.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
  }
  return keys;
}

QString TextBetween(const QString& text, const QString& before, const QString& after) {
  const qsizetype start = text.indexOf(before);
  if (start < 0) return {};
  const qsizetype end = text.indexOf(after, start + before.size());
  return end < 0 ? QString() : text.mid(start + before.size(), end - start - before.size());
}

QStringList InstalledPrograms() {
  return QDir(Installed("bin")).entryList(QDir::Files | QDir::Executable, QDir::Name);
}

// ---- the installed files --------------------------------------------------------------------

TEST(InstalledTree, HoldsEveryPartWhereTheDesktopAndTheProgramLook) {
  const QString files[] = {
      "bin/quillow",
      "lib/Vornex/vorre64.so",
      "share/applications/" + kAppId + ".desktop",
      "share/metainfo/" + kAppId + ".metainfo.xml",
      "share/icons/hicolor/scalable/apps/" + kAppId + ".svg",
      "share/man/man1/quillow.1.gz",
      "share/doc/quillow/copyright",
      "share/doc/quillow/changelog.gz",
      "share/quillow/readme_quillow.txt",
  };
  for (const QString& file : files)
    EXPECT_TRUE(QFileInfo(Installed(file)).isFile()) << file.toStdString();
  EXPECT_TRUE(QFileInfo(Installed("bin/quillow")).isExecutable());
  ASSERT_FALSE(InstalledPrograms().isEmpty());
  // Every program has its manual page.
  for (const QString& program : InstalledPrograms())
    EXPECT_TRUE(QFileInfo::exists(Installed("share/man/man1/" + program + ".1.gz")))
        << program.toStdString();
}

TEST(InstalledTree, IconComesInEveryPixelSizeOfTheTheme) {
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString path =
        Installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId));
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "png") << path.toStdString();
    EXPECT_EQ(reader.size(), QSize(size, size)) << path.toStdString();
  }
}

TEST(InstalledTree, DesktopEntryAndMetadataValidateAndAgree) {
  const QString desktop = Installed("share/applications/" + kAppId + ".desktop");
  const QString metainfo = Installed("share/metainfo/" + kAppId + ".metainfo.xml");
  const ProgramRun entry = RunToEnd(QStringLiteral("desktop-file-validate"), {desktop});
  EXPECT_EQ(entry.exitCode, 0) << "desktop-file-validate (desktop-file-utils) missing or failed";
  EXPECT_EQ(entry.standardOutput + entry.standardError, QByteArray());
  const ProgramRun appstream =
      RunToEnd(QStringLiteral("appstreamcli"), {"validate", "--no-net", metainfo});
  EXPECT_EQ(appstream.exitCode, 0) << "appstreamcli (appstream) missing or failed\n"
                                   << appstream.standardOutput.toStdString();
  static const QRegularExpression problem(QStringLiteral("^[EW]: "),
                                          QRegularExpression::MultilineOption);
  EXPECT_FALSE(QString::fromUtf8(appstream.standardOutput).contains(problem))
      << appstream.standardOutput.toStdString();

  // The entry starts an installed program and names the installed icon; the metadata
  // names the entry, the programs and this version.
  const QHash<QString, QString> keys = DesktopEntry(desktop);
  EXPECT_TRUE(InstalledPrograms().contains(keys.value("Exec").section(' ', 0, 0)))
      << keys.value("Exec").toStdString();
  EXPECT_EQ(keys.value("Icon"), kAppId);
  const QString xml = QString::fromUtf8(ReadFile(metainfo));
  EXPECT_EQ(TextBetween(xml, "<id>", "</id>"), kAppId);
  EXPECT_EQ(TextBetween(xml, "<launchable type=\"desktop-id\">", "</launchable>"),
            kAppId + ".desktop");
  EXPECT_EQ(TextBetween(xml, "<release version=\"", "\""), kVersion);
  EXPECT_EQ(TextBetween(xml, "<binary>", "</binary>"), "quillow");
}

// ---- the installed program ------------------------------------------------------------------

QProcessEnvironment ProgramEnvironment(const QString& profile) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("VORRE_PROFILE", profile);
  return environment;
}

// The manual page explains every option that the help lists.
void ExpectManualExplainsEveryOption(const QString& program, const QString& usage) {
  const ProgramRun page =
      RunToEnd(QStringLiteral("gzip"), {"-dc", Installed("share/man/man1/" + program + ".1.gz")});
  ASSERT_EQ(page.exitCode, 0);
  const QString manual = QString::fromUtf8(page.standardOutput).remove(QStringLiteral("\\"));
  static const QRegularExpression longOption(QStringLiteral("--[a-z][a-z-]+"));
  int options = 0;
  for (const QRegularExpressionMatch& match : longOption.globalMatch(usage)) {
    ++options;
    EXPECT_TRUE(manual.contains(match.captured()))
        << program.toStdString() << " " << match.captured().toStdString();
  }
  EXPECT_GE(options, 3);
}

TEST(InstalledProgram, AnswersVersionAndHelpAndDocumentsEveryOption) {
  const ProgramRun version = RunToEnd(Installed("bin/quillow"), {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.standardOutput, "Quillow for Outlook " + kVersion.toUtf8() + "\n");
  EXPECT_EQ(version.standardError, QByteArray());

  const ProgramRun help = RunToEnd(Installed("bin/quillow"), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.standardError, QByteArray());
  const QString usage = QString::fromUtf8(help.standardOutput);
  EXPECT_TRUE(usage.startsWith("Usage: quillow [options]")) << usage.toStdString();
  ExpectManualExplainsEveryOption("quillow", usage);
}

TEST(InstalledProgram, CommandLineProgramDocumentsEveryOption) {
  const ProgramRun help = RunToEnd(Installed("bin/quillow-cli"), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  const QString usage = QString::fromUtf8(help.standardOutput);
  EXPECT_TRUE(usage.startsWith("Usage: quillow-cli [options]")) << usage.toStdString();
  ExpectManualExplainsEveryOption("quillow-cli", usage);
}

TEST(InstalledProgram, AMistakeShowsTheUsageAndEndsWithTwoBeforeAnyWindow) {
  const QString settings = Sandbox() + QStringLiteral("/config/Vornex/Quillow for Outlook");
  for (const QStringList& arguments :
       {QStringList{"--bogus"}, QStringList{"--profile"}, QStringList{"extra"}}) {
    const ProgramRun run = RunToEnd(Installed("bin/quillow"), arguments,
                                    ProgramEnvironment(Sandbox() + "/none/profile.ini"));
    EXPECT_EQ(run.exitCode, 2) << arguments.join(' ').toStdString();
    EXPECT_EQ(run.standardOutput, QByteArray());
    EXPECT_TRUE(run.standardError.contains("\n\nUsage: quillow [options]"))
        << run.standardError.toStdString();
  }
  // No window, so no session and no settings: the profile was not even created.
  EXPECT_FALSE(QFileInfo::exists(Sandbox() + "/none/profile.ini"));
  EXPECT_FALSE(QFileInfo::exists(settings + "/config.xml"));
}

// Starts the installed program, waits until `cameUp` holds, checks that it is still running
// and printed nothing, and ends it.
void StartAndWatch(const QStringList& arguments, const QProcessEnvironment& environment,
                   const std::function<bool(qint64 pid)>& cameUp) {
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(Installed("bin/quillow"), arguments);
  ASSERT_TRUE(program.waitForStarted());
  bool up = false;
  for (int i = 0; i < kStartSeconds * 10 && !up && program.state() == QProcess::Running; ++i) {
    up = cameUp(program.processId());
    if (!up) QThread::msleep(100);
  }
  QThread::msleep(500);  // still there a moment later: no failure message, no crash
  EXPECT_TRUE(up) << "the program did not come up";
  EXPECT_EQ(program.state(), QProcess::Running) << "ended with " << program.exitCode() << ": "
                                                << program.readAllStandardError().toStdString();
  program.terminate();
  program.waitForFinished();
  EXPECT_EQ(program.readAllStandardOutput(), QByteArray());
  EXPECT_EQ(program.readAllStandardError(), QByteArray());
}

// Whether the process has mapped this file (the provider library, loaded with dlopen).
bool HasMapped(qint64 pid, const QString& file) {
  const QByteArray maps = ReadFile(QStringLiteral("/proc/%1/maps").arg(pid));
  return maps.contains(' ' + QFile::encodeName(file) + '\n');
}

TEST(InstalledProgram, StartsOffscreenOnASampleStoreWithItsOwnLibrary) {
  const QString sample = Sandbox() + QStringLiteral("/sample");
  const ProgramRun generated =
      RunToEnd(QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store"),
               {"--out", sample, "--items", "40"});
  ASSERT_EQ(generated.exitCode, 0) << generated.standardError.toStdString();
  const QString library = Installed("lib/Vornex/vorre64.so");
  StartAndWatch({}, ProgramEnvironment(sample + "/profile.ini"),
                [&](qint64 pid) { return HasMapped(pid, library); });
}

TEST(InstalledProgram, ProfileOptionWinsOverTheEnvironment) {
  // A missing profile is created by the session's log-on: which one appears tells which
  // was used, and that the session came up.
  const QString fromEnvironment = Sandbox() + QStringLiteral("/environment/profile.ini");
  const QString fromOption = Sandbox() + QStringLiteral("/option/profile.ini");
  StartAndWatch({"--profile", fromOption}, ProgramEnvironment(fromEnvironment),
                [&](qint64) { return QFileInfo::exists(fromOption); });
  EXPECT_FALSE(QFileInfo::exists(fromEnvironment));
}

// ---- the Debian package (from scripts/test) ------------------------------------------------

TEST(DebianPackage, NamesWhatItLinksAndWhatItNeedsAtRunTime) {
  const QString deb = QString::fromLocal8Bit(qgetenv("QUILLOW_DEB"));
  if (deb.isEmpty()) GTEST_SKIP() << "no package given (QUILLOW_DEB)";
  const ProgramRun fields =
      RunToEnd(QStringLiteral("dpkg-deb"), {"--field", deb, "Package", "Version", "Depends"});
  ASSERT_EQ(fields.exitCode, 0) << fields.standardError.toStdString();
  const QString control = QString::fromUtf8(fields.standardOutput);
  EXPECT_TRUE(control.contains("Package: quillow\n")) << control.toStdString();
  EXPECT_TRUE(control.contains("Version: " + kVersion + "\n")) << control.toStdString();
  const QStringList depends = TextBetween(control, "Depends: ", "\n").split(", ");
  for (const char* package : {"xdg-utils", "qt6-qpa-plugins", "libqt6widgets6", "libgmime-3.0-0",
                              "libical3", "libsqlite3-0", "libdw1"}) {
    EXPECT_TRUE(std::any_of(
        depends.begin(), depends.end(),
        [&](const QString& depend) { return depend.section(' ', 0, 0) == QLatin1String(package); }))
        << package << " in " << control.toStdString();
  }
}

}  // namespace
