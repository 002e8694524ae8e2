#pragma once
// Storage for the records a search keeps per distinct string, hundreds of thousands of them in a
// large store. A vector that doubles holds up to twice what it needs, and for the moment of each
// doubling both the old and the new array; these grow by fixed chunks instead and never move
// what they hold.
#include <QByteArrayView>
#include <QtGlobal>
#include <memory>
#include <vector>

// A sequence of values in chunks of kPerChunk, indexed like a vector.
template <typename T, size_t kPerChunk>
class TChunkedVector {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](size_t at) const { return chunks_[at / kPerChunk][at % kPerChunk]; }
  T& operator[](size_t at) { return chunks_[at / kPerChunk][at % kPerChunk]; }

  void push_back(const T& value) {
    if (size_ == chunks_.size() * kPerChunk)
      chunks_.push_back(std::make_unique_for_overwrite<T[]>(kPerChunk));
    (*this)[size_] = value;
    ++size_;
  }
  void pop_back() { --size_; }
  // Empties it and gives its memory back.
  void Release() {
    std::vector<std::unique_ptr<T[]>>().swap(chunks_);
    size_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

// Byte strings kept one after the other in blocks of 64 KiB, numbered in the order they were
// added; a string never spans two blocks (a longer one gets a block of its own).
class TByteChunks {
 public:
  static constexpr size_t kBlockSize = 64 * 1024;

  // A new last string of `size` bytes, for the caller to write.
  char* Add(size_t size);
  void RemoveLast();
  QByteArrayView At(size_t number) const;
  size_t Count() const { return starts_.size(); }
  // Empties it and gives its memory back.
  void Release();

 private:
  struct TBlock {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
  };
  std::vector<TBlock> blocks_;
  // Where each string begins: its block's number in the upper 16 bits, its offset in the
  // block in the lower (a block of 64 KiB; a longer string begins its block).
  TChunkedVector<quint32, 4096> starts_;
};
