#include "query/Operators.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "query/Parallel.h"

namespace dbms::query {
namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

template <size_t kBytes>
uint64_t load(const char* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, kBytes);  // a fixed size: one load, no call
  return word;
}

__extension__ typedef unsigned __int128 Product;

// The two halves of a * b folded into one: every bit of each factor moves
// many of the result's, in one multiplication.
uint64_t folded(uint64_t a, uint64_t b) {
  const Product product = static_cast<Product>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// The bytes sixteen at a time, each pair of words folded into the hash by
// one multiplication; the last pair overlaps the one before it, and a
// short text is read in two or three overlapping pieces, so that no
// byte-by-byte loop or call of memcpy runs per cell.
uint64_t hashBytes(std::string_view bytes) {
  constexpr uint64_t kFirst = 0xa0761d6478bd642full;
  constexpr uint64_t kSecond = 0xe7037ed1a0b428dbull;
  const char* p = bytes.data();
  const size_t size = bytes.size();
  uint64_t hash = 0x9e3779b97f4a7c15ull ^ size;
  if (size > 16) {
    for (size_t i = 0; i + 16 < size; i += 16) {
      hash = folded(load<8>(p + i) ^ kFirst, load<8>(p + i + 8) ^ hash);
    }
    return folded(load<8>(p + size - 16) ^ kSecond,
                  load<8>(p + size - 8) ^ hash);
  }
  uint64_t low = 0;
  uint64_t high = 0;
  if (size >= 8) {
    low = load<8>(p);
    high = load<8>(p + size - 8);
  } else if (size >= 4) {
    low = load<4>(p);
    high = load<4>(p + size - 4);
  } else if (size > 0) {
    low = load<1>(p) | load<1>(p + size / 2) << 8 | load<1>(p + size - 1) << 16;
  }
  return folded(low ^ kFirst, high ^ kSecond ^ hash);
}

constexpr uint64_t kNullHash = 0x5bd1e9955bd1e995ull;

constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;

// Folds the cells of rows first to last - 1 of the column into their
// hashes, out[0] for row first: a multiply per cell, the bits mixed once
// at the end (hashRows).
void hashColumn(const Cells& cells, uint64_t* out, size_t first, size_t last) {
  const size_t count = last - first;
  if (cells.type.kind == Kind::kText) {
    const char* bytes = cells.bytes.data();
    const uint64_t* ends = cells.ends.data() + first;
    uint64_t begin = first == 0 ? 0 : cells.ends[first - 1];
    for (size_t i = 0; i < count; ++i) {
      std::string_view cell(bytes + begin, ends[i] - begin);
      begin = ends[i];
      out[i] = (out[i] ^ hashBytes(cell)) * kMultiplier;
    }
  } else {
    const int64_t* numbers = cells.numbers.data() + first;
    for (size_t i = 0; i < count; ++i) {
      out[i] = (out[i] ^ static_cast<uint64_t>(numbers[i])) * kMultiplier +
               0x632be59bd9b4e019ull;
    }
  }
  // A NULL cell holds 0 or an empty text; its mark tells it apart.
  if (!cells.nulls.empty()) {
    const uint8_t* nulls = cells.nulls.data() + first;
    for (size_t i = 0; i < count; ++i) {
      if (nulls[i]) out[i] = (out[i] ^ kNullHash) * kMultiplier;
    }
  }
}

// The hashes of rows first .. last - 1 by the columns into out.
void hashBlock(const Table& table, const std::vector<size_t>& columns,
               uint64_t* out, size_t first, size_t last) {
  std::fill_n(out, last - first, uint64_t{0});
  for (size_t j : columns) {
    hashColumn(*table.columns[j].cells, out, first, last);
  }
  for (size_t i = 0; i < last - first; ++i) out[i] = mix(out[i]);
}

// Each row's hash, by blocks on the threads; not zeroed first by one.
using Hashes = Buffer<uint64_t>;

Hashes hashRows(const Table& table, const std::vector<size_t>& columns,
                Threads threads) {
  Hashes hashes;
  hashes.resize(table.rows);
  adviseHugePages(hashes.data(), hashes.size() * sizeof(uint64_t));
  uint64_t* out = hashes.data();
  eachBlock(table.rows, threads, {}, [&](size_t first, size_t last) {
    hashBlock(table, columns, out + first, first, last);
  });
  return hashes;
}

// Calls visit(first, last, hashes) for each block of the table's rows on
// up to threads threads, hashes[i] being row first + i's hash by the
// columns: each block's made while it is in the cache, in a buffer a
// thread used again from block to block (fresh pages cost more than
// hashing), rather than every row's at once. With piece, a block's rows
// piece at a time, in order, so that their hashes stay in the nearest
// cache while what visit reads at random takes the next. False when stop
// said to stop.
template <typename Visit>
bool eachHashedBlock(const Table& table, const std::vector<size_t>& columns,
                     Threads threads, const Stop& stop, Visit visit,
                     size_t piece = kBlockRows) {
  std::vector<Hashes> buffers(std::max<size_t>(1, threads));
  return parallelUnlessStopped(
      threads, blocksOf(table.rows), stop, [&](size_t k, size_t worker) {
        const size_t first = k * kBlockRows;
        const size_t last = std::min(table.rows, first + kBlockRows);
        Hashes& hashes = buffers[worker];
        hashes.resize(std::min(piece, last - first));
        for (size_t from = first; from < last; from += piece) {
          const size_t to = std::min(last, from + piece);
          hashBlock(table, columns, hashes.data(), from, to);
          visit(from, to, hashes.data());
        }
      });
}

// The length of a picked row's text, 0 for kNoRow.
uint64_t pickedLength(const uint64_t* ends, uint32_t row) {
  return row == kNoRow ? 0 : ends[row] - (row == 0 ? 0 : ends[row - 1]);
}

// Where each block of the picked rows' texts begins when they are laid
// end to end, then their total: what a copy of them sizes its bytes by.
std::vector<uint64_t> pickedBytes(const Cells& source, const uint32_t* picked,
                                  size_t n, Threads threads) {
  const uint64_t* ends = source.ends.data();
  return blockStarts(n, threads, [&](size_t first, size_t last) {
    uint64_t total = 0;
    for (size_t k = first; k < last; ++k)
      total += pickedLength(ends, picked[k]);
    return total;
  });
}

// How far ahead copyPicked asks for the texts of picked rows.
constexpr size_t kAheadPicks = 8;

// Copies the cells of source at picked[first .. last - 1] to rows from
// outRow on (and, for texts, bytes from outByte on) of into, which has
// room for them, and their NULL marks where into has marks; kNoRow is an
// empty cell, marked NULL.
void copyPicked(Cells& into, size_t outRow, uint64_t outByte,
                const Cells& source, const uint32_t* picked, size_t first,
                size_t last) {
  if (!into.nulls.empty()) {
    uint8_t* out = into.nulls.data() + outRow;
    for (size_t k = first; k < last; ++k) {
      out[k - first] = picked[k] == kNoRow || source.isNull(picked[k]) ? 1 : 0;
    }
  }
  if (source.type.kind == Kind::kText) {
    const uint64_t* ends = source.ends.data();
    const char* in = source.bytes.data();
    char* out = into.bytes.data();
    uint64_t* outEnds = into.ends.data() + outRow;
    uint64_t at = outByte;
    for (size_t k = first; k < last; ++k) {
      // Picked rows lie far apart: the end of one further on is asked
      // for, and the text of one nearer, whose end came by now.
      if (k + 2 * kAheadPicks < last) {
        const uint32_t ahead = picked[k + 2 * kAheadPicks];
        if (ahead != kNoRow) __builtin_prefetch(ends + ahead);
      }
      if (k + kAheadPicks < last) {
        const uint32_t ahead = picked[k + kAheadPicks];
        const uint64_t end = ahead == kNoRow ? 0 : ends[ahead];
        if (end > 0) __builtin_prefetch(in + end - 1);
      }
      const uint32_t row = picked[k];
      const uint64_t size = pickedLength(ends, row);
      if (size > 0) std::memcpy(out + at, in + ends[row] - size, size);
      at += size;
      outEnds[k - first] = at;
    }
  } else {
    int64_t* out = into.numbers.data() + outRow;
    const int64_t* in = source.numbers.data();
    for (size_t k = first; k < last; ++k) {
      out[k - first] = picked[k] == kNoRow ? 0 : in[picked[k]];
    }
  }
}

// One column of a result: the cells of source at rows, kNoRow standing
// for a NULL where the result is padded.
struct Pick {
  const Cells* source;
  std::span<const uint32_t> rows;
};

// The rows a task of pickedCells copies: a quarter of a block, so that
// the tasks of texts, which cost several times those of numbers, end
// close together.
constexpr size_t kPickRows = kBlockRows / 4;

// Each pick's cells, as Cells::append makes them (or appendPadded). Where
// the result has two blocks' worth of cells, every column's pieces of
// kPickRows rows are tasks of one step, so that a result of few rows
// still keeps every thread busy (100,000 rows of seven columns took 8 to
// 19 ms on one thread, 4 on 15), and stop is asked between them, on one
// thread too; nothing when it said to stop.
std::optional<std::vector<Cells>> pickedCells(const std::vector<Pick>& picks,
                                              bool padded, const Stop& stop,
                                              Threads threads) {
  std::vector<Cells> out;
  out.reserve(picks.size());
  for (const Pick& pick : picks) out.emplace_back(pick.source->type);
  const size_t n = picks.empty() ? 0 : picks[0].rows.size();
  if (n * picks.size() < 2 * kBlockRows) {
    for (size_t j = 0; j < picks.size(); ++j) {
      if (padded) {
        out[j].appendPadded(*picks[j].source, picks[j].rows);
      } else {
        out[j].append(*picks[j].source, picks[j].rows);
      }
    }
    return out;
  }
  // Task k is piece k % pieces of pick k / pieces: every pick has n rows.
  const size_t pieces = (n + kPickRows - 1) / kPickRows;
  const size_t tasks = picks.size() * pieces;
  auto isText = [&](size_t j) {
    return picks[j].source->type.kind == Kind::kText;
  };
  // The bytes of each text column's pieces, then where each piece's go.
  std::vector<std::vector<uint64_t>> offsets(picks.size());
  for (size_t j = 0; j < picks.size(); ++j) {
    if (isText(j)) offsets[j].assign(pieces + 1, 0);
  }
  parallelFor(threads, tasks, [&](size_t k, size_t) {
    const size_t j = k / pieces;
    if (!isText(j)) return;
    const size_t first = k % pieces * kPickRows;
    const size_t last = std::min(n, first + kPickRows);
    const uint64_t* ends = picks[j].source->ends.data();
    const uint32_t* rows = picks[j].rows.data();
    uint64_t total = 0;
    for (size_t r = first; r < last; ++r) total += pickedLength(ends, rows[r]);
    offsets[j][k % pieces + 1] = total;
  });
  // Whether a side's rows hold a kNoRow, asked once a side.
  const uint32_t* lastRows = nullptr;
  bool lastNone = false;
  for (size_t j = 0; j < picks.size(); ++j) {
    const std::span<const uint32_t> rows = picks[j].rows;
    if (padded && rows.data() != lastRows) {
      lastRows = rows.data();
      lastNone = std::find(rows.begin(), rows.end(), kNoRow) != rows.end();
    }
    Cells& into = out[j];
    if (isText(j)) {
      std::vector<uint64_t>& starts = offsets[j];
      for (size_t b = 1; b <= pieces; ++b) starts[b] += starts[b - 1];
      into.bytes.resize(starts.back());
      into.ends.resize(n);
    } else {
      into.numbers.resize(n);
    }
    if ((padded && lastNone) || !picks[j].source->nulls.empty()) {
      into.nulls.resize(n);
    }
  }
  return parallelUnlessStopped(
             threads, tasks, stop,
             [&](size_t k, size_t) {
               const size_t j = k / pieces;
               const size_t piece = k % pieces;
               const size_t first = piece * kPickRows;
               copyPicked(out[j], first, isText(j) ? offsets[j][piece] : 0,
                          *picks[j].source, picks[j].rows.data(), first,
                          std::min(n, first + kPickRows));
             })
             ? std::optional(std::move(out))
             : std::nullopt;
}

std::vector<size_t> allColumns(const Table& table) {
  std::vector<size_t> columns(table.columns.size());
  for (size_t j = 0; j < columns.size(); ++j) columns[j] = j;
  return columns;
}

bool sameCell(const Cells& a, size_t i, const Cells& b, size_t k) {
  bool nullA = a.isNull(i);
  bool nullB = b.isNull(k);
  if (nullA || nullB) return nullA && nullB;
  if (a.type.kind == Kind::kText) return a.text(i) == b.text(k);
  return a.numbers[i] == b.numbers[k];
}

// The numbers of a key that is one column of numbers without a NULL,
// which rows compare by as they are; else null.
const int64_t* plainNumbers(const Table& table,
                            const std::vector<size_t>& columns) {
  if (columns.size() != 1) return nullptr;
  const Cells& cells = *table.columns[columns[0]].cells;
  if (cells.type.kind == Kind::kText || !cells.nulls.empty()) return nullptr;
  return cells.numbers.data();
}

// Rows of two tables (which may be one) by the listed columns of each, in
// one open addressing table of 8-byte slots: the hash's high bits with the
// side in bit 1 and bit 0 set, and the row.
class RowSet {
 public:
  // Room for capacity rows; with clear false, the slots are left for
  // addAll to clear.
  RowSet(const Table& a, const std::vector<size_t>& columnsOfA, const Table& b,
         const std::vector<size_t>& columnsOfB, size_t capacity,
         bool clear = true)
      : a(a),
        b(b),
        columnsOfA(columnsOfA),
        columnsOfB(columnsOfB),
        numbersOfA(plainNumbers(a, columnsOfA)),
        numbersOfB(plainNumbers(b, columnsOfB)) {
    size_t size = std::bit_ceil(std::max<size_t>(16, capacity * 2));
    slots.resize(size);
    if (clear) this->clear(0, size);
    mask = size - 1;
  }

  // Frees slots from .. to - 1.
  void clear(size_t from, size_t to) {
    std::fill(slots.data() + from, slots.data() + to, uint64_t{0});
  }

  struct Found {
    bool held = false;  // an equal row is held
    int side = 0;       // its side, 0 for a
    uint32_t row = 0;
    size_t slot = 0;  // where it is, or where the row was added
  };

  // The held row equal to row of side (0 for a, 1 for b); with none, the
  // row is added when add is set.
  Found findOrAdd(int side, uint32_t row, uint64_t hash, bool add) {
    Found found = find(side, row, hash);
    if (!found.held && add) slots[found.slot] = slotOf(hash, side, row);
    return found;
  }

  // As findOrAdd adding, for a row whose probe must stay below slot end:
  // nothing, adding nothing, where it would reach end. So threads can add
  // rows side by side without atomics, each to slots of its own, the rows
  // whose probes reach past them being added after.
  std::optional<Found> findOrAddBefore(int side, uint32_t row, uint64_t hash,
                                       size_t end) {
    size_t slot = hash & mask;
    while (slots[slot] != 0) {
      const uint64_t held = slots[slot];
      if (same(held, hash, side, row)) {
        return Found{true, sideOf(held), rowOf(held), slot};
      }
      if (++slot == end) return std::nullopt;
    }
    slots[slot] = slotOf(hash, side, row);
    return Found{false, side, row, slot};
  }

  size_t size() const { return slots.size(); }

  // As findOrAdd without adding: the set is only read.
  Found find(int side, uint32_t row, uint64_t hash) const {
    size_t slot = hash & mask;
    while (slots[slot] != 0) {
      const uint64_t held = slots[slot];
      if (same(held, hash, side, row)) {
        return {true, sideOf(held), rowOf(held), slot};
      }
      slot = (slot + 1) & mask;
    }
    return {false, side, row, slot};
  }

  // Makes the held slot stand for row of side from now on.
  void takeOver(size_t slot, int side, uint32_t row) {
    slots[slot] = (slots[slot] & 0xFFFFFFFDu) |
                  static_cast<uint64_t>(side) << 1 |
                  static_cast<uint64_t>(row) << 32;
  }

  void prefetch(uint64_t hash) const {
    __builtin_prefetch(&slots[hash & mask]);
  }

 private:
  // A slot: the row in the high 32 bits; in the low ones a tag of the
  // hash's high bits, with bit 1 for the side and bit 0 set, so that only
  // a free slot is 0.
  static uint32_t tagOf(uint64_t hash) {
    return (static_cast<uint32_t>(hash >> 32) & ~3u) | 1;
  }
  static uint64_t slotOf(uint64_t hash, int side, uint32_t row) {
    return static_cast<uint64_t>(row) << 32 | tagOf(hash) |
           static_cast<uint64_t>(side) << 1;
  }
  static int sideOf(uint64_t slot) { return static_cast<int>(slot >> 1 & 1); }
  static uint32_t rowOf(uint64_t slot) {
    return static_cast<uint32_t>(slot >> 32);
  }
  // Whether a held slot holds a row equal to row of side, of hash.
  bool same(uint64_t held, uint64_t hash, int side, uint32_t row) const {
    return (static_cast<uint32_t>(held) & ~2u) == tagOf(hash) &&
           equal(sideOf(held), rowOf(held), side, row);
  }

  bool equal(int heldSide, uint32_t heldRow, int side, uint32_t row) const {
    if (numbersOfA && numbersOfB) {
      return (heldSide == 0 ? numbersOfA : numbersOfB)[heldRow] ==
             (side == 0 ? numbersOfA : numbersOfB)[row];
    }
    const Table& heldTable = heldSide == 0 ? a : b;
    const std::vector<size_t>& heldColumns =
        heldSide == 0 ? columnsOfA : columnsOfB;
    const Table& table = side == 0 ? a : b;
    const std::vector<size_t>& columns = side == 0 ? columnsOfA : columnsOfB;
    for (size_t k = 0; k < columns.size(); ++k) {
      if (!sameCell(*heldTable.columns[heldColumns[k]].cells, heldRow,
                    *table.columns[columns[k]].cells, row)) {
        return false;
      }
    }
    return true;
  }

  const Table& a;
  const Table& b;
  const std::vector<size_t>& columnsOfA;
  const std::vector<size_t>& columnsOfB;
  const int64_t* numbersOfA;
  const int64_t* numbersOfB;
  Buffer<uint64_t> slots;
  size_t mask = 0;
};

// How far ahead of a lookup its slot is loaded: large sets miss the cache.
constexpr size_t kAhead = 16;

// How often, in rows less one, the operators that take a stop ask it.
constexpr size_t kStopEvery = (size_t{1} << 20) - 1;

// Two bits for each hash of the rows a set holds, in one word of 8 bits a
// row, so that it stays in a core's cache where a large set does not: a
// row whose bits are not both set has no equal in the set, and most rows
// of a lookup that matches few never read the set's slots. Only for sets
// of many rows (Filter::of gives none for others). A word for each 16 of
// the set's slots, which its set's size gives (8 bits for each of the
// rows it has room for), taken from the bits of a hash's slot but the
// lowest four: the hashes whose probes begin in a region of the slots of
// a multiple of 16 set words of that region's alone, so that threads
// that fill a region each (addAll) need no atomics. The bits are taken
// after a multiplication: two bits in one word let through half as many
// rows without an equal as one bit does, for the same one read.
class Filter {
 public:
  // For set, of rows rows.
  static std::optional<Filter> of(const RowSet& set, size_t rows) {
    if (rows < kFromRows) return std::nullopt;
    return Filter(set.size() >> kLowBits);
  }
  void add(uint64_t hash) { words[wordOf(hash)] |= bitsOf(hash); }
  bool mayHold(uint64_t hash) const {
    const uint64_t bits = bitsOf(hash);
    return (words[wordOf(hash)] & bits) == bits;
  }

 private:
  static constexpr size_t kFromRows = size_t{1} << 16;
  static constexpr int kLowBits = 4;
  explicit Filter(size_t count) : words(count, 0) {}
  size_t wordOf(uint64_t hash) const {
    return static_cast<size_t>(hash >> kLowBits) & (words.size() - 1);
  }
  static uint64_t bitsOf(uint64_t hash) {
    const uint64_t spread = hash * 0xC2B2AE3D27D4EB4Full;
    return uint64_t{1} << (spread >> 58) | uint64_t{1} << (spread >> 52 & 63);
  }
  std::vector<uint64_t> words;
};

// Whether a row of hash may have an equal in the set that filter (if any)
// filters.
bool mayHold(const std::optional<Filter>& filter, uint64_t hash) {
  return !filter || filter->mayHold(hash);
}

// Looks up each row of a in set (as side 0) by its key columns, on up to
// threads threads: visit(row, held) for every row in order, held saying
// whether the set holds an equal row and which; rows that skip(row) says
// to skip, and those whose hash filter (if any) turns away, are not
// looked up. Looking up leaves the set as it is, so rows look up side by
// side. A piece of a block's rows at a time: their hashes, in a thread's
// buffer; the rows the filter lets through, listed first, so that the
// slots of those kAhead further on are asked for, however few get
// through; then the rows in order. False when stop said to stop.
constexpr size_t kLookUpPiece = 4096;  // 32 KiB of hashes
template <typename Skip, typename Visit>
bool lookUpAll(const RowSet& set, const std::optional<Filter>& filter,
               const Table& a, const std::vector<size_t>& keys, Threads threads,
               const Stop& stop, Skip skip, Visit visit) {
  return eachHashedBlock(
      a, keys, threads, stop,
      [&](size_t first, size_t last, const uint64_t* hashes) {
        const size_t rows = last - first;
        std::array<uint32_t, kLookUpPiece> through;
        size_t count = 0;
        for (size_t j = 0; j < rows; ++j) {
          through[count] = static_cast<uint32_t>(j);
          count += mayHold(filter, hashes[j]) ? 1 : 0;
        }
        for (size_t i = 0; i < std::min(count, kAhead); ++i) {
          set.prefetch(hashes[through[i]]);
        }
        size_t next = 0;  // the next of through
        for (size_t j = 0; j < rows; ++j) {
          const auto row = static_cast<uint32_t>(first + j);
          RowSet::Found held;
          if (next < count && through[next] == j) {
            if (next + kAhead < count) {
              set.prefetch(hashes[through[next + kAhead]]);
            }
            ++next;
            if (!skip(row)) held = set.find(0, row, hashes[j]);
          }
          visit(row, held);
        }
      },
      kLookUpPiece);
}

// Calls visit(row, hash) for every row in order, the slot of the row
// kAhead on loaded first.
// False, part way, when stop said to stop.
template <typename Visit>
bool eachRow(const RowSet& set, const Hashes& hashes, Visit visit,
             const Stop& stop = Stop()) {
  const size_t rows = hashes.size();
  for (size_t i = 0; i < rows; ++i) {
    if ((i & kStopEvery) == kStopEvery && stop && stop()) return false;
    if (i + kAhead < rows) set.prefetch(hashes[i + kAhead]);
    visit(static_cast<uint32_t>(i), hashes[i]);
  }
  return true;
}

// Whether a step over rows rows is worth threads of its own: a few blocks.
bool worthThreads(size_t rows, Threads threads) {
  return threads > 1 && rows >= 2 * kBlockRows;
}

// Adds to set, as side 1, each row k that take(k) says to of the rows
// that hashes hash, and their hashes to filter, if any, on up to threads
// threads. held, when given, gets each row's held equal, itself where it
// was added, kNoRow where it was not taken: of equal rows, the first on
// one thread, one of them on several. False when stop said to stop.
// The set's slots are cleared first. On threads, they are cut into
// regions of 8,192 (64 KiB, which stay in a core's cache), and the rows
// into the regions where their probes begin, each region cleared and its
// rows (and their filter words, the region's own) added in order by one
// thread, whose cache then holds it; a row whose probe runs past its
// region's end is added after, on one thread.
template <typename Take>
bool addAll(RowSet& set, std::optional<Filter>& filter, const Hashes& hashes,
            Take take, Buffer<uint32_t>* held, const Stop& stop,
            Threads threads) {
  const size_t rows = hashes.size();
  if (held != nullptr) held->resize(rows);
  auto mark = [held](uint32_t k, uint32_t row) {
    if (held != nullptr) (*held)[k] = row;
  };
  if (!worthThreads(rows, threads)) {
    set.clear(0, set.size());
    return eachRow(
        set, hashes,
        [&](uint32_t k, uint64_t hash) {
          if (!take(k)) {
            mark(k, kNoRow);
            return;
          }
          if (filter) filter->add(hash);
          const RowSet::Found found = set.findOrAdd(1, k, hash, true);
          mark(k, found.held ? found.row : k);
        },
        stop);
  }
  const int sizeBits = std::countr_zero(set.size());
  const int shift = sizeBits - std::clamp(sizeBits - 13, 0, 12);
  const size_t mask = set.size() - 1;
  Hashes laid;  // each row's hash beside it, in the regions' order
  laid.resize(rows);
  const Buckets regions = bucketedCarrying(
      rows, set.size() >> shift,
      [&](size_t r) {
        return static_cast<size_t>((hashes[r] & mask) >> shift);
      },
      [&](size_t r, size_t at) { laid[at] = hashes[r]; }, threads);
  std::vector<std::vector<uint32_t>> past(regions.count());
  if (!parallelUnlessStopped(
          threads, regions.count(), stop, [&](size_t p, size_t) {
            const size_t end = (p + 1) << shift;
            set.clear(p << shift, end);
            const size_t last = regions.starts[p + 1];
            for (size_t at = regions.starts[p]; at < last; ++at) {
              if (at + kAhead < last) set.prefetch(laid[at + kAhead]);
              const uint32_t k = regions.rows[at];
              if (!take(k)) {
                mark(k, kNoRow);
                continue;
              }
              if (filter) filter->add(laid[at]);
              const std::optional<RowSet::Found> found =
                  set.findOrAddBefore(1, k, laid[at], end);
              if (!found) {
                past[p].push_back(k);
              } else {
                mark(k, found->held ? found->row : k);
              }
            }
          })) {
    return false;
  }
  for (const std::vector<uint32_t>& ofRegion : past) {
    for (uint32_t k : ofRegion) {
      const RowSet::Found found = set.findOrAdd(1, k, hashes[k], true);
      mark(k, found.held ? found.row : k);
    }
  }
  return true;
}

// Rows of one or two tables (the second's numbered after the first's), cut
// into partitions by the top bits of their hashes, ascending within each:
// equal rows share a partition, and its set sees them in the order that
// one set over all the rows would. The top bits, since a set takes its
// slot from the low ones and its tags need the middle ones.
// There are enough partitions that each set holds about 65,536 rows at
// most, and stays in a core's cache, from 64 to 4,096.
using Partitioned = Buckets;

int partitionBits(size_t rows) {
  return std::clamp(static_cast<int>(std::bit_width(rows / kBlockRows)), 6, 12);
}

// The rows of first and then second cut into partitions by the high bits
// of their hashes. With laid, each row's hash is laid out there beside it,
// so that a partition's steps read the hashes one after another instead
// of from all over.
Partitioned partition(const Hashes& first, const Hashes& second,
                      Threads threads, Hashes* laid = nullptr) {
  const int bits = partitionBits(first.size() + second.size());
  auto hashOf = [&first, &second](size_t r) {
    return r < first.size() ? first[r] : second[r - first.size()];
  };
  auto bucketOf = [&hashOf, bits](size_t r) {
    return static_cast<size_t>(hashOf(r) >> (64 - bits));
  };
  if (laid == nullptr) {
    return bucketed(first.size() + second.size(), size_t{1} << bits, bucketOf,
                    threads);
  }
  laid->resize(first.size() + second.size());
  adviseHugePages(laid->data(), laid->size() * sizeof(uint64_t));
  return bucketedCarrying(
      first.size() + second.size(), size_t{1} << bits, bucketOf,
      [&](size_t r, size_t at) { (*laid)[at] = hashOf(r); }, threads);
}

// Calls visit(begin, end) for each partition's rows, on up to threads
// threads; only the caller's thread asks stop. False when it said to stop.
bool eachPartition(const Partitioned& parts, Threads threads, const Stop& stop,
                   const std::function<void(const uint32_t* begin,
                                            const uint32_t* end)>& visit) {
  return parallelUnlessStopped(threads, parts.count(), stop,
                               [&](size_t p, size_t) {
                                 visit(parts.rows.data() + parts.starts[p],
                                       parts.rows.data() + parts.starts[p + 1]);
                               });
}

// A mark for each row of the partitions of first's rows and then second's,
// given by mark(set, inFirst, row, hash) in the order of each partition,
// with a set of its own over a's and b's columns; nothing when stop said
// to stop.
template <typename Mark>
std::optional<Buffer<uint8_t>> markInPartitions(
    const Table& a, const Table& b, const std::vector<size_t>& columns,
    const Hashes& first, const Hashes& second, Threads threads,
    const Stop& stop, Mark mark) {
  Hashes laid;
  const Partitioned parts = partition(first, second, threads, &laid);
  Buffer<uint8_t> marks(first.size() + second.size());  // all written below
  const bool whole = eachPartition(
      parts, threads, stop, [&](const uint32_t* begin, const uint32_t* end) {
        RowSet set(a, columns, b, columns, static_cast<size_t>(end - begin));
        const uint64_t* hashes = laid.data() + (begin - parts.rows.data());
        const auto count = static_cast<size_t>(end - begin);
        for (size_t k = 0; k < count; ++k) {
          if (k + kAhead < count) set.prefetch(hashes[k + kAhead]);
          const uint32_t r = begin[k];
          const bool inFirst = r < first.size();
          const auto row =
              static_cast<uint32_t>(inFirst ? r : r - first.size());
          marks[r] = mark(set, inFirst, row, hashes[k]);
        }
      });
  if (!whole) return std::nullopt;
  return marks;
}

// The rows from first to last - 1 whose mark is set (with wanted false,
// clear), in order, numbered from first, as Rows: a Buffer unless the
// caller keeps a vector, so that the list's fresh pages are first touched
// by the threads that fill it rather than zeroed by one.
template <typename Rows = Buffer<uint32_t>>
Rows marked(const uint8_t* marks, size_t first, size_t last, Threads threads,
            bool wanted = true) {
  const size_t rows = last - first;
  const std::vector<uint64_t> starts =
      blockStarts(rows, threads, [&](size_t begin, size_t end) {
        uint64_t count = 0;
        for (size_t r = begin; r < end; ++r) {
          count += (marks[first + r] != 0) == wanted;
        }
        return count;
      });
  Rows kept;
  kept.resize(starts.back());
  eachBlock(rows, threads, {}, [&](size_t begin, size_t end) {
    size_t at = starts[begin / kBlockRows];
    for (size_t r = begin; r < end; ++r) {
      if ((marks[first + r] != 0) == wanted) {
        kept[at++] = static_cast<uint32_t>(r);
      }
    }
  });
  return kept;
}

// The rows of a, each once, whose presence in b is wanted. One set holds
// b's rows; a row of a that finds its equal of b takes that slot over, so
// that a later equal row of a finds a's and is known for a repeat.
Buffer<uint32_t> rowsByPresence(const Table& a, const Table& b, bool wanted,
                                const Stop& stop, Threads threads) {
  const std::vector<size_t> columns = allColumns(a);
  if (worthThreads(a.rows + b.rows, threads) && a.rows + b.rows <= kMaxRows) {
    // b's rows first, then a's, in each partition: as below, a set each.
    std::optional<Buffer<uint8_t>> marks = markInPartitions(
        a, b, columns, hashRows(b, columns, threads),
        hashRows(a, columns, threads), threads, stop,
        [wanted](RowSet& set, bool ofB, uint32_t row, uint64_t hash) {
          if (ofB) {
            set.findOrAdd(1, row, hash, true);
            return uint8_t{0};
          }
          RowSet::Found found = set.findOrAdd(0, row, hash, true);
          if (found.held && found.side == 0) return uint8_t{0};
          if (found.held) set.takeOver(found.slot, 0, row);
          return static_cast<uint8_t>(found.held == wanted);
        });
    if (!marks) return {};
    return marked(marks->data(), b.rows, b.rows + a.rows, threads);
  }
  RowSet set(a, columns, b, columns, a.rows + b.rows);
  Hashes hashesB = hashRows(b, columns, threads);
  if (!eachRow(
          set, hashesB,
          [&](uint32_t i, uint64_t hash) { set.findOrAdd(1, i, hash, true); },
          stop)) {
    return {};
  }
  Hashes().swap(hashesB);
  Hashes hashesA = hashRows(a, columns, threads);
  Buffer<uint32_t> rows;
  eachRow(
      set, hashesA,
      [&](uint32_t i, uint64_t hash) {
        RowSet::Found found = set.findOrAdd(0, i, hash, true);
        if (found.held && found.side == 0) return;  // a repeat of a's
        if (found.held) set.takeOver(found.slot, 0, i);
        if (found.held == wanted) rows.push_back(i);
      },
      stop);
  return rows;
}

Column withCells(const Column& like, Cells cells) {
  Column column = like;
  column.cells = std::make_shared<const Cells>(std::move(cells));
  return column;
}

// Whether rows are every row of a table of that many, in order: then its
// columns are the result's as they are, as those of a left join's left
// side whose rows match one row each.
bool everyRow(std::span<const uint32_t> rows, size_t tableRows,
              Threads threads) {
  if (rows.size() != tableRows) return false;
  std::atomic<bool> every{true};
  eachBlock(rows.size(), threads, {}, [&](size_t first, size_t last) {
    for (size_t r = first; r < last && every.load(std::memory_order_relaxed);
         ++r) {
      if (rows[r] != r) every = false;
    }
  });
  return every;
}

// The cells of a's rows, then of the listed columns of b's, picked by
// pickedCells, or a side's columns shared where it takes every row in
// order.
std::optional<Table> combineBy(bool padded, const Table& a,
                               std::span<const uint32_t> rowsOfA,
                               const Table& b,
                               std::span<const uint32_t> rowsOfB,
                               const std::vector<size_t>& columnsOfB,
                               const Stop& stop, Threads threads) {
  Table result;
  result.name = a.name;
  result.rows = rowsOfA.size();
  std::vector<const Column*> columns;
  for (const Column& column : a.columns) columns.push_back(&column);
  for (size_t j : columnsOfB) columns.push_back(&b.columns[j]);
  const bool everyOfA = everyRow(rowsOfA, a.rows, threads);
  const bool everyOfB =
      !columnsOfB.empty() && everyRow(rowsOfB, b.rows, threads);
  auto every = [&](size_t j) {
    return j < a.columns.size() ? everyOfA : everyOfB;
  };
  std::vector<Pick> picks;
  for (size_t j = 0; j < columns.size(); ++j) {
    if (!every(j)) {
      picks.push_back(
          {columns[j]->cells.get(), j < a.columns.size() ? rowsOfA : rowsOfB});
    }
  }
  std::optional<std::vector<Cells>> cells =
      pickedCells(picks, padded, stop, threads);
  if (!cells) return std::nullopt;
  size_t next = 0;
  for (size_t j = 0; j < columns.size(); ++j) {
    result.columns.push_back(
        every(j) ? *columns[j]
                 : withCells(*columns[j], std::move((*cells)[next++])));
  }
  return result;
}

// The rows of a column of numbers without NULLs cut into partitions by
// the hashes of their values, as partition cuts them by their rows'
// hashes, with each value laid out beside its row, so that a partition's
// set reads its values one after another instead of from all over the
// column.
struct LaidOut {
  Partitioned parts;
  Buffer<int64_t> values;                // of parts.rows, in their order
  std::vector<Buffer<int64_t>> carried;  // of other columns, so laid out
};

uint64_t hashOfNumber(int64_t value) {
  return mix(static_cast<uint64_t>(value));
}

LaidOut laidOut(const int64_t* values, size_t rows, Threads threads,
                const std::vector<const int64_t*>& carried = {}) {
  const int bits = partitionBits(rows);
  LaidOut laid;
  laid.values.resize(rows);
  laid.carried.resize(carried.size());
  for (Buffer<int64_t>& column : laid.carried) column.resize(rows);
  laid.parts = bucketedCarrying(
      rows, size_t{1} << bits,
      [values, bits](size_t r) {
        return static_cast<size_t>(hashOfNumber(values[r]) >> (64 - bits));
      },
      [&](size_t r, size_t at) {
        laid.values[at] = values[r];
        for (size_t c = 0; c < carried.size(); ++c) {
          laid.carried[c][at] = carried[c][r];
        }
      },
      threads);
  return laid;
}

// What GroupSet and NumberGroupSet share: groups numbered as they are
// added, each with its first row and that row's hash, found through slots
// by open addressing on the hash, each Slot holding its group + 1 (0 when
// free). The slots grow with the groups, so that a few groups stay in the
// cache.
template <typename Slot>
class GroupSlots {
 public:
  void prefetch(uint64_t hash) const {
    __builtin_prefetch(&slots[hash & mask]);
  }

  // Room for about groups groups before the slots grow; while empty.
  void reserve(size_t groups) {
    slots.assign(std::bit_ceil(std::max<size_t>(64, groups * 2)), Slot{});
    mask = slots.size() - 1;
    firsts.reserve(groups);
    hashes.reserve(groups);
  }

  // In the order of the groups.
  std::vector<uint32_t> firsts;
  std::vector<uint64_t> hashes;

 protected:
  // A new group of row, held at slot, the probe's free one.
  uint32_t add(size_t slot, Slot held, uint32_t row, uint64_t hash) {
    const auto group = static_cast<uint32_t>(firsts.size());
    held.group = group + 1;
    slots[slot] = held;
    firsts.push_back(row);
    hashes.push_back(hash);
    if (firsts.size() * 2 > slots.size()) [[unlikely]]
      grow();
    return group;
  }

  std::vector<Slot> slots = std::vector<Slot>(64);
  size_t mask = 63;

 private:
  [[gnu::noinline]] void grow() {
    std::vector<Slot> larger(slots.size() * 2);
    mask = larger.size() - 1;
    for (const Slot& held : slots) {
      if (held.group == 0) continue;
      size_t slot = hashes[held.group - 1] & mask;
      while (larger[slot].group != 0) slot = (slot + 1) & mask;
      larger[slot] = held;
    }
    slots = std::move(larger);
  }
};

struct RowSlot {
  uint32_t tag = 0;  // the hash's high bits
  uint32_t group = 0;
};

// The groups of one table's rows by the listed columns.
class GroupSet : public GroupSlots<RowSlot> {
 public:
  GroupSet(const Table& table, const std::vector<size_t>& columns)
      : table(table), columns(columns) {}

  // The group of row: that of an equal row added before, else a new one.
  [[gnu::always_inline]] uint32_t groupOf(uint32_t row, uint64_t hash) {
    const auto tag = static_cast<uint32_t>(hash >> 32);
    size_t slot = hash & mask;
    for (; slots[slot].group != 0; slot = (slot + 1) & mask) {
      const RowSlot held = slots[slot];
      if (held.tag == tag && same(firsts[held.group - 1], row)) {
        return held.group - 1;
      }
    }
    return add(slot, {tag, 0}, row, hash);
  }

 private:
  bool same(uint32_t held, uint32_t row) const {
    for (size_t j : columns) {
      const Cells& cells = *table.columns[j].cells;
      if (!sameCell(cells, held, cells, row)) return false;
    }
    return true;
  }

  const Table& table;
  const std::vector<size_t>& columns;
};

struct NumberSlot {
  int64_t value = 0;
  uint32_t group = 0;
};

// A GroupSet for a key of one column of numbers without a NULL: each slot
// holds its value, so that a lookup reads no other row.
class NumberGroupSet : public GroupSlots<NumberSlot> {
 public:
  NumberGroupSet(const Table& table, const std::vector<size_t>& columns)
      : numbers(plainNumbers(table, columns)) {}

  [[gnu::always_inline]] uint32_t groupOf(uint32_t row, uint64_t hash) {
    return groupOfValue(numbers[row], row, hash);
  }

  // As groupOf, given the row's value.
  [[gnu::always_inline]] uint32_t groupOfValue(int64_t value, uint32_t row,
                                               uint64_t hash) {
    size_t slot = hash & mask;
    for (; slots[slot].group != 0; slot = (slot + 1) & mask) {
      if (slots[slot].value == value) return slots[slot].group - 1;
    }
    return add(slot, {value, 0}, row, hash);
  }

 private:
  const int64_t* numbers;
};

}  // namespace

