#include "engine/RowSet.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace dbms {

namespace {

uint64_t load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

uint32_t load32(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

uint64_t mix(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0x9fb21c651e98df25ULL;
  return hash ^ (hash >> 28);
}

}  // namespace

uint64_t hashCell(std::string_view cell) {
  uint64_t hash = 0x243f6a8885a308d3ULL ^ cell.size();
  const char* p = cell.data();
  const size_t size = cell.size();
  // The last word is read from the cell's end, overlapping the one before,
  // and short cells from two overlapping pieces: no byte-by-byte tail, and
  // the length in the seed tells apart what the overlap would confuse.
  if (size >= 8) {
    for (size_t i = 0; i + 8 < size; i += 8) hash = mix(hash, load64(p + i));
    return mix(hash, load64(p + size - 8));
  }
  if (size >= 4) {
    return mix(hash, uint64_t{load32(p)} << 32 | load32(p + size - 4));
  }
  if (size > 0) {
    const auto byte = [p](size_t i) {
      return uint64_t{static_cast<unsigned char>(p[i])};
    };
    return mix(hash, byte(0) << 16 | byte(size / 2) << 8 | byte(size - 1));
  }
  return mix(hash, 0);
}

uint64_t finishHash(uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  return hash ^ (hash >> 33);
}

namespace {

// Rows are equal when every cell (of the columns, if given) is the same
// text.
bool equalRows(const Relation& x, int32_t i, const Relation& y, int32_t j,
               const std::vector<int32_t>* columns) {
  if (columns != nullptr) {
    for (int32_t c : *columns) {
      if (x.column(c).cell(i) != y.column(c).cell(j)) return false;
    }
    return true;
  }
  if (x.getSize() != y.getSize()) return false;
  for (int32_t c = 0; c < x.getSize(); ++c) {
    if (x.column(c).cell(i) != y.column(c).cell(j)) return false;
  }
  return true;
}

}  // namespace

void hashRows(const Relation& relation, int32_t begin, int32_t end,
              uint64_t* out, const std::vector<int32_t>* columns) {
  const int32_t rows = end - begin;
  for (int32_t i = 0; i < rows; ++i) out[i] = 0x9e3779b97f4a7c15ULL;
  const int32_t count =
      columns ? static_cast<int32_t>(columns->size()) : relation.getSize();
  for (int32_t k = 0; k < count; ++k) {
    const Attribute& column = relation.column(columns ? (*columns)[k] : k);
    for (int32_t i = 0; i < rows; ++i) {
      uint64_t cell = hashCell(column.cell(begin + i));
      out[i] = (out[i] ^ cell) * 0xff51afd7ed558ccdULL;
    }
  }
  for (int32_t i = 0; i < rows; ++i) out[i] = finishHash(out[i]);
}

RowSet::RowSet(const Relation& first, const Relation& second, size_t capacity,
               const std::vector<int32_t>* columns)
    : first(first),
      second(second),
      columns(columns),
      // At most two thirds full, so that probes stay short.
      slots(GrowingArray<Slot>::zeroed(
          std::bit_ceil(capacity + capacity / 2 + 1))),
      mask(slots.size() - 1) {}

size_t RowSet::find(Side side, int32_t row, uint64_t hash) const {
  const Relation& relation = side == kFirst ? first : second;
  uint32_t tag = static_cast<uint32_t>(hash >> 32);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.ref == 0) return i;
    if (slot.tag != tag) continue;
    bool inFirst = slot.ref > 0;
    int32_t other = inFirst ? slot.ref - 1 : -slot.ref - 1;
    if (equalRows(inFirst ? first : second, other, relation, row, columns)) {
      return i;
    }
  }
}

bool RowSet::insert(Side side, int32_t row, uint64_t hash) {
  Slot& slot = slots[find(side, row, hash)];
  if (slot.ref != 0) return false;
  slot = {static_cast<uint32_t>(hash >> 32),
          side == kFirst ? row + 1 : -(row + 1)};
  return true;
}

RowSet::Found RowSet::insertOrFind(Side side, int32_t row, uint64_t hash,
                                   bool takeOver) {
  Slot& slot = slots[find(side, row, hash)];
  int32_t ref = side == kFirst ? row + 1 : -(row + 1);
  if (slot.ref == 0) {
    slot = {static_cast<uint32_t>(hash >> 32), ref};
    return kAdded;
  }
  if (slot.ref < 0) return kInSecond;
  if (takeOver) slot.ref = ref;
  return kInFirst;
}

int32_t RowSet::addOrFindFirst(int32_t row, uint64_t hash) {
  Slot& slot = slots[find(kFirst, row, hash)];
  if (slot.ref != 0) return slot.ref - 1;
  slot = {static_cast<uint32_t>(hash >> 32), row + 1};
  return row;
}

int32_t RowSet::findInFirst(Side side, int32_t row, uint64_t hash) const {
  return slots[find(side, row, hash)].ref - 1;
}

