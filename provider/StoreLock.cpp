#include "StoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QFile>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "WaitHandler.h"
#include "index/ItemIndex.h"

namespace {

struct HeldLock {
  int fd = -1;
  int depth = 0;
  pid_t owner = 0;  // the process that opened fd
};

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// The lock files of this process, by root: open from one write to the next (a removal takes
// the lock once per item), locked while depth is above 0.
std::map<QString, HeldLock>& Held() {
  static std::map<QString, HeldLock> held;
  return held;
}

int OpenLockFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  return ::open(native.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int OpenStoreLockFile(const QString& root) {
  const int fd = OpenLockFile(StoreLockFileInRoot(root));
  if (fd >= 0) return fd;
  const QByteArray cache = QFile::encodeName(ItemIndexDirectory());
  ::mkdir(cache.constData(), 0700);
  return OpenLockFile(StoreLockFileInCache(root));
}

void LockExclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Whether the lock file kept open is still the one other processes lock: one removed since
// (its last link gone) is opened by no other process any more.
bool StillTheLockFile(const HeldLock& held) {
  struct stat info;
  return ::fstat(held.fd, &info) == 0 && info.st_nlink > 0;
}

void Acquire(const QString& root) {
  // A write asked for by an event the window handles while this thread waits on a server
  // would run inside the write that waits, under the same count of the lock.
  RefuseInsideWaitHandler("The store at %1", root);
  const std::lock_guard<std::mutex> guard(RegistryMutex());
  HeldLock& held = Held()[root];
  if (held.depth++ > 0) return;
  // Closing the parent's copy in a child made by fork() leaves the parent's lock alone: the
  // parent's own descriptor still refers to the open file.
  if (held.fd >= 0 && held.owner != ::getpid()) ::close(std::exchange(held.fd, -1));
  if (held.fd >= 0) {
    LockExclusive(held.fd);
    if (StillTheLockFile(held)) return;
    ::close(std::exchange(held.fd, -1));  // removed meanwhile: the file the path gives now
  }
  held.fd = OpenStoreLockFile(root);
  held.owner = ::getpid();
  if (held.fd >= 0) LockExclusive(held.fd);
}

// The file stays open for the next write; only its lock is given back.
void Release(const QString& root) {
  const std::lock_guard<std::mutex> guard(RegistryMutex());
  const auto found = Held().find(root);
  if (found == Held().end() || --found->second.depth > 0) return;
  if (found->second.fd >= 0) ::flock(found->second.fd, LOCK_UN);
}

}  // namespace

QString StoreLockFileInRoot(const QString& root) {
  return root + QStringLiteral("/.vorre-lock");
}

QString StoreLockFileInCache(const QString& root) {
  const QByteArray digest =
      QCryptographicHash::hash(root.toUtf8(), QCryptographicHash::Sha256).toHex();
  return ItemIndexDirectory() + QStringLiteral("/store-") + QString::fromLatin1(digest.left(32)) +
         QStringLiteral(".lock");
}

StoreWriteLock::StoreWriteLock(const QString& root) : roots_{root} {
  Acquire(root);
}

StoreWriteLock::StoreWriteLock(const QString& root, const QString& otherRoot) {
  roots_ << std::min(root, otherRoot);
  if (otherRoot != root) roots_ << std::max(root, otherRoot);
  for (const QString& each : roots_) Acquire(each);
}

StoreWriteLock::~StoreWriteLock() {
  for (auto it = roots_.crbegin(); it != roots_.crend(); ++it) Release(*it);
}