Buffer<uint32_t> rowsFlagged(std::span<const uint8_t> flags, bool wanted,
                             Threads threads) {
  return marked(flags.data(), 0, flags.size(), threads, wanted);
}

Table gather(const Table& table, std::span<const uint32_t> rows,
             Threads threads) {
  return *combineBy(false, table, rows, table, {}, {}, {}, threads);
}

// firstOfEach for a table of one column of numbers: the values themselves
// are the keys of the set, with no row to compare through.
std::vector<uint32_t> firstOfEachNumber(const Cells& cells, const Stop& stop) {
  const size_t rows = cells.size();
  size_t size = std::bit_ceil(std::max<size_t>(16, rows * 2));
  const size_t mask = size - 1;
  // A slot holds row + 1; 0 is free.
  std::vector<uint32_t> slots(size, 0);
  const int64_t* values = cells.numbers.data();
  std::vector<uint32_t> kept;
  bool sawNull = false;
  for (size_t i = 0; i < rows; ++i) {
    if ((i & kStopEvery) == kStopEvery && stop && stop()) return kept;
    if (cells.isNull(i)) {
      if (!sawNull) kept.push_back(static_cast<uint32_t>(i));
      sawNull = true;
      continue;
    }
    const int64_t value = values[i];
    size_t slot = mix(static_cast<uint64_t>(value)) & mask;
    while (slots[slot] != 0 && values[slots[slot] - 1] != value) {
      slot = (slot + 1) & mask;
    }
    if (slots[slot] == 0) {
      slots[slot] = static_cast<uint32_t>(i + 1);
      kept.push_back(static_cast<uint32_t>(i));
    }
  }
  return kept;
}

