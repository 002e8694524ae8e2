/*
 * Wraps POSIX file calls for the provider's durable writes. New files are created exclusively with
 * set permission bits, written whole, flushed with fsync and closed, and a failure while writing
 * removes the partial file before an EVorError naming the path and the errno text is thrown.
 * WriteFileAtomically builds on this: it writes a hidden temporary beside the target, renames it
 * over the target and flushes the folder. Copies and piecewise rewrites go through copy_file_range
 * with a buffered fallback. CrashPoint calls an optional hook at named steps, so a test can stop
 * the process between a write and its rename or between a link and its unlink.
 */
#include "FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "VorError.h"

namespace {

// Null by default, so CrashPoint does nothing until SetCrashPointHook installs a hook.
CrashPointHook g_crashPointHook = nullptr;

// Paths reach the system calls as UTF-8 bytes, whatever the locale.
QByteArray Native(const QString& path) {
  return path.toUtf8();
}

[[noreturn]] void ThrowFileError(const QString& what, const QString& path, int error) {
  throw EVorError(QStringLiteral("%1 \"%2\": %3").arg(what, path, ErrnoText(error)));
}

// Loops because write may take fewer bytes than asked; EINTR is retried, and any other error
// throws with the path.
void WriteAll(int fd, const QByteArray& data, const QString& path) {
  const char* cursor = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, cursor, static_cast<size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(QStringLiteral("Cannot write"), path, errno);
    }
    cursor += written;
    left -= written;
  }
}

