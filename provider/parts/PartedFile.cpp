/*
 * Works on a listed file's parts: stamps from stat, storage for a part's ranges, and the byte
 * arithmetic that builds a part's standalone copy or splices a changed or removed part into the
 * file's bytes. Splicing takes the whole file in memory and returns a new array, while ReadRanges
 * reads ranges through a descriptor. Digests are computed per part from the file's bytes.
 */
#include "PartedFile.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "Digests.h"
#include "VorError.h"

FileStamp StampOf(const struct stat& info) {
  FileStamp stamp;
  stamp.size = info.st_size;
  stamp.mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.ctimeNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  stamp.inode = qint64(info.st_ino);
  return stamp;
}

void ByteRanges::push_back(const ByteRange& range) {
  // Up to one range lives in one_, with more_ unused; from two on, all of them live in more_. That
  // is why the first push past one copies one_ over.
  if (size_ == 0) {
    one_ = range;
  } else {
    if (size_ == 1) more_.assign(1, one_);
    more_.push_back(range);
  }
  ++size_;
}

void ByteRanges::resize(size_t size) {
  // Shrinking to one moves the first range back into one_, and growing from none to one gives an
  // empty range. Growing past one seeds more_ with the ranges held so far and adds empty ones.
  if (size <= 1) {
    if (size_ > 1) one_ = more_.front();
    more_.clear();
    if (size == 1 && size_ == 0) one_ = ByteRange{};
  } else {
    if (size_ <= 1) more_.assign(size_, one_);
    more_.resize(size);
  }
  size_ = size;
}

QByteArray JoinRanges(const QByteArray& file, std::span<const ByteRange> ranges) {
  QByteArray out;
  qsizetype total = 0;
  for (const ByteRange& range : ranges) total += range.size();
  out.reserve(total);
  for (const ByteRange& range : ranges) out += file.mid(range.begin, range.size());
  return out;
}

QByteArray StandaloneBytes(const QByteArray& file, const FilePart& part) {
  return JoinRanges(file, part.context) + JoinRanges(file, part.ranges) + part.suffix;
}

namespace {

// Where the offset of the part's own bytes (its ranges read one after the other) lies in the
// file: the range and the file offset, or -1 past the end.
std::pair<int, qint64> FileOffsetOf(const FilePart& part, qint64 ownOffset, bool atEnd) {
  // Example: with ranges [10,20) and [50,60), own offset 12 lies in the second range at file
  // offset 52. Own offset 10 with atEnd falls at the end of the first range, at file offset 20.
  qint64 start = 0;
  for (size_t i = 0; i < part.ranges.size(); ++i) {
    const ByteRange& range = part.ranges[i];
    // An offset at a boundary belongs to the range it ends when it closes the change.
    const bool inside =
        atEnd ? ownOffset <= start + range.size() : ownOffset < start + range.size();
    if (inside) return {int(i), range.begin + (ownOffset - start)};
    start += range.size();
  }
  return {-1, -1};
}

}  // namespace

std::optional<QByteArray> WithPartRewritten(const QByteArray& file, const FilePart& part,
                                            const QByteArray& newStandalone) {
  const QByteArray context = JoinRanges(file, part.context);
  // The size check keeps context and suffix from overlapping in a short standalone copy.
  if (!newStandalone.startsWith(context) || !newStandalone.endsWith(part.suffix) ||
      newStandalone.size() < context.size() + part.suffix.size())
    return std::nullopt;
  const QByteArray newOwn =
      newStandalone.mid(context.size(), newStandalone.size() - context.size() - part.suffix.size());
  const QByteArray oldOwn = JoinRanges(file, part.ranges);
  if (newOwn == oldOwn) return file;
  // The changed stretch: what lies between the longest common head and tail.
  const qsizetype shorter = std::min(oldOwn.size(), newOwn.size());
  qsizetype head = 0;
  while (head < shorter && oldOwn[head] == newOwn[head]) ++head;
  qsizetype tail = 0;
  while (tail < shorter - head &&
         oldOwn[oldOwn.size() - 1 - tail] == newOwn[newOwn.size() - 1 - tail])
    ++tail;
  const qint64 oldEnd = oldOwn.size() - tail;
  // A pure insertion at the very end belongs to the last range, elsewhere to the range it
  // stands in front of.
  const bool insertion = head == oldEnd;
  // Old "ABD" and new "ABCD" give head 2, tail 1 and oldEnd 2: an insertion. Its file offset
  // serves as both begin and end, so no old byte is dropped.
  const auto [firstRange, fileBegin] = FileOffsetOf(part, head, insertion && head == oldOwn.size());
  const auto [lastRange, fileEnd] =
      insertion ? std::pair{firstRange, fileBegin} : FileOffsetOf(part, oldEnd, true);
  if (firstRange < 0 || firstRange != lastRange) return std::nullopt;
  return file.left(fileBegin) + newOwn.mid(head, newOwn.size() - tail - head) + file.mid(fileEnd);
}

QByteArray WithPartRemoved(const QByteArray& file, const FilePart& part) {
  std::vector<ByteRange> ranges(part.ranges.begin(), part.ranges.end());
  // Reading order need not be file order (a calendar item's overrides follow its master), so the
  // ranges are sorted before the gaps between them are copied.
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  QByteArray out;
  out.reserve(file.size());
  qint64 at = 0;
  for (const ByteRange& range : ranges) {
    out += file.mid(at, range.begin - at);
    at = range.end;
  }
  return out + file.mid(at);
}

QByteArray ReadRanges(int fd, std::span<const ByteRange> ranges) {
  QByteArray out;
  for (const ByteRange& range : ranges) {
    const qsizetype at = out.size();
    out.resize(at + range.size());
    qint64 done = 0;
    while (done < range.size()) {
      const ssize_t got =
          ::pread(fd, out.data() + at + done, size_t(range.size() - done), range.begin + done);
      // Short reads are continued and interrupted ones retried; reaching the end of the file
      // before a range ends throws.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw EVorError(QStringLiteral("The file is shorter than its listing"));
      done += got;
    }
  }
  return out;
}

QByteArray PartDigest(const QByteArray& ownBytes) {
  return Sha1Of(ownBytes).left(8);
}

void DigestParts(PartedFile& parted, const QByteArray& file) {
  for (FilePart& part : parted.parts) {
    // A single range inside the file is hashed where it stands, without a copy; any other part is
    // joined first.
    if (part.ranges.size() != 1 || part.ranges.front().begin < 0 ||
        part.ranges.front().end > file.size()) {
      part.digest = PartDigest(JoinRanges(file, part.ranges));
      continue;
    }
    const ByteRange& range = part.ranges.front();
    // In place: a part of one range is its file's bytes as they stand.
    part.digest = Sha1Of(QByteArrayView(file.constData() + range.begin, range.size())).left(8);
  }
}
