#include "PartWrites.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <QFile>
#include <QFileInfo>

#include "FileOps.h"
#include "Maildir.h"
#include "VorError.h"

namespace {

QString TemporaryBeside(const QString& dir, const QString& name) {
  return dir + QStringLiteral("/.") + name + QLatin1Char('.') + NewMaildirUnique() +
         QStringLiteral(".tmp");
}

bool StatNative(const QString& path, struct stat* info) {
  return ::stat(QFile::encodeName(path).constData(), info) == 0;
}

void SetMode(const QString& path, mode_t mode) {
  if (::chmod(QFile::encodeName(path).constData(), mode & 07777) != 0)
    throw EVorError(
        QStringLiteral("Cannot set the permissions of \"%1\": %2").arg(path, ErrnoText(errno)));
}

// The permissions of another regular file of the directory with the suffix.
std::optional<mode_t> ModeOfSiblings(const QString& dir, const QString& suffix) {
  DIR* handle = ::opendir(QFile::encodeName(dir).constData());
  if (!handle) return std::nullopt;
  std::optional<mode_t> mode;
  while (const dirent* entry = ::readdir(handle)) {
    if (entry->d_name[0] == '.') continue;
    const QString name = QFile::decodeName(entry->d_name);
    if (!name.endsWith(suffix, Qt::CaseInsensitive)) continue;
    struct stat info;
    if (::fstatat(::dirfd(handle), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      mode = info.st_mode & 07777;
      break;
    }
  }
  ::closedir(handle);
  return mode;
}

}  // namespace

FileStamp RewriteIfUnchanged(const QString& path, const FileStamp& expected,
                             const QByteArray& data) {
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  struct stat before;
  if (!StatNative(path, &before))
    throw EVorError(QStringLiteral("The file \"%1\" no longer exists").arg(path));
  const QString temp = TemporaryBeside(dir, info.fileName());
  WriteNewFileSynced(temp, data);
  try {
    SetMode(temp, before.st_mode);
    CrashPoint("rewrite-written");
    struct stat now;
    const bool unchanged = StatNative(path, &now) && qint64(now.st_size) == expected.size &&
                           StampOf(now).mtimeNs == expected.mtimeNs &&
                           qint64(now.st_ino) == expected.inode;
    if (!unchanged)
      throw EVorError(
          QStringLiteral("The file \"%1\" was changed by another program since it was read; "
                         "it was not written")
              .arg(path));
    RenameFile(temp, path);
  } catch (...) {
    ::unlink(QFile::encodeName(temp).constData());
    throw;
  }
  CrashPoint("rewrite-renamed");
  SyncDirectory(dir);
  struct stat after;
  if (!StatNative(path, &after))
    throw EVorError(QStringLiteral("The file \"%1\" vanished after it was written").arg(path));
  return StampOf(after);
}

QString WriteNewItemFile(const QString& dir, const QString& stem, const QString& suffix,
                         const QByteArray& data, unsigned fallbackMode) {
  const mode_t mode = ModeOfSiblings(dir, suffix).value_or(mode_t(fallbackMode));
  const QString temp = TemporaryBeside(dir, stem + suffix);
  WriteNewFileSynced(temp, data);
  try {
    SetMode(temp, mode);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const QString name = attempt == 0
                               ? stem + suffix
                               : QStringLiteral("%1-%2%3").arg(stem).arg(attempt + 1).arg(suffix);
      if (RenameNoReplace(temp, dir + QLatin1Char('/') + name) == RenameResult::Done) {
        CrashPoint("new-item-file-renamed");
        SyncDirectory(dir);
        return name;
      }
    }
  } catch (...) {
    ::unlink(QFile::encodeName(temp).constData());
    throw;
  }
  ::unlink(QFile::encodeName(temp).constData());
  throw EVorError(QStringLiteral("Cannot find a free file name in \"%1\"").arg(dir));
}