// The permission bits of the regular file at path, if there is one.
std::optional<mode_t> ExistingMode(const QString& path) {
  struct stat info;
  // stat follows symbolic links; a missing or non-regular target gives nullopt, so the caller
  // falls back to its own default mode.
  if (::stat(Native(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return PermissionBitsOf(info);
}

int CreateExclusive(const QString& path) {
  // O_EXCL makes creation fail when the path exists, a leftover temporary included;
  // kPrivateFileMode is only the starting mode until the fchmod of CreateExclusiveWithMode.
  const int fd =
      ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) ThrowFileError(QStringLiteral("Cannot create"), path, errno);
  return fd;
}

// Creates path with exactly the given permission bits: the umask narrows them at creation
// only. The file is removed again when that fails.
int CreateExclusiveWithMode(const QString& path, mode_t mode) {
  const int fd = CreateExclusive(path);
  // fchmod is not narrowed by the umask, and the mask drops the setuid, setgid and sticky bits:
  // asked for 0644 under umask 077, the file is created narrower and then set to exactly 0644.
  if (::fchmod(fd, mode & 0777) != 0) {
    // errno is saved before close and unlink can overwrite it.
    const int error = errno;
    ::close(fd);
    ::unlink(Native(path).constData());
    ThrowFileError(QStringLiteral("Cannot set the permissions of"), path, error);
  }
  return fd;
}

// The mode of the first regular file not starting with a dot in dir.
std::optional<mode_t> ModeOfAFileIn(const QString& dir) {
  DIR* handle = ::opendir(Native(dir).constData());
  if (!handle) return std::nullopt;
  std::optional<mode_t> mode;
  while (const dirent* entry = ::readdir(handle)) {
    // Skips ".", ".." and hidden names, the temporaries WriteFileAtomically makes among them.
    if (entry->d_name[0] == '.') continue;
    // Some file systems leave d_type as DT_UNKNOWN, so fstatat decides; AT_SYMLINK_NOFOLLOW keeps
    // a link to a file from counting.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    struct stat info;
    if (::fstatat(::dirfd(handle), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      mode = PermissionBitsOf(info);
      break;
    }
  }
  ::closedir(handle);
  // nullopt when the folder cannot be opened or holds no such file; "first" is whatever order
  // readdir lists.
  return mode;
}

void SyncAndClose(int fd, const QString& path) {
  // fsync comes before close so the data is on disk when this returns; on failure the descriptor
  // is still closed and the saved errno reported.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ThrowFileError(QStringLiteral("Cannot flush"), path, error);
  }
  if (::close(fd) != 0) ThrowFileError(QStringLiteral("Cannot close"), path, errno);
}

}  // namespace

void SetCrashPointHook(CrashPointHook hook) {
  g_crashPointHook = hook;
}

void CrashPoint(const char* point) {
  if (g_crashPointHook) g_crashPointHook(point);
}

// The strerror text, decoded from the locale's encoding.
QString ErrnoText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

bool IsCrossDeviceError(int error) {
  return error == EXDEV;
}

// Fails when path already exists; a failed write closes and removes the new file before
// rethrowing.
void WriteNewFileSynced(const QString& path, const QByteArray& data, mode_t mode) {
  const int fd = CreateExclusiveWithMode(path, mode);
  try {
    WriteAll(fd, data, path);
  } catch (...) {
    ::close(fd);
    ::unlink(Native(path).constData());
    throw;
  }
  SyncAndClose(fd, path);
}

void WriteFileAtomically(const QString& path, const QByteArray& data, mode_t newFileMode) {
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  // The temporary sits in the target's own folder, so the rename stays on one file system: for
  // "/m/a.eml" it is "/m/.a.eml.<random hex>.tmp", hidden by its leading dot.
  const QString temp = QStringLiteral("%1/.%2.%3.tmp")
                           .arg(dir, info.fileName())
                           .arg(QRandomGenerator::system()->generate64(), 0, 16);
  // A replaced file keeps its own permission bits; newFileMode applies only when there is no
  // regular file at path yet.
  WriteNewFileSynced(temp, data, ExistingMode(path).value_or(newFileMode));
  CrashPoint("atomic-written");
  try {
    // rename replaces the target in one step, so a reader sees the old content or the new, never a
    // mix; on failure the temporary is removed.
    RenameFile(temp, path);
  } catch (...) {
    ::unlink(Native(temp).constData());
    throw;
  }
  CrashPoint("atomic-renamed");
  // Makes the rename itself durable; SyncDirectory ignores its own failures.
  SyncDirectory(dir);
}

// The destination must not exist and takes the source's permission bits; on any failure both
// descriptors are closed and the partial destination removed.
void CopyFileSynced(const QString& from, const QString& to) {
  const int in = ::open(Native(from).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) ThrowFileError(QStringLiteral("Cannot open"), from, errno);
  int out = -1;
  try {
    struct stat source;
    if (::fstat(in, &source) != 0) ThrowFileError(QStringLiteral("Cannot read"), from, errno);
    out = CreateExclusiveWithMode(to, PermissionBitsOf(source));
    // Copies in 64 KiB chunks through a buffer on the stack.
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(in, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        ThrowFileError(QStringLiteral("Cannot read"), from, errno);
      }
      if (got == 0) break;
      WriteAll(out, QByteArray::fromRawData(buffer, got), to);
    }
  } catch (...) {
    ::close(in);
    if (out >= 0) {
      ::close(out);
      ::unlink(Native(to).constData());
    }
    throw;
  }
  ::close(in);
  SyncAndClose(out, to);
}

