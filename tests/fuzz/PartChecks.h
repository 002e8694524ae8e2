#pragma once
// Invariants of a file split into items (cards of a .vcf, items of an .ics): the parts'
// own ranges lie inside the file, in order, none overlapping another; the context a part
// carries lies inside the file too; taking a part out or rewriting it keeps every byte of
// the file outside that part, and so every other part's bytes.
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "FuzzSupport.h"
#include "parts/PartedFile.h"

// The splitter of the harness's format.
using FileSplitter = std::function<PartedFile(const QByteArray&)>;

inline void CheckRangesInside(std::span<const ByteRange> ranges, qint64 fileSize) {
  for (const ByteRange& range : ranges)
    FUZZ_CHECK(range.begin >= 0 && range.begin <= range.end && range.end <= fileSize);
}

inline void CheckPartLayout(const PartedFile& parted, qint64 fileSize) {
  std::vector<ByteRange> own;
  for (const FilePart& part : parted.parts) {
    FUZZ_CHECK(!part.ranges.empty());
    CheckRangesInside(part.ranges, fileSize);
    CheckRangesInside(part.context, fileSize);
    own.insert(own.end(), part.ranges.begin(), part.ranges.end());
  }
  // A recurring item's instances may stand after a later item's master: the ranges of all
  // parts together, ordered, must still not overlap. (A part's own ranges are in reading
  // order, its master first, not always in file order.)
  std::sort(own.begin(), own.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < own.size(); ++i) FUZZ_CHECK(own[i - 1].end <= own[i].begin);
}

// The file without the part's own ranges, worked out here byte by byte (in file order: a
// part's ranges are in reading order).
inline QByteArray Complement(const QByteArray& file, const FilePart& part) {
  std::vector<ByteRange> ranges(part.ranges.begin(), part.ranges.end());
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  QByteArray rest;
  qint64 at = 0;
  for (const ByteRange& range : ranges) {
    rest += file.mid(at, range.begin - at);
    at = range.end;
  }
  return rest + file.mid(at);
}

// Every other part of `after` has the bytes it had in `before`, as the file is split anew.
inline void CheckOtherPartsKept(const FileSplitter& split, const QByteArray& before,
                                const PartedFile& parted, size_t changed, const QByteArray& after,
                                bool removed) {
  const PartedFile again = split(after);
  FUZZ_CHECK(again.parts.size() == parted.parts.size() - (removed ? 1 : 0));
  size_t j = 0;
  for (size_t i = 0; i < parted.parts.size(); ++i) {
    if (i == changed && removed) continue;
    if (i != changed)
      FUZZ_CHECK(JoinRanges(after, again.parts[j].ranges) ==
                 JoinRanges(before, parted.parts[i].ranges));
    ++j;
  }
}

inline void CheckRemoval(const FileSplitter& split, const QByteArray& file,
                         const PartedFile& parted, size_t index) {
  const QByteArray without = WithPartRemoved(file, parted.parts[index]);
  FUZZ_CHECK(without == Complement(file, parted.parts[index]));
  if (parted.writable) CheckOtherPartsKept(split, file, parted, index, without, true);
}

// `rewritten` is the part's standalone copy after the reader changed the item in it.
inline void CheckRewrite(const FileSplitter& split, const QByteArray& file,
                         const PartedFile& parted, size_t index, const QByteArray& rewritten) {
  const FilePart& part = parted.parts[index];
  FUZZ_CHECK(WithPartRewritten(file, part, StandaloneBytes(file, part)) == file);
  const std::optional<QByteArray> after = WithPartRewritten(file, part, rewritten);
  if (!after) return;  // the write would throw: nothing is written
  // The part's ranges are in reading order (a recurring item's master first), which need not
  // be file order: the bytes before its first range and after its last one in the file stay.
  const auto [first, last] =
      std::minmax_element(part.ranges.begin(), part.ranges.end(),
                          [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  FUZZ_CHECK(after->startsWith(file.left(first->begin)));
  FUZZ_CHECK(after->endsWith(file.mid(last->end)));
  if (parted.writable) CheckOtherPartsKept(split, file, parted, index, *after, false);
}
