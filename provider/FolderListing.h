#pragma once
// The items of one folder directory as found on disk, and the Maildir file-name rules.
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "parts/PartedFile.h"

enum class ItemFormat { Message, Contact, Calendar };

struct ListedItem {
  // What names the item in its folder: a Maildir file's unique part (up to the first ','
  // or ':'); a loose message file's whole name; for a card or calendar item, its file's
  // name, '/' and its key inside the file.
  QString unique;
  QString file;  // path relative to the folder directory: "cur/…", "new/…" or "…"
  ItemFormat format = ItemFormat::Message;
  QStringList staleFiles;  // older files with the same unique part (left by a crash)
  // For an item inside a file of many (cards, calendar items): the file as split when
  // listed, and which of its parts the item is.
  std::shared_ptr<const PartedFile> parted;
  int part = -1;

  bool IsPart() const { return parted != nullptr; }
  const FilePart& Part() const { return parted->parts[size_t(part)]; }
};

// The unique text of a part of a file.
QString PartUnique(const QString& fileName, const QString& key);
// The entry of a part of a file of the folder.
ListedItem PartListed(const std::shared_ptr<const PartedFile>& parted, int part,
                      const QString& fileName, ItemFormat format);

// A value that moves whenever a folder's items may have changed; a listing is current while
// the folder's token matches the one it was made under. What the numbers are is the store
// driver's own: a Maildir folder gives the modification time (ns) and inode of its
// directory, its cur/ and its new/; an mbox folder the size, modification and status-change
// time (ns) and inode of its file.
struct ChangeToken {
  std::array<qint64, 6> values{-1, -1, -1, -1, -1, -1};
  // Beside the value: the newest modification time among the stamped entries (0 where the
  // driver does not tell), and when the token was read (CLOCK_REALTIME, ns; 0: unknown).
  qint64 newestNs = 0;
  qint64 readAtNs = 0;

  // Whether a listing made under the token saw every change that leaves the token as it
  // is: a change stamps its directory with the time it happened, so once the newest stamp
  // lies further back than the file system's timestamp resolution before the token was
  // read, any later change moves it. A change within the same tick as the token's newest
  // stamp may leave it as it was. A token whose driver tells no times counts as settled.
  bool Settled() const;
  friend bool operator==(const ChangeToken& a, const ChangeToken& b) {
    return a.values == b.values;
  }
};

// The coarsest resolution of modification times on the file systems a store may lie on
// (FAT keeps two seconds; ext4, XFS, Btrfs and tmpfs a tick of the kernel's clock), with
// which a directory's stamp is judged settled.
inline constexpr qint64 kStampResolutionNs = 2'000'000'000;
// The time now as the file system stamps it (CLOCK_REALTIME, ns).
qint64 RealTimeNs();