namespace {

// firstOfEach on threads for a table of one column of numbers without a
// NULL, a partition's values laid out in order (laidOut), a set each.
// Nothing when stop said to stop.
std::optional<std::vector<uint32_t>> firstOfEachPlainNumber(const Table& table,
                                                            const Stop& stop,
                                                            Threads threads) {
  const std::vector<size_t> columns = {0};
  const LaidOut laid =
      laidOut(plainNumbers(table, columns), table.rows, threads);
  Buffer<uint8_t> marks = filled<uint8_t>(table.rows, 0, threads);
  const bool whole =
      eachPartition(laid.parts, threads, stop,
                    [&](const uint32_t* begin, const uint32_t* end) {
                      NumberGroupSet set(table, columns);
                      set.reserve(static_cast<size_t>(end - begin));
                      const int64_t* values =
                          laid.values.data() + (begin - laid.parts.rows.data());
                      for (const uint32_t* r = begin; r < end; ++r, ++values) {
                        if (r + kAhead < end) {
                          set.prefetch(hashOfNumber(values[kAhead]));
                        }
                        set.groupOfValue(*values, *r, hashOfNumber(*values));
                      }
                      // The partition's rows ascend, so each group's first is
                      // its first.
                      for (uint32_t first : set.firsts) marks[first] = 1;
                    });
  if (!whole) return std::nullopt;
  return marked<std::vector<uint32_t>>(marks.data(), 0, table.rows, threads);
}

}  // namespace

