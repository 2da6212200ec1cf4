#include "engine/RowSet.h"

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

UnionRows unionRows(const Relation& a, const Relation& b, bool distinctA) {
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

}  // namespace dbms
