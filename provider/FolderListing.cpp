#include "FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>

#include "formats/FormatContent.h"
#include "parts/PartKeys.h"

namespace {

qint64 MtimeNs(const struct stat& info) {
  return static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

qint64 CtimeNs(const struct stat& info) {
  return static_cast<qint64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

void StampOne(const QString& path, qint64* ns, qint64* ino) {
  struct stat info;
  if (::stat(path.toUtf8().constData(), &info) == 0) {
    *ns = MtimeNs(info);
    *ino = qint64(info.st_ino);
  }
}

struct Candidate {
  ListedItem item;
  qint64 ctimeNs = 0;
  qint64 mtimeNs = 0;
};

bool EndsWithCaseless(const QString& name, const char* suffix) {
  return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// Adds the items of a contact or calendar file.
void AddParts(const QString& name, ItemFormat format, const PartsReader& readParts,
              std::vector<Candidate>* out) {
  const std::shared_ptr<const PartedFile> parted = readParts(name, format);
  if (!parted) return;
  for (size_t i = 0; i < parted->parts.size(); ++i) {
    Candidate candidate;
    candidate.item.format = format;
    candidate.item.unique = PartUnique(name, parted->parts[i].key);
    candidate.item.file = name;
    candidate.item.parted = parted;
    candidate.item.part = int(i);
    out->push_back(std::move(candidate));
  }
}

// Regular files of dir (symbolic links and dot files skipped). The file type comes from the
// directory entry; only a file system that leaves it unknown costs a stat here. The times
// that order files of the same unique part are read later, for those files alone. A dir
// that is a symbolic link (a cur/ linked to another folder's) holds nothing: its items
// belong to the folder it names.
void ScanDirectory(const QString& dir, const QString& prefix, bool loose,
                   const PartsReader& readParts, std::vector<Candidate>* out) {
  const QByteArray native = QFile::encodeName(dir);
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* handle = ::fdopendir(fd);
  if (!handle) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(handle)) {
    if (entry->d_name[0] == '.') continue;
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(::dirfd(handle), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(info.st_mode))
        continue;
    }
    const QString name = QFile::decodeName(entry->d_name);
    Candidate candidate;
    candidate.item.format = ItemFormat::Message;
    if (!loose) {
      candidate.item.unique = UniquePartOf(name);
    } else if (EndsWithCaseless(name, ".vcf") || EndsWithCaseless(name, ".vcard")) {
      AddParts(name, ItemFormat::Contact, readParts, out);
      continue;
    } else if (EndsWithCaseless(name, ".ics")) {
      AddParts(name, ItemFormat::Calendar, readParts, out);
      continue;
    } else if (IsLooseMessageName(name)) {
      candidate.item.unique = LooseMessageUnique(name);
    } else {
      continue;
    }
    candidate.item.file = prefix + name;
    out->push_back(std::move(candidate));
  }
  ::closedir(handle);
}

// Reads the times of files that share a unique part; false when the file is gone or is no
// longer a regular file.
bool ReadTimes(const QString& folderDir, Candidate* candidate) {
  struct stat info;
  const QByteArray path = QFile::encodeName(folderDir + QLatin1Char('/') + candidate->item.file);
  if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  candidate->ctimeNs = CtimeNs(info);
  candidate->mtimeNs = MtimeNs(info);
  return true;
}

bool Newer(const Candidate& a, const Candidate& b) {
  if (a.ctimeNs != b.ctimeNs) return a.ctimeNs > b.ctimeNs;
  if (a.mtimeNs != b.mtimeNs) return a.mtimeNs > b.mtimeNs;
  return a.item.file > b.item.file;
}

}  // namespace

const ListedItem* FolderListing::Find(const QString& unique) const {
  const auto it = std::lower_bound(
      items.begin(), items.end(), unique,
      [](const ListedItem& item, const QString& wanted) { return item.unique < wanted; });
  return it != items.end() && it->unique == unique ? &*it : nullptr;
}

ListedItem PartListed(const std::shared_ptr<const PartedFile>& parted, int part,
                      const QString& fileName, ItemFormat format) {
  ListedItem listed;
  listed.unique = PartUnique(fileName, parted->parts[size_t(part)].key);
  listed.file = fileName;
  listed.format = format;
  listed.parted = parted;
  listed.part = part;
  return listed;
}

QString PartUnique(const QString& fileName, const QString& key) {
  return key.isEmpty() ? fileName : fileName + QLatin1Char('/') + key;
}

QString LooseMessageUnique(const QString& fileName) {
  // A Maildir name keeps the Maildir rule; any other file's whole name is its identity:
  // "a, b.eml" and "a, c.eml" are two messages.
  const bool maildirName =
      fileName.contains(QLatin1String(":2,")) || fileName.contains(QLatin1String("!2,"));
  return maildirName ? UniquePartOf(fileName) : fileName;
}

QString UniquePartOf(const QString& fileName) {
  qsizetype end = fileName.size();
  const qsizetype comma = fileName.indexOf(QLatin1Char(','));
  const qsizetype colon = fileName.indexOf(QLatin1Char(':'));
  if (comma >= 0) end = std::min(end, comma);
  if (colon >= 0) end = std::min(end, colon);
  return end == 0 ? fileName : fileName.left(end);
}

QString MaildirFlagsOf(const QString& fileName) {
  qsizetype at = fileName.lastIndexOf(QLatin1String(":2,"));
  if (at < 0) at = fileName.lastIndexOf(QLatin1String("!2,"));
  return at < 0 ? QString() : fileName.mid(at + 3);
}

bool IsLooseMessageName(const QString& fileName) {
  return fileName.contains(QLatin1String(":2,")) || fileName.contains(QLatin1String("!2,")) ||
         EndsWithCaseless(fileName, ".eml");
}

qint64 RealTimeNs() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool ChangeToken::Settled() const {
  return readAtNs == 0 || newestNs < readAtNs - kStampResolutionNs;
}

ChangeToken StampDirectory(const QString& folderDir) {
  ChangeToken stamp;
  stamp.readAtNs = RealTimeNs();
  auto& values = stamp.values;
  StampOne(folderDir, &values[0], &values[1]);
  StampOne(folderDir + QStringLiteral("/cur"), &values[2], &values[3]);
  StampOne(folderDir + QStringLiteral("/new"), &values[4], &values[5]);
  stamp.newestNs = std::max({values[0], values[2], values[4]});
  return stamp;
}

std::shared_ptr<const FolderListing> ListFolder(const QString& folderDir,
                                                const PartsReader& givenReader) {
  const PartsReader readParts =
      givenReader ? givenReader : [&folderDir](const QString& name, ItemFormat format) {
        PartHistory history;
        return ReadPartedFile(folderDir + QLatin1Char('/') + name, format, history);
      };
  auto listing = std::make_shared<FolderListing>();
  listing->stamp = StampDirectory(folderDir);
  std::vector<Candidate> candidates;
  ScanDirectory(folderDir + QStringLiteral("/cur"), QStringLiteral("cur/"), false, readParts,
                &candidates);
  ScanDirectory(folderDir + QStringLiteral("/new"), QStringLiteral("new/"), false, readParts,
                &candidates);
  ScanDirectory(folderDir, QString(), true, readParts, &candidates);
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.item.unique < b.item.unique; });
  // Files of one unique part (left by a crash): the newest stands for the item.
  for (size_t i = 0; i < candidates.size();) {
    size_t j = i + 1;
    while (j < candidates.size() && candidates[j].item.unique == candidates[i].item.unique) ++j;
    if (j - i == 1) {
      listing->items.push_back(std::move(candidates[i].item));
      i = j;
      continue;
    }
    std::vector<Candidate> same;
    for (size_t k = i; k < j; ++k)
      if (ReadTimes(folderDir, &candidates[k])) same.push_back(std::move(candidates[k]));
    std::sort(same.begin(), same.end(), Newer);
    if (!same.empty()) {
      ListedItem item = std::move(same.front().item);
      for (size_t k = 1; k < same.size(); ++k) item.staleFiles << same[k].item.file;
      listing->items.push_back(std::move(item));
    }
    i = j;
  }
  // Equal unique parts were merged, so the order by unique part is already final.
  return listing;
}

std::shared_ptr<const FolderListing> ApplyListingEdits(const FolderListing& listing,
                                                       const ListingEdits& edits,
                                                       const ChangeToken& stamp) {
  // Items new to the listing, merged into its order in one pass.
  std::vector<const ListedItem*> added;
  for (auto it = edits.constBegin(); it != edits.constEnd(); ++it)
    if (it->has_value() && !listing.Find(it.key())) added.push_back(&**it);
  std::sort(added.begin(), added.end(),
            [](const ListedItem* a, const ListedItem* b) { return a->unique < b->unique; });
  auto edited = std::make_shared<FolderListing>();
  edited->stamp = stamp;
  edited->items.reserve(listing.items.size() + added.size());
  auto next = added.cbegin();
  for (const ListedItem& item : listing.items) {
    for (; next != added.cend() && (*next)->unique < item.unique; ++next)
      edited->items.push_back(**next);
    const auto edit = edits.constFind(item.unique);
    if (edit == edits.constEnd()) {
      edited->items.push_back(item);
    } else if (edit->has_value()) {
      edited->items.push_back(**edit);
    }
  }
  for (; next != added.cend(); ++next) edited->items.push_back(**next);
  return edited;
}
