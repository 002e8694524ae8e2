// The preview in the real window on a store made by the sample generator: an e-mail and a
// contact of the sample's duplicate groups, focused in the results tree as the user would.
// With QUILLOW_SCREENSHOT_DIR set (under a real X server), each preview is photographed
// there with ImageMagick's import: preview-mail.png and preview-contact.png.
#include <gtest/gtest.h>

#include <QDir>
#include <QMap>
#include <QProcess>
#include <QTest>

#include "MainForm.h"
#include "Preview.h"
#include "RestrictedViewer.h"
#include "support/PreviewStore.h"
#include "support/StartupRecorder.h"

namespace {

const QString kGenerator = QStringLiteral(QUILLOW_BINARY_DIR "/bin/quillow-sample-store");

// Walks the folder and then each subfolder depth-first, appending every item whose message class
// equals the given one; both collections are indexed from 1 to Count() inclusive.
void CollectItems(const RDOFolderPtr& folder, const QString& messageClass,
                  std::vector<RDOMailPtr>& items) {
  const RDOItemsPtr listed = folder->Items();
  for (int i = 1; i <= listed->Count(); ++i)
    if (listed->Item(i)->MessageClass() == messageClass) items.push_back(listed->Item(i));
  const RDOFoldersPtr children = folder->Folders();
  for (int f = 1; f <= children->Count(); ++f) CollectItems(children->Item(f), messageClass, items);
}

// The items of the first subject that two or more items of that class in the first store
// share.
std::vector<RDOMailPtr> FirstDuplicates(RDOSession& session, const QString& messageClass) {
  std::vector<RDOMailPtr> items;
  CollectItems(session.Stores()->Item(1)->RootFolder(), messageClass, items);
  QMap<QString, std::vector<RDOMailPtr>> bySubject;
  // QMap iterates in key order, so this list keeps subjects in the order the walk first met them,
  // making the chosen group the first one found rather than the alphabetically first.
  QStringList order;
  for (const RDOMailPtr& item : items) {
    const QString subject = item->Subject();
    if (!bySubject.contains(subject)) order << subject;
    bySubject[subject].push_back(item);
  }
  for (const QString& subject : order)
    if (bySubject[subject].size() >= 2) return bySubject[subject];
  // When no subject repeats, the vector is empty, and the test's ASSERT_FALSE then fails.
  return {};
}

void Photograph(const QString& name) {
  const QString dir = qEnvironmentVariable("QUILLOW_SCREENSHOT_DIR");
  // Without the variable nothing is waited for or captured, so the test also runs headless.
  if (dir.isEmpty()) return;
  // Gives the window time to paint the new preview before the whole root window is captured.
  QTest::qWait(400);
  EXPECT_EQ(QProcess::execute(
                QStringLiteral("import"),
                {QStringLiteral("-window"), QStringLiteral("root"), dir + QLatin1Char('/') + name}),
            0);
}

TEST(PreviewScreens, SampleMailAndContact) {
  if (!QFileInfo(kGenerator).isExecutable()) GTEST_SKIP() << "the sample generator is not built";
  // Fixes the locale so any locale-dependent text in the window is the same on every machine.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QString sample = SandboxFolder() + QStringLiteral("/sample");
  ASSERT_EQ(QProcess::execute(kGenerator, {QStringLiteral("--out"), sample,
                                           QStringLiteral("--items"), QStringLiteral("120")}),
            0);
  // Points the provider at the generated store's profile; it must be set before the window is
  // built, because start-up happens in the constructor.
  qputenv("VORRE_PROFILE", (sample + QStringLiteral("/profile.ini")).toUtf8());
  TStartupServices services = RecordingServices(QString(), std::make_shared<StartupRecord>());
  // An empty executable path makes start-up use the real executable, so the real provider library
  // beside the build is found.
  services.ExecutablePath.clear();
  TMainForm window(services);
  ASSERT_FALSE(window.StartupFailed());

  const std::vector<RDOMailPtr> mails =
      FirstDuplicates(*window.RSession, QStringLiteral("IPM.Note"));
  const std::vector<RDOMailPtr> contacts =
      FirstDuplicates(*window.RSession, QStringLiteral("IPM.Contact"));
  ASSERT_FALSE(mails.empty());
  ASSERT_FALSE(contacts.empty());
  VirtualTree& tree = *window.ItemsTree;
  tree.BeginUpdate();
  const PVirtualNode mailGroup = AddGroup(tree, mails);
  const PVirtualNode contactGroup = AddGroup(tree, contacts);
  tree.EndUpdate();
  // Opens both groups so their items show in the tree as a user would see them in the photographs.
  tree.FullExpand();
  window.resize(1100, 760);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  tree.SetFocusedNode(tree.GetFirstChild(mailGroup));
  // Lets the focus change reach the preview before its text is read; a mail preview must begin
  // with a From header and name the mail's subject.
  QApplication::processEvents();
  EXPECT_TRUE(window.Preview->toPlainText().startsWith(QStringLiteral("From: ")));
  EXPECT_TRUE(window.Preview->toPlainText().contains(QStringLiteral("Subject: ") +
                                                     mails.front()->Subject()));
  Photograph(QStringLiteral("preview-mail.png"));

  tree.SetFocusedNode(tree.GetFirstChild(contactGroup));
  QApplication::processEvents();
  // A contact's preview has no From header, so only its subject is checked.
  EXPECT_FALSE(window.Preview->toPlainText().startsWith(QStringLiteral("From: ")));
  EXPECT_TRUE(window.Preview->toPlainText().contains(contacts.front()->Subject()));
  Photograph(QStringLiteral("preview-contact.png"));
}

}  // namespace