std::vector<uint32_t> firstOfEach(const Table& table, const Stop& stop,
                                  Threads threads) {
  if (!worthThreads(table.rows, threads) && table.columns.size() == 1 &&
      table.columns[0].type().kind != Kind::kText && table.rows < kMaxRows) {
    return firstOfEachNumber(*table.columns[0].cells, stop);
  }
  const std::vector<size_t> columns = allColumns(table);
  if (plainNumbers(table, columns) != nullptr &&
      worthThreads(table.rows, threads) && table.rows <= kMaxRows) {
    return firstOfEachPlainNumber(table, stop, threads)
        .value_or(std::vector<uint32_t>());
  }
  Hashes hashes = hashRows(table, columns, threads);
  if (worthThreads(table.rows, threads)) {
    std::optional<Buffer<uint8_t>> marks = markInPartitions(
        table, table, columns, hashes, {}, threads, stop,
        [](RowSet& seen, bool, uint32_t row, uint64_t hash) {
          return static_cast<uint8_t>(!seen.findOrAdd(0, row, hash, true).held);
        });
    if (!marks) return {};
    return marked<std::vector<uint32_t>>(marks->data(), 0, table.rows, threads);
  }
  RowSet seen(table, columns, table, columns, table.rows);
  std::vector<uint32_t> rows;
  eachRow(
      seen, hashes,
      [&](uint32_t i, uint64_t hash) {
        if (!seen.findOrAdd(0, i, hash, true).held) rows.push_back(i);
      },
      stop);
  return rows;
}

Table distinct(const Table& table, const Stop& stop, Threads threads) {
  std::vector<uint32_t> rows = firstOfEach(table, stop, threads);
  if (rows.size() == table.rows) return table;
  return gather(table, rows, threads);
}

