// Crashes at every point between the file-system steps of Save, Delete(1) and Move: a
// child process does the write and is killed (SIGKILL) at the n-th crash point; the parent
// then reads the store from disk and finds every item whole, once, in its old place or
// its new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <functional>

#include "FileOps.h"
#include "support/StoreFixture.h"

namespace {

int g_killAt = 0;
int g_reached = 0;

void KillAtCrashPoint(const char*) {
  if (++g_reached == g_killAt) ::raise(SIGKILL);
}

constexpr int kFinished = 7;

// Runs the operation in a child killed at crash point n; true when it was killed there.
bool RunKilledAt(int n, const std::function<void()>& operation) {
  const pid_t child = ::fork();
  if (child == 0) {
    g_killAt = n;
    g_reached = 0;
    SetCrashPointHook(&KillAtCrashPoint);
    try {
      operation();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(kFinished);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kFinished) << "the operation failed";
  return false;
}

struct Scenario {
  const char* name;
  // The write, given a fresh session; it acts on the Inbox's only item.
  std::function<void(const std::shared_ptr<LocalSession>&)> write;
  bool otherFileSystem = false;
};

class CrashTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrashTest, EveryItemSurvivesWholeAtEveryCrashPoint) {
  const Scenario& scenario = GetParam();
  QString shmBase;
  if (scenario.otherFileSystem) {
    struct stat a, b;
    if (::stat("/dev/shm", &b) != 0 || ::access("/dev/shm", W_OK) != 0 ||
        ::stat(TestBaseDir().toUtf8().constData(), &a) != 0 || a.st_dev == b.st_dev)
      GTEST_SKIP() << "no second file system at hand";
    shmBase = QStringLiteral("/dev/shm");
  }
  for (int n = 1;; ++n) {
    TestStores stores;
    std::unique_ptr<TestStores> far;
    const QString root = stores.AddStore(QStringLiteral("Local"));
    PutMessage(root + "/Inbox", "100.a,S=1,U=5:2,S", MakeMessage("keep me", "body one"));
    PutMessage(root + "/Inbox", "200.b:2,", MakeMessage("bystander"));
    MakeMaildir(root + "/Archive");
    if (!shmBase.isEmpty()) {
      far = std::make_unique<TestStores>(shmBase);
      const QString farRoot = far->AddStore(QStringLiteral("Far"));
      MakeMaildir(farRoot + "/Box");
      stores.AddStoreAt(farRoot, QStringLiteral("Far"));
    }
    stores.Logon();  // writes the profile the child reads
    const bool killed = RunKilledAt(n, [&] { scenario.write(stores.Logon()); });

    const auto session = stores.Logon();
    const QStringList ids = AllItemIds(session);
    // Across file systems the copy is in place before the source goes: a crash between
    // the two leaves the item in both stores (two identifiers), never in neither.
    const bool copiedTwice = scenario.otherFileSystem && ids.size() == 3;
    EXPECT_EQ(ids.size(), copiedTwice ? 3 : 2) << scenario.name << " killed at point " << n;
    EXPECT_EQ(QStringList(ids).removeDuplicates(), 0);
    QStringList subjects;
    for (const QString& id : ids) {
      const RDOMailPtr item = session->GetMessageFromID(id);
      subjects << item->Subject();
      if (item->Subject() != QLatin1String("bystander")) {
        EXPECT_TRUE(item->Property("Body").toString().startsWith(QLatin1String("body one")));
      }
    }
    subjects.sort();
    const bool renamed = subjects.contains(QStringLiteral("saved"));
    QStringList expected{"bystander", renamed ? "saved" : "keep me"};
    if (copiedTwice) expected << "keep me";
    expected.sort();
    EXPECT_EQ(subjects, expected) << scenario.name << " killed at point " << n;
    if (!killed) {
      EXPECT_GT(n, 1) << scenario.name << " passed no crash point";
      break;
    }
  }
}

RDOMailPtr InboxItem(const std::shared_ptr<LocalSession>& session) {
  return FolderByPath(session->Stores()->Item(1), {"Inbox"})->Items()->Item(1);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CrashTest,
    ::testing::Values(Scenario{"save",
                               [](const std::shared_ptr<LocalSession>& session) {
                                 const RDOMailPtr item = InboxItem(session);
                                 item->SetSubject(QStringLiteral("saved"));
                                 item->SetProperty(QStringLiteral("UnRead"), true);
                                 item->Save();
                               }},
                      Scenario{"delete",
                               [](const std::shared_ptr<LocalSession>& session) {
                                 InboxItem(session)->Delete(1);
                               }},
                      Scenario{"move",
                               [](const std::shared_ptr<LocalSession>& session) {
                                 InboxItem(session)->Move(
                                     FolderByPath(session->Stores()->Item(1), {"Archive"}));
                               }},
                      Scenario{"move to another file system",
                               [](const std::shared_ptr<LocalSession>& session) {
                                 InboxItem(session)->Move(
                                     FolderByPath(session->Stores()->Item(2), {"Box"}));
                               },
                               true}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
