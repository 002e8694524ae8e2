/*
 * Lists one folder directory into a ListedItems sorted by unique part, and rebuilds such a listing
 * with edits applied. ScanDirectory walks cur/, new/ and the folder directory itself: files below
 * cur/ and new/ are messages keyed by UniquePartOf, while loose files become messages, contacts or
 * calendar items, the latter split through the PartsReader. ListFolder sorts what was found; only
 * when two files share a unique part does it build a second listing that keeps the newest file and
 * records the others as stale. ListedItems stores each name once in latin1_ or wide_ and reuses it
 * for the unique part where possible. Each part's split is shared in parted_ or packed into
 * packed_, stale lists sit in stale_ by entry index, and operator[] rebuilds a whole ListedItem.
 * IndexOf and ApplyListingEdits both rely on the order SortByUnique leaves.
 */
#include "FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>

#include "VorError.h"
#include "formats/FormatContent.h"
#include "parts/PackedSplit.h"
#include "parts/PartKeys.h"

namespace {

// Nanoseconds since the epoch, computed in 64 bits: 1 s and 5 ns gives 1000000005.
qint64 MtimeNs(const struct stat& info) {
  return static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

qint64 CtimeNs(const struct stat& info) {
  return static_cast<qint64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

// When stat fails, *ns and *ino are left as they were, so a missing cur/ or new/ keeps the token's
// -1 in its two slots.
void StampOne(const QString& path, qint64* ns, qint64* ino) {
  struct stat info;
  if (::stat(path.toUtf8().constData(), &info) == 0) {
    *ns = MtimeNs(info);
    *ino = qint64(info.st_ino);
  }
}

// A file sharing its unique part with others, together with the times that pick the newest of
// them.
struct Candidate {
  ListedItem item;
  qint64 ctimeNs = 0;
  qint64 mtimeNs = 0;
};

bool EndsWithCaseless(const QString& name, const char* suffix) {
  return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// Adds the items of a contact or calendar file. The split of a file of one item is packed
// at once: a folder of thousands of such files never holds their splits whole.
void AddParts(const QString& name, ItemFormat format, const PartsReader& readParts,
              ListedItems* out) {
  // A null split (an unreadable file) adds no items at all.
  const std::shared_ptr<const PartedFile> parted = readParts(name, format);
  if (!parted) return;
  // Each part becomes its own item whose unique text is the file name, '/' and the part's key (or
  // the name alone for an empty key).
  for (size_t i = 0; i < parted->parts.size(); ++i)
    out->push_back(PartListed(parted, int(i), name, format));
}

// Directory entries read between two listing steps: a directory of a hundred thousand
// messages takes longer than a frame to read (the kernel's part alone), a small one none.
constexpr size_t kEntriesPerStep = 256;

// Regular files of dir (symbolic links and dot files skipped). The file type comes from the
// directory entry; only a file system that leaves it unknown costs a stat here. The times
// that order files of the same unique part are read later, for those files alone. A dir
// that is a symbolic link (a cur/ linked to another folder's) holds nothing: its items
// belong to the folder it names.
void ScanDirectory(const QString& dir, const QString& prefix, bool loose,
                   const PartsReader& readParts, const ListingStep& step, ListedItems* out) {
  const QByteArray native = QFile::encodeName(dir);
  // O_NOFOLLOW makes opening a symbolic link fail, so a linked cur/ lists nothing; a missing
  // directory also returns without items.
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // On success fdopendir owns fd and closedir closes it; only on failure is fd still ours to
  // close.
  DIR* handle = ::fdopendir(fd);
  if (!handle) {
    ::close(fd);
    return;
  }
  // Closed however the scan ends: the reader throws when the listing is cancelled.
  const std::unique_ptr<DIR, int (*)(DIR*)> closeHandle(handle, ::closedir);
  size_t read = 0;
  while (const dirent* entry = ::readdir(handle)) {
    // Every 256th entry read, counting dot and skipped entries too, gives the caller a chance to
    // throw and cancel.
    if (step && ++read % kEntriesPerStep == 0) step();
    // Skips ".", ".." and hidden files alike.
    if (entry->d_name[0] == '.') continue;
    // Only regular files or entries of unknown type go on; an unknown type is settled by fstatat
    // without following links.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(::dirfd(handle), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(info.st_mode))
        continue;
    }
    const QString name = QFile::decodeName(entry->d_name);
    ListedItem item;
    item.format = ItemFormat::Message;
    // In cur/ and new/ every regular file is a message. Loose files are matched by
    // case-insensitive suffix or Maildir info part, and any other loose file is skipped.
    if (!loose) {
      item.unique = UniquePartOf(name);
    } else if (EndsWithCaseless(name, ".vcf") || EndsWithCaseless(name, ".vcard")) {
      AddParts(name, ItemFormat::Contact, readParts, out);
      continue;
    } else if (EndsWithCaseless(name, ".ics")) {
      AddParts(name, ItemFormat::Calendar, readParts, out);
      continue;
    } else if (IsLooseMessageName(name)) {
      item.unique = LooseMessageUnique(name);
    } else {
      continue;
    }
    // The prefix "cur/", "new/" or nothing makes the path relative to the folder directory.
    item.file = prefix + name;
    out->push_back(item);
  }
}

// Reads the times of files that share a unique part; false when the file is gone or is no
// longer a regular file.
bool ReadTimes(const QString& folderDir, Candidate* candidate) {
  struct stat info;
  const QByteArray path = QFile::encodeName(folderDir + QLatin1Char('/') + candidate->item.file);
  // lstat rejects a file that was replaced by a link or removed since the scan.
  if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  candidate->ctimeNs = CtimeNs(info);
  candidate->mtimeNs = MtimeNs(info);
  return true;
}

// Orders newest first: the later ctime wins, then the later mtime, then the greater path, so equal
// times still give a fixed order. With equal ctimes and mtimes of 5 and 3, the first file counts
// as newer.
bool Newer(const Candidate& a, const Candidate& b) {
  if (a.ctimeNs != b.ctimeNs) return a.ctimeNs > b.ctimeNs;
  if (a.mtimeNs != b.mtimeNs) return a.mtimeNs > b.mtimeNs;
  return a.item.file > b.item.file;
}

}  // namespace

namespace {

// Codes 1 and 2 match kCur and kNew of ListedItems::Directory; kNoDirectory gives an empty text.
QLatin1StringView DirectoryText(quint8 directory) {
  switch (directory) {
    case 1:
      return QLatin1StringView("cur/");
    case 2:
      return QLatin1StringView("new/");
    default:
      return {};
  }
}

// True when every UTF-16 unit fits one Latin-1 byte, which lets AddText store the text in latin1_.
bool FitsLatin1(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
}

// The sign of a comparison turned around.
int Reversed(int compared) {
  return compared < 0 ? 1 : compared > 0 ? -1 : 0;
}

}  // namespace

// at and size count UTF-16 units in wide_ or bytes in latin1_, as entry.wide says.
QString ListedItems::Text(const Entry& entry, quint32 at, quint32 size) const {
  if (entry.wide) return QString(reinterpret_cast<const QChar*>(wide_.data() + at), size);
  return QString::fromLatin1(latin1_.constData() + at, size);
}

QString ListedItems::Unique(size_t at) const {
  const Entry& entry = entries_[at];
  return Text(entry, entry.uniqueAt, entry.uniqueSize);
}

// Puts back the "cur/" or "new/" that push_back stripped from the stored name.
QString ListedItems::File(size_t at) const {
  const Entry& entry = entries_[at];
  const QLatin1StringView directory = DirectoryText(entry.directory);
  if (directory.isEmpty()) return Text(entry, entry.nameAt, entry.nameSize);
  QString file;
  file.reserve(directory.size() + qsizetype(entry.nameSize));
  file += directory;
  if (entry.wide) {
    file += QStringView(wide_.data() + entry.nameAt, entry.nameSize);
  } else {
    file += QLatin1StringView(latin1_.constData() + entry.nameAt, entry.nameSize);
  }
  return file;
}

// A packed split is unpacked into a new PartedFile on every call, so two calls for the same entry
// return distinct objects.
std::shared_ptr<const PartedFile> ListedItems::Parted(size_t at) const {
  const Entry& entry = entries_[at];
  if (entry.parted == kNone) return nullptr;
  if (entry.packed) return std::make_shared<const PartedFile>(UnpackSplit(&packed_[entry.parted]));
  return parted_[entry.parted];
}

// Reads the stamp straight out of the packed bytes when packed, without unpacking the whole split.
FileStamp ListedItems::SplitStamp(size_t at) const {
  const Entry& entry = entries_[at];
  if (entry.packed) return UnpackedStamp(&packed_[entry.parted]);
  return parted_[entry.parted]->stamp;
}

QByteArray ListedItems::PartDigest(size_t at) const {
  const Entry& entry = entries_[at];
  if (entry.packed) return UnpackedDigest(&packed_[entry.parted]);
  return parted_[entry.parted]->parts[size_t(entry.part)].digest;
}

// Packed splits are each a copy of their own, so only unpacked entries with the same parted_ place
// count as sharing.
bool ListedItems::SharesSplitWithPrevious(size_t at) const {
  if (at == 0) return false;
  const Entry& entry = entries_[at];
  const Entry& previous = entries_[at - 1];
  return entry.parted != kNone && !entry.packed && !previous.packed &&
         entry.parted == previous.parted;
}

// Matches the prefix against the directory text first and then against the stored name, without
// building the path. For "cur/12" on a cur/ entry, "12" is compared with the name's start; "cu" is
// checked against "cur/" alone.
bool ListedItems::FileStartsWith(size_t at, const QString& prefix) const {
  const Entry& entry = entries_[at];
  const QLatin1StringView directory = DirectoryText(entry.directory);
  if (prefix.size() <= directory.size()) return directory.startsWith(prefix);
  if (!prefix.startsWith(directory)) return false;
  const QStringView rest = QStringView(prefix).sliced(directory.size());
  if (entry.wide) return QStringView(wide_.data() + entry.nameAt, entry.nameSize).startsWith(rest);
  return QLatin1StringView(latin1_.constData() + entry.nameAt, entry.nameSize).startsWith(rest);
}

int ListedItems::CompareUniques(size_t a, size_t b) const {
  return CompareEntries(entries_[a], entries_[b]);
}

// After sorting, equal unique parts sit next to each other, so one pass finds any duplicate.
// stale_ holds entry indices that sorting does not move, hence the rule of no stale entries.
bool ListedItems::SortByUnique() {
  std::sort(entries_.begin(), entries_.end(),
            [this](const Entry& a, const Entry& b) { return CompareEntries(a, b) < 0; });
  for (size_t i = 1; i < entries_.size(); ++i)
    if (CompareEntries(entries_[i - 1], entries_[i]) == 0) return false;
  return true;
}

// Covers the four mixes of Latin-1 and UTF-16 storage so that every mix orders by UTF-16 code
// units, as QString does.
int ListedItems::CompareEntries(const Entry& first, const Entry& second) const {
  if (second.wide) {
    const QStringView right(wide_.data() + second.uniqueAt, second.uniqueSize);
    if (first.wide)
      return QStringView(wide_.data() + first.uniqueAt, first.uniqueSize).compare(right);
    return Reversed(
        right.compare(QLatin1StringView(latin1_.constData() + first.uniqueAt, first.uniqueSize)));
  }
  const QLatin1StringView right(latin1_.constData() + second.uniqueAt, second.uniqueSize);
  if (first.wide)
    return QStringView(wide_.data() + first.uniqueAt, first.uniqueSize).compare(right);
  return QLatin1StringView(latin1_.constData() + first.uniqueAt, first.uniqueSize).compare(right);
}

// Negative when the entry's unique part sorts before `unique`.
int ListedItems::CompareUnique(size_t at, QStringView unique) const {
  const Entry& entry = entries_[at];
  if (entry.wide)
    return QStringView(wide_.data() + entry.uniqueAt, entry.uniqueSize).compare(unique);
  return Reversed(
      unique.compare(QLatin1StringView(latin1_.constData() + entry.uniqueAt, entry.uniqueSize)));
}

// Builds a whole item from the compact entry; the stale list is found by binary search in stale_,
// which is filled in entry order.
ListedItem ListedItems::operator[](size_t at) const {
  const Entry& entry = entries_[at];
  ListedItem item;
  item.file = File(at);
  // A loose file's whole name is often its unique part: one text serves both.
  const bool sameText = entry.directory == kNoDirectory && entry.uniqueAt == entry.nameAt &&
                        entry.uniqueSize == entry.nameSize;
  item.unique = sameText ? item.file : Unique(at);
  item.format = ItemFormat(entry.format);
  item.part = entry.part;
  item.parted = Parted(at);
  if (entry.stale) {
    const auto stale = std::lower_bound(stale_.begin(), stale_.end(), quint32(at),
                                        [](const std::pair<quint32, QStringList>& kept,
                                           quint32 place) { return kept.first < place; });
    item.staleFiles = stale->second;
  }
  return item;
}

// Returns the text's offset in its buffer. The Latin-1 branch keeps each character's low byte, so
// callers pass wide=false only for text that fits. Doubling the capacity keeps a run of appends
// linear.
quint32 ListedItems::AddText(QStringView text, bool wide) {
  if (wide) {
    const auto at = quint32(wide_.size());
    wide_.insert(wide_.end(), text.utf16(), text.utf16() + text.size());
    return at;
  }
  const auto at = quint32(latin1_.size());
  const qsizetype end = latin1_.size() + text.size();
  if (latin1_.capacity() < end) latin1_.reserve(std::max(end, 2 * latin1_.capacity()));
  latin1_.resize(end);
  char* out = latin1_.data() + at;
  for (const QChar c : text) *out++ = char(c.unicode());
  return at;
}

// Sizes are kept in 16 bits, hence the limit. For the name "123.abc:2,S" and the unique part
// "123.abc", the unique part takes the name's offset and no second text is stored.
void ListedItems::Add(Entry entry, QStringView name, QStringView unique, bool wide) {
  entry.wide = wide;
  entry.nameAt = AddText(name, wide);
  if (name.size() > kMaxTextSize || unique.size() > kMaxTextSize)
    throw EVorError(QStringLiteral("A file name too long to list: %1").arg(name.left(80)));
  entry.nameSize = quint16(name.size());
  entry.uniqueSize = quint16(unique.size());
  // A Maildir file's unique part, and a loose file's whole name, begin its name.
  entry.uniqueAt = name.startsWith(unique) ? entry.nameAt : AddText(unique, wide);
  entries_.push_back(entry);
}

// Both "cur/" and "new/" are 4 characters long, so 4 are cut. The stale list is registered under
// entries_.size() before Add pushes the entry, which makes it the new entry's index. UTF-16 is
// used when either text does not fit Latin-1.
void ListedItems::push_back(const ListedItem& item) {
  Entry entry;
  QStringView name = item.file;
  if (name.startsWith(QLatin1StringView("cur/"))) {
    entry.directory = kCur;
  } else if (name.startsWith(QLatin1StringView("new/"))) {
    entry.directory = kNew;
  }
  if (entry.directory != kNoDirectory) name = name.sliced(4);
  entry.format = quint8(item.format);
  entry.part = item.part;
  PlaceSplit(entry, item.parted);
  if (!item.staleFiles.isEmpty()) {
    entry.stale = true;
    stale_.emplace_back(quint32(entries_.size()), item.staleFiles);
  }
  Add(entry, name, item.unique, !FitsLatin1(name) || !FitsLatin1(item.unique));
}

// PacksWhole decides whether the split goes into packed_ as bytes or stays a shared pointer in
// parted_.
void ListedItems::PlaceSplit(Entry& entry, const std::shared_ptr<const PartedFile>& parted) {
  entry.packed = false;
  entry.parted = kNone;
  if (!parted) return;
  if (!PacksWhole(*parted)) {
    entry.parted = PartedPlace(parted);
    return;
  }
  entry.packed = true;
  entry.parted = quint32(packed_.size());
  PackSplit(*parted, packed_);
}

// Copies the packed record byte for byte, PackedSize bytes long, and does not unpack it.
void ListedItems::CopyPacked(Entry& entry, const ListedItems& other, const Entry& source) {
  const quint8* from = &other.packed_[source.parted];
  entry.packed = true;
  entry.parted = quint32(packed_.size());
  packed_.insert(packed_.end(), from, from + PackedSize(from));
}

// Reuses only the last place: the parts of one file arrive one after another from AddParts, so
// consecutive entries share one pointer.
quint32 ListedItems::PartedPlace(const std::shared_ptr<const PartedFile>& parted) {
  if (parted_.empty() || parted_.back() != parted) parted_.push_back(parted);
  return quint32(parted_.size() - 1);
}

// An unpacked entry goes through the overload with its own split and part, so PlaceSplit decides
// anew. A packed one is appended without a split and then gets a byte copy of its packed record.
void ListedItems::AppendFrom(const ListedItems& other, size_t at) {
  const Entry& source = other.entries_[at];
  if (!source.packed) {
    AppendFrom(other, at, other.Parted(at), other.PartNumber(at));
    return;
  }
  AppendSharingTexts(other, at, nullptr, source.part);
  CopyPacked(entries_.back(), other, source);
  CopyTextsOf(other, source);
}

void ListedItems::AppendFrom(const ListedItems& other, size_t at,
                             const std::shared_ptr<const PartedFile>& parted, int part) {
  AppendSharingTexts(other, at, parted, part);
  CopyTextsOf(other, other.entries_[at]);
}

// When the unique part was a prefix of the name, the copy keeps it at the copied name's offset and
// stores nothing twice.
void ListedItems::CopyTextsOf(const ListedItems& other, const Entry& source) {
  Entry& entry = entries_.back();
  entry.nameAt = CopyText(other, source.wide, source.nameAt, source.nameSize);
  entry.uniqueAt = source.uniqueAt == source.nameAt
                       ? entry.nameAt
                       : CopyText(other, source.wide, source.uniqueAt, source.uniqueSize);
}

void ListedItems::ShareTextsOf(const ListedItems& other) {
  latin1_ = other.latin1_;
  wide_ = other.wide_;
}

// The entry keeps the other listing's text offsets, which hold only while the texts are shared
// through ShareTextsOf. Its stale list is copied under the entry's new index.
void ListedItems::AppendSharingTexts(const ListedItems& other, size_t at,
                                     const std::shared_ptr<const PartedFile>& parted, int part) {
  Entry entry = other.entries_[at];
  PlaceSplit(entry, parted);
  entry.part = part;
  if (entry.stale) {
    const auto stale = std::lower_bound(other.stale_.begin(), other.stale_.end(), quint32(at),
                                        [](const std::pair<quint32, QStringList>& kept,
                                           quint32 place) { return kept.first < place; });
    stale_.emplace_back(quint32(entries_.size()), stale->second);
  }
  entries_.push_back(entry);
}

// Appends size units of the other listing's text at `at` and returns their new offset here.
quint32 ListedItems::CopyText(const ListedItems& other, bool wide, quint32 at, quint32 size) {
  if (wide) {
    const auto start = quint32(wide_.size());
    wide_.insert(wide_.end(), other.wide_.begin() + at, other.wide_.begin() + at + size);
    return start;
  }
  const auto start = quint32(latin1_.size());
  latin1_.append(other.latin1_.constData() + at, size);
  return start;
}

// textBytes goes to latin1_ only; wide_ grows as needed.
void ListedItems::reserve(size_t entries, size_t textBytes, size_t packedBytes) {
  entries_.reserve(entries);
  latin1_.reserve(qsizetype(textBytes));
  packed_.reserve(packedBytes);
}

void ListedItems::Squeeze() {
  entries_.shrink_to_fit();
  latin1_.squeeze();
  wide_.shrink_to_fit();
  parted_.shrink_to_fit();
  packed_.shrink_to_fit();
  stale_.shrink_to_fit();
}

// A lower-bound binary search. For the uniques "a", "c", "e" and the search "d": middle 1 ("c") is
// smaller, so low becomes 2; middle 2 ("e") is not, so high becomes 2; "e" differs from "d", which
// gives -1.
qsizetype FolderListing::IndexOf(const QString& unique) const {
  size_t low = 0, high = items.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (items.CompareUnique(middle, unique) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < items.size() && items.CompareUnique(low, unique) == 0 ? qsizetype(low) : -1;
}

std::optional<ListedItem> FolderListing::Find(const QString& unique) const {
  const qsizetype at = IndexOf(unique);
  if (at < 0) return std::nullopt;
  return items[size_t(at)];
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

// "cards.vcf" with the key "abc" gives "cards.vcf/abc"; an empty key gives "cards.vcf".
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

// Cuts at the first ',' or ':': "123.abc,S=5:2,S" gives "123.abc". A name that starts with either
// character is kept whole, so the result is never empty for a non-empty name.
QString UniquePartOf(const QString& fileName) {
  qsizetype end = fileName.size();
  const qsizetype comma = fileName.indexOf(QLatin1Char(','));
  const qsizetype colon = fileName.indexOf(QLatin1Char(':'));
  if (comma >= 0) end = std::min(end, comma);
  if (colon >= 0) end = std::min(end, colon);
  return end == 0 ? fileName : fileName.left(end);
}

// Prefers the last ":2,"; "a:2,RS" gives "RS".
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

// A token with no read time counts as settled. Read at 10 s, a newest stamp of 7.5 s is before 8 s
// and settled; one of 8.5 s is not.
bool ChangeToken::Settled() const {
  return readAtNs == 0 || newestNs < readAtNs - kStampResolutionNs;
}

// Slots 0–1 hold the directory, 2–3 cur/ and 4–5 new/. The clock is read before the stats, so a
// change made between the two stamps a time no earlier than readAtNs and the token stays
// unsettled.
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
                                                const PartsReader& givenReader,
                                                const ListingStep& step) {
  const PartsReader readParts =
      givenReader ? givenReader : [&folderDir](const QString& name, ItemFormat format) {
        PartHistory history;
        return ReadPartedFile(folderDir + QLatin1Char('/') + name, format, history);
      };
  auto listing = std::make_shared<FolderListing>();
  // The stamp is taken before the scan, so a change made during the scan leaves the folder's token
  // unequal to this one.
  listing->stamp = StampDirectory(folderDir);
  // The entries as found, in their compact form from the start, put in order where they are;
  // only files that share a unique part make the listing a copy.
  ListedItems found;
  ScanDirectory(folderDir + QStringLiteral("/cur"), QStringLiteral("cur/"), false, readParts, step,
                &found);
  ScanDirectory(folderDir + QStringLiteral("/new"), QStringLiteral("new/"), false, readParts, step,
                &found);
  ScanDirectory(folderDir, QString(), true, readParts, step, &found);
  // The common case: no unique part is found twice, and the sorted entries become the listing
  // unchanged.
  if (found.SortByUnique()) {
    found.Squeeze();
    listing->items = std::move(found);
    return listing;
  }
  // Files of one unique part (left by a crash): the newest stands for the item.
  listing->items.reserve(found.size(), found.TextBytes(), found.PackedBytes());
  for (size_t i = 0; i < found.size();) {
    size_t j = i + 1;
    while (j < found.size() && found.CompareUniques(i, j) == 0) ++j;
    // A unique part seen once is copied over compactly, without making a ListedItem.
    if (j - i == 1) {
      listing->items.AppendFrom(found, i);
      i = j;
      continue;
    }
    // Files that vanished since the scan drop out; if all of them vanished, the item is left out.
    std::vector<Candidate> same;
    for (size_t k = i; k < j; ++k) {
      Candidate candidate{found[k]};
      if (ReadTimes(folderDir, &candidate)) same.push_back(std::move(candidate));
    }
    std::sort(same.begin(), same.end(), Newer);
    if (!same.empty()) {
      ListedItem item = std::move(same.front().item);
      // The older files ride along as stale so they can be found again later.
      for (size_t k = 1; k < same.size(); ++k) item.staleFiles << same[k].item.file;
      listing->items.push_back(std::move(item));
    }
    i = j;
  }
  // Equal unique parts were merged, so the order by unique part is already final.
  listing->items.Squeeze();
  return listing;
}

std::shared_ptr<const FolderListing> ApplyListingEdits(const FolderListing& listing,
                                                       const ListingEdits& edits,
                                                       const ChangeToken& stamp) {
  // Items new to the listing, merged into its order in one pass; the entries an edit
  // replaces or takes away, by place.
  std::vector<const ListedItem*> added;
  std::vector<std::pair<size_t, const std::optional<ListedItem>*>> changed;
  for (auto it = edits.constBegin(); it != edits.constEnd(); ++it) {
    const qsizetype at = listing.IndexOf(it.key());
    if (at >= 0) {
      changed.emplace_back(size_t(at), &*it);
    } else if (it->has_value()) {
      added.push_back(&**it);
    }
  }
  // QString's operator< orders the added items the same way CompareUnique orders the listing's
  // entries.
  std::sort(added.begin(), added.end(),
            [](const ListedItem* a, const ListedItem* b) { return a->unique < b->unique; });
  // Sorting by place lets `change` advance once across the single pass.
  std::sort(changed.begin(), changed.end());
  auto edited = std::make_shared<FolderListing>();
  edited->stamp = stamp;
  const ListedItems& items = listing.items;
  edited->items.reserve(items.size() + added.size());
  auto next = added.cbegin();
  auto change = changed.cbegin();
  for (size_t i = 0; i < items.size(); ++i) {
    // Added uniques are absent from the listing, so they never compare equal; each goes in before
    // the first entry greater than it.
    for (; next != added.cend() && items.CompareUnique(i, (*next)->unique) > 0; ++next)
      edited->items.push_back(**next);
    if (change == changed.cend() || change->first != i) {
      edited->items.AppendFrom(items, i);
    } else {
      // An edit with no item drops the entry.
      if (change->second->has_value()) edited->items.push_back(**change->second);
      ++change;
    }
  }
  // Added items greater than every listed one go at the end.
  for (; next != added.cend(); ++next) edited->items.push_back(**next);
  edited->items.Squeeze();
  return edited;
}