Table unionOf(const Table& a, const Table& b, const Stop& stop,
              Threads threads) {
  const std::vector<size_t> columns = allColumns(a);
  std::vector<uint32_t> fromA;
  std::vector<uint32_t> fromB;
  if (worthThreads(a.rows + b.rows, threads) && a.rows + b.rows <= kMaxRows) {
    // a's rows first, then b's, in each partition: as below, a set each.
    std::optional<Buffer<uint8_t>> marks = markInPartitions(
        a, b, columns, hashRows(a, columns, threads),
        hashRows(b, columns, threads), threads, stop,
        [](RowSet& taken, bool ofA, uint32_t row, uint64_t hash) {
          return static_cast<uint8_t>(
              !taken.findOrAdd(ofA ? 0 : 1, row, hash, true).held);
        });
    if (!marks) return Table();
    fromA = marked<std::vector<uint32_t>>(marks->data(), 0, a.rows, threads);
    fromB = marked<std::vector<uint32_t>>(marks->data(), a.rows,
                                          a.rows + b.rows, threads);
  } else {
    // Gone before the result is built, which may reuse its memory.
    RowSet taken(a, columns, b, columns, a.rows + b.rows);
    Hashes hashes = hashRows(a, columns, threads);
    fromA.reserve(a.rows);
    const bool whole = eachRow(
                           taken, hashes,
                           [&](uint32_t i, uint64_t hash) {
                             if (!taken.findOrAdd(0, i, hash, true).held)
                               fromA.push_back(i);
                           },
                           stop) &&
                       eachRow(
                           taken, hashRows(b, columns, threads),
                           [&](uint32_t i, uint64_t hash) {
                             if (!taken.findOrAdd(1, i, hash, true).held)
                               fromB.push_back(i);
                           },
                           stop);
    if (!whole) return Table();
  }
  Table result;
  result.name = a.name;
  result.rows = fromA.size() + fromB.size();
  // A set takes every row of a, in order: its cells copy whole. Each
  // column's rows of a and of b are copied straight into its cells, which
  // are sized once, so that no buffer grows once filled, which would copy
  // it again on one thread.
  const bool allOfA = fromA.size() == a.rows;
  for (size_t j = 0; j < a.columns.size(); ++j) {
    const Column& column = a.columns[j];
    result.columns.push_back(withCells(
        column, joinPieces(column.type(),
                           {{column.cells.get(), allOfA ? nullptr : &fromA},
                            {b.columns[j].cells.get(), &fromB}},
                           threads)));
  }
  return result;
}

Table intersectionOf(const Table& a, const Table& b, const Stop& stop,
                     Threads threads) {
  return gather(a, rowsByPresence(a, b, true, stop, threads), threads);
}

Table differenceOf(const Table& a, const Table& b, const Stop& stop,
                   Threads threads) {
  return gather(a, rowsByPresence(a, b, false, stop, threads), threads);
}

namespace {

// b's rows grouped by key for matchPairs: each key's rows together, in b's
// order, keys in the order they first appear; the rows of a NULL key in
// no group. Every element is written before it is read, so the arrays
// start uninitialized: zeroing them would take one thread.
struct KeyGroups {
  Buffer<uint32_t> ofRow;    // each row's group, or kNoRow
  Buffer<uint32_t> starts;   // each group's first place in members
  Buffer<uint32_t> members;  // the grouped rows
};

// The members of each of count groups, in b's order, from each row's group
// in groups.ofRow (kNoRow for none); where no group has two rows (repeats
// false), each row is its group's one member.
void fillMembers(KeyGroups& groups, uint32_t count, bool repeats,
                 Threads threads) {
  const size_t rows = groups.ofRow.size();
  if (!repeats) {
    groups.starts.resize(count + 1);
    groups.members.resize(count);
    eachSlice(count + 1, threads, {}, [&](size_t first, size_t last) {
      for (size_t g = first; g < last; ++g) {
        groups.starts[g] = static_cast<uint32_t>(g);
      }
    });
    eachSlice(rows, threads, {}, [&](size_t first, size_t last) {
      for (size_t k = first; k < last; ++k) {
        if (groups.ofRow[k] != kNoRow)
          groups.members[groups.ofRow[k]] = static_cast<uint32_t>(k);
      }
    });
    return;
  }
  std::vector<uint32_t> sizes(count, 0);
  for (uint32_t g : groups.ofRow) {
    if (g != kNoRow) ++sizes[g];
  }
  groups.starts.resize(count + 1);
  groups.starts[0] = 0;
  for (size_t g = 0; g < count; ++g) {
    groups.starts[g + 1] = groups.starts[g] + sizes[g];
  }
  std::vector<uint32_t> next(groups.starts.begin(), groups.starts.end() - 1);
  groups.members.resize(groups.starts.back());
  for (uint32_t k = 0; k < rows; ++k) {
    if (groups.ofRow[k] != kNoRow) groups.members[next[groups.ofRow[k]]++] = k;
  }
}

bool hasNullKey(const Table& table, const std::vector<size_t>& keys,
                uint32_t row) {
  for (size_t j : keys) {
    if (table.columns[j].cells->isNull(row)) return true;
  }
  return false;
}

std::optional<KeyGroups> groupKeys(RowSet& set, std::optional<Filter>& filter,
                                   const Table& b,
                                   const std::vector<size_t>& keysOfB,
                                   const Stop& stop, Threads threads) {
  Buffer<uint32_t> held;
  if (!addAll(
          set, filter, hashRows(b, keysOfB, threads),
          [&](uint32_t k) { return !hasNullKey(b, keysOfB, k); }, &held, stop,
          threads)) {
    return std::nullopt;
  }
  // The held rows numbered in order, so that on one thread keys are in
  // the order they first appear.
  KeyGroups groups;
  groups.ofRow.resize(b.rows);
  const std::vector<uint64_t> before =
      blockStarts(b.rows, threads, [&](size_t first, size_t last) {
        uint64_t count = 0;
        for (size_t k = first; k < last; ++k) count += held[k] == k;
        return count;
      });
  const auto count = static_cast<uint32_t>(before.back());
  std::atomic<bool> repeats{false};
  eachBlock(b.rows, threads, {}, [&](size_t first, size_t last) {
    auto number = static_cast<uint32_t>(before[first / kBlockRows]);
    for (size_t k = first; k < last; ++k) {
      if (held[k] == k) {
        groups.ofRow[k] = number++;
      } else if (held[k] == kNoRow) {
        groups.ofRow[k] = kNoRow;
      } else {
        repeats.store(true, std::memory_order_relaxed);
      }
    }
  });
  if (repeats) {
    eachSlice(b.rows, threads, {}, [&](size_t first, size_t last) {
      for (size_t k = first; k < last; ++k) {
        if (held[k] != k && held[k] != kNoRow) {
          groups.ofRow[k] = groups.ofRow[held[k]];
        }
      }
    });
  }
  fillMembers(groups, count, repeats, threads);
  return groups;
}

// The values of a key of one column of numbers that b holds, where they
// span at most kDenseSpan times b's rows: a bit for each value of the
// span says which b holds, and the bits set before each word number them,
// so that a value finds its group without a hash or a compared slot, and
// a's values, where they run in order, read the bits one after another.
// The bits take at most 12 bytes a row of b, less than a hash table's
// slots.
constexpr uint64_t kDenseSpan = 64;

class DenseKeys {
 public:
  // None where the values span more, or there are none.
  static std::optional<DenseKeys> of(const int64_t* values, size_t rows,
                                     Threads threads) {
    if (rows == 0) return std::nullopt;
    std::vector<int64_t> lows(blocksOf(rows));
    std::vector<int64_t> highs(lows.size());
    eachBlock(rows, threads, {}, [&](size_t first, size_t last) {
      const auto [low, high] =
          std::minmax_element(values + first, values + last);
      lows[first / kBlockRows] = *low;
      highs[first / kBlockRows] = *high;
    });
    DenseKeys keys;
    keys.low = *std::min_element(lows.begin(), lows.end());
    const int64_t high = *std::max_element(highs.begin(), highs.end());
    // The difference as unsigned numbers does not overflow.
    const uint64_t last =
        static_cast<uint64_t>(high) - static_cast<uint64_t>(keys.low);
    if (last >= kDenseSpan * rows) return std::nullopt;
    keys.span = last + 1;
    keys.bits = filled<uint64_t>((keys.span + 63) / 64, 0, threads);
    std::atomic<bool> repeats{false};
    eachBlock(rows, threads, {}, [&](size_t first, size_t last) {
      // The bits of one word gathered while the values stay in it, as
      // they mostly do where they run in order, and set at once: an
      // atomic or a value took 8 ms of 1M values on one thread.
      bool seen = false;
      uint64_t word = 0;
      uint64_t gathered = 0;
      auto set = [&] {
        std::atomic_ref<uint64_t> held(keys.bits[word]);
        if ((held.fetch_or(gathered, std::memory_order_relaxed) & gathered) !=
            0) {
          seen = true;
        }
      };
      for (size_t k = first; k < last; ++k) {
        const uint64_t at = keys.place(values[k]);
        const uint64_t bit = uint64_t{1} << (at % 64);
        if (at / 64 != word) {
          if (gathered != 0) set();
          word = at / 64;
          gathered = 0;
        }
        if ((gathered & bit) != 0) seen = true;
        gathered |= bit;
      }
      if (gathered != 0) set();
      if (seen) repeats.store(true, std::memory_order_relaxed);
    });
    keys.repeats = repeats;
    const size_t words = keys.bits.size();
    const std::vector<uint64_t> before =
        blockStarts(words, threads, [&](size_t first, size_t last) {
          uint64_t count = 0;
          for (size_t w = first; w < last; ++w) {
            count += std::popcount(keys.bits[w]);
          }
          return count;
        });
    keys.count = static_cast<uint32_t>(before.back());
    keys.ranks.resize(words);
    eachBlock(words, threads, {}, [&](size_t first, size_t last) {
      auto rank = static_cast<uint32_t>(before[first / kBlockRows]);
      for (size_t w = first; w < last; ++w) {
        keys.ranks[w] = rank;
        rank += static_cast<uint32_t>(std::popcount(keys.bits[w]));
      }
    });
    return keys;
  }

  // The number of value among those held, in order of value; kNoRow for
  // one not held.
  uint32_t rank(int64_t value) const {
    const uint64_t at = place(value);
    if (at >= span) return kNoRow;
    const uint64_t word = bits[at / 64];
    const uint64_t bit = uint64_t{1} << (at % 64);
    if ((word & bit) == 0) return kNoRow;
    return ranks[at / 64] +
           static_cast<uint32_t>(std::popcount(word & (bit - 1)));
  }

  uint32_t count = 0;    // of the values held
  bool repeats = false;  // whether a value stands in two rows

 private:
  uint64_t place(int64_t value) const {
    return static_cast<uint64_t>(value) - static_cast<uint64_t>(low);
  }

  int64_t low = 0;
  uint64_t span = 0;
  Buffer<uint64_t> bits;
  Buffer<uint32_t> ranks;  // of each word, the bits set before it
};

// Each row of a's matches, as a group of b's rows (without keys, the one
// group of all of them), and where each block of a's rows begins among
// the pairs: what the pairs are made from.
struct Matches {
  KeyGroups groups;
  Buffer<uint32_t> groupOf;      // of a's rows, kNoRow for none
  std::vector<uint64_t> before;  // the pairs before each block, then all
  bool unmatchedToo = false;

  uint64_t pairsOf(size_t i) const {
    const uint32_t g = groupOf[i];
    if (g == kNoRow) return unmatchedToo ? 1 : 0;
    return groups.starts[g + 1] - groups.starts[g];
  }
  uint64_t total() const { return before.back(); }