// The entries of a listing, kept compact for as long as a session holds its listings: one
// text per entry (its file name below cur/ or new/, in Latin-1 when it fits, else UTF-16),
// the unique part a prefix of it where it is one, the split of a file of many items shared
// by its entries. An entry is made whole, as a ListedItem, when it is asked for.
class ListedItems {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ListedItem;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ListedItem;
    const_iterator(const ListedItems* items, size_t at) : items_(items), at_(at) {}
    ListedItem operator*() const { return (*items_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.at_ == b.at_;
    }

   private:
    const ListedItems* items_;
    size_t at_;
  };

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  ListedItem operator[](size_t at) const;
  ListedItem front() const { return (*this)[0]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // Parts of an entry, made without the rest of it.
  QString Unique(size_t at) const;
  QString File(size_t at) const;
  ItemFormat Format(size_t at) const { return ItemFormat(entries_[at].format); }
  bool IsPart(size_t at) const { return entries_[at].parted != kNone; }
  // The split of the entry's file; made anew on each call for a file of one item, whose
  // split the listing keeps packed.
  std::shared_ptr<const PartedFile> Parted(size_t at) const;
  int PartNumber(size_t at) const { return entries_[at].part; }
  // The stamp the entry's file was split under, and the digest of the entry's part, without
  // making the split (for an entry that is a part).
  FileStamp SplitStamp(size_t at) const;
  QByteArray PartDigest(size_t at) const;
  // Whether the entry's part lies in the same file of many as the entry before it.
  bool SharesSplitWithPrevious(size_t at) const;
  // Whether the entry's file lies below the directory ("cur/" or "new/", or any other
  // prefix of the file's path).
  bool FileStartsWith(size_t at, const QString& prefix) const;
  // The unique part of the entry against `unique`, as QString's order compares them.
  int CompareUnique(size_t at, QStringView unique) const;
  // The unique parts of two entries, compared the same way.
  int CompareUniques(size_t a, size_t b) const;
  // Puts the entries of a listing without stale files in order by unique part; false when
  // two of them have the same one.
  bool SortByUnique();
  // Bytes of the entries' Latin-1 texts and of their packed splits.
  size_t TextBytes() const { return size_t(latin1_.size()); }
  size_t PackedBytes() const { return packed_.size(); }

  void reserve(size_t entries, size_t textBytes = 0, size_t packedBytes = 0);
  void push_back(const ListedItem& item);
  // Appends entry `at` of another listing as it is.
  void AppendFrom(const ListedItems& other, size_t at);
  // Appends entry `at` of another listing as part `part` of `parted` (its file rewritten):
  // nothing is made anew but the texts' copy.
  void AppendFrom(const ListedItems& other, size_t at,
                  const std::shared_ptr<const PartedFile>& parted, int part);
  // Takes the texts of another listing as they are (shared, not copied), for entries of it
  // appended with AppendSharingTexts: a listing carried over after a rewrite of its file
  // keeps every name. The texts of entries left out stay with the others until the folder
  // is listed again.
  void ShareTextsOf(const ListedItems& other);
  // Appends entry `at` of the listing whose texts this one shares, as part `part` of
  // `parted`: nothing but the entry is copied.
  void AppendSharingTexts(const ListedItems& other, size_t at,
                          const std::shared_ptr<const PartedFile>& parted, int part);
  // Gives back what growing left over (once the listing is complete).
  void Squeeze();

 private:
  static constexpr quint32 kNone = 0xFFFFFFFF;
  enum Directory : quint8 { kNoDirectory, kCur, kNew };
  // Sizes in characters: a file name holds at most 255 bytes, a unique part the name and a
  // key.
  static constexpr qsizetype kMaxTextSize = 0xFFFF;
  struct Entry {
    quint32 nameAt = 0;    // in latin1_ or wide_: the file name (after cur/ or new/)
    quint32 uniqueAt = 0;  // the unique part (nameAt when it is a prefix of the name)
    qint32 part = -1;
    quint32 parted = kNone;  // place in parted_, or in packed_ when `packed`
    quint16 nameSize = 0;
    quint16 uniqueSize = 0;
    quint8 directory : 2 = kNoDirectory;
    quint8 format : 2 = 0;
    quint8 wide : 1 = false;    // the texts lie in wide_, not latin1_
    quint8 stale : 1 = false;   // stale files are kept in stale_
    quint8 packed : 1 = false;  // the split of a file of one item, packed in packed_
  };
  static_assert(sizeof(Entry) <= 24, "a listing's entry grew");

  QString Text(const Entry& entry, quint32 at, quint32 size) const;
  int CompareEntries(const Entry& first, const Entry& second) const;
  quint32 AddText(QStringView text, bool wide);
  quint32 CopyText(const ListedItems& other, bool wide, quint32 at, quint32 size);
  void Add(Entry entry, QStringView name, QStringView unique, bool wide);
  // Gives the entry its file's split: packed when the file holds one plain item, else shared.
  void PlaceSplit(Entry& entry, const std::shared_ptr<const PartedFile>& parted);
  quint32 PartedPlace(const std::shared_ptr<const PartedFile>& parted);
  // Copies the packed split of another listing's entry.
  void CopyPacked(Entry& entry, const ListedItems& other, const Entry& source);
  // Gives the last entry its own copy of the texts of another listing's entry.
  void CopyTextsOf(const ListedItems& other, const Entry& source);

  std::vector<Entry> entries_;
  QByteArray latin1_;
  std::vector<char16_t> wide_;
  std::vector<std::shared_ptr<const PartedFile>> parted_;  // one per file of many, in order
  // The splits of files of one item (most address book and calendar files), each a few
  // dozen bytes (PackedSplit.h) instead of a PartedFile and its part in allocations of
  // their own.
  std::vector<quint8> packed_;
  std::vector<std::pair<quint32, QStringList>> stale_;  // by entry, in entry order
};

struct FolderListing {
  ChangeToken stamp;
  // Ordered by unique part, each unique part once: found by binary search, so a large
  // folder's listing costs no index beside it.
  ListedItems items;
  // The place of the entry with the unique part, -1 when there is none.
  qsizetype IndexOf(const QString& unique) const;
  std::optional<ListedItem> Find(const QString& unique) const;
};

// Changes to a listing by unique part: the item's new entry, or none when it is gone.
using ListingEdits = QHash<QString, std::optional<ListedItem>>;

// The listing with the edits applied, in the listing's order, under the given stamp.
std::shared_ptr<const FolderListing> ApplyListingEdits(const FolderListing& listing,
                                                       const ListingEdits& edits,
                                                       const ChangeToken& stamp);

QString UniquePartOf(const QString& fileName);
// The unique text of a message file lying loose in the folder directory.
QString LooseMessageUnique(const QString& fileName);
// The flags after ":2," (or "!2,"), empty when the name has none.
QString MaildirFlagsOf(const QString& fileName);
// Whether a file lying in the folder directory itself is read as a message: a Maildir name
// with an info part, or a ".eml" file.
bool IsLooseMessageName(const QString& fileName);

ChangeToken StampDirectory(const QString& folderDir);

// Splits a contact or calendar file lying in the folder directory into its items, with
// their keys; null when the file cannot be read.
using PartsReader =
    std::function<std::shared_ptr<const PartedFile>(const QString& fileName, ItemFormat format)>;
// Called now and then while a folder directory of many entries is read, so the thread can
// look up from the work (the window's turns); it throws to end the listing.
using ListingStep = std::function<void()>;

// Lists the folder directory; a missing directory lists as empty. Without a reader, files
// are split with keys as a first listing gives them.
std::shared_ptr<const FolderListing> ListFolder(const QString& folderDir,
                                                const PartsReader& readParts = {},
                                                const ListingStep& step = {});