namespace {

// Below this many rows in all, one set of every row is fast enough, and
// the partitions' arrays would cost more than they save.
constexpr int64_t kPartitionFrom = int64_t{1} << 17;
// About as many rows to a partition, so that its set (12 bytes of slots a
// row at most) stays in a core's cache.
constexpr int64_t kPartitionRows = int64_t{1} << 13;
constexpr int kMostPartitionBits = 10;

// The rows a task takes at a time when hashing, cutting into partitions
// and listing what was kept: about 64 blocks, so that a step over few rows
// still has work for every thread, of 4,096 rows at least (for the tasks'
// counts of each partition) and 65,536 at most.
size_t blockRowsFor(size_t rows) {
  return std::clamp<size_t>(std::bit_ceil(std::max<size_t>(rows / 64, 1)),
                            size_t{1} << 12, size_t{1} << 16);
}

// The rows of one relation in partitions by the top bits of their hashes:
// the rows of partition 0 in order, then those of partition 1, and so on.
struct Partitions {
  GrowingArray<uint64_t> hashes;   // of each row
  GrowingArray<uint32_t> rows;     // the rows, partition after partition
  GrowingArray<uint32_t> placeOf;  // each row's place in rows
  std::vector<size_t> starts;      // of each partition in rows, then the end
  size_t blockRows;                // of the steps over the rows

  size_t count() const { return starts.size() - 1; }
  size_t size(size_t p) const { return starts[p + 1] - starts[p]; }
};

size_t partitionOf(uint64_t hash, int bits) {
  return bits == 0 ? 0 : static_cast<size_t>(hash >> (64 - bits));
}

Partitions partitioned(const Relation& relation, int bits, Threads threads) {
  const size_t rows = static_cast<size_t>(relation.getRowCount());
  const size_t partitions = size_t{1} << bits;
  Partitions out;
  out.blockRows = blockRowsFor(rows);
  const size_t blocks = (rows + out.blockRows - 1) / out.blockRows;
  out.hashes.resizeForWrite(rows);
  // How many rows of each block go to each partition, then where each
  // block's rows of a partition are put.
  std::vector<size_t> places(blocks * partitions, 0);
  eachBlock(rows, out.blockRows, threads, {}, [&](size_t first, size_t last) {
    hashRows(relation, static_cast<int32_t>(first), static_cast<int32_t>(last),
             out.hashes.data() + first);
    size_t* mine = places.data() + first / out.blockRows * partitions;
    for (size_t r = first; r < last; ++r) {
      ++mine[partitionOf(out.hashes[r], bits)];
    }
  });
  out.starts = bucketPlaces(places, blocks, partitions);
  out.rows.resizeForWrite(rows);
  out.placeOf.resizeForWrite(rows);
  eachBlock(rows, out.blockRows, threads, {}, [&](size_t first, size_t last) {
    size_t* next = places.data() + first / out.blockRows * partitions;
    for (size_t r = first; r < last; ++r) {
      const size_t place = next[partitionOf(out.hashes[r], bits)]++;
      out.rows[place] = static_cast<uint32_t>(r);
      out.placeOf[r] = static_cast<uint32_t>(place);
    }
  });
  return out;
}

// Enough partitions for about kPartitionRows rows each.
int partitionBits(int64_t rows) {
  int bits = 0;
  while (bits < kMostPartitionBits && (rows >> bits) > kPartitionRows) ++bits;
  return bits;
}

// The rows whose flag is set, in order; flags are kept by each row's place
// in its partitions.
std::vector<int32_t> flaggedRows(const Partitions& partitions,
                                 const GrowingArray<uint8_t>& flags,
                                 Threads threads) {
  const size_t rows = partitions.placeOf.size();
  const size_t blockRows = partitions.blockRows;
  const std::vector<uint64_t> starts =
      blockStarts(rows, blockRows, threads, [&](size_t first, size_t last) {
        uint64_t count = 0;
        for (size_t r = first; r < last; ++r) {
          count += flags[partitions.placeOf[r]];
        }
        return count;
      });
  std::vector<int32_t> flagged(starts.back());
  eachBlock(rows, blockRows, threads, {}, [&](size_t first, size_t last) {
    int32_t* out = flagged.data() + starts[first / blockRows];
    for (size_t r = first; r < last; ++r) {
      if (flags[partitions.placeOf[r]]) *out++ = static_cast<int32_t>(r);
    }
  });
  return flagged;
}

// Calls visit(at, row, hash) for the rows of partition p in order, at
// their places, with the slot of the row kAhead on loaded ahead.
template <typename Visit>
void eachInPartition(const Partitions& partitions, size_t p, const RowSet& set,
                     Visit&& visit) {
  constexpr size_t kAhead = 8;
  const size_t first = partitions.starts[p];
  const size_t last = partitions.starts[p + 1];
  for (size_t at = first; at < last; ++at) {
    if (at + kAhead < last) {
      set.prefetch(partitions.hashes[partitions.rows[at + kAhead]]);
    }
    const uint32_t row = partitions.rows[at];
    visit(at, static_cast<int32_t>(row), partitions.hashes[row]);
  }
}

UnionRows unionInOneSet(const Relation& a, const Relation& b, bool distinctA) {
  RowSet taken(a, b, size_t{1} * a.getRowCount() + b.getRowCount());
  UnionRows rows;
  if (distinctA) rows.fromA.reserve(a.getRowCount());
  taken.forEachRow(a, [&](int32_t i, uint64_t hash) {
    if (taken.insert(RowSet::kFirst, i, hash) && distinctA) {
      rows.fromA.push_back(i);
    }
  });
  rows.fromB.reserve(b.getRowCount());
  taken.forEachRow(b, [&](int32_t i, uint64_t hash) {
    if (taken.insert(RowSet::kSecond, i, hash)) rows.fromB.push_back(i);
  });
  return rows;
}

// One set holds a's kinds of row: b's rows look themselves up in it and
// mark the kind they find, and a's rows then keep theirs unless it was
// marked.
Unmatched unmatchedInOneSet(const Relation& a, const Relation& b) {
  const int32_t rowsA = a.getRowCount();
  RowSet kindsOfA(a, b, rowsA);
  std::vector<int32_t> kindOf(rowsA);
  kindsOfA.forEachRow(a, [&](int32_t i, uint64_t hash) {
    kindOf[i] = kindsOfA.addOrFindFirst(i, hash);
  });
  std::vector<uint8_t> inB(rowsA, 0);
  Unmatched unmatched;
  kindsOfA.forEachRow(b, [&](int32_t i, uint64_t hash) {
    int32_t kind = kindsOfA.findInFirst(RowSet::kSecond, i, hash);
    if (kind < 0) {
      unmatched.inB.push_back(i);
    } else {
      inB[kind] = 1;
    }
  });
  for (int32_t i = 0; i < rowsA; ++i) {
    if (!inB[kindOf[i]]) unmatched.inA.push_back(i);
  }
  return unmatched;
}

}  // namespace

