/*
 * Writes whole files through a temporary dot file in the target's directory, then a rename. Both
 * rewrites write the temporary file first and leave the last step to ReplaceIfUnchanged. It checks
 * the target's stamp just before renaming over it and removes the temporary file on any failure.
 * New item files are instead renamed without replacing, under a name nothing holds yet. Each write
 * returns what the caller needs next: the new stamp or the chosen name.
 */
#include "PartWrites.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include "FileOps.h"
#include "VorError.h"
#include "maildir/Maildir.h"

namespace {

QString TemporaryBeside(const QString& dir, const QString& name) {
  // Example: name "a.vcf" gives dir + "/.a.vcf." + NewMaildirUnique() + ".tmp".
  return dir + QStringLiteral("/.") + name + QLatin1Char('.') + NewMaildirUnique() +
         QStringLiteral(".tmp");
}

}  // namespace

namespace {

[[noreturn]] void ThrowChanged(const QString& path) {
  throw EVorError(QStringLiteral("The file \"%1\" was changed by another program since it was "
                                 "read; it was not written")
                      .arg(path));
}

// Renames the written temporary file over path when path is still as `expected` (size,
// modification time, inode), else removes it and throws. Returns the new file's stamp.
FileStamp ReplaceIfUnchanged(const QString& path, const QString& temp, const FileStamp& expected) {
  try {
    CrashPoint("rewrite-written");
    struct stat now;
    // A path that cannot be stat'ed counts as changed; ctime is not compared here.
    const bool unchanged = StatPath(path, &now) && qint64(now.st_size) == expected.size &&
                           StampOf(now).mtimeNs == expected.mtimeNs &&
                           qint64(now.st_ino) == expected.inode;
    if (!unchanged) ThrowChanged(path);
    RenameFile(temp, path);
  } catch (...) {
    ::unlink(QFile::encodeName(temp).constData());
    throw;
  }
  CrashPoint("rewrite-renamed");
  SyncDirectory(QFileInfo(path).absolutePath());
  struct stat after;
  // The stat after the rename gives the new file's stamp, with its new inode, for the caller's
  // next expected value.
  if (!StatPath(path, &after))
    throw EVorError(QStringLiteral("The file \"%1\" vanished after it was written").arg(path));
  return StampOf(after);
}

}  // namespace

FileStamp RewriteIfUnchanged(const QString& path, const FileStamp& expected,
                             const QByteArray& data) {
  const QFileInfo info(path);
  struct stat before;
  if (!StatPath(path, &before))
    throw EVorError(QStringLiteral("The file \"%1\" no longer exists").arg(path));
  const QString temp = TemporaryBeside(info.absolutePath(), info.fileName());
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type.
  WriteNewFileSynced(temp, data, before.st_mode & 07777);
  return ReplaceIfUnchanged(path, temp, expected);
}

FileStamp RewriteFromPieces(const QString& path, const FileStamp& expected,
                            const std::vector<FilePiece>& pieces) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EVorError(QStringLiteral("The file \"%1\" no longer exists").arg(path));
  const auto closeFile = qScopeGuard([fd] { ::close(fd); });
  struct stat before;
  // The whole stamp, ctime included, is checked on the open descriptor, so the pieces are copied
  // from exactly the listed file. The guard closes the descriptor on every exit, after the rename
  // too.
  if (::fstat(fd, &before) != 0 || StampOf(before) != expected) ThrowChanged(path);
  const QFileInfo info(path);
  const QString temp = TemporaryBeside(info.absolutePath(), info.fileName());
  WriteNewFileFromPieces(temp, fd, pieces, before.st_mode & 07777);
  return ReplaceIfUnchanged(path, temp, expected);
}

QString WriteNewItemFile(const QString& dir, const QString& stem, const QString& suffix,
                         const QByteArray& data, unsigned fallbackMode) {
  const QString temp = TemporaryBeside(dir, stem + suffix);
  WriteNewFileSynced(temp, data, FolderFileMode(dir, mode_t(fallbackMode & 07777)));
  try {
    // The temporary file is written once and only renamed. The first try is stem + suffix, then up
    // to 99 random names: for example "card.vcf", then "card-0a1b2c3d.vcf".
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Many items of one file may land in one folder: after the plain name, a random one.
      const QString name =
          attempt == 0 ? stem + suffix
                       : QStringLiteral("%1-%2%3")
                             .arg(stem)
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                             .arg(suffix);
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
