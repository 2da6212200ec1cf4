// The physical operators of dbms-algebra's plans, over typed tables
// (query/Table.h). Every operator returns a new table and leaves its inputs
// as they are; those named for set operations return sets, two rows being
// equal when every cell is, two NULLs counting as equal. Rows keep the
// order this file states for each, so that a result's order is the same
// from run to run.
//
// Operands of the set operations and the key columns of a join have the
// same types position by position; the binder (algebra/Binder.h) casts them
// so before anything runs.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/Result.h"
#include "query/Parallel.h"
#include "query/Table.h"

namespace dbms::query {

// Operators that take a stop ask it every million rows; when it says to
// stop, they end at once with an incomplete result, which the caller
// drops.

// How many rows a table may hold: row numbers are 32 bits.
inline constexpr size_t kMaxRows = 0xFFFFFFFFu;

// Asked between blocks of rows by the operators that take one; true stops
// them.
using Stop = std::function<bool()>;

// In a list of rows, no row: its cells are NULL (combinePadded).
inline constexpr uint32_t kNoRow = 0xFFFFFFFFu;

// The operators below that take threads spread their hashing, their
// lookups and the copying of their result's cells over that many threads;
// what they give is the same for any number.

// The rows whose flag is set, or with wanted false those whose flag is
// clear, in order.
Buffer<uint32_t> rowsFlagged(std::span<const uint8_t> flags, bool wanted,
                             Threads threads = 1);

// The rows given, in their order, in a table of the same columns.
Table gather(const Table& table, std::span<const uint32_t> rows,
             Threads threads = 1);

// The rows of the table, each first of its kind, in order.
std::vector<uint32_t> firstOfEach(const Table& table, const Stop& stop = {},
                                  Threads threads = 1);
Table distinct(const Table& table, const Stop& stop = {}, Threads threads = 1);

// a's rows each once, then b's rows equal to none before them.
Table unionOf(const Table& a, const Table& b, const Stop& stop = {},
              Threads threads = 1);
// a's rows each once, those that b has (intersection) or lacks (difference).
Table intersectionOf(const Table& a, const Table& b, const Stop& stop = {},
                     Threads threads = 1);
Table differenceOf(const Table& a, const Table& b, const Stop& stop = {},
                   Threads threads = 1);

// The pairs of rows of a and b whose key columns are equal, NULLs matching
// nothing, in a's row order and b's within it, handed to take a block at a
// time; take returns false to stop. Without keys every pair matches. With
// unmatchedToo, a row of a that matches none comes in its place as a pair
// with kNoRow. With narrow, each block is first narrowed in place by
// narrow(block, rowsOfA, rowsOfB) on the thread that made it, the blocks
// numbered from 0 in order; where it returns false, take is given the
// blocks before that one alone.
using TakePairs = std::function<bool(const std::vector<uint32_t>& rowsOfA,
                                     const std::vector<uint32_t>& rowsOfB)>;
using NarrowPairs =
    std::function<bool(uint64_t block, std::vector<uint32_t>& rowsOfA,
                       std::vector<uint32_t>& rowsOfB)>;
void matchPairs(const Table& a, const std::vector<size_t>& keysOfA,
                const Table& b, const std::vector<size_t>& keysOfB,
                const TakePairs& take, const Stop& stop = {},
                Threads threads = 1, bool unmatchedToo = false,
                const NarrowPairs& narrow = {});

// All the pairs matchPairs gives, made at once on the threads once they
// are counted; when there are more than most, none, with their count.
// Nothing when stop said to stop.
struct Pairs {
  Buffer<uint32_t> rowsOfA;
  Buffer<uint32_t> rowsOfB;
  uint64_t count = 0;
};
std::optional<Pairs> allPairs(const Table& a,
                              const std::vector<size_t>& keysOfA,
                              const Table& b,
                              const std::vector<size_t>& keysOfB, uint64_t most,
                              const Stop& stop = {}, Threads threads = 1,
                              bool unmatchedToo = false);

// The table of a's columns then the listed columns of b, row k joining
// rowsOfA[k] with rowsOfB[k].
Table combine(const Table& a, std::span<const uint32_t> rowsOfA, const Table& b,
              std::span<const uint32_t> rowsOfB,
              const std::vector<size_t>& columnsOfB, Threads threads = 1);

// As combine, asking stop between pieces of the copy; nothing when it
// said to stop.
std::optional<Table> combineUnlessStopped(
    const Table& a, std::span<const uint32_t> rowsOfA, const Table& b,
    std::span<const uint32_t> rowsOfB, const std::vector<size_t>& columnsOfB,
    const Stop& stop, Threads threads = 1);

// As combine, where a row of kNoRow stands for NULL cells.
Table combinePadded(const Table& a, std::span<const uint32_t> rowsOfA,
                    const Table& b, std::span<const uint32_t> rowsOfB,
                    const std::vector<size_t>& columnsOfB, Threads threads = 1);

// The groups of a table's rows, rows of equal cells in the listed columns
// (NULL equal to NULL) sharing one, numbered from 0 in the order groups
// first appear: each row's group, and each group's first row.
struct Groups {
  Buffer<uint32_t> ofRow;  // every row written, so not zeroed first
  std::vector<uint32_t> first;
  // When not empty, ofRow numbers each row's group within its block of
  // kBlockRows rows, and inBlocks[block][number] is that group.
  std::vector<std::vector<uint32_t>> inBlocks;
};
// stop, when given, is asked every million rows; nothing when it said to
// stop. With inBlocks, the numbers may be left within blocks, for a
// caller that reads them a block at a time, which saves a pass over the
// rows.
std::optional<Groups> groupRows(const Table& table,
                                const std::vector<size_t>& columns,
                                const Stop& stop = {}, Threads threads = 1,
                                bool inBlocks = false);
// Makes each row's number in ofRow its group, where it was within its
// block.
void numberWhole(Groups& groups, Threads threads = 1);

// Many groups of the rows by a key, numbered within partitions of the
// rows by hash, for a caller that takes each partition's rows in one
// piece: equal rows share a partition, a partition's rows ascend, and
// its groups are numbered as they first appear in it. A group's place is
// where its partition's rows begin among parts.rows plus its number
// there, which is at most the number of rows before its first there.
struct PartitionGroups {
  Buckets parts;
  // Each carried column's numbers, in the order of parts.rows.
  std::vector<Buffer<int64_t>> laid;
  // As many numbers as rows, each partition's share of them the visit's
  // to write (see PartitionVisit).
  Buffer<int64_t> room;
  // Each group's first row, in the order groups first appear (groupRows's
  // numbering), and its place.
  std::vector<uint32_t> first;
  Buffer<uint32_t> origin;
};
// A partition's rows once its groups are numbered, for the thread that
// numbered them: the shares of PartitionGroups::room and of the carried
// columns are its own to write from then on.
struct PartitionRows {
  size_t begin = 0;                   // where its rows begin among parts.rows
  size_t count = 0;                   // how many there are
  const uint32_t* numbers = nullptr;  // each row's group in the partition
  int64_t* room = nullptr;            // its share of room
  std::vector<int64_t*> laid;         // its share of each carried column
};
using PartitionVisit = std::function<void(const PartitionRows&)>;
// For a key of one column of numbers without a NULL, on several threads,
// where a sample of rows shows many groups: the groups, with the columns
// of carried (of as many numbers as rows) laid out beside the rows, visit
// called for each partition as soon as its groups are numbered; nothing
// otherwise, and when stop said to stop.
std::optional<PartitionGroups> groupsByPartition(
    const Table& table, const std::vector<size_t>& columns,
    const std::vector<const int64_t*>& carried, const PartitionVisit& visit,
    const Stop& stop, Threads threads);

// Groups of a key of numbers without NULLs numbered a block of rows (of
// kBlockRows unless told) at a time by the values themselves, in an array a
// thread indexed by their low 16 bits, for a block of which no two values have
// the same low 16 bits: groupRows's numbers, so that a caller can take each
// block's rows with their numbers while it is in the cache.
class BlockNumbering {
 public:
  BlockNumbering(const int64_t* values, size_t rows, Threads threads,
                 size_t blockRows = kBlockRows);
  size_t blocks() const { return firsts_.size(); }