  // Pairs from, from + 1, ... below until of all, in a's row order and b's
  // within it, written to toA and toB.
  void make(uint64_t from, uint64_t until, uint32_t* toA, uint32_t* toB) const {
    const Buffer<uint32_t>& starts = groups.starts;
    const size_t block = static_cast<size_t>(
        std::upper_bound(before.begin(), before.end(), from) - before.begin() -
        1);
    size_t i = block * kBlockRows;
    uint64_t at = before[block];
    while (at + pairsOf(i) <= from) at += pairsOf(i++);
    uint64_t skip = from - at;
    for (uint64_t done = from; done < until; ++i) {
      const uint32_t g = groupOf[i];
      const auto row = static_cast<uint32_t>(i);
      if (g == kNoRow) {
        if (!unmatchedToo) continue;
        *toA++ = row;
        *toB++ = kNoRow;
        ++done;
        continue;
      }
      const uint64_t count =
          std::min<uint64_t>(starts[g + 1] - starts[g] - skip, until - done);
      const uint32_t* matched = groups.members.data() + starts[g] + skip;
      toA = std::fill_n(toA, count, row);
      toB = std::copy(matched, matched + count, toB);
      done += count;
      skip = 0;
    }
  }
};

std::optional<Matches> matchesOf(const Table& a,
                                 const std::vector<size_t>& keysOfA,
                                 const Table& b,
                                 const std::vector<size_t>& keysOfB,
                                 const Stop& stop, Threads threads,
                                 bool unmatchedToo) {
  Matches matches;
  matches.unmatchedToo = unmatchedToo;
  std::optional<DenseKeys> dense;
  if (keysOfA.empty()) {
    KeyGroups& groups = matches.groups;
    groups.starts = {0, static_cast<uint32_t>(b.rows)};
    groups.members.resize(b.rows);
    for (uint32_t k = 0; k < b.rows; ++k) groups.members[k] = k;
    matches.groupOf.assign(a.rows, b.rows > 0 ? 0 : kNoRow);
  } else if (const int64_t* numbersOfA = plainNumbers(a, keysOfA),
             *numbersOfB = plainNumbers(b, keysOfB);
             numbersOfA != nullptr && numbersOfB != nullptr &&
             (dense = DenseKeys::of(numbersOfB, b.rows, threads))) {
    // Groups numbered by value, which the pairs' order does not depend on.
    KeyGroups& groups = matches.groups;
    groups.ofRow.resize(b.rows);
    eachBlock(b.rows, threads, {}, [&](size_t first, size_t last) {
      for (size_t k = first; k < last; ++k) {
        groups.ofRow[k] = dense->rank(numbersOfB[k]);
      }
    });
    fillMembers(groups, dense->count, dense->repeats, threads);
    matches.groupOf.resize(a.rows);
    if (!eachBlock(a.rows, threads, stop, [&](size_t first, size_t last) {
          for (size_t i = first; i < last; ++i) {
            matches.groupOf[i] = dense->rank(numbersOfA[i]);
          }
        })) {
      return std::nullopt;
    }
  } else {
    RowSet set(a, keysOfA, b, keysOfB, b.rows, false);
    std::optional<Filter> filter = Filter::of(set, b.rows);
    std::optional<KeyGroups> groups =
        groupKeys(set, filter, b, keysOfB, stop, threads);
    if (!groups) return std::nullopt;
    matches.groups = std::move(*groups);
    const Buffer<uint32_t>& ofRow = matches.groups.ofRow;
    Buffer<uint32_t>& groupOf = matches.groupOf;
    groupOf.resize(a.rows);
    if (!lookUpAll(
            set, filter, a, keysOfA, threads, stop,
            [&](uint32_t row) { return hasNullKey(a, keysOfA, row); },
            [&](uint32_t row, const RowSet::Found& held) {
              groupOf[row] = held.held ? ofRow[held.row] : kNoRow;
            })) {
      return std::nullopt;
    }
  }
  matches.before = blockStarts(a.rows, threads, [&](size_t first, size_t last) {
    uint64_t count = 0;
    for (size_t i = first; i < last; ++i) count += matches.pairsOf(i);
    return count;
  });
  return matches;
}

// The pairs handed to take at a time, and how many blocks of them the
// threads make before take is given them in order.
constexpr size_t kPairsAtOnce = size_t{1} << 16;
constexpr size_t kPiecesPerThread = 2;

}  // namespace

void matchPairs(const Table& a, const std::vector<size_t>& keysOfA,
                const Table& b, const std::vector<size_t>& keysOfB,
                const TakePairs& take, const Stop& stop, Threads threads,
                bool unmatchedToo, const NarrowPairs& narrow) {
  const std::optional<Matches> matches =
      matchesOf(a, keysOfA, b, keysOfB, stop, threads, unmatchedToo);
  if (!matches) return;
  const uint64_t total = matches->total();
  const uint64_t pieces = (total + kPairsAtOnce - 1) / kPairsAtOnce;
  const size_t atOnce = std::max<size_t>(1, threads) * kPiecesPerThread;
  std::vector<std::vector<uint32_t>> rowsOfA(atOnce);
  std::vector<std::vector<uint32_t>> rowsOfB(atOnce);
  std::vector<uint8_t> narrowed(atOnce);  // 0 where narrow said to stop
  for (uint64_t piece = 0; piece < pieces; piece += atOnce) {
    if (piece > 0 && stop && stop()) return;
    const size_t now =
        static_cast<size_t>(std::min<uint64_t>(atOnce, pieces - piece));
    parallelFor(threads, now, [&](size_t k, size_t) {
      const uint64_t from = (piece + k) * kPairsAtOnce;
      const uint64_t until = std::min(total, from + kPairsAtOnce);
      // Sized at once and written in place: most pieces are full.
      rowsOfA[k].resize(until - from);
      rowsOfB[k].resize(until - from);
      matches->make(from, until, rowsOfA[k].data(), rowsOfB[k].data());
      narrowed[k] = !narrow || narrow(piece + k, rowsOfA[k], rowsOfB[k]);
    });
    for (size_t k = 0; k < now; ++k) {
      if (!narrowed[k] || !take(rowsOfA[k], rowsOfB[k])) return;
    }
  }
}

std::optional<Pairs> allPairs(const Table& a,
                              const std::vector<size_t>& keysOfA,
                              const Table& b,
                              const std::vector<size_t>& keysOfB, uint64_t most,
                              const Stop& stop, Threads threads,
                              bool unmatchedToo) {
  const std::optional<Matches> matches =
      matchesOf(a, keysOfA, b, keysOfB, stop, threads, unmatchedToo);
  if (!matches) return std::nullopt;
  Pairs pairs;
  pairs.count = matches->total();
  if (pairs.count > most) return pairs;
  pairs.rowsOfA.resize(pairs.count);
  pairs.rowsOfB.resize(pairs.count);
  // Four pieces a thread where there are few pairs, each of which walks
  // its block of a's rows from the start to find its first pair.
  const uint64_t piece =
      std::clamp<uint64_t>(pairs.count / (4 * std::max<size_t>(1, threads)),
                           kPairsAtOnce / 8, kPairsAtOnce);
  const uint64_t pieces = (pairs.count + piece - 1) / piece;
  if (!parallelUnlessStopped(threads, pieces, stop, [&](size_t k, size_t) {
        const uint64_t from = k * piece;
        matches->make(from, std::min(pairs.count, from + piece),
                      pairs.rowsOfA.data() + from, pairs.rowsOfB.data() + from);
      })) {
    return std::nullopt;
  }
  return pairs;
}

Table combine(const Table& a, std::span<const uint32_t> rowsOfA, const Table& b,
              std::span<const uint32_t> rowsOfB,
              const std::vector<size_t>& columnsOfB, Threads threads) {
  return *combineBy(false, a, rowsOfA, b, rowsOfB, columnsOfB, {}, threads);
}

std::optional<Table> combineUnlessStopped(const Table& a,
                                          std::span<const uint32_t> rowsOfA,
                                          const Table& b,
                                          std::span<const uint32_t> rowsOfB,
                                          const std::vector<size_t>& columnsOfB,
                                          const Stop& stop, Threads threads) {
  return combineBy(false, a, rowsOfA, b, rowsOfB, columnsOfB, stop, threads);
}

Table combinePadded(const Table& a, std::span<const uint32_t> rowsOfA,
                    const Table& b, std::span<const uint32_t> rowsOfB,
                    const std::vector<size_t>& columnsOfB, Threads threads) {
  return *combineBy(true, a, rowsOfA, b, rowsOfB, columnsOfB, {}, threads);
}

namespace {

// groupRows for one column of numbers: the values themselves are the keys
// of the set, each slot holding a value and its group.
std::optional<Groups> groupNumbers(const Cells& cells, const Stop& stop) {
  struct Slot {
    int64_t value = 0;
    uint32_t group = 0;  // + 1; 0 is free
  };
  const size_t rows = cells.size();
  Groups groups;
  groups.ofRow.resize(rows);
  // Sized for the groups seen so far and doubled as they come, so that a
  // few groups stay in the cache.
  std::vector<Slot> slots(64);
  size_t mask = slots.size() - 1;
  const int64_t* values = cells.numbers.data();
  uint32_t nullGroup = 0;  // + 1, once a NULL has been seen
  for (size_t i = 0; i < rows; ++i) {
    if ((i & kStopEvery) == kStopEvery && stop && stop()) return std::nullopt;
    if (i + kAhead < rows) {
      __builtin_prefetch(
          &slots[mix(static_cast<uint64_t>(values[i + kAhead])) & mask]);
    }
    if (cells.isNull(i)) {
      if (nullGroup == 0) {
        groups.first.push_back(static_cast<uint32_t>(i));
        nullGroup = static_cast<uint32_t>(groups.first.size());
      }
      groups.ofRow[i] = nullGroup - 1;
      continue;
    }
    const int64_t value = values[i];
    size_t slot = mix(static_cast<uint64_t>(value)) & mask;
    while (slots[slot].group != 0 && slots[slot].value != value) {
      slot = (slot + 1) & mask;
    }
    if (slots[slot].group != 0) {
      groups.ofRow[i] = slots[slot].group - 1;
      continue;
    }
    const auto group = static_cast<uint32_t>(groups.first.size());
    groups.first.push_back(static_cast<uint32_t>(i));
    groups.ofRow[i] = group;
    slots[slot] = {value, group + 1};
    if (groups.first.size() * 2 > slots.size()) {
      std::vector<Slot> larger(slots.size() * 2);
      mask = larger.size() - 1;
      for (const Slot& held : slots) {
        if (held.group == 0) continue;
        size_t to = mix(static_cast<uint64_t>(held.value)) & mask;
        while (larger[to].group != 0) to = (to + 1) & mask;
        larger[to] = held;
      }
      slots = std::move(larger);
    }
  }
  return groups;
}

}  // namespace

BlockNumbering::BlockNumbering(const int64_t* values, size_t rows,
                               Threads threads, size_t blockRows)
    : values_(values),
      rows_(rows),
      blockRows_(blockRows),
      bounds_((rows + blockRows - 1) / blockRows),
      firsts_(bounds_.size()),
      slots_(std::max<size_t>(1, threads)) {}

bool BlockNumbering::number(size_t k, size_t worker, uint32_t* groupOf,
                            size_t most) {
  const size_t first = k * blockRows_;
  const size_t last = std::min(rows_, first + blockRows_);
  // Plain locals, which the compiler keeps in registers as the loop stores
  // through groupOf.
  const int64_t* values = values_;
  std::vector<uint64_t>& mine = slots_[worker];
  mine.resize(kSlots, 0);
  uint64_t* slots = mine.data();
  std::vector<uint32_t>& blockFirsts = firsts_[k];
  blockFirsts.clear();
  most = std::min<size_t>(most, kLow);
  bool few = true;
  for (size_t r = first; r < last; ++r) {
    // Values asked for ahead, which a loop of all the threads at once
    // else waits for.
    if ((r & 7) == 0) __builtin_prefetch(values + std::min(r + 1024, last - 1));
    const auto value = static_cast<uint64_t>(values[r]);
    uint64_t& slot = slots[value & kLow];
    if (slot == 0) {
      if (blockFirsts.size() == most) {
        few = false;
        break;
      }
      blockFirsts.push_back(static_cast<uint32_t>(r));
      slot = (value & ~kLow) | blockFirsts.size();
    } else if (((slot ^ value) & ~kLow) != 0) {
      few = false;  // two values with the same low 16 bits
      break;
    }
    groupOf[r - first] = static_cast<uint32_t>(slot & kLow) - 1;
  }
  // Cleared by the block's own groups, for the thread's next block.
  int64_t low = values[first];
  int64_t high = low;
  for (uint32_t held : blockFirsts) {
    slots[static_cast<uint64_t>(values[held]) & kLow] = 0;
    low = std::min(low, values[held]);
    high = std::max(high, values[held]);
  }
  bounds_[k] = {low, high};
  return few;
}