UnionRows unionRows(const Relation& a, const Relation& b, bool distinctA,
                    Threads threads) {
  const int64_t all = int64_t{a.getRowCount()} + b.getRowCount();
  if (all < kPartitionFrom) return unionInOneSet(a, b, distinctA);
  const int bits = partitionBits(all);
  const Partitions ofA = partitioned(a, bits, threads);
  const Partitions ofB = partitioned(b, bits, threads);
  // Whether each row is taken, by its place in its partitions.
  GrowingArray<uint8_t> takenA;
  if (distinctA) takenA.resizeForWrite(ofA.rows.size());
  GrowingArray<uint8_t> takenB;
  takenB.resizeForWrite(ofB.rows.size());
  parallelFor(threads, ofA.count(), [&](size_t p, size_t) {
    RowSet taken(a, b, ofA.size(p) + ofB.size(p));
    eachInPartition(ofA, p, taken, [&](size_t at, int32_t row, uint64_t hash) {
      const bool added = taken.insert(RowSet::kFirst, row, hash);
      if (distinctA) takenA[at] = added;
    });
    eachInPartition(ofB, p, taken, [&](size_t at, int32_t row, uint64_t hash) {
      takenB[at] = taken.insert(RowSet::kSecond, row, hash);
    });
  });
  UnionRows rows;
  if (distinctA) rows.fromA = flaggedRows(ofA, takenA, threads);
  rows.fromB = flaggedRows(ofB, takenB, threads);
  return rows;
}

Unmatched unmatchedRows(const Relation& a, const Relation& b, Threads threads) {
  const int64_t all = int64_t{a.getRowCount()} + b.getRowCount();
  if (all < kPartitionFrom) return unmatchedInOneSet(a, b);
  const int bits = partitionBits(all);
  const Partitions ofA = partitioned(a, bits, threads);
  const Partitions ofB = partitioned(b, bits, threads);
  GrowingArray<uint8_t> keptA;
  keptA.resizeForWrite(ofA.rows.size());
  GrowingArray<uint8_t> keptB;
  keptB.resizeForWrite(ofB.rows.size());
  parallelFor(threads, ofA.count(), [&](size_t p, size_t) {
    // As in unmatchedInOneSet, within the partition: the place of each
    // row's kind, counted from the partition's start, and the kinds that
    // b has.
    const size_t start = ofA.starts[p];
    RowSet kindsOfA(a, b, ofA.size(p));
    std::vector<uint32_t> kindAt(ofA.size(p));
    std::vector<uint8_t> inB(ofA.size(p), 0);
    eachInPartition(ofA, p, kindsOfA,
                    [&](size_t at, int32_t row, uint64_t hash) {
                      const int32_t kind = kindsOfA.addOrFindFirst(row, hash);
                      kindAt[at - start] = ofA.placeOf[kind] - start;
                    });
    eachInPartition(
        ofB, p, kindsOfA, [&](size_t at, int32_t row, uint64_t hash) {
          const int32_t kind = kindsOfA.findInFirst(RowSet::kSecond, row, hash);
          keptB[at] = kind < 0;
          if (kind >= 0) inB[ofA.placeOf[kind] - start] = 1;
        });
    for (size_t k = 0; k < kindAt.size(); ++k) {
      keptA[start + k] = !inB[kindAt[k]];
    }
  });
  return {flaggedRows(ofA, keptA, threads), flaggedRows(ofB, keptB, threads)};
}

}  // namespace dbms