namespace {

// Appends `size` bytes at `offset` of `in` to `out` through a buffer.
void CopyRangeThroughBuffer(int in, qint64 offset, qint64 size, int out, const QString& path) {
  // The buffer holds at most 1 MiB, or size when that is smaller; a size of 0 gives an empty
  // buffer and no read.
  QByteArray buffer(qsizetype(std::min<qint64>(size, 1 << 20)), Qt::Uninitialized);
  while (size > 0) {
    const ssize_t got =
        ::pread(in, buffer.data(), size_t(std::min<qint64>(size, buffer.size())), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowFileError(QStringLiteral("Cannot read the source of"), path, errno);
    // A read of 0 means the source ended before size bytes, so this throws rather than leave a
    // short file.
    if (got == 0)
      throw EVorError(QStringLiteral("The source of \"%1\" is shorter than expected").arg(path));
    WriteAll(out, QByteArray::fromRawData(buffer.constData(), got), path);
    offset += got;
    size -= got;
  }
}

// Appends `size` bytes at `offset` of `in` to `out`: in the kernel, without a copy through
// this process, unless the file systems cannot.
void CopyRange(int in, qint64 offset, qint64 size, int out, const QString& path) {
  while (size > 0) {
    // A copy of the offset is passed, so the source's file position stays untouched, while the
    // null output offset advances out's position and pieces append in order.
    loff_t from = offset;
    const ssize_t copied = ::copy_file_range(in, &from, out, nullptr, size_t(size), 0);
    if (copied > 0) {
      offset += copied;
      size -= copied;
      continue;
    }
    if (copied == 0)
      throw EVorError(QStringLiteral("The source of \"%1\" is shorter than expected").arg(path));
    if (errno == EINTR) continue;
    // These errors mean the kernel cannot copy between these two files; the rest of the range,
    // from the offset reached so far, goes through the buffer. Any other error throws.
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
      ThrowFileError(QStringLiteral("Cannot copy into"), path, errno);
    return CopyRangeThroughBuffer(in, offset, size, out, path);
  }
}

}  // namespace

// Pieces are written in order: one with bytes comes from memory, any other copies size bytes at
// offset of sourceFd. written adds piece.size for both kinds.
void WriteNewFileFromPieces(const QString& path, int sourceFd, const std::vector<FilePiece>& pieces,
                            mode_t mode) {
  const int fd = CreateExclusiveWithMode(path, mode);
  // The disk starts on what is written while the rest is copied: the flush at the end then
  // waits for the last stretch rather than for the whole file (a large mbox file is written
  // anew by every removal run).
  constexpr qint64 kWriteBackStretch = 16 * 1024 * 1024;
  qint64 written = 0, sentToDisk = 0;
  try {
    for (const FilePiece& piece : pieces) {
      if (piece.bytes) {
        WriteAll(fd, *piece.bytes, path);
      } else {
        CopyRange(sourceFd, piece.offset, piece.size, fd, path);
      }
      written += piece.size;
      // After pieces totalling 17 MiB, those 17 MiB are handed to write-back and sentToDisk
      // becomes 17 MiB; the next hand-off waits for 16 MiB more. sync_file_range only starts the
      // writing, so the fsync at the end is still needed.
      if (written - sentToDisk >= kWriteBackStretch) {
        ::sync_file_range(fd, sentToDisk, written - sentToDisk, SYNC_FILE_RANGE_WRITE);
        sentToDisk = written;
      }
    }
  } catch (...) {
    ::close(fd);
    ::unlink(Native(path).constData());
    throw;
  }
  SyncAndClose(fd, path);
}

// rename replaces an existing target; RenameNoReplace refuses one.
void RenameFile(const QString& from, const QString& to) {
  if (::rename(Native(from).constData(), Native(to).constData()) != 0)
    ThrowFileError(QStringLiteral("Cannot rename %1 to").arg(from), to, errno);
}

// Reports an existing target or a cross-device move as results instead of throwing, so the caller
// can choose another name or copy instead.
RenameResult RenameNoReplace(const QString& from, const QString& to) {
  const QByteArray source = Native(from), target = Native(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
      0)
    return RenameResult::Done;
  if (errno == EEXIST) return RenameResult::TargetExists;
  if (errno == EXDEV) return RenameResult::CrossDevice;
  // EINVAL and ENOSYS mean the file system or kernel lacks RENAME_NOREPLACE, so the link fallback
  // follows; any other error throws.
  if (errno != EINVAL && errno != ENOSYS)
    ThrowFileError(QStringLiteral("Cannot rename %1 to").arg(from), to, errno);
  // File systems without the flag: a hard link refuses an existing target, then the
  // source goes.
  if (::link(source.constData(), target.constData()) != 0) {
    if (errno == EEXIST) return RenameResult::TargetExists;
    if (errno == EXDEV) return RenameResult::CrossDevice;
    ThrowFileError(QStringLiteral("Cannot link %1 to").arg(from), to, errno);
  }
  // Here both names exist for the same file.
  CrashPoint("linked");
  RemoveFile(from);
  return RenameResult::Done;
}

// A missing file is not an error, so removing a file twice succeeds.
void RemoveFile(const QString& path) {
  if (::unlink(Native(path).constData()) != 0 && errno != ENOENT)
    ThrowFileError(QStringLiteral("Cannot remove"), path, errno);
}

void SyncDirectory(const QString& dir) {
  const int fd = ::open(Native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // The rename is done; only its durability is left to the system.
  ::fsync(fd);
  ::close(fd);
}

// UTIME_OMIT leaves the access time as it is and sets only the modification time; symbolic links
// are followed.
void SetModificationTime(const QString& path, const struct timespec& mtime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = mtime;
  if (::utimensat(AT_FDCWD, Native(path).constData(), times, 0) != 0)
    ThrowFileError(QStringLiteral("Cannot set the time of"), path, errno);
}

FileReadResult ReadFileWithStat(const QString& path, qint64 maxBytes, QByteArray* bytes,
                                struct stat* info) {
  bytes->clear();
  const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file or a missing folder on the way is a result, not an error; every other open
    // failure throws.
    if (errno == ENOENT || errno == ENOTDIR) return FileReadResult::Missing;
    ThrowFileError(QStringLiteral("Cannot read"), path, errno);
  }
  // Closes the descriptor on every return and on every throw below.
  const auto closeFile = qScopeGuard([fd] { ::close(fd); });
  // The size comes from the open descriptor, so it describes the very file that is read.
  if (::fstat(fd, info) != 0) ThrowFileError(QStringLiteral("Cannot read"), path, errno);
  return ReadOpenFile(fd, path, *info, maxBytes, bytes);
}

FileReadResult ReadOpenFile(int fd, const QString& path, const struct stat& info, qint64 maxBytes,
                            QByteArray* bytes) {
  bytes->clear();
  // Decided from the fstat size before any read, with bytes left empty.
  if (info.st_size > maxBytes) return FileReadResult::TooLarge;
  // One byte more than the size, so a file that grew since fstat() is still read whole.
  QByteArray data(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
  qsizetype filled = 0;
  for (;;) {
    // Reached only when the file grew past the extra byte; doubling the buffer keeps the reads
    // going until end of file.
    if (filled == data.size()) data.resize(data.size() * 2);
    const size_t wanted = static_cast<size_t>(data.size() - filled);
    const ssize_t got = ::read(fd, data.data() + filled, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(QStringLiteral("Cannot read"), path, errno);
    }
    if (got == 0) break;
    filled += got;
    // The file as fstat() told it, read short of the byte more asked for: it ends there, and
    // a read to see the end would be one system call more for every file.
    if (size_t(got) < wanted && filled == info.st_size) break;
  }
  // Drops the unused tail; a file that shrank since fstat gives fewer bytes than its recorded
  // size.
  data.truncate(filled);
  *bytes = std::move(data);
  return FileReadResult::Read;
}

// Looks in cur, then new, then the folder itself; the first regular file not starting with a dot
// gives the mode, so new files match the mail already there, else the fallback is used.
mode_t FolderFileMode(const QString& dir, mode_t fallback) {
  for (const QString& place : {dir + QStringLiteral("/cur"), dir + QStringLiteral("/new"), dir})
    if (const std::optional<mode_t> mode = ModeOfAFileIn(place)) return *mode;
  return fallback;
}

// True when stat succeeds; it follows symbolic links and leaves errno for the caller on failure.
bool StatPath(const QString& path, struct stat* info) {
  return ::stat(Native(path).constData(), info) == 0;
}
