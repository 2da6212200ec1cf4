#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "query/Operators.h"

namespace dbms {

namespace {

// More rows than a run, so that the runs are merged: the order must be
// that of one stable sort, NULLs where the key asks, ties in row order.
TEST(SortTest, RunsMergeIntoOneStableOrder) {
  // Two runs and a part: a merge of two, then of that with the rest.
  const size_t rows = 2 * (size_t{1} << 20) + 4321;
  query::Cells cells(query::Type::integer());
  for (size_t i = 0; i < rows; ++i) {
    if (i % 997 == 0) {
      cells.addNull();
    } else {
      cells.addNumber(static_cast<int64_t>((i * 7919) % 1000));
    }
  }
  std::optional<std::vector<uint32_t>> sorted =
      query::sortedRows({{&cells, true, true}}, rows);
  ASSERT_TRUE(sorted.has_value());
  // The reference: NULLs first, then values descending, ties by row.
  std::vector<std::tuple<int, int64_t, uint32_t>> expected;
  for (uint32_t i = 0; i < rows; ++i) {
    const bool null = cells.isNull(i);
    expected.emplace_back(null ? 0 : 1, null ? 0 : -cells.numbers[i], i);
  }
  std::sort(expected.begin(), expected.end());
  std::vector<uint32_t> order;
  order.reserve(rows);
  for (const auto& entry : expected) order.push_back(std::get<2>(entry));
  EXPECT_TRUE(*sorted == order) << "the merged runs are out of order";
  // Asked to stop, it stops.
  EXPECT_FALSE(query::sortedRows({{&cells, false, false}}, rows, [] {
                 return true;
               }).has_value());
}

}  // namespace

}  // namespace dbms
