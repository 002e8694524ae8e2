/*
 * Appends byte strings into large blocks and finds each one again by its number, through a packed
 * start word: the block number in the upper 16 bits and the offset in the lower 16 bits.
 */
#include "Chunks.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr size_t kMaxBlocks = size_t(1) << 16;

quint32 BlockOf(quint32 start) {
  return start >> 16;
}

quint32 OffsetOf(quint32 start) {
  return start & 0xFFFF;
}

}  // namespace

char* TByteChunks::Add(size_t size) {
  // A string begins within a block's first 64 KiB, so its offset takes 16 bits.
  if (blocks_.empty() || blocks_.back().used + size > blocks_.back().capacity ||
      blocks_.back().used >= kBlockSize) {
    // A block number above 65535 would not fit in its 16 bits.
    if (blocks_.size() == kMaxBlocks) throw std::length_error("too many strings kept");
    const size_t capacity = std::max(size, kBlockSize);
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
  }
  TBlock& block = blocks_.back();
  starts_.push_back(quint32(blocks_.size() - 1) << 16 | quint32(block.used));
  char* at = block.bytes.get() + block.used;
  block.used += size;
  return at;
}

void TByteChunks::RemoveLast() {
  // Rewinding the block's used mark to the string's start frees only that string, because it is
  // the last one in its block.
  const quint32 start = starts_[starts_.size() - 1];
  starts_.pop_back();
  blocks_[BlockOf(start)].used = OffsetOf(start);
}

QByteArrayView TByteChunks::At(size_t number) const {
  const quint32 start = starts_[number];
  const TBlock& block = blocks_[BlockOf(start)];
  size_t end = block.used;
  // A string ends where the next one begins if that string shares its block; otherwise it ends at
  // the block's used mark.
  if (number + 1 < starts_.size() && BlockOf(starts_[number + 1]) == BlockOf(start))
    end = OffsetOf(starts_[number + 1]);
  return {block.bytes.get() + OffsetOf(start), qsizetype(end - OffsetOf(start))};
}

void TByteChunks::Release() {
  std::vector<TBlock>().swap(blocks_);
  starts_.Release();
}
