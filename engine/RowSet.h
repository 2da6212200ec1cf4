// A hash set of rows of one or two relations, for the set operations. A row
// is hashed and compared by its cells, so that finding an equal row takes
// constant time instead of a scan. The relations must outlive the set and
// stay unchanged while it is used.
//
// Not installed.

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "parallel/Workers.h"
#include "storage/GrowingArray.h"
#include "storage/Relation.h"

namespace dbms {

// A fast hash of a cell's bytes, eight at a time; it need not be stable
// across runs or machines.
uint64_t hashCell(std::string_view cell);
// Mixes a combined hash so that its low bits, which pick a slot, depend on
// all of it: a multiply moves bits only upwards.
uint64_t finishHash(uint64_t hash);

// The hashes of rows begin .. end - 1 of the relation into out, one per
// row, computed column by column so that the cells are read in the order
// they are stored; of the listed columns only, when columns is given.
void hashRows(const Relation& relation, int32_t begin, int32_t end,
              uint64_t* out, const std::vector<int32_t>* columns = nullptr);

class RowSet {
 public:
  // Which of the set's relations a row belongs to.
  enum Side { kFirst, kSecond };

  // A set of rows of first and second (which may be the same relation),
  // with room for capacity rows. Rows are equal when all their cells are,
  // or, when columns is given, the cells of those columns; it must outlive
  // the set.
  RowSet(const Relation& first, const Relation& second, size_t capacity,
         const std::vector<int32_t>* columns = nullptr);

  // Adds the row unless an equal row is there; true when it was added.
  bool insert(Side side, int32_t row, uint64_t hash);

  // For a set of rows of the first relation only. Adds the row of the first
  // relation unless an equal row is there, and returns the row that stands
  // for its kind: its own when added, else the equal one.
  int32_t addOrFindFirst(int32_t row, uint64_t hash);
  // The row of the first relation equal to this one; -1 with none.
  int32_t findInFirst(Side side, int32_t row, uint64_t hash) const;

  // What insert found: nothing equal (and so added the row), or an equal
  // row of the first or of the second relation.
  enum Found { kAdded, kInFirst, kInSecond };
  // Adds the row unless an equal row is there, and says which it was. With
  // takeOver, an equal row of the first relation is replaced by this one,
  // so that the next equal row finds this side's.
  Found insertOrFind(Side side, int32_t row, uint64_t hash, bool takeOver);

  // Loads the slot that a row of that hash will look at, ahead of time:
  // the lookups of a large set miss the cache.
  void prefetch(uint64_t hash) const {
    __builtin_prefetch(&slots[hash & mask]);
  }

  // Calls visit(row, hash) for each row of the relation in order (by the
  // listed columns, when given), with the slot of the row kAhead rows on
  // loaded ahead. The hashes are made a block of rows at a time, so that no
  // array of them all takes fresh memory.
  template <typename Visit>
  void forEachRow(const Relation& relation, Visit&& visit,
                  const std::vector<int32_t>* columns = nullptr) const {
    constexpr int32_t kBlock = 4096;
    constexpr int32_t kAhead = 16;
    uint64_t hashes[kBlock + kAhead];
    // In 64 bits, so that the last block's ends cannot overflow.
    const int64_t rows = relation.getRowCount();
    for (int64_t begin = 0; begin < rows; begin += kBlock) {
      const int64_t end = std::min(begin + kBlock, rows);
      // The first rows of the next block too, for the loads ahead.
      const int64_t hashed = std::min(end + kAhead, rows);
      hashRows(relation, static_cast<int32_t>(begin),
               static_cast<int32_t>(hashed), hashes, columns);
      for (int64_t i = begin; i < end; ++i) {
        if (i + kAhead < hashed) prefetch(hashes[i - begin + kAhead]);
        visit(static_cast<int32_t>(i), hashes[i - begin]);
      }
    }
  }

 private:
  // A row as one number: row + 1 of the first relation, -(row + 1) of the
  // second; 0 marks a free slot.
  struct Slot {        // all zero when free
    uint32_t tag = 0;  // the hash's high half, to skip most comparisons
    int32_t ref = 0;
  };

  size_t find(Side side, int32_t row, uint64_t hash) const;

  const Relation& first;
  const Relation& second;
  const std::vector<int32_t>* columns;
  GrowingArray<Slot> slots;
  size_t mask;
};

// The rows that a union of a and b takes, each list in order. Of a: with
// distinctA, each row that is the first of its kind, in fromA; without, all
// of a's rows, duplicates included, and fromA stays empty. Of b: each row
// equal to no row taken before it, in fromB. The set is gone by the time
// this returns, so that the result may reuse its memory.
//
// On large relations the rows are first cut into partitions by their
// hashes, equal rows always in the same one, and the partitions' sets are
// made and probed on up to threads threads, each small enough to stay in
// the cache; the lists are the same on any number of threads.
struct UnionRows {
  std::vector<int32_t> fromA;
  std::vector<int32_t> fromB;
};
UnionRows unionRows(const Relation& a, const Relation& b, bool distinctA,
                    Threads threads = 1);

// The rows of a equal to no row of b, and those of b equal to no row of a,
// each in order. Rows are tested against the other relation only, so
// duplicates within one side stay. Large relations are cut into
// partitions as for unionRows. The sets are gone by the time this
// returns, so that the result may reuse their memory.
struct Unmatched {
  std::vector<int32_t> inA;
  std::vector<int32_t> inB;
};
Unmatched unmatchedRows(const Relation& a, const Relation& b,
                        Threads threads = 1);

}  // namespace dbms
