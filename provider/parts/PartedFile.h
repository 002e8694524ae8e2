#pragma once
// A file that holds many items: every card of a .vcf address book, every event, task or
// journal entry of an .ics calendar every message of an mbox file. The file
// is split once, when its folder is listed, into parts: the byte ranges of each item. An
// item reads its own ranges and never the rest of the file, and a write to one item
// rewrites the file with only that item's bytes changed or taken out.
#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

struct stat;

// What tells whether a file changed: a rewrite gives a new inode, an edit in place a new
// modification or status-change time, and most edits a new size.
struct FileStamp {
  qint64 size = 0;
  qint64 mtimeNs = 0;
  qint64 ctimeNs = 0;
  qint64 inode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
FileStamp StampOf(const struct stat& info);

struct ByteRange {
  qint64 begin = 0;
  qint64 end = 0;
  qint64 size() const { return end - begin; }
};

// A part's ranges: the one range most parts have (a card, a message) kept in place, more in a
// vector of their own. A file of many parts is split, carried over by a rewrite and freed
// without an allocation per part.
class ByteRanges {
 public:
  ByteRanges() = default;
  ByteRanges(std::initializer_list<ByteRange> ranges) {
    for (const ByteRange& range : ranges) push_back(range);
  }
  ByteRanges(const ByteRanges&) = default;
  ByteRanges& operator=(const ByteRanges&) = default;
  // A moved-from list is empty, as a moved-from vector is.
  ByteRanges(ByteRanges&& other) noexcept
      : one_(other.one_), more_(std::move(other.more_)), size_(std::exchange(other.size_, 0)) {}
  ByteRanges& operator=(ByteRanges&& other) noexcept {
    one_ = other.one_;
    more_ = std::move(other.more_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const ByteRange* begin() const { return size_ <= 1 ? &one_ : more_.data(); }
  const ByteRange* end() const { return begin() + size_; }
  ByteRange* begin() { return size_ <= 1 ? &one_ : more_.data(); }
  ByteRange* end() { return begin() + size_; }
  const ByteRange& operator[](size_t at) const { return begin()[at]; }
  ByteRange& operator[](size_t at) { return begin()[at]; }
  const ByteRange& front() const { return *begin(); }
  ByteRange& front() { return *begin(); }
  const ByteRange& back() const { return end()[-1]; }
  ByteRange& back() { return end()[-1]; }

  void push_back(const ByteRange& range);
  void resize(size_t size);
  void clear() {
    more_.clear();
    size_ = 0;
  }

 private:
  ByteRange one_;
  std::vector<ByteRange> more_;  // all of them, once there are two or more
  size_t size_ = 0;
};

struct FilePart {
  // The part's identity inside the file, part of its entry identifier (see PartKeys.h).
  QString key;
  QByteArray digest;  // of its own bytes: what the key is made from
  // Its own bytes in reading order: for a calendar item the master component first, then
  // its overridden instances.
  ByteRanges ranges;
  // What a copy of the part standing alone needs around its own bytes: the calendar's
  // header lines and the time zones the item uses, and the calendar's closing line.
  std::vector<ByteRange> context;
  QByteArray suffix;
  // A part kept in the file but no item: a message marked expunged in an mbox file.
  bool hidden = false;
};

struct PartedFile {
  FileStamp stamp;
  // False when some bytes of the file could not be placed in or between parts with
  // certainty (an unterminated card, an END without BEGIN): the file is then read but
  // never rewritten.
  bool writable = true;
  // Every part has a key, also the only one: an mbox file is a folder, and its messages
  // keep their names when another one is appended.
  bool keyEveryPart = false;
  // The place in the file of parts[0] (1 for the first); more for the entry of one part that
  // was just appended to a file split before.
  int firstPlace = 1;
  // The parts are entries held for appending to the file at the session's commit: their
  // bytes are the store's until then, and `stamp` names no state of the file.
  bool pending = false;
  // The whole file as the split read it, while the store keeps it (the files listed last):
  // a search reads each message from these bytes, as long as the file keeps its stamp.
  std::weak_ptr<const QByteArray> bytes;
  std::vector<FilePart> parts;
};

QByteArray JoinRanges(const QByteArray& file, std::span<const ByteRange> ranges);
// The part's own bytes, as a file of its own would hold them.
QByteArray StandaloneBytes(const QByteArray& file, const FilePart& part);
// The file with the part replaced by the item's new standalone bytes, where the change lies
// inside one of the part's ranges and the context around it is unchanged (the readers keep
// every other byte, so this is every change they make); nullopt otherwise.
std::optional<QByteArray> WithPartRewritten(const QByteArray& file, const FilePart& part,
                                            const QByteArray& newStandalone);
// The file without the part's own bytes.
QByteArray WithPartRemoved(const QByteArray& file, const FilePart& part);

// Reads the ranges through an open descriptor; throws EVorError when the file is shorter.
QByteArray ReadRanges(int fd, std::span<const ByteRange> ranges);

// The digest of a part's own bytes, which its key is made from.
QByteArray PartDigest(const QByteArray& ownBytes);

// Sets each part's digest from the file's bytes.
void DigestParts(PartedFile& parted, const QByteArray& file);
