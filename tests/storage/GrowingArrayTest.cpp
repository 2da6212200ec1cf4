#include "storage/GrowingArray.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint32_t> valuesOf(const GrowingArray<uint32_t>& array) {
  return std::vector<uint32_t>(array.begin(), array.end());
}

TEST(GrowingArrayTest, KeepsValuesAcrossGrowthPastHugePages) {
  // 8M values of 4 bytes: past the size that asks for huge pages, through
  // many reallocations.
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
  // blocks that malloc maps on their own and realloc remaps.
  for (int i = 0; i < 20; ++i) text.append(text.data() + 2, text.size() - 2);
  std::string expected = "abcdef";
  for (int i = 0; i < 20; ++i) expected += expected.substr(2);
  EXPECT_EQ(std::string(text.data(), text.size()), expected);
}

TEST(GrowingArrayTest, ZeroedArraysReadZeroAndGrow) {
  // Up to sizes that malloc maps on its own and that take huge pages.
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

// A value whose size does not divide a page, in blocks large enough for
// huge pages.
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
