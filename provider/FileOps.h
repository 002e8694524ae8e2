#pragma once
// File-system steps of the provider's writes. Each step either completes or throws
// EVorError; the crash points between them let tests kill a child process at every
// moment a real crash could hit.
#include <sys/stat.h>
#include <QByteArray>
#include <QString>
#include <vector>

// Test builds set a hook that the provider calls at each crash point with its name; the
// product never sets it.
using CrashPointHook = void (*)(const char* point);
void SetCrashPointHook(CrashPointHook hook);
void CrashPoint(const char* point);

// Files the provider creates without a model to follow are the user's alone.
inline constexpr mode_t kPrivateFileMode = 0600;

// The permission bits of a file (read, write, execute for owner, group and others).
inline mode_t PermissionBitsOf(const struct stat& info) {
  return info.st_mode & 0777;
}

// Writes data to a new temporary file in the directory of path, flushes it to disk and
// renames it over path. The new file keeps the permission bits of the file it replaces, so
// that a sync program or mail server sharing the file can still read it; with no file to
// replace it gets newFileMode.
void WriteFileAtomically(const QString& path, const QByteArray& data,
                         mode_t newFileMode = kPrivateFileMode);

// Creates path (which must not exist) with exactly the permission bits mode (the umask
// does not narrow them), writes data, flushes it to disk.
void WriteNewFileSynced(const QString& path, const QByteArray& data,
                        mode_t mode = kPrivateFileMode);

// Copies a file to a new file (which must not exist) and flushes it to disk. The copy keeps
// the source's permission bits.
void CopyFileSynced(const QString& from, const QString& to);

// A piece of a new file: `size` bytes at `offset` of a source file, or the given bytes.
struct FilePiece {
  qint64 offset = 0;
  qint64 size = 0;
  const QByteArray* bytes = nullptr;
};
// Creates path (which must not exist) with exactly the permission bits mode, writes the
// pieces one after the other and flushes it to disk. Ranges of the source (an open
// descriptor) are copied in the kernel where the file systems allow it (copy_file_range),
// else read and written; a source shorter than a range throws.
void WriteNewFileFromPieces(const QString& path, int sourceFd, const std::vector<FilePiece>& pieces,
                            mode_t mode);

// The permission bits of the files already in a folder, for a new file to follow: those of
// a regular file not starting with a dot, looked for in cur/ then new/ of a Maildir folder,
// then in dir itself; fallback when there is none.
mode_t FolderFileMode(const QString& dir, mode_t fallback);

void RenameFile(const QString& from, const QString& to);
// Renames only when the target does not exist yet.
enum class RenameResult { Done, TargetExists, CrossDevice };
RenameResult RenameNoReplace(const QString& from, const QString& to);
void RemoveFile(const QString& path);
void SyncDirectory(const QString& dir);
void SetModificationTime(const QString& path, const struct timespec& mtime);

// Reads a file and its stat() through one descriptor. A file larger than maxBytes is not
// read (bytes stays empty). Missing when the file does not exist; other errors throw.
enum class FileReadResult { Read, TooLarge, Missing };
FileReadResult ReadFileWithStat(const QString& path, qint64 maxBytes, QByteArray* bytes,
                                struct stat* info);
// The same through a descriptor already open, stat() already made (`path` names the file in
// errors); never Missing.
FileReadResult ReadOpenFile(int fd, const QString& path, const struct stat& info, qint64 maxBytes,
                            QByteArray* bytes);

// stat() of a path; false when it does not exist.
bool StatPath(const QString& path, struct stat* info);

QString ErrnoText(int error);
