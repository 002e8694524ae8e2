// The store's write lock between processes: while another process holds it, an item write
// waits, and it goes on as soon as the lock is given back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <thread>

#include "LocalStore.h"
#include "RemovalFixture.h"
#include "Session.h"
#include "StoreLock.h"

namespace {

// Waits up to a while for the child to end; true when it did, with exit code 0.
bool EndedWell(pid_t child, int waitMs) {
  for (int waited = 0; waited <= waitMs; waited += 20) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Runs the write in a child process while this one holds the lock of `root`: the write waits
// and leaves `file` in place until the lock is given back, then takes it away.
void ExpectWriteWaitsForTheLock(const QString& root, const QString& file,
                                const std::function<void()>& write) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char signal = 0;
    ::close(go[1]);
    if (::read(go[0], &signal, 1) != 1) ::_exit(3);
    try {
      write();
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(go[0]);
  {
    const StoreWriteLock held(root);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_FALSE(EndedWell(child, 400)) << "the write did not wait for the lock";
    EXPECT_TRUE(QFile::exists(file)) << "nothing written while the lock is held";
  }
  EXPECT_TRUE(EndedWell(child, 10000));
  EXPECT_FALSE(QFile::exists(file));
  ::close(go[1]);
}

QString RootOf(RDOSession& session, const QString& storeId) {
  return std::dynamic_pointer_cast<LocalStore>(session.GetStoreFromID(storeId))->Root();
}

// A delete waits for its store's lock; a move between stores for the target's too.
TEST(StoreLock, AnItemWriteWaitsWhileAnotherProcessHoldsTheLock) {
  TRemovalRig rig(30);
  const std::vector<TNodeItem> items = rig.Snapshot();
  const auto message = std::find_if(items.begin(), items.end(), [](const TNodeItem& item) {
    return item.file.contains("/Personal Folders/Inbox/");
  });
  ASSERT_NE(message, items.end());
  const RDOMailPtr item = rig.session->GetMessageFromID(message->entryId);
  const RDOFolderPtr target = rig.FolderByPath("Archive", {"Projects"});
  ExpectWriteWaitsForTheLock(RootOf(*rig.session, message->storeId), message->file,
                             [&] { item->Delete(1); });
  EXPECT_TRUE(QFileInfo(StoreLockFileInRoot(RootOf(*rig.session, message->storeId))).isFile());

  const auto other = std::find_if(items.begin(), items.end(), [&](const TNodeItem& each) {
    return each.file.contains("/Personal Folders/Inbox/") && each.entryId != message->entryId;
  });
  ASSERT_NE(other, items.end());
  const RDOMailPtr moved = rig.session->GetMessageFromID(other->entryId);
  ExpectWriteWaitsForTheLock(RootOf(*rig.session, target->StoreID()), other->file,
                             [&] { moved->Move(target); });
}

// This process took the lock before and keeps its lock file open; a child then holds the
// store's lock: taking it here waits for the child, whether the file kept open is one the
// child shares since fork() or one removed since (the child locks the file made anew).
TEST(StoreLock, ALockFileKeptOpenStillWaitsForAnotherProcess) {
  struct Case {
    const char* name;
    bool removeTheFile;
  };
  for (const Case& each : {Case{"shared with the child", false}, Case{"removed since", true}}) {
    SCOPED_TRACE(each.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    { const StoreWriteLock earlier(root); }
    if (each.removeTheFile) {
      ASSERT_TRUE(QFile::remove(StoreLockFileInRoot(root)));
    }
    int locked[2];
    ASSERT_EQ(::pipe(locked), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(locked[0]);
      const StoreWriteLock held(root);
      if (::write(locked[1], "l", 1) != 1) ::_exit(3);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      ::_exit(0);
    }
    ::close(locked[1]);
    char signal = 0;
    ASSERT_EQ(::read(locked[0], &signal, 1), 1);
    ::close(locked[0]);
    QElapsedTimer waited;
    waited.start();
    { const StoreWriteLock mine(root); }
    EXPECT_GE(waited.elapsed(), 200) << "the lock was taken while the child held it";
    EXPECT_TRUE(EndedWell(child, 10000));
  }
}

}  // namespace
