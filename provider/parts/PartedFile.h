#pragma once
// A file that holds many items: every card of a .vcf address book, every event, task or
// journal entry of an .ics calendar every message of an mbox file. The file
// is split once, when its folder is listed, into parts: the byte ranges of each item. An
// item reads its own ranges and never the rest of the file, and a write to one item
// rewrites the file with only that item's bytes changed or taken out.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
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

struct FilePart {
  // The part's identity inside the file, part of its entry identifier (see PartKeys.h).
  QString key;
  QByteArray digest;  // of its own bytes: what the key is made from
  // Its own bytes in reading order: for a calendar item the master component first, then
  // its overridden instances.
  std::vector<ByteRange> ranges;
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

QByteArray JoinRanges(const QByteArray& file, const std::vector<ByteRange>& ranges);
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
QByteArray ReadRanges(int fd, const std::vector<ByteRange>& ranges);

// The digest of a part's own bytes, which its key is made from.
QByteArray PartDigest(const QByteArray& ownBytes);

// Sets each part's digest from the file's bytes.
void DigestParts(PartedFile& parted, const QByteArray& file);