bool BlockNumbering::whole(Groups& groups) const {
  int64_t lowest = bounds_[0].first;
  int64_t highest = bounds_[0].second;
  for (const auto& [low, high] : bounds_) {
    lowest = std::min(lowest, low);
    highest = std::max(highest, high);
  }
  const bool near =
      static_cast<uint64_t>(highest) - static_cast<uint64_t>(lowest) < kSlots;
  size_t inAll = 0;
  for (const std::vector<uint32_t>& blockFirsts : firsts_) {
    inAll += blockFirsts.size();
  }
  // Blocks far apart with many groups each are left to hashing, as a map
  // of them all would cost more.
  if (!near && inAll > kSlots) return false;
  std::vector<uint32_t> all(near ? kSlots : 0, kNoRow);
  std::unordered_map<int64_t, uint32_t> far;
  groups.first.clear();
  groups.inBlocks.assign(firsts_.size(), {});
  for (size_t k = 0; k < firsts_.size(); ++k) {
    for (uint32_t first : firsts_[k]) {
      const int64_t value = values_[first];
      uint32_t& number = near ? all[static_cast<uint64_t>(value) -
                                    static_cast<uint64_t>(lowest)]
                              : far.try_emplace(value, kNoRow).first->second;
      if (number == kNoRow) {
        number = static_cast<uint32_t>(groups.first.size());
        groups.first.push_back(first);
      }
      groups.inBlocks[k].push_back(number);
    }
  }
  return true;
}

namespace {

// Few groups of a key of numbers without NULLs, numbered by
// BlockNumbering, each row's number left within its block: false, groups
// untouched but for ofRow, where it cannot number them; nothing when stop
// said to stop.
std::optional<bool> fewNumberGroups(const int64_t* values, Groups& groups,
                                    const Stop& stop, Threads threads) {
  BlockNumbering numbering(values, groups.ofRow.size(), threads);
  std::atomic<bool> apart{false};
  if (!parallelUnlessStopped(threads, blocksOf(groups.ofRow.size()), stop,
                             [&](size_t k, size_t worker) {
                               if (apart.load(std::memory_order_relaxed))
                                 return;
                               if (!numbering.number(
                                       k, worker,
                                       groups.ofRow.data() + k * kBlockRows)) {
                                 apart = true;
                               }
                             })) {
    return std::nullopt;
  }
  if (apart) return false;
  return numbering.whole(groups);
}

// What the first rows of a table show of its groups by the listed
// columns. Few: at most one group in 8 rows of the first 16,384. Few to
// hash by blocks: also at most 1,024 of them there, since the blocks'
// groups are then gathered on one thread, a cost that grows with how
// many groups each block holds. Of many, share is the share of rows that
// begin a group, in 1/65,536ths, by which each partition's set is sized.
struct Sample {
  bool few = false;
  bool fewToHash = false;
  size_t share = 0;
};

template <typename Set>
Sample sampleOf(const Table& table, const std::vector<size_t>& columns) {
  const size_t sample = std::min(table.rows, size_t{16384});
  std::vector<uint64_t> hashes(sample);
  hashBlock(table, columns, hashes.data(), 0, sample);
  Set set(table, columns);
  for (uint32_t r = 0; r < sample; ++r) set.groupOf(r, hashes[r]);
  Sample seen;
  seen.few = set.firsts.size() * 8 <= sample;
  seen.fewToHash = seen.few && set.firsts.size() <= 1024;
  seen.share = set.firsts.size() * 65536 / std::max<size_t>(1, sample);
  return seen;
}

// The groups' first rows in the order they appear, and the place of each
// (PartitionGroups::origin), from marks: each row's partition + 1 where
// it begins its group in it, else 0. Pieces of rows a thread, each
// counting first how many groups of each partition it begins, so that it
// knows where in each partition its own begin.
void firstsInOrder(const Buffer<uint16_t>& marks, const Partitioned& parts,
                   Threads threads, PartitionGroups& groups) {
  const size_t rows = marks.size();
  const size_t count = parts.count();
  const size_t pieces =
      std::clamp<size_t>(4 * std::max<size_t>(1, threads), 1,
                         std::max<size_t>(1, rows / kBlockRows));
  auto firstOf = [rows, pieces](size_t q) { return rows * q / pieces; };
  std::vector<size_t> next(pieces * count, 0);
  std::vector<size_t> begins(pieces + 1, 0);
  parallelFor(threads, pieces, [&](size_t q, size_t) {
    size_t* mine = next.data() + q * count;
    for (size_t r = firstOf(q); r < firstOf(q + 1); ++r) {
      if (marks[r] != 0) ++mine[marks[r] - 1];
    }
  });
  for (size_t p = 0; p < count; ++p) {
    size_t at = parts.starts[p];
    for (size_t q = 0; q < pieces; ++q) {
      const size_t groups = next[q * count + p];
      next[q * count + p] = at;
      at += groups;
      begins[q + 1] += groups;
    }
  }
  for (size_t q = 0; q < pieces; ++q) begins[q + 1] += begins[q];
  groups.first.resize(begins.back());
  groups.origin.resize(begins.back());
  parallelFor(threads, pieces, [&](size_t q, size_t) {
    size_t* mine = next.data() + q * count;
    size_t g = begins[q];
    for (size_t r = firstOf(q); r < firstOf(q + 1); ++r) {
      if (marks[r] == 0) continue;
      groups.first[g] = static_cast<uint32_t>(r);
      groups.origin[g] = static_cast<uint32_t>(mine[marks[r] - 1]++);
      ++g;
    }
  });
}

// Many groups: the rows cut into partitions by hash, ascending in each,
// each partition numbering its groups with a set of its own and handed
// to visit, then the groups put in the order they first appear. A key of
// numbers has its values laid out beside the rows, so that a partition's
// set reads them one after another; other keys have their hashes laid
// out so. Set is GroupSet or, for a key it serves, NumberGroupSet, which
// alone carries columns and leaves room. With localOf, each row's number
// in its partition is kept there, in the order of parts.rows. Nothing
// when stop said to stop.
template <typename Set>
std::optional<PartitionGroups> numberInPartitions(
    const Table& table, const std::vector<size_t>& columns,
    const std::vector<const int64_t*>& carried, size_t share,
    const PartitionVisit& visit, Buffer<uint32_t>* localOf, const Stop& stop,
    Threads threads) {
  constexpr bool kPlain = std::is_same_v<Set, NumberGroupSet>;
  const size_t rows = table.rows;
  PartitionGroups groups;
  Hashes laidHashes;
  LaidOut laid;
  if constexpr (kPlain) {
    laid = laidOut(plainNumbers(table, columns), rows, threads, carried);
    groups.laid = std::move(laid.carried);
  } else {
    laid.parts =
        partition(hashRows(table, columns, threads), {}, threads, &laidHashes);
  }
  groups.parts = std::move(laid.parts);
  const Partitioned& parts = groups.parts;
  if (localOf != nullptr) localOf->resize(rows);
  // Without localOf, a partition's numbers a thread, used again from
  // partition to partition.
  std::vector<Buffer<uint32_t>> scratch(
      localOf == nullptr ? std::max<size_t>(1, threads) : 0);
  Buffer<uint16_t> marks = filled<uint16_t>(rows, 0, threads);
  static_assert(size_t{1} << 12 < 0xFFFF, "a partition + 1 fits a mark");
  if (!parallelUnlessStopped(
          threads, parts.count(), stop, [&](size_t p, size_t worker) {
            Set set(table, columns);
            const size_t begin = parts.starts[p];
            const size_t end = parts.starts[p + 1];
            uint32_t* numbers = nullptr;
            if (localOf != nullptr) {
              numbers = localOf->data() + begin;
            } else {
              scratch[worker].resize(end - begin);
              numbers = scratch[worker].data();
            }
            set.reserve((end - begin) * share / 65536);
            for (size_t k = begin; k < end; ++k) {
              const uint32_t r = parts.rows[k];
              if constexpr (kPlain) {
                if (k + kAhead < end) {
                  set.prefetch(hashOfNumber(laid.values[k + kAhead]));
                }
                numbers[k - begin] = set.groupOfValue(
                    laid.values[k], r, hashOfNumber(laid.values[k]));
              } else {
                if (k + kAhead < end) set.prefetch(laidHashes[k + kAhead]);
                numbers[k - begin] = set.groupOf(r, laidHashes[k]);
              }
            }
            for (uint32_t first : set.firsts) {
              marks[first] = static_cast<uint16_t>(p + 1);
            }
            if (visit) {
              PartitionRows part{begin,
                                 end - begin,
                                 numbers,
                                 kPlain ? laid.values.data() + begin : nullptr,
                                 {}};
              for (Buffer<int64_t>& column : groups.laid) {
                part.laid.push_back(column.data() + begin);
              }
              visit(part);
            }
          })) {
    return std::nullopt;
  }
  groups.room = std::move(laid.values);
  firstsInOrder(marks, parts, threads, groups);
  return groups;
}

// groupRows on several threads, in one of two ways, as a sample of rows
// shows few groups or many:
// - few: each block numbers its own groups with a set that stays in the
//   cache, and the blocks' groups, in block order, go through one set
//   that numbers them all (fewNumberGroups does the same by value);
// - many: numberInPartitions, each row's number then read from its
//   group's place among the partitions' groups.
// Either way groups are numbered in the order they first appear.
template <typename Set>
std::optional<Groups> groupInParallel(const Table& table,
                                      const std::vector<size_t>& columns,
                                      const Stop& stop, Threads threads) {
  const size_t rows = table.rows;
  Groups groups;
  groups.ofRow.resize(rows);
  Buffer<uint32_t>& ofRow = groups.ofRow;
  const Sample sample = sampleOf<Set>(table, columns);
  if constexpr (std::is_same_v<Set, NumberGroupSet>) {
    if (sample.few) {
      const std::optional<bool> numbered =
          fewNumberGroups(plainNumbers(table, columns), groups, stop, threads);
      if (!numbered) return std::nullopt;
      if (*numbered) return groups;
    }
  }
  if (sample.fewToHash) {
    std::vector<std::optional<Set>> local(blocksOf(rows));
    const bool whole = eachHashedBlock(
        table, columns, threads, stop,
        [&](size_t first, size_t last, const uint64_t* hashes) {
          Set& set = local[first / kBlockRows].emplace(table, columns);
          for (size_t i = 0; i < last - first; ++i) {
            if (i + kAhead < last - first) set.prefetch(hashes[i + kAhead]);
            ofRow[first + i] =
                set.groupOf(static_cast<uint32_t>(first + i), hashes[i]);
          }
        });
    if (!whole) return std::nullopt;
    Set all(table, columns);
    std::vector<std::vector<uint32_t>> numberOf(local.size());
    for (size_t k = 0; k < local.size(); ++k) {
      for (size_t g = 0; g < local[k]->firsts.size(); ++g) {
        numberOf[k].push_back(
            all.groupOf(local[k]->firsts[g], local[k]->hashes[g]));
      }
      local[k].reset();
    }
    groups.inBlocks = std::move(numberOf);
    groups.first = std::move(all.firsts);
    return groups;
  }
  Buffer<uint32_t> localOf;
  std::optional<PartitionGroups> many = numberInPartitions<Set>(
      table, columns, {}, sample.share, {}, &localOf, stop, threads);
  if (!many) return std::nullopt;
  // Each group's number at its place, where each of its rows reads it.
  Buffer<uint32_t> numberAt;
  numberAt.resize(rows);  // written at the groups' places alone
  eachBlock(many->first.size(), threads, {}, [&](size_t from, size_t to) {
    for (size_t g = from; g < to; ++g) {
      numberAt[many->origin[g]] = static_cast<uint32_t>(g);
    }
  });
  const Partitioned& parts = many->parts;
  parallelFor(threads, parts.count(), [&](size_t p, size_t) {
    const uint32_t* numbers = numberAt.data() + parts.starts[p];
    for (size_t k = parts.starts[p]; k < parts.starts[p + 1]; ++k) {
      ofRow[parts.rows[k]] = numbers[localOf[k]];
    }
  });
  groups.first = std::move(many->first);
  return groups;
}

}  // namespace

