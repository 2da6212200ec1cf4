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
#include <string>
#include <vector>

#include "engine/Result.h"
#include "query/Table.h"

namespace dbms::query {

// How many rows a table may hold: row numbers are 32 bits.
inline constexpr size_t kMaxRows = 0xFFFFFFFFu;

// The rows given, in their order, in a table of the same columns.
Table gather(const Table& table, const std::vector<uint32_t>& rows);

// The rows of the table, each first of its kind, in order.
std::vector<uint32_t> firstOfEach(const Table& table);
Table distinct(const Table& table);

// a's rows each once, then b's rows equal to none before them.
Table unionOf(const Table& a, const Table& b);
// a's rows each once, those that b has (intersection) or lacks (difference).
Table intersectionOf(const Table& a, const Table& b);
Table differenceOf(const Table& a, const Table& b);

// The pairs of rows of a and b whose key columns are equal, NULLs matching
// nothing, in a's row order and b's within it, handed to take a block at a
// time; take returns false to stop. Without keys every pair matches.
using TakePairs = std::function<bool(const std::vector<uint32_t>& rowsOfA,
                                     const std::vector<uint32_t>& rowsOfB)>;
void matchPairs(const Table& a, const std::vector<size_t>& keysOfA,
                const Table& b, const std::vector<size_t>& keysOfB,
                const TakePairs& take);

// The table of a's columns then the listed columns of b, row k joining
// rowsOfA[k] with rowsOfB[k].
Table combine(const Table& a, const std::vector<uint32_t>& rowsOfA,
              const Table& b, const std::vector<uint32_t>& rowsOfB,
              const std::vector<size_t>& columnsOfB);

// Appends the rows of more to the table, which has the same columns.
void appendTable(Table& table, const Table& more);

}  // namespace dbms::query
