#include "engine/RowSet.h"

#include <bit>
#include <cstring>
#include <string_view>

uint64_t hashCell(std::string_view cell) {
  uint64_t hash = 0x243f6a8885a308d3ULL ^ cell.size();
  const char* p = cell.data();
  size_t left = cell.size();
  for (; left >= 8; p += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    hash = (hash ^ word) * 0x9fb21c651e98df25ULL;
    hash ^= hash >> 28;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, p, left);
  hash = (hash ^ tail) * 0x9fb21c651e98df25ULL;
  return hash ^ (hash >> 28);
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

std::vector<uint64_t> hashRows(const Relation& relation,
                               const std::vector<int32_t>* columns) {
  std::vector<uint64_t> hashes(relation.getRowCount(), 0x9e3779b97f4a7c15ULL);
  const int32_t count =
      columns ? static_cast<int32_t>(columns->size()) : relation.getSize();
  for (int32_t k = 0; k < count; ++k) {
    const Attribute& column = relation.column(columns ? (*columns)[k] : k);
    for (size_t i = 0; i < hashes.size(); ++i) {
      uint64_t cell = hashCell(column.cell(i));
      hashes[i] = (hashes[i] ^ cell) * 0xff51afd7ed558ccdULL;
    }
  }
  for (uint64_t& hash : hashes) hash = finishHash(hash);
  return hashes;
}

RowSet::RowSet(const Relation& first, const Relation& second, size_t capacity,
               const std::vector<int32_t>* columns)
    : first(first),
      second(second),
      columns(columns),
      // At most two thirds full, so that probes stay short.
      slots(std::bit_ceil(capacity + capacity / 2 + 1)),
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

bool RowSet::contains(Side side, int32_t row, uint64_t hash) const {
  return slots[find(side, row, hash)].ref != 0;
}
