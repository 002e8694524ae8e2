#pragma once
// File-system steps of the provider's writes. Each step either completes or throws
// EVorError; the crash points between them let tests kill a child process at every
// moment a real crash could hit.
#include <sys/stat.h>
#include <QByteArray>
#include <QString>

// Test builds set a hook that the provider calls at each crash point with its name; the
// product never sets it.
using CrashPointHook = void (*)(const char* point);
void SetCrashPointHook(CrashPointHook hook);
void CrashPoint(const char* point);

// Writes data to a new temporary file in the directory of path, flushes it to disk and
// renames it over path.
void WriteFileAtomically(const QString& path, const QByteArray& data);

// Creates path (which must not exist), writes data, flushes it to disk.
void WriteNewFileSynced(const QString& path, const QByteArray& data);

// Copies a file to a new file (which must not exist) and flushes it to disk.
void CopyFileSynced(const QString& from, const QString& to);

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

// stat() of a path; false when it does not exist.
bool StatPath(const QString& path, struct stat* info);

QString ErrnoText(int error);
