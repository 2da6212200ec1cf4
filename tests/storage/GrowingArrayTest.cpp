#include "storage/GrowingArray.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dbms {

namespace {

std::vector<uint32_t> valuesOf(const GrowingArray<uint32_t>& array) {
  return std::vector<uint32_t>(array.begin(), array.end());
}

TEST(GrowingArrayTest, KeepsValuesAcrossGrowthIntoItsOwnMapping) {
  // 8M values of 4 bytes: past the size that maps a block of its own,
  // through many reallocations.
  GrowingArray<uint32_t> array;
  for (uint32_t i = 0; i < (8u << 20); ++i) array.push_back(i * 7);
  ASSERT_EQ(array.size(), 8u << 20);
  for (uint32_t i = 0; i < array.size(); i += 4099) {
    ASSERT_EQ(array[i], i * 7) << i;
  }
}

TEST(GrowingArrayTest, CopiesShareNothing) {
  GrowingArray<uint32_t> original(3, 5);
  GrowingArray<uint32_t> copy = original;
  copy[0] = 9;
  copy.push_back(1);
  EXPECT_EQ(valuesOf(original), (std::vector<uint32_t>{5, 5, 5}));
  EXPECT_EQ(valuesOf(copy), (std::vector<uint32_t>{9, 5, 5, 1}));
  GrowingArray<uint32_t> moved = std::move(copy);
  EXPECT_EQ(moved.size(), 4u);
  original = moved;
  EXPECT_EQ(valuesOf(original), valuesOf(moved));
}

TEST(GrowingArrayTest, AppendsItsOwnValuesWhileGrowing) {
  GrowingArray<char> text;
  text.append("abcdef", 6);
  // Every append outgrows the room, so the source moves under it, up to
  // blocks of its own mapping that move to other addresses.
  for (int i = 0; i < 23; ++i) text.append(text.data() + 2, text.size() - 2);
  std::string expected = "abcdef";
  for (int i = 0; i < 23; ++i) expected += expected.substr(2);
  EXPECT_EQ(std::string(text.data(), text.size()), expected);
}

TEST(GrowingArrayTest, InterleavedGrowthMovesBlocksWithTheirValues) {
  // Two arrays growing in turn past 4 MiB: each one's next addresses are
  // soon taken by the other's block, so that growing moves the block.
  GrowingArray<uint32_t> first;
  GrowingArray<uint32_t> second;
  for (uint32_t i = 0; i < (6u << 20); ++i) {
    first.push_back(i);
    second.push_back(~i);
  }
  for (uint32_t i = 0; i < first.size(); i += 4093) {
    ASSERT_EQ(first[i], i) << i;
    ASSERT_EQ(second[i], ~i) << i;
  }
  EXPECT_EQ(first.back(), (6u << 20) - 1);
  EXPECT_EQ(second.back(), ~((6u << 20) - 1));
}

TEST(GrowingArrayTest, GrownLargeBlocksStartOnAHugePageBoundary) {
  // A block that moved to a boundary that splits a huge page would still
  // hold its values; only its start shows it.
  GrowingArray<uint64_t> array;
  for (uint64_t i = 0; i < (3u << 20); ++i) array.push_back(i);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(array.data()) % (2u << 20), 0u);
  GrowingArray<uint64_t> zeroed = GrowingArray<uint64_t>::zeroed(1u << 20);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed.data()) % (2u << 20), 0u);
}

TEST(GrowingArrayTest, LargeBlocksMadeAtFullSizeGrow) {
  // Made at once, as a copy of many cells is: malloc's block, grown by
  // realloc.
  GrowingArray<uint32_t> array;
  array.resizeForWrite(3u << 20);
  for (uint32_t i = 0; i < array.size(); ++i) array[i] = i;
  for (uint32_t i = 0; i < (3u << 20); ++i) array.push_back(i + (3u << 20));
  ASSERT_EQ(array.size(), 6u << 20);
  for (uint32_t i = 0; i < array.size(); i += 4099) ASSERT_EQ(array[i], i);
}

TEST(GrowingArrayTest, ZeroedArraysReadZeroAndGrow) {
  // Up to sizes that malloc maps on its own and that are mapped whole
  // 2 MiB pieces.
  for (size_t n : {size_t{1}, size_t{1000}, size_t{300000}, size_t{3} << 20}) {
    GrowingArray<uint32_t> array = GrowingArray<uint32_t>::zeroed(n);
    ASSERT_EQ(array.size(), n);
    for (size_t i = 0; i < n; i += 997)
      ASSERT_EQ(array[i], 0u) << n << " " << i;
    ASSERT_EQ(array[n - 1], 0u) << n;
    array[n - 1] = 3;
    for (uint32_t i = 0; i < n; ++i) array.push_back(i);
    EXPECT_EQ(array[n - 1], 3u) << n;
    EXPECT_EQ(array[2 * n - 1], n - 1) << n;
  }
}

// A value whose size does not divide a page, in blocks large enough to be
// mappings of their own.
struct Triple {
  uint32_t a, b, c;
};

TEST(GrowingArrayTest, LargeBlocksOfOddSizedValuesCopyAndFree) {
  GrowingArray<Triple> array;
  for (uint32_t i = 0; i < 500000; ++i) array.push_back({i, i + 1, i + 2});
  GrowingArray<Triple> copy = array;
  array.release();
  GrowingArray<Triple> other;
  other.push_back({7, 8, 9});
  other = copy;
  copy.release();
  ASSERT_EQ(other.size(), 500000u);
  for (uint32_t i = 0; i < other.size(); i += 1009) {
    ASSERT_EQ(other[i].a, i);
    ASSERT_EQ(other[i].c, i + 2);
  }
  EXPECT_EQ(other.back().b, 500000u);
}

TEST(GrowingArrayTest, EraseAndResize) {
  GrowingArray<uint32_t> array;
  for (uint32_t v : {1, 2, 3, 4, 5}) array.push_back(v);
  array.erase(1, 2);
  EXPECT_EQ(valuesOf(array), (std::vector<uint32_t>{1, 4, 5}));
  array.erase(2, 1);
  EXPECT_EQ(valuesOf(array), (std::vector<uint32_t>{1, 4}));
  array.resizeForWrite(4);
  array[2] = 7;
  array[3] = 8;
  EXPECT_EQ(valuesOf(array), (std::vector<uint32_t>{1, 4, 7, 8}));
  array.release();
  EXPECT_TRUE(array.empty());
  EXPECT_EQ(array.data(), nullptr);
}

}  // namespace

}  // namespace dbms
