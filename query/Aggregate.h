// The aggregates of groups of rows (groupRows in query/Operators.h):
// count, sum, avg, min and max, each over the cells of one column, skipping
// NULLs, with SQL's answers for a group that has no value.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/Result.h"
#include "query/Operators.h"
#include "query/Parallel.h"
#include "query/Table.h"

namespace dbms::query {

enum class Aggregation { kCount, kSum, kAvg, kMin, kMax };

// The aggregate of each of groups groups, as cells of type:
// - count: how many cells are not NULL, as INTEGER (0 for none); without
//   values, how many rows (count(*));
// - sum: INTEGER of INTEGER cells, DECIMAL of DECIMAL ones at their scale;
// - avg: the sum over the count as a DECIMAL at type's scale, which is at
//   least the cells' own, rounded half away from zero;
// - min and max: a cell of the values, of their type, text by its bytes;
// each NULL for a group without a value but count. groupOfRow gives each
// row's group; rows lists the rows to take, in order, or is null for all
// (a distinct aggregate takes one row of each value in each group).
// Fails with "integer out of range" or "decimal out of range" where a
// result leaves its type's range.
Result<Cells> aggregate(Aggregation function, const Cells* values,
                        const Buffer<uint32_t>& groupOfRow, size_t groups,
                        const std::vector<uint32_t>* rows, Type type);

// The rows of all groups cut by ranges of group numbers, so that threads
// can aggregate a range each: each range's rows ascending, so that every
// group takes its rows in their order, as one thread would.
using GroupRanges = Buckets;
GroupRanges groupRanges(const Buffer<uint32_t>& groupOfRow, size_t groups,
                        Threads threads);

// As aggregate over every row, the rows taken a range at a time on up to
// threads threads: the same cells and failures. For many groups.
Result<Cells> aggregate(Aggregation function, const Cells* values,
                        const Buffer<uint32_t>& groupOfRow, size_t groups,
                        const GroupRanges& ranges, Type type, Threads threads);

// As aggregate over every row, each block of rows aggregated on its own on
// up to threads threads and the blocks' results merged in order: the same
// cells and failures. For few groups, since each block keeps a result for
// every group. inBlocks, when not empty, is each block's groups, of which
// groupOfRow numbers the rows within their block (as Groups::inBlocks).
Result<Cells> aggregateByBlocks(
    Aggregation function, const Cells* values,
    const Buffer<uint32_t>& groupOfRow, size_t groups, Type type,
    Threads threads, const std::vector<std::vector<uint32_t>>& inBlocks = {});

// An aggregate, as aggregate takes it.
struct Aggregate {
  Aggregation function;
  const Cells* values;  // null for count(*)
  Type type;
};

// The most groups a block may hold for aggregateFew.
inline constexpr size_t kFewBlockGroups = 1024;

// The groups of a key of numbers without NULLs and each aggregate of them,
// as groupRows (with inBlocks, of blocks of its own, ofRow left empty) and
// aggregate give them, a block of rows at a time on up to threads threads,
// each block's rows numbered and then taken by every aggregate while the
// block is in the cache, without a number written for each row. For few
// groups: nothing where a block holds more than kFewBlockGroups, where
// BlockNumbering cannot number the groups (two values of a block share
// their low 16 bits, or blocks far apart hold many groups between them),
// where some sum's rows must be added one at a time to tell whether it
// left the range of integers, and when stop said to stop.
struct GroupedAggregates {
  Groups groups;
  std::vector<Result<Cells>> cells;  // each aggregate's, in order
};
std::optional<GroupedAggregates> aggregateFew(
    const Cells& key, const std::vector<Aggregate>& aggregates,
    const Stop& stop, Threads threads);

// The same for many groups, of a table of one such column: ofRow and
// inBlocks left empty, the rows cut into partitions by hash
// (groupsByPartition), each aggregate's arguments laid out beside them,
// and each partition's rows taken by every aggregate while its groups'
// totals stay in the cache, without a number written for each row. Each
// group's rows are in one partition, in their order, as one thread would
// take them. Nothing where an aggregate takes texts or cells that hold a
// NULL, where a sample of rows shows few groups, and when stop said to
// stop.
std::optional<GroupedAggregates> aggregateMany(
    const Table& keys, const std::vector<Aggregate>& aggregates,
    const Stop& stop, Threads threads);

}  // namespace dbms::query