  // Writes to groupOf the number of each row of block k within the block,
  // its groups numbered in the order they first appear; false where two
  // of its values have the same low 16 bits or it holds more than most
  // groups, or than 65,535. Each block once, on any thread: worker, below
  // threads, is the calling thread's own.
  bool number(size_t k, size_t worker, uint32_t* groupOf,
              size_t most = kBlockRows);
  // Block k's groups, once numbered.
  size_t groupsOf(size_t k) const { return firsts_[k].size(); }
  // Once every block is numbered, the groups of them all, numbered in the
  // order they first appear: each group's first row and inBlocks, ofRow
  // untouched; false, groups untouched, where the values lie 65,536 apart
  // or more and the blocks hold more than 65,536 groups between them.
  bool whole(Groups& groups) const;

 private:
  static constexpr size_t kSlots = 65536;
  static constexpr uint64_t kLow = kSlots - 1;
  const int64_t* values_;
  size_t rows_;
  size_t blockRows_;
  std::vector<std::pair<int64_t, int64_t>> bounds_;  // each block's
  std::vector<std::vector<uint32_t>> firsts_;  // each block's groups' rows
  // A thread's array by the low 16 bits of a value: the value's other
  // bits and 1 + its group's number, 0 where none has them.
  std::vector<std::vector<uint64_t>> slots_;
};

// For each row of a, whether some row of b has equal cells in the listed
// columns, position by position. With nullsMatch, NULL equals NULL (as in
// sets); without, a NULL cell matches nothing (as in joins).
Buffer<uint8_t> presence(const Table& a, const std::vector<size_t>& ofA,
                         const Table& b, const std::vector<size_t>& ofB,
                         bool nullsMatch, const Stop& stop = {},
                         Threads threads = 1);

// One key of a sort: numbers by value, text by its bytes, NULLs before or
// after every value.
struct SortColumn {
  const Cells* cells;
  bool descending = false;
  bool nullsFirst = false;
};
// The rows 0 .. rows - 1 in the order of the keys, the first deciding
// first, rows of equal keys in their order. stop, when given, is asked
// between runs of a million rows and between their merges; nothing when it
// said to stop.
std::optional<std::vector<uint32_t>> sortedRows(
    const std::vector<SortColumn>& keys, size_t rows, const Stop& stop = {});

// The cells of the parts, each of type, one after another, the copying
// spread over threads a block of rows at a time.
Cells joinCells(Type type,
                const std::vector<std::shared_ptr<const Cells>>& parts,
                Threads threads = 1);

// A part of the cells joinPieces joins: every row of cells, or the rows
// of cells listed, in their order (none of them kNoRow).
struct Piece {
  const Cells* cells;
  const std::vector<uint32_t>* rows = nullptr;  // every row while null
  size_t size() const { return rows != nullptr ? rows->size() : cells->size(); }
};

// As joinCells, the pieces' rows copied straight into the cells.
Cells joinPieces(Type type, const std::vector<Piece>& pieces,
                 Threads threads = 1);

// Appends the rows of more to the table, which has the same columns.
void appendTable(Table& table, const Table& more);

}  // namespace dbms::query
