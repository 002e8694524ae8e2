#include "MboxDriver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <deque>

#include "FileOps.h"
#include "VorError.h"
#include "mbox/MboxFormat.h"

namespace {

constexpr char kSubfolderSuffix[] = ".sbd";

bool LstatOf(const QString& path, struct stat* info) {
  return ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

bool IsRealDirectory(const QString& path) {
  struct stat info;
  return LstatOf(path, &info) && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const QString& path) {
  struct stat info;
  return LstatOf(path, &info) && S_ISREG(info.st_mode);
}

// Files beside the mbox files that are none: Thunderbird's summaries and settings, and
// what other programs keep there.
bool HasOtherFileSuffix(QStringView name) {
  if (!name.contains(QLatin1Char('.'))) return false;  // every suffix below has one
  for (const char* suffix : {".msf", ".dat", ".json", ".html", ".htm", ".sqlite", ".mab", ".lock",
                             ".sqlite-journal", ".sbd", ".ini", ".txt", ".log"})
    if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return true;
  return false;
}

bool BeginsLikeMbox(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  return LooksLikeMbox(file.read(5));
}

bool IsFolderFile(const QString& dir, const QString& name) {
  if (name.startsWith(QLatin1Char('.')) || HasOtherFileSuffix(name)) return false;
  const QString path = dir + QLatin1Char('/') + name;
  return IsRegularFile(path) && BeginsLikeMbox(path);
}

// Folder names of a directory of mbox files, sorted: its mbox files and its Name.sbd/
// directories.
std::vector<QString> FolderNamesIn(const QString& dir) {
  std::vector<QString> names;
  DIR* handle = ::opendir(QFile::encodeName(dir).constData());
  if (!handle) return names;
  while (const dirent* entry = ::readdir(handle)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name.startsWith(QLatin1Char('.'))) continue;
    if (name.endsWith(QLatin1String(kSubfolderSuffix)) && name.size() > 4) {
      if (IsRealDirectory(dir + QLatin1Char('/') + name)) names.push_back(name.chopped(4));
    } else if (IsFolderFile(dir, name)) {
      names.push_back(name);
    }
  }
  ::closedir(handle);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

ChangeToken StampOfPath(const QString& path) {
  ChangeToken token;
  struct stat info;
  if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
    token.values = {qint64(info.st_size),
                    qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                    qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec,
                    qint64(info.st_ino),
                    0,
                    0};
  }
  return token;
}

QString LastSegment(const QString& relPath) {
  return relPath.mid(relPath.lastIndexOf(QLatin1Char('/')) + 1);
}

// Extends `dir` (the store's root) by the subfolder directory of each folder above the one
// `relPath` names, outermost first ("A/B/C" visits A.sbd, then A.sbd/B.sbd), and hands each
// to `visit`; stops with false at the first that `visit` refuses. Made in place: asked for
// every item a removal opens.
template <typename Visit>
bool WalkSubfolderDirectories(QString& dir, const QString& relPath, Visit&& visit) {
  const qsizetype lastSlash = relPath.lastIndexOf(QLatin1Char('/'));
  for (qsizetype at = 0; at < lastSlash;) {
    const qsizetype end = relPath.indexOf(QLatin1Char('/'), at);
    dir += QLatin1Char('/');
    dir += QStringView(relPath).sliced(at, end - at);
    dir += QLatin1String(kSubfolderSuffix);
    if (!visit(static_cast<const QString&>(dir))) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

MboxDriver::MboxDriver(QString root) : root_(std::move(root)) {
  singleFile_ = IsRegularFile(root_);
  if (singleFile_) fileName_ = QFileInfo(root_).fileName();
  QDir dir(singleFile_ ? QFileInfo(root_).absolutePath() : root_);
  for (int up = 0; up < 4; ++up) {
    profileMarks_.push_back(
        ProfileMarks{dir.path(), QFile::encodeName(dir.filePath(QStringLiteral("lock"))),
                     QFile::encodeName(dir.filePath(QStringLiteral("prefs.js")))});
    if (!dir.cdUp()) break;
  }
}

bool MboxDriver::BeginsLikeMboxFile(const QString& path, const struct stat& info) const {
  const FileStamp stamp = StampOf(info);
  {
    const std::lock_guard<std::mutex> lock(knownFilesMutex_);
    if (knownMboxFiles_.value(path, FileStamp{-1, -1, -1, -1}) == stamp) return true;
  }
  if (!BeginsLikeMbox(path)) return false;
  const std::lock_guard<std::mutex> lock(knownFilesMutex_);
  knownMboxFiles_.insert(path, stamp);
  return true;
}

bool MboxDriver::IsSafePath(const QString& relPath) const {
  // Every part, looked at in place: asked for a removal's every item.
  for (qsizetype at = 0; at <= relPath.size();) {
    qsizetype end = relPath.indexOf(QLatin1Char('/'), at);
    if (end < 0) end = relPath.size();
    if (end == at || relPath[at] == QLatin1Char('.')) return false;
    at = end + 1;
  }
  return true;
}

QString MboxDriver::FolderDir(const QString& relPath) const {
  if (singleFile_) return QFileInfo(root_).absolutePath();
  if (!relPath.contains(QLatin1Char('/'))) return root_;  // a folder at the top
  QString dir = root_;
  const QStringList parts = relPath.split(QLatin1Char('/'));
  for (qsizetype i = 0; i + 1 < parts.size(); ++i)
    dir += QLatin1Char('/') + parts[i] + QLatin1String(kSubfolderSuffix);
  return dir;
}

QString MboxDriver::FolderFile(const QString& relPath) const {
  return FolderDir(relPath) + QLatin1Char('/') + LastSegment(relPath);
}

QString MboxDriver::SubfolderDir(const QString& relPath) const {
  if (relPath.isEmpty()) return root_;
  return FolderFile(relPath) + QLatin1String(kSubfolderSuffix);
}

QString MboxDriver::MessageFile(const QString& relPath) const {
  return LastSegment(relPath);
}

bool MboxDriver::FolderExists(const QString& relPath) const {
  if (relPath.isEmpty()) return singleFile_ || IsRealDirectory(root_);
  if (singleFile_) return relPath == fileName_ && IsRegularFile(root_);
  if (!IsSafePath(relPath)) return false;
  // Every directory on the way is a real one, never a link.
  QString dir = root_;
  if (!WalkSubfolderDirectories(dir, relPath, IsRealDirectory)) return false;
  const qsizetype lastSlash = relPath.lastIndexOf(QLatin1Char('/'));
  // Asked for every item a removal opens, and for its deleted-items folder: the path is
  // made once.
  const QStringView name = QStringView(relPath).sliced(lastSlash + 1);
  if (!HasOtherFileSuffix(name)) {
    QString path = dir;
    path += QLatin1Char('/');
    path += name;
    struct stat info;
    if (LstatOf(path, &info) && S_ISREG(info.st_mode) && BeginsLikeMboxFile(path, info))
      return true;
  }
  return IsRealDirectory(SubfolderDir(relPath));
}

std::vector<QString> MboxDriver::ChildFolders(const QString& relPath) const {
  if (singleFile_)
    return relPath.isEmpty() ? std::vector<QString>{fileName_} : std::vector<QString>{};
  std::vector<QString> children;
  if (!relPath.isEmpty() && !IsSafePath(relPath)) return children;
  for (const QString& name : FolderNamesIn(SubfolderDir(relPath)))
    children.push_back(relPath.isEmpty() ? name : relPath + QLatin1Char('/') + name);
  return children;
}

QString MboxDriver::FolderName(const QString& relPath) const {
  QString name = LastSegment(relPath);
  if (singleFile_)
    for (const char* suffix : {".mbox", ".mbx"})
      if (name.size() > 5 && name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
        return name.chopped(int(std::strlen(suffix)));
  return name;
}

std::optional<FolderMarker> MboxDriver::FolderMarkerOf(const QString&) const {
  return FolderMarker{};  // an mbox folder holds mail
}

std::optional<QString> MboxDriver::FindDeletedItemsFolder() const {
  if (singleFile_) return std::nullopt;
  // Thunderbird's "Trash" at the top first, then any folder so named, breadth first.
  if (FolderExists(QStringLiteral("Trash"))) return QStringLiteral("Trash");
  std::deque<QString> queue{QString()};
  while (!queue.empty()) {
    const QString path = queue.front();
    queue.pop_front();
    if (!path.isEmpty() && IsDeletedItemsName(FolderName(path))) return path;
    for (const QString& child : ChildFolders(path)) queue.push_back(child);
  }
  return std::nullopt;
}

QString MboxDriver::NewDeletedItemsPath() const {
  return QStringLiteral("Trash");
}

bool MboxDriver::DeletedItemsStillThere(const QString& relPath) const {
  // Found as a folder with its file: that file, still a file, is still the folder.
  return !singleFile_ && !relPath.isEmpty() && IsRegularFile(FolderFile(relPath));
}

ChangeToken MboxDriver::TreeChangeToken() const {
  return StampOfPath(singleFile_ ? QFileInfo(root_).absolutePath() : root_);
}

void MboxDriver::EnsureFolder(const QString& relPath, const FolderMarker&) {
  if (singleFile_ || relPath.isEmpty() || !IsSafePath(relPath))
    throw EVorError(QStringLiteral("The folder \"%1\" cannot be made in the mbox store \"%2\"")
                        .arg(relPath, root_));
  // Only what is made is a write: a folder that is there is not asked about (a removal
  // ensures its target once per message).
  const auto checkWritable = [this] {
    if (const QString reason = StoreReadOnlyReason(); !reason.isEmpty()) throw EVorError(reason);
  };
  QString dir = root_;
  WalkSubfolderDirectories(dir, relPath, [&](const QString& subfolders) {
    if (IsRealDirectory(subfolders)) return true;
    checkWritable();
    if (::mkdir(QFile::encodeName(subfolders).constData(), 0700) != 0)
      throw EVorError(QStringLiteral("Cannot create the folder \"%1\"").arg(subfolders));
    return true;
  });
  const qsizetype lastSlash = relPath.lastIndexOf(QLatin1Char('/'));
  QString path = dir;
  path += QLatin1Char('/');
  path += QStringView(relPath).sliced(lastSlash + 1);
  struct stat info;
  if (LstatOf(path, &info)) {
    if (!S_ISREG(info.st_mode)) throw EVorError(QStringLiteral("\"%1\" is no mbox file").arg(path));
    return;
  }
  checkWritable();
  WriteNewFileSynced(path, QByteArray(), 0600);
  SyncDirectory(dir);
}

ChangeToken MboxDriver::FolderChangeToken(const QString& relPath) const {
  return StampOfPath(FolderFile(relPath));
}

std::optional<FileStamp> MboxDriver::MessageFileStamp(const ChangeToken& token) const {
  const auto& values = token.values;
  if (values[3] < 0) return std::nullopt;  // the file was not there
  return FileStamp{values[0], values[1], values[2], values[3]};
}

std::shared_ptr<const FolderListing> MboxDriver::ListItems(const QString& relPath,
                                                           const PartsReader& readParts,
                                                           const ListingStep& /*step*/) const {
  // The mbox file is split in one piece; its reader gives the listing no steps.
  auto listing = std::make_shared<FolderListing>();
  // The token first: a file changed while it is read then lists again at the next look.
  listing->stamp = FolderChangeToken(relPath);
  if (relPath.isEmpty() || !IsRegularFile(FolderFile(relPath))) return listing;
  const QString fileName = MessageFile(relPath);
  const std::shared_ptr<const PartedFile> parted = readParts(fileName, ItemFormat::Message);
  if (!parted) return listing;
  std::vector<ListedItem> items;
  for (int k = 0; k < int(parted->parts.size()); ++k) {
    const FilePart& part = parted->parts[size_t(k)];
    if (part.hidden) continue;
    ListedItem item;
    item.unique = PartUnique(fileName, part.key);
    item.file = fileName;
    item.format = ItemFormat::Message;
    item.parted = parted;
    item.part = k;
    items.push_back(std::move(item));
  }
  std::sort(items.begin(), items.end(),
            [](const ListedItem& a, const ListedItem& b) { return a.unique < b.unique; });
  listing->items.reserve(items.size());
  for (const ListedItem& item : items) listing->items.push_back(item);
  return listing;
}

QString MboxDriver::StoreReadOnlyReason() const {
  if (root_.contains(QLatin1String("/ImapMail/")))
    return QStringLiteral("\"%1\" is Thunderbird's copy of a server's mail: it is read only")
        .arg(root_);
  // A Thunderbird profile in use holds a "lock" link beside its prefs.js. Asked before every
  // write, so with the paths made once and the link looked for first.
  for (const ProfileMarks& marks : profileMarks_) {
    struct stat info;
    if (::lstat(marks.lock.constData(), &info) == 0 && ::stat(marks.prefs.constData(), &info) == 0)
      return QStringLiteral(
                 "Thunderbird is using the profile \"%1\": its mail is read only "
                 "until Thunderbird is closed")
          .arg(marks.dir);
  }
  return {};
}

QString MboxDriver::ReadOnlyReason(const QString& relPath) const {
  if (QString reason = StoreReadOnlyReason(); !reason.isEmpty()) return reason;
  const QString dir = FolderDir(relPath);
  // A file is rewritten through a temporary file beside it: a directory the user cannot
  // write (a system mail spool such as /var/mail) leaves it read only.
  if (::access(QFile::encodeName(dir).constData(), W_OK) != 0)
    return QStringLiteral("The directory \"%1\" cannot be written: its mail is read only").arg(dir);
  return {};
}
