#include "MaildirDriver.h"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <deque>

#include "ImapUtf7.h"
#include "VorError.h"

namespace {

bool IsDirectory(const QString& path) {
  struct stat info;
  return ::stat(path.toUtf8().constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A directory itself, not a symbolic link to one. A folder's directories are never reached
// through a link: a link to a folder of the store would show that folder twice (and a link
// to an ancestor without end), and a duplicate search would take every item in it for a
// duplicate of itself.
bool IsRealDirectory(const QString& path) {
  struct stat info;
  return ::lstat(path.toUtf8().constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const QString& path) {
  struct stat info;
  return ::lstat(path.toUtf8().constData(), &info) == 0;
}

bool IsMaildir(const QString& dir) {
  return IsRealDirectory(dir + QStringLiteral("/cur")) ||
         IsRealDirectory(dir + QStringLiteral("/new"));
}

bool IsMaildirSubdir(const QString& name) {
  return name == QLatin1String("cur") || name == QLatin1String("new") ||
         name == QLatin1String("tmp");
}

// Names of the subdirectories of dir, sorted; symbolic links are none.
QStringList SubdirectoryNames(const QString& dir) {
  QStringList names;
  const QByteArray native = dir.toUtf8();
  DIR* handle = ::opendir(native.constData());
  if (!handle) return names;
  while (const dirent* entry = ::readdir(handle)) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    if (entry->d_type == DT_DIR || IsRealDirectory(QString::fromUtf8(native + '/' + name)))
      names << QString::fromUtf8(name);
  }
  ::closedir(handle);
  names.sort();
  return names;
}

// Whether the file system keeps a directory's link count as 2 plus its subdirectories (ext2
// to ext4, XFS, tmpfs); others (Btrfs, most network and user-space ones) do not.
bool CountsSubdirectoryLinks(const QByteArray& native) {
  struct statfs fs;
  if (::statfs(native.constData(), &fs) != 0) return false;
  switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// True when the directory holds no subdirectory but its Maildir cur/, new/ and tmp/, as its
// link count tells: its entries (tens of thousands of loose address-book or calendar files in
// a folder's directory) need not be read to find its subfolders.
bool HoldsOnlyMaildirSubdirs(const QString& dir) {
  const QByteArray native = QFile::encodeName(dir);
  struct stat info;
  if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      !CountsSubdirectoryLinks(native))
    return false;
  nlink_t known = 2;  // its own name and its "."
  for (const char* sub : {"/cur", "/new", "/tmp"})
    if (IsRealDirectory(dir + QLatin1String(sub))) ++known;
  return info.st_nlink == known;
}

bool IsMaildirPlusPlusPath(const QString& relPath) {
  return relPath.size() > 1 && relPath.startsWith(QLatin1Char('.')) &&
         !relPath.contains(QLatin1Char('/'));
}

}  // namespace

QString MaildirDriver::FolderDir(const QString& relPath) const {
  if (relPath.isEmpty() || relPath == QLatin1String(".")) return root_;
  return root_ + QLatin1Char('/') + relPath;
}

// A path of real directories below the root, none of them a symbolic link or a "." or
// ".." step: a folder directory, lying inside the root (itself canonical) by construction.
// The first step that does not exist yet ends the check when `missingAllowed`, for a
// folder about to be created.
bool MaildirDriver::IsPlainSubdirectory(const QString& relPath, bool missingAllowed) const {
  QByteArray path = root_.toUtf8();
  for (const QString& part : relPath.split(QLatin1Char('/'))) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    path += '/' + part.toUtf8();
    struct stat info;
    if (::lstat(path.constData(), &info) != 0) return missingAllowed && errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return false;
  }
  return true;
}

bool MaildirDriver::IsFolderDir(const QString& relPath) const {
  return relPath.isEmpty() || relPath == QLatin1String(".") || IsPlainSubdirectory(relPath);
}

// A Maildir++ parent that exists only through its subfolders: it has no entry of its own
// (an entry that is no real directory, a link above all, makes it no folder).
bool MaildirDriver::IsImpliedParent(const QString& relPath) const {
  return IsMaildirPlusPlusPath(relPath) && !Exists(FolderDir(relPath));
}

bool MaildirDriver::FolderExists(const QString& relPath) const {
  if (relPath.isEmpty()) return IsDirectory(root_);
  if (relPath == QLatin1String(".")) return IsMaildir(root_);
  if (IsPlainSubdirectory(relPath)) return true;
  if (IsImpliedParent(relPath)) {
    const QString prefix = relPath + QLatin1Char('.');
    for (const QString& name : MaildirPlusPlusDirs())
      if (name.startsWith(prefix)) return true;
  }
  return false;
}

std::vector<QString> MaildirDriver::MaildirPlusPlusDirs() const {
  std::vector<QString> dirs;
  for (const QString& name : SubdirectoryNames(root_)) {
    if (name.size() > 1 && name.startsWith(QLatin1Char('.')) && name != QLatin1String("..") &&
        IsMaildir(root_ + QLatin1Char('/') + name))
      dirs.push_back(name);
  }
  return dirs;
}

bool MaildirDriver::UsesMaildirPlusPlus() const {
  return IsMaildir(root_) || !MaildirPlusPlusDirs().empty();
}

std::vector<QString> MaildirDriver::ChildFolders(const QString& relPath) const {
  std::vector<QString> children;
  if (relPath == QLatin1String(".")) return children;
  if (relPath.isEmpty() && IsMaildir(root_)) children.push_back(QStringLiteral("."));
  // Maildir++ folders one level below this one.
  if (relPath.isEmpty() || IsMaildirPlusPlusPath(relPath)) {
    const QString prefix = relPath.isEmpty() ? QStringLiteral(".") : relPath + QLatin1Char('.');
    std::vector<QString> found;
    for (const QString& name : MaildirPlusPlusDirs()) {
      if (!name.startsWith(prefix) || name.size() == prefix.size()) continue;
      const QString next = name.mid(prefix.size()).section(QLatin1Char('.'), 0, 0);
      if (next.isEmpty()) continue;
      const QString child = prefix + next;
      // A parent known from its subfolders, with a directory of its own or none at all.
      if (IsRealDirectory(FolderDir(child)) || IsImpliedParent(child)) found.push_back(child);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    children.insert(children.end(), found.begin(), found.end());
  }
  // Nested folders: the subdirectories other than cur/, new/, tmp/ and dot directories.
  // SubdirectoryNames() leaves links out, so a folder reached through real directories only
  // has real directories below it.
  if (!IsFolderDir(relPath) || HoldsOnlyMaildirSubdirs(FolderDir(relPath))) return children;
  for (const QString& name : SubdirectoryNames(FolderDir(relPath))) {
    if (name.startsWith(QLatin1Char('.')) || IsMaildirSubdir(name)) continue;
    children.push_back(relPath.isEmpty() ? name : relPath + QLatin1Char('/') + name);
  }
  return children;
}

QString MaildirDriver::FolderName(const QString& relPath) const {
  if (relPath == QLatin1String(".")) return QStringLiteral("Inbox");
  const qsizetype slash = relPath.lastIndexOf(QLatin1Char('/'));
  if (slash >= 0) return DecodeFolderName(relPath.mid(slash + 1));
  if (IsMaildirPlusPlusPath(relPath))
    return DecodeFolderName(relPath.mid(relPath.lastIndexOf(QLatin1Char('.')) + 1));
  return DecodeFolderName(relPath);
}

std::optional<FolderMarker> MaildirDriver::FolderMarkerOf(const QString& relPath) const {
  if (relPath == QLatin1String(".")) return FolderMarker{};  // the inbox holds mail
  return ReadFolderMarker(FolderDir(relPath));
}

std::optional<QString> MaildirDriver::FindDeletedItemsFolder() const {
  // Breadth first, so that a folder near the root wins; the marker beats any name.
  std::optional<QString> byName;
  std::deque<QString> queue{QString()};
  while (!queue.empty()) {
    const QString path = queue.front();
    queue.pop_front();
    if (!path.isEmpty() && path != QLatin1String(".")) {
      const auto marker = ReadFolderMarker(FolderDir(path));
      if (marker && marker->deletedItems) return path;
      if (!byName && IsDeletedItemsName(FolderName(path))) byName = path;
    }
    for (const QString& child : ChildFolders(path)) queue.push_back(child);
  }
  return byName;
}

QString MaildirDriver::NewDeletedItemsPath() const {
  const QString name = EncodeImapUtf7(QStringLiteral("Deleted Items"));
  return UsesMaildirPlusPlus() ? QLatin1Char('.') + name : name;
}

ChangeToken MaildirDriver::TreeChangeToken() const {
  return StampDirectory(root_);
}

void MaildirDriver::EnsureFolder(const QString& relPath, const FolderMarker& marker) {
  const QString dir = FolderDir(relPath);
  // Nothing is created or written through a symbolic link: checked before the first step,
  // and again once the directories are there.
  const auto requireRealDirectories = [&](bool missingAllowed) {
    for (const char* sub : {"cur", "new", "tmp"}) {
      const QString path = relPath.isEmpty() || relPath == QLatin1String(".")
                               ? QLatin1String(sub)
                               : relPath + QLatin1Char('/') + QLatin1String(sub);
      if (!IsPlainSubdirectory(path, missingAllowed))
        throw EVorError(
            QStringLiteral(
                "The folder \"%1\" is reached through a symbolic link or is no directory")
                .arg(dir));
    }
  };
  requireRealDirectories(true);
  const bool existed = IsDirectory(dir);
  for (const char* sub : {"cur", "new", "tmp"}) {
    const QString path = dir + QLatin1Char('/') + QLatin1String(sub);
    if (!IsDirectory(path) && !QDir().mkpath(path))
      throw EVorError(QStringLiteral("Cannot create the folder \"%1\"").arg(dir));
  }
  requireRealDirectories(false);
  if (!existed && !ReadFolderMarker(dir)) WriteFolderMarker(dir, marker);
}

ChangeToken MaildirDriver::FolderChangeToken(const QString& relPath) const {
  return StampDirectory(FolderDir(relPath));
}

// The Maildir rule: a message file in cur/ or new/ is never changed in place; a save writes a
// new file and a flag change renames it (StampDirectory stamps cur/ and new/ third and fifth).
std::vector<SealedDirectory> MaildirDriver::SealedDirectories(const ChangeToken& token) const {
  std::vector<SealedDirectory> sealed;
  const auto& values = token.values;
  if (values[3] >= 0) sealed.push_back({QStringLiteral("cur/"), values[2], values[3]});
  if (values[5] >= 0) sealed.push_back({QStringLiteral("new/"), values[4], values[5]});
  return sealed;
}

std::shared_ptr<const FolderListing> MaildirDriver::ListItems(const QString& relPath,
                                                              const PartsReader& readParts,
                                                              const ListingStep& step) const {
  return ListFolder(FolderDir(relPath), readParts, step);
}
