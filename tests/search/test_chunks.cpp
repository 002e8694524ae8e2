// The chunked storage of the search's records per string: what goes in comes back, across
// chunk and block boundaries, after the last is taken back, and after a release.
#include <gtest/gtest.h>

#include <QByteArray>
#include <array>
#include <vector>

#include "Chunks.h"

namespace {

QByteArray StringNumber(size_t number) {
  // Sizes from 1 to 200 bytes, so that strings end anywhere in a block.
  return QByteArray(qsizetype(1 + number * 37 % 200), char('a' + number % 26));
}

TEST(ChunkedVector, KeepsEveryValueAcrossChunks) {
  TChunkedVector<std::array<quint64, 4>, 16> values;
  for (quint64 i = 0; i < 100; ++i) values.push_back({i, i * 3, ~i, i << 20});
  values.pop_back();
  values.push_back({7, 7, 7, 7});
  ASSERT_EQ(values.size(), 100u);
  for (quint64 i = 0; i < 99; ++i) {
    EXPECT_EQ(values[i][0], i);
    EXPECT_EQ(values[i][2], ~i);
  }
  EXPECT_EQ(values[99][1], 7u);
  values.Release();
  EXPECT_TRUE(values.empty());
  values.push_back({1, 2, 3, 4});
  EXPECT_EQ(values[0][3], 4u);
}

struct TBytesCase {
  const char* name;
  std::vector<size_t> sizes;  // of the strings added, in order
};

class ByteChunksKeep : public testing::TestWithParam<TBytesCase> {};

TEST_P(ByteChunksKeep, EveryStringWhole) {
  TByteChunks chunks;
  std::vector<QByteArray> added;
  for (const size_t size : GetParam().sizes) {
    QByteArray text(qsizetype(size), char('A' + added.size() % 26));
    if (size > 0) text[0] = char(added.size());
    char* at = chunks.Add(size);
    if (size > 0) std::memcpy(at, text.constData(), size);
    added.push_back(text);
  }
  ASSERT_EQ(chunks.Count(), added.size());
  for (size_t i = 0; i < added.size(); ++i)
    EXPECT_EQ(chunks.At(i).toByteArray(), added[i]) << "string " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ByteChunksKeep,
    testing::Values(TBytesCase{"filling_a_block_exactly",
                               {TByteChunks::kBlockSize / 2, TByteChunks::kBlockSize / 2, 5}},
                    TBytesCase{"one_byte_too_many_for_the_block",
                               {TByteChunks::kBlockSize - 3, 4, 4}},
                    TBytesCase{"longer_than_a_block", {10, 3 * TByteChunks::kBlockSize, 1, 7}},
                    TBytesCase{"empty_strings_at_a_block_end", {TByteChunks::kBlockSize, 0, 0, 3}},
                    TBytesCase{"empty_after_a_long_one", {2 * TByteChunks::kBlockSize, 0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ByteChunks, ManyStringsAndTheLastTakenBack) {
  TByteChunks chunks;
  const size_t count = 5000;  // about eight blocks
  for (size_t i = 0; i < count; ++i) {
    const QByteArray text = StringNumber(i);
    std::memcpy(chunks.Add(size_t(text.size())), text.constData(), size_t(text.size()));
  }
  // Taking back the last string frees its room for the next one, even across a block's start.
  for (int round = 0; round < 3; ++round) {
    chunks.RemoveLast();
    const QByteArray text = StringNumber(count - 1 + size_t(round) * 1000);
    std::memcpy(chunks.Add(size_t(text.size())), text.constData(), size_t(text.size()));
    EXPECT_EQ(chunks.At(count - 1).toByteArray(), text);
  }
  ASSERT_EQ(chunks.Count(), count);
  for (size_t i = 0; i + 1 < count; ++i)
    ASSERT_EQ(chunks.At(i).toByteArray(), StringNumber(i)) << i;
  chunks.Release();
  EXPECT_EQ(chunks.Count(), 0u);
  std::memcpy(chunks.Add(3), "xyz", 3);
  EXPECT_EQ(chunks.At(0).toByteArray(), QByteArray("xyz"));
}

}  // namespace
