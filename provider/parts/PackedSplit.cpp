/*
 * Packs the first part of a split into a byte vector and reads it back. PackSplit appends, in this
 * order, the stamp (with ctime as its distance from mtime), the writable flag as one byte, the
 * digest, the ranges, the context and the suffix. Reader walks the same order, so UnpackSplit,
 * UnpackedStamp, UnpackedDigest and PackedSize must change together with PackSplit. Numbers take
 * seven bits a byte, low bits first, and a set high bit means more bytes follow. Signed numbers
 * are first mapped to unsigned ones.
 */
#include "PackedSplit.h"

#include <span>

namespace {

void PutNumber(std::vector<quint8>& out, quint64 value) {
  // Example: 300 is written as 0xAC (its low seven bits 0x2C with the high bit set), then 0x02.
  while (value >= 0x80) {
    out.push_back(quint8(value | 0x80));
    value >>= 7;
  }
  out.push_back(quint8(value));
}

// Signed numbers with small magnitudes in few bytes either way.
void PutSigned(std::vector<quint8>& out, qint64 value) {
  // Maps 0, -1, 1, -2, 2 to 0, 1, 2, 3, 4, so a small negative value takes one byte rather than
  // the ten its plain unsigned form would need.
  PutNumber(out, (quint64(value) << 1) ^ quint64(value >> 63));
}

void PutBytes(std::vector<quint8>& out, const QByteArray& bytes) {
  PutNumber(out, quint64(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void PutRanges(std::vector<quint8>& out, std::span<const ByteRange> ranges) {
  // Each range is written as its begin relative to the previous range's end, then its length. Both
  // are signed, since a range in reading order may lie before the one ahead of it. Example:
  // [100,150) and [160,200) give 2, 100, 50, 10, 40.
  PutNumber(out, ranges.size());
  qint64 previousEnd = 0;
  for (const ByteRange& range : ranges) {
    PutSigned(out, range.begin - previousEnd);
    PutSigned(out, range.end - range.begin);
    previousEnd = range.end;
  }
}

// Reads what the Put functions wrote, from bytes this program packed itself.
class Reader {
 public:
  explicit Reader(const quint8* at) : start_(at), at_(at) {}
  quint64 Number() {
    quint64 value = 0;
    for (int shift = 0;; shift += 7) {
      const quint8 byte = *at_++;
      value |= quint64(byte & 0x7F) << shift;
      if (byte < 0x80) return value;
    }
  }
  qint64 Signed() {
    const quint64 value = Number();
    // Undoes PutSigned: 3 gives 1 ^ -1, that is -2.
    return qint64(value >> 1) ^ -qint64(value & 1);
  }
  QByteArray Bytes() {
    const auto size = qsizetype(Number());
    const QByteArray bytes(reinterpret_cast<const char*>(at_), size);
    at_ += size;
    return bytes;
  }
  void SkipBytes() { at_ += Number(); }
  template <class RangeList>
  void Ranges(RangeList* ranges) {
    // Serves both ByteRanges and the context's vector.
    ranges->resize(size_t(Number()));
    qint64 previousEnd = 0;
    for (ByteRange& range : *ranges) {
      range.begin = previousEnd + Signed();
      range.end = range.begin + Signed();
      previousEnd = range.end;
    }
  }
  void SkipRanges() {
    for (quint64 count = Number(); count > 0; --count) {
      Number();
      Number();
    }
  }
  FileStamp Stamp() {
    FileStamp stamp;
    stamp.size = Signed();
    stamp.mtimeNs = Signed();
    stamp.ctimeNs = stamp.mtimeNs + Signed();
    stamp.inode = Signed();
    return stamp;
  }
  quint8 Byte() { return *at_++; }
  size_t Read() const { return size_t(at_ - start_); }

 private:
  const quint8* start_;
  const quint8* at_;
};

}  // namespace

bool PacksAllButKey(const PartedFile& split) {
  return split.parts.size() == 1 && !split.keyEveryPart && !split.parts.front().hidden;
}

bool PacksWhole(const PartedFile& split) {
  // UnpackSplit leaves key empty, pending false, firstPlace 1 and bytes unset, so only a split
  // already holding those values comes back whole.
  return PacksAllButKey(split) && split.parts.front().key.isEmpty() && !split.pending &&
         split.firstPlace == 1 && split.bytes.expired();
}

void PackSplit(const PartedFile& split, std::vector<quint8>& out) {
  const FilePart& part = split.parts.front();
  PutSigned(out, split.stamp.size);
  PutSigned(out, split.stamp.mtimeNs);
  // A file's status changes when it is written or renamed, mostly close to its modification.
  PutSigned(out, split.stamp.ctimeNs - split.stamp.mtimeNs);
  PutSigned(out, split.stamp.inode);
  out.push_back(split.writable ? 1 : 0);
  PutBytes(out, part.digest);
  PutRanges(out, part.ranges);
  PutRanges(out, part.context);
  PutBytes(out, part.suffix);
}

PartedFile UnpackSplit(const quint8* at) {
  Reader in(at);
  PartedFile split;
  split.stamp = in.Stamp();
  split.writable = in.Byte() != 0;
  FilePart part;
  part.digest = in.Bytes();
  in.Ranges(&part.ranges);
  in.Ranges(&part.context);
  part.suffix = in.Bytes();
  split.parts.push_back(std::move(part));
  return split;
}

FileStamp UnpackedStamp(const quint8* at) {
  return Reader(at).Stamp();
}

QByteArray UnpackedDigest(const quint8* at) {
  Reader in(at);
  in.Stamp();
  in.Byte();
  return in.Bytes();
}

size_t PackedSize(const quint8* at) {
  Reader in(at);
  in.Stamp();
  in.Byte();
  in.SkipBytes();
  in.SkipRanges();
  in.SkipRanges();
  in.SkipBytes();
  return in.Read();
}
