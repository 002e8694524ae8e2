/*
 * Takes an mbox file's dot-lock and fcntl lock, and appends entries to the file. MboxLock creates
 * NAME.lock with O_EXCL, retrying for about two seconds and removing a lock older than five
 * minutes. It then takes an fcntl write lock on the whole file, and its destructor releases both.
 * AppendMboxEntries writes whatever separator the file's tail still lacks, then the entries
 * through writev, then fsyncs. If any step throws, the file is cut back to its old size.
 * TakeBackMboxAppend later undoes a finished append, but only while the file still has the size
 * that append left.
 */
#include "MboxWrites.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#include "FileOps.h"
#include "VorError.h"
#include "mbox/MboxFormat.h"

namespace {

// 20 attempts of 100 ms each: about two seconds of waiting per lock.
constexpr int kLockAttempts = 20;
constexpr unsigned long kLockWaitMs = 100;
constexpr time_t kStaleDotLockSeconds = 5 * 60;

bool RemoveStaleDotLock(const QByteArray& dotLock) {
  struct stat info;
  // Returning true makes the caller retry at once, without sleeping.
  if (::lstat(dotLock.constData(), &info) != 0) return true;  // gone meanwhile
  // A lock file changed in the last five minutes counts as held.
  if (::time(nullptr) - info.st_mtime < kStaleDotLockSeconds) return false;
  return ::unlink(dotLock.constData()) == 0 || errno == ENOENT;
}

// Writes the pieces in order, as many at once as one system call takes.
void WriteAllPieces(int fd, std::vector<struct iovec> pieces, const QString& path) {
  size_t next = 0;
  while (next < pieces.size()) {
    // writev takes at most IOV_MAX pieces per call.
    const int count = int(std::min<size_t>(pieces.size() - next, IOV_MAX));
    ssize_t written = ::writev(fd, pieces.data() + next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw EVorError(QStringLiteral("Cannot write \"%1\": %2").arg(path, ErrnoText(errno)));
    }
    // Skips past the pieces that were written in full.
    while (next < pieces.size() && size_t(written) >= pieces[next].iov_len)
      written -= ssize_t(pieces[next++].iov_len);
    if (written > 0) {  // a piece written in part: the rest of it goes next
      pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + written;
      pieces[next].iov_len -= size_t(written);
    }
  }
}

// What must stand between the file's last bytes and a new "From " line: a line end and an
// empty line.
QByteArray SeparatorAfter(int fd, qint64 size) {
  // An empty file needs nothing before its first "From " line.
  if (size == 0) return {};
  const qint64 want = std::min<qint64>(size, 4);
  QByteArray tail(want, '\0');
  // If the tail cannot be read in full, the whole line end and empty line are written.
  if (::pread(fd, tail.data(), size_t(want), size - want) != want) return "\n\n";
  return MboxSeparatorAfter(tail);
}

}  // namespace

MboxLock::MboxLock(const QString& path)
    : dotLock_(QFile::encodeName(path + QStringLiteral(".lock"))) {
  bool dotLocked = false;
  for (int attempt = 0; attempt < kLockAttempts && !dotLocked; ++attempt) {
    // With O_EXCL the create fails while the lock file exists, so only one program holds it.
    const int fd = ::open(dotLock_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      dotLocked = true;
    } else if (errno != EEXIST) {
      throw EVorError(QStringLiteral("Cannot lock \"%1\": %2").arg(path, ErrnoText(errno)));
    } else if (!RemoveStaleDotLock(dotLock_)) {
      QThread::msleep(kLockWaitMs);
    }
  }
  if (!dotLocked) throw EVorError(QStringLiteral("\"%1\" is locked by another program").arg(path));
  fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) return;  // a file about to be made: the dot-lock covers it
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // l_start and l_len are zero, so the lock covers the whole file. F_SETLK does not wait, hence
  // the retries.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (::fcntl(fd_, F_SETLK, &lock) == 0) return;
    QThread::msleep(kLockWaitMs);
  }
  ::close(fd_);
  ::unlink(dotLock_.constData());
  throw EVorError(QStringLiteral("\"%1\" is locked by another program").arg(path));
}

MboxLock::~MboxLock() {
  // Closing the descriptor releases the fcntl lock.
  if (fd_ >= 0) ::close(fd_);
  ::unlink(dotLock_.constData());
}

MboxAppend AppendMboxEntry(const QString& path, const QByteArray& entry) {
  const QByteArrayView piece(entry);
  return AppendMboxEntries(path, std::span(&piece, 1));
}

MboxAppend AppendMboxEntries(const QString& path, std::span<const QByteArrayView> entries) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) throw EVorError(QStringLiteral("Cannot open \"%1\": %2").arg(path, ErrnoText(errno)));
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    throw EVorError(QStringLiteral("Cannot read \"%1\": %2").arg(path, ErrnoText(errno)));
  }
  MboxAppend append;
  append.oldSize = info.st_size;
  append.before = StampOf(info);
  try {
    // A write-only descriptor cannot pread the tail, so a read-only one is opened; if that open
    // fails, the full separator is used.
    const int readFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const QByteArray separator = readFd >= 0 ? SeparatorAfter(readFd, append.oldSize) : "\n\n";
    if (readFd >= 0) ::close(readFd);
    std::vector<struct iovec> pieces;
    pieces.reserve(entries.size() + 1);
    qint64 size = 0;
    const auto add = [&](QByteArrayView piece) {
      if (piece.isEmpty()) return;
      pieces.push_back({const_cast<char*>(piece.data()), size_t(piece.size())});
      size += piece.size();
    };
    add(separator);
    for (const QByteArrayView entry : entries) add(entry);
    // The first entry begins after the separator: an old size of 100 with "\n" to add gives a
    // start of 101.
    append.start = append.oldSize + separator.size();
    WriteAllPieces(fd, std::move(pieces), path);
    CrashPoint("mbox-appended");
    if (::fsync(fd) != 0 || ::fstat(fd, &info) != 0)
      throw EVorError(QStringLiteral("Cannot flush \"%1\": %2").arg(path, ErrnoText(errno)));
    append.newSize = append.oldSize + size;
    append.after = StampOf(info);
  } catch (...) {
    ::ftruncate(fd, append.oldSize);
    ::close(fd);
    throw;
  }
  ::close(fd);
  return append;
}

void TakeBackMboxAppend(const QString& path, const MboxAppend& append) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info;
  // A file of another size, or one that is gone, was changed since the append and is left alone.
  if (::stat(native.constData(), &info) != 0 || info.st_size != append.newSize) return;
  if (::truncate(native.constData(), append.oldSize) != 0) return;
  const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}
