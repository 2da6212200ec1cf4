// The parallel steps over a table's rows: blocks of rows spread over the
// threads of parallel/Workers.h, and the buffers and buckets they fill.

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "parallel/Workers.h"
#include "query/Table.h"

namespace dbms::query {

// The rows a thread takes at a time in a parallel step over a table's rows:
// enough that a task costs far more than handing it out, few enough that
// a block's work stays in the cache.
inline constexpr size_t kBlockRows = size_t{1} << 16;

inline size_t blocksOf(size_t rows) {
  return (rows + kBlockRows - 1) / kBlockRows;
}

// eachBlock and blockStarts (parallel/Workers.h) over blocks of kBlockRows.
inline bool eachBlock(
    size_t rows, Threads threads, const std::function<bool()>& stop,
    const std::function<void(size_t first, size_t last)>& visit) {
  return dbms::eachBlock(rows, kBlockRows, threads, stop, visit);
}

inline std::vector<uint64_t> blockStarts(
    size_t rows, Threads threads,
    const std::function<uint64_t(size_t first, size_t last)>& count) {
  return dbms::blockStarts(rows, kBlockRows, threads, count);
}

// As eachBlock, for a step whose work does not depend on where its pieces
// begin: pieces of a block or less, so that a step over a few blocks
// still gives each thread several.
bool eachSlice(size_t rows, Threads threads, const std::function<bool()>& stop,
               const std::function<void(size_t first, size_t last)>& visit);

// n copies of value, written by up to threads threads, so that the pages
// of a large buffer are first touched side by side.
template <typename T>
Buffer<T> filled(size_t n, T value, Threads threads) {
  Buffer<T> buffer;
  buffer.resize(n);
  eachBlock(n, threads, {}, [&](size_t first, size_t last) {
    std::fill(buffer.data() + first, buffer.data() + last, value);
  });
  return buffer;
}

// The rows 0 .. rows - 1 in buckets: those of bucket 0, then of bucket 1,
// ..., ascending within each, as a stable sort by bucket gives them.
// bucketOf(row) is below buckets.
struct Buckets {
  Buffer<uint32_t> rows;
  std::vector<size_t> starts;  // of each bucket in rows, then the end
  size_t count() const { return starts.size() - 1; }
};

// Counts each block's rows of each bucket, then puts them in place, a
// block at a time on up to threads threads, calling carry(row, at) as row
// is put at rows[at], so that what goes with a row can be laid out beside
// it.
template <typename BucketOf, typename Carry>
Buckets bucketedCarrying(size_t rows, size_t buckets, BucketOf bucketOf,
                         Carry carry, Threads threads) {
  const size_t blocks = blocksOf(rows);
  // How many rows of each block go to each bucket, then where each
  // block's rows of a bucket begin.
  std::vector<size_t> places(blocks * buckets, 0);
  eachBlock(rows, threads, {}, [&](size_t first, size_t last) {
    size_t* mine = places.data() + first / kBlockRows * buckets;
    for (size_t r = first; r < last; ++r) ++mine[bucketOf(r)];
  });
  Buckets result;
  result.starts = bucketPlaces(places, blocks, buckets);
  result.rows.resize(rows);
  adviseHugePages(result.rows.data(), rows * sizeof(uint32_t));
  eachBlock(rows, threads, {}, [&](size_t first, size_t last) {
    size_t* next = places.data() + first / kBlockRows * buckets;
    for (size_t r = first; r < last; ++r) {
      const size_t at = next[bucketOf(r)]++;
      result.rows[at] = static_cast<uint32_t>(r);
      carry(r, at);
    }
  });
  return result;
}

template <typename BucketOf>
Buckets bucketed(size_t rows, size_t buckets, BucketOf bucketOf,
                 Threads threads) {
  return bucketedCarrying(
      rows, buckets, bucketOf, [](size_t, size_t) {}, threads);
}

}  // namespace dbms::query
