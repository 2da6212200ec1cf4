#include "query/Operators.h"

#include <bit>
#include <cstring>
#include <utility>

namespace dbms::query {
namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

uint64_t hashBytes(std::string_view bytes) {
  uint64_t hash = 0x9e3779b97f4a7c15ull ^ bytes.size();
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = mix(hash ^ word);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  return mix(hash ^ tail);
}

constexpr uint64_t kNullHash = 0x5bd1e9955bd1e995ull;

// Adds each row's hash of the column into hashes.
void hashColumn(const Cells& cells, std::vector<uint64_t>& hashes) {
  const size_t rows = hashes.size();
  for (size_t i = 0; i < rows; ++i) {
    uint64_t h;
    if (cells.isNull(i)) {
      h = kNullHash;
    } else if (cells.type.kind == Kind::kText) {
      h = hashBytes(cells.text(i));
    } else {
      h = mix(static_cast<uint64_t>(cells.numbers[i]));
    }
    hashes[i] = mix(hashes[i] * 31 + h);
  }
}

std::vector<uint64_t> hashRows(const Table& table,
                               const std::vector<size_t>& columns) {
  std::vector<uint64_t> hashes(table.rows, 0);
  for (size_t j : columns) hashColumn(*table.columns[j].cells, hashes);
  return hashes;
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

// Rows of two tables (which may be one) by the listed columns of each, in
// one open addressing table. A slot holds row + 1 of a, or -(row + 1) of b.
class RowSet {
 public:
  RowSet(const Table& a, const std::vector<size_t>& columnsOfA, const Table& b,
         const std::vector<size_t>& columnsOfB, size_t capacity)
      : a(a), b(b), columnsOfA(columnsOfA), columnsOfB(columnsOfB) {
    size_t size = std::bit_ceil(std::max<size_t>(16, capacity * 2));
    slots.assign(size, 0);
    tags.assign(size, 0);
    mask = size - 1;
  }

  // The held row equal to row of side (0 for a, 1 for b), as its slot's
  // value; 0 when none is, after the row is added if add is set.
  int64_t findOrAdd(int side, uint32_t row, uint64_t hash, bool add) {
    size_t slot = hash & mask;
    const uint32_t tag = static_cast<uint32_t>(hash >> 32) | 1;
    while (slots[slot] != 0) {
      if (tags[slot] == tag && equal(slots[slot], side, row)) {
        return slots[slot];
      }
      slot = (slot + 1) & mask;
    }
    if (add) {
      slots[slot] = side == 0 ? int64_t{row} + 1 : -(int64_t{row} + 1);
      tags[slot] = tag;
    }
    return 0;
  }

 private:
  bool equal(int64_t held, int side, uint32_t row) const {
    const bool heldInA = held > 0;
    const Table& heldTable = heldInA ? a : b;
    const std::vector<size_t>& heldColumns = heldInA ? columnsOfA : columnsOfB;
    const size_t heldRow = static_cast<size_t>(heldInA ? held - 1 : -held - 1);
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
  std::vector<int64_t> slots;
  std::vector<uint32_t> tags;
  size_t mask = 0;
};

// The rows of a, each once, whose presence in b is wanted.
std::vector<uint32_t> rowsByPresence(const Table& a, const Table& b,
                                     bool wanted) {
  const std::vector<size_t> columns = allColumns(a);
  std::vector<uint64_t> hashesA = hashRows(a, columns);
  std::vector<uint64_t> hashesB = hashRows(b, columns);
  RowSet inB(a, columns, b, columns, b.rows);
  for (uint32_t i = 0; i < b.rows; ++i) inB.findOrAdd(1, i, hashesB[i], true);
  RowSet seen(a, columns, b, columns, a.rows);
  std::vector<uint32_t> rows;
  for (uint32_t i = 0; i < a.rows; ++i) {
    if (seen.findOrAdd(0, i, hashesA[i], true) != 0) continue;
    bool present = inB.findOrAdd(0, i, hashesA[i], false) != 0;
    if (present == wanted) rows.push_back(i);
  }
  return rows;
}

Column withCells(const Column& like, Cells cells) {
  Column column = like;
  column.cells = std::make_shared<const Cells>(std::move(cells));
  return column;
}

}  // namespace

Table gather(const Table& table, const std::vector<uint32_t>& rows) {
  Table result;
  result.name = table.name;
  result.rows = rows.size();
  for (const Column& column : table.columns) {
    Cells cells(column.type());
    cells.append(*column.cells, rows);
    result.columns.push_back(withCells(column, std::move(cells)));
  }
  return result;
}

std::vector<uint32_t> firstOfEach(const Table& table) {
  const std::vector<size_t> columns = allColumns(table);
  std::vector<uint64_t> hashes = hashRows(table, columns);
  RowSet seen(table, columns, table, columns, table.rows);
  std::vector<uint32_t> rows;
  for (uint32_t i = 0; i < table.rows; ++i) {
    if (seen.findOrAdd(0, i, hashes[i], true) == 0) rows.push_back(i);
  }
  return rows;
}

Table distinct(const Table& table) {
  std::vector<uint32_t> rows = firstOfEach(table);
  if (rows.size() == table.rows) return table;
  return gather(table, rows);
}

Table unionOf(const Table& a, const Table& b) {
  const std::vector<size_t> columns = allColumns(a);
  std::vector<uint64_t> hashesA = hashRows(a, columns);
  std::vector<uint64_t> hashesB = hashRows(b, columns);
  RowSet taken(a, columns, b, columns, a.rows + b.rows);
  std::vector<uint32_t> fromA;
  std::vector<uint32_t> fromB;
  for (uint32_t i = 0; i < a.rows; ++i) {
    if (taken.findOrAdd(0, i, hashesA[i], true) == 0) fromA.push_back(i);
  }
  for (uint32_t i = 0; i < b.rows; ++i) {
    if (taken.findOrAdd(1, i, hashesB[i], true) == 0) fromB.push_back(i);
  }
  Table result = gather(a, fromA);
  appendTable(result, gather(b, fromB));
  return result;
}

Table intersectionOf(const Table& a, const Table& b) {
  return gather(a, rowsByPresence(a, b, true));
}

Table differenceOf(const Table& a, const Table& b) {
  return gather(a, rowsByPresence(a, b, false));
}

void matchPairs(const Table& a, const std::vector<size_t>& keysOfA,
                const Table& b, const std::vector<size_t>& keysOfB,
                const TakePairs& take) {
  constexpr size_t kBlock = size_t{1} << 16;
  std::vector<uint32_t> rowsOfA;
  std::vector<uint32_t> rowsOfB;
  rowsOfA.reserve(kBlock);
  rowsOfB.reserve(kBlock);
  auto emit = [&](uint32_t i, uint32_t k) {
    rowsOfA.push_back(i);
    rowsOfB.push_back(k);
    if (rowsOfA.size() < kBlock) return true;
    bool more = take(rowsOfA, rowsOfB);
    rowsOfA.clear();
    rowsOfB.clear();
    return more;
  };
  if (keysOfA.empty()) {
    for (uint32_t i = 0; i < a.rows; ++i) {
      for (uint32_t k = 0; k < b.rows; ++k) {
        if (!emit(i, k)) return;
      }
    }
  } else {
    auto hasNullKey = [](const Table& table, const std::vector<size_t>& keys,
                         uint32_t row) {
      for (size_t j : keys) {
        if (table.columns[j].cells->isNull(row)) return true;
      }
      return false;
    };
    // b's rows by key: the set holds each key's first row, and the rest
    // are chained after it in b's order.
    std::vector<uint64_t> hashesB = hashRows(b, keysOfB);
    RowSet keys(a, keysOfA, b, keysOfB, b.rows);
    std::vector<int64_t> next(b.rows, -1);
    std::vector<uint32_t> lastOf(b.rows, 0);
    for (uint32_t k = 0; k < b.rows; ++k) {
      if (hasNullKey(b, keysOfB, k)) continue;
      int64_t held = keys.findOrAdd(1, k, hashesB[k], true);
      uint32_t first = held == 0 ? k : static_cast<uint32_t>(-held - 1);
      if (held != 0) next[lastOf[first]] = k;
      lastOf[first] = k;
    }
    std::vector<uint64_t> hashesA = hashRows(a, keysOfA);
    for (uint32_t i = 0; i < a.rows; ++i) {
      if (hasNullKey(a, keysOfA, i)) continue;
      int64_t held = keys.findOrAdd(0, i, hashesA[i], false);
      if (held == 0) continue;
      for (int64_t k = -held - 1; k >= 0; k = next[k]) {
        if (!emit(i, static_cast<uint32_t>(k))) return;
      }
    }
  }
  if (!rowsOfA.empty()) take(rowsOfA, rowsOfB);
}

Table combine(const Table& a, const std::vector<uint32_t>& rowsOfA,
              const Table& b, const std::vector<uint32_t>& rowsOfB,
              const std::vector<size_t>& columnsOfB) {
  Table result = gather(a, rowsOfA);
  for (size_t j : columnsOfB) {
    const Column& column = b.columns[j];
    Cells cells(column.type());
    cells.append(*column.cells, rowsOfB);
    result.columns.push_back(withCells(column, std::move(cells)));
  }
  return result;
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
