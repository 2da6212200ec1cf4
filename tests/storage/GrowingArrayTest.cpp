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
  // Every append outgrows the room, so the source moves under it.
  for (int i = 0; i < 12; ++i) text.append(text.data() + 2, text.size() - 2);
  std::string expected = "abcdef";
  for (int i = 0; i < 12; ++i) expected += expected.substr(2);
  EXPECT_EQ(std::string(text.data(), text.size()), expected);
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