std::optional<PartitionGroups> groupsByPartition(
    const Table& table, const std::vector<size_t>& columns,
    const std::vector<const int64_t*>& carried, const PartitionVisit& visit,
    const Stop& stop, Threads threads) {
  if (plainNumbers(table, columns) == nullptr ||
      !worthThreads(table.rows, threads)) {
    return std::nullopt;
  }
  const Sample sample = sampleOf<NumberGroupSet>(table, columns);
  if (sample.few) return std::nullopt;
  return numberInPartitions<NumberGroupSet>(
      table, columns, carried, sample.share, visit, nullptr, stop, threads);
}

void numberWhole(Groups& groups, Threads threads) {
  if (groups.inBlocks.empty()) return;
  Buffer<uint32_t>& ofRow = groups.ofRow;
  eachBlock(ofRow.size(), threads, {}, [&](size_t first, size_t last) {
    const std::vector<uint32_t>& numbers = groups.inBlocks[first / kBlockRows];
    for (size_t r = first; r < last; ++r) ofRow[r] = numbers[ofRow[r]];
  });
  groups.inBlocks.clear();
}

std::optional<Groups> groupRows(const Table& table,
                                const std::vector<size_t>& columns,
                                const Stop& stop, Threads threads,
                                bool inBlocks) {
  if (!columns.empty() && worthThreads(table.rows, threads)) {
    std::optional<Groups> groups =
        plainNumbers(table, columns)
            ? groupInParallel<NumberGroupSet>(table, columns, stop, threads)
            : groupInParallel<GroupSet>(table, columns, stop, threads);
    if (groups && !inBlocks) numberWhole(*groups, threads);
    return groups;
  }
  if (columns.size() == 1 &&
      table.columns[columns[0]].type().kind != Kind::kText) {
    return groupNumbers(*table.columns[columns[0]].cells, stop);
  }
  Groups groups;
  groups.ofRow.resize(table.rows);
  if (columns.empty()) {
    if (table.rows > 0) groups.first.push_back(0);
    return groups;
  }
  Hashes hashes = hashRows(table, columns, threads);
  RowSet seen(table, columns, table, columns, table.rows);
  const size_t rows = hashes.size();
  for (size_t i = 0; i < rows; ++i) {
    if ((i & kStopEvery) == kStopEvery && stop && stop()) return std::nullopt;
    if (i + kAhead < rows) seen.prefetch(hashes[i + kAhead]);
    const auto row = static_cast<uint32_t>(i);
    RowSet::Found found = seen.findOrAdd(0, row, hashes[i], true);
    if (found.held) {
      groups.ofRow[i] = groups.ofRow[found.row];
    } else {
      groups.ofRow[i] = static_cast<uint32_t>(groups.first.size());
      groups.first.push_back(row);
    }
  }
  return groups;
}

Buffer<uint8_t> presence(const Table& a, const std::vector<size_t>& ofA,
                         const Table& b, const std::vector<size_t>& ofB,
                         bool nullsMatch, const Stop& stop, Threads threads) {
  auto hasNull = [](const Table& table, const std::vector<size_t>& columns,
                    uint32_t row) {
    for (size_t j : columns) {
      if (table.columns[j].cells->isNull(row)) return true;
    }
    return false;
  };
  if (ofA.empty()) return filled<uint8_t>(a.rows, b.rows > 0 ? 1 : 0, threads);
  // Every flag is written by the lookups, on the threads.
  Buffer<uint8_t> present;
  present.resize(a.rows);
  const int64_t* numbersOfA = plainNumbers(a, ofA);
  const int64_t* numbersOfB = plainNumbers(b, ofB);
  if (numbersOfA != nullptr && numbersOfB != nullptr) {
    if (std::optional<DenseKeys> dense =
            DenseKeys::of(numbersOfB, b.rows, threads)) {
      if (!eachBlock(a.rows, threads, stop, [&](size_t first, size_t last) {
            for (size_t i = first; i < last; ++i) {
              present[i] = dense->rank(numbersOfA[i]) != kNoRow ? 1 : 0;
            }
          })) {
        std::fill(present.begin(), present.end(), uint8_t{0});
      }
      return present;
    }
  }
  RowSet set(a, ofA, b, ofB, b.rows, false);
  std::optional<Filter> filter = Filter::of(set, b.rows);
  const bool whole =
      addAll(
          set, filter, hashRows(b, ofB, threads),
          [&](uint32_t k) { return nullsMatch || !hasNull(b, ofB, k); },
          nullptr, stop, threads) &&
      lookUpAll(
          set, filter, a, ofA, threads, stop,
          [&](uint32_t row) { return !nullsMatch && hasNull(a, ofA, row); },
          [&](uint32_t row, const RowSet::Found& held) {
            present[row] = held.held ? 1 : 0;
          });
  // Stopped part way, no row is known present.
  if (!whole) std::fill(present.begin(), present.end(), uint8_t{0});
  return present;
}

std::optional<std::vector<uint32_t>> sortedRows(
    const std::vector<SortColumn>& keys, size_t rows, const Stop& stop) {
  std::vector<uint32_t> order(rows);
  for (size_t i = 0; i < rows; ++i) order[i] = static_cast<uint32_t>(i);
  auto before = [&keys](uint32_t x, uint32_t y) {
    for (const SortColumn& key : keys) {
      const Cells& cells = *key.cells;
      const bool nullX = cells.isNull(x);
      const bool nullY = cells.isNull(y);
      if (nullX || nullY) {
        if (nullX && nullY) continue;
        return nullX == key.nullsFirst;
      }
      int c = 0;
      if (cells.type.kind == Kind::kText) {
        c = cells.text(x).compare(cells.text(y));
      } else {
        c = cells.numbers[x] < cells.numbers[y]   ? -1
            : cells.numbers[x] > cells.numbers[y] ? 1
                                                  : 0;
      }
      if (c != 0) return key.descending ? c > 0 : c < 0;
    }
    return false;
  };
  // Runs sorted one at a time, then merged in pairs, each merge stable:
  // the whole is the stable sort, with a moment between steps to stop.
  constexpr size_t kRun = size_t{1} << 20;
  auto at = [&order](size_t k) {
    return order.begin() +
           static_cast<std::ptrdiff_t>(std::min(k, order.size()));
  };
  for (size_t start = 0; start < rows; start += kRun) {
    if (stop && stop()) return std::nullopt;
    std::stable_sort(at(start), at(start + kRun), before);
  }
  std::vector<uint32_t> merged(rows);
  for (size_t width = kRun; width < rows; width *= 2) {
    for (size_t start = 0; start < rows; start += 2 * width) {
      if (stop && stop()) return std::nullopt;
      std::merge(at(start), at(start + width), at(start + width),
                 at(start + 2 * width),
                 merged.begin() + static_cast<std::ptrdiff_t>(start), before);
    }
    order.swap(merged);
  }
  return order;
}

Cells joinPieces(Type type, const std::vector<Piece>& pieces, Threads threads) {
  // Where each piece's cells and bytes go, and for a piece of picked rows,
  // where each of its blocks' bytes go within its own.
  std::vector<size_t> rowsBefore(pieces.size() + 1, 0);
  std::vector<uint64_t> bytesBefore(pieces.size() + 1, 0);
  std::vector<std::vector<uint64_t>> pickedStarts(pieces.size());
  const bool text = type.kind == Kind::kText;
  bool nulls = false;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const Piece& piece = pieces[k];
    rowsBefore[k + 1] = rowsBefore[k] + piece.size();
    uint64_t bytes = piece.cells->bytes.size();
    if (piece.rows != nullptr && text) {
      pickedStarts[k] = pickedBytes(*piece.cells, piece.rows->data(),
                                    piece.rows->size(), threads);
      bytes = pickedStarts[k].back();
    }
    bytesBefore[k + 1] = bytesBefore[k] + bytes;
    nulls = nulls || !piece.cells->nulls.empty();
  }
  Cells cells(type);
  const size_t rows = rowsBefore.back();
  if (text) {
    cells.ends.resize(rows);
    cells.bytes.resize(bytesBefore.back());
  } else {
    cells.numbers.resize(rows);
  }
  if (nulls) cells.nulls.resize(rows);
  // A task for each block of rows of each piece, so that a large piece is
  // copied by several threads.
  std::vector<std::pair<size_t, size_t>> tasks;  // (piece, first row)
  for (size_t k = 0; k < pieces.size(); ++k) {
    for (size_t first = 0; first < pieces[k].size(); first += kBlockRows) {
      tasks.emplace_back(k, first);
    }
  }
  parallelFor(threads, tasks.size(), [&](size_t t, size_t) {
    const auto [k, first] = tasks[t];
    const Cells& part = *pieces[k].cells;
    const size_t count = std::min(pieces[k].size() - first, kBlockRows);
    const size_t at = rowsBefore[k] + first;
    if (const std::vector<uint32_t>* picked = pieces[k].rows) {
      copyPicked(
          cells, at,
          text ? bytesBefore[k] + pickedStarts[k][first / kBlockRows] : 0, part,
          picked->data(), first, first + count);
      return;
    }
    if (text) {
      const uint64_t begin = first == 0 ? 0 : part.ends[first - 1];
      const uint64_t end = part.ends[first + count - 1];
      const uint64_t base = bytesBefore[k];
      if (end > begin) {
        std::memcpy(cells.bytes.data() + base + begin,
                    part.bytes.data() + begin, end - begin);
      }
      for (size_t i = 0; i < count; ++i) {
        cells.ends[at + i] = base + part.ends[first + i];
      }
    } else {
      std::memcpy(cells.numbers.data() + at, part.numbers.data() + first,
                  count * sizeof(int64_t));
    }
    if (!nulls) return;
    if (part.nulls.empty()) {
      std::fill_n(cells.nulls.data() + at, count, uint8_t{0});
    } else {
      std::memcpy(cells.nulls.data() + at, part.nulls.data() + first, count);
    }
  });
  return cells;
}

Cells joinCells(Type type,
                const std::vector<std::shared_ptr<const Cells>>& parts,
                Threads threads) {
  std::vector<Piece> pieces;
  pieces.reserve(parts.size());
  for (const std::shared_ptr<const Cells>& part : parts) {
    pieces.push_back({part.get()});
  }
  return joinPieces(type, pieces, threads);
}

void appendTable(Table& table, const Table& more) {
  if (more.rows == 0) return;
  std::vector<uint32_t> all(more.rows);
  for (uint32_t i = 0; i < more.rows; ++i) all[i] = i;
  for (size_t j = 0; j < table.columns.size(); ++j) {
    Cells cells = *table.columns[j].cells;
    cells.append(*more.columns[j].cells, all);
    table.columns[j].cells = std::make_shared<const Cells>(std::move(cells));
  }
  table.rows += more.rows;
}

}  // namespace dbms::query
