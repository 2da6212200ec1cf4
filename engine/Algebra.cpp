#include "engine/Algebra.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include "engine/Product.h"
#include "engine/RowSet.h"
#include "storage/GrowingArray.h"
#include "storage/Requires.h"

namespace dbms {

namespace {

constexpr int64_t kMaxRows = std::numeric_limits<int32_t>::max();

Relation pick(const Relation& source, const std::vector<int32_t>& rows) {
  Relation result("TEMP", source.getEmptyAttributes());
  result.appendRows(source, rows);
  return result;
}

std::string nameList(const Relation& relation) {
  std::string list = "(";
  for (int32_t j = 0; j < relation.getSize(); ++j) {
    if (j > 0) list += ", ";
    list += relation.column(j).getName();
  }
  return list + ")";
}

std::optional<Failure> incompatible(const char* operation, const Relation& a,
                                    const Relation& b) {
  if (a.getAttributeNames() == b.getAttributeNames()) return std::nullopt;
  return Failure{std::string(operation) +
                 " needs the same column names in the same order, not " +
                 nameList(a) + " and " + nameList(b)};
}

// How far ahead of a lookup its slot is loaded.
constexpr int32_t kPrefetch = 16;

// The rows of a, each once, whose presence in b is `wanted`. One set holds
// b's rows and the rows of a taken so far, so each row of a is looked up
// once: a row of a that finds its equal of b takes that place, and a later
// equal row of a then finds a's.
std::vector<int32_t> rowsByPresence(const Relation& a, const Relation& b,
                                    bool wanted) {
  RowSet set(b, a, size_t{1} * a.getRowCount() + b.getRowCount());
  set.forEachRow(b, [&](int32_t i, uint64_t hash) {
    set.insert(RowSet::kFirst, i, hash);
  });
  std::vector<int32_t> rows;
  set.forEachRow(a, [&](int32_t i, uint64_t hash) {
    RowSet::Found found = set.insertOrFind(RowSet::kSecond, i, hash, wanted);
    if (found == (wanted ? RowSet::kInFirst : RowSet::kAdded)) {
      rows.push_back(i);
    }
  });
  return rows;
}

// The rows of the relation, each first one of its kind, by all columns or
// the listed ones.
std::vector<int32_t> firstOfEach(const Relation& relation,
                                 const std::vector<int32_t>* columns) {
  const int32_t rows = relation.getRowCount();
  RowSet taken(relation, relation, rows, columns);
  std::vector<int32_t> kept;
  kept.reserve(rows);
  taken.forEachRow(
      relation,
      [&](int32_t i, uint64_t hash) {
        if (taken.insert(RowSet::kFirst, i, hash)) kept.push_back(i);
      },
      columns);
  return kept;
}

// A short cell as a key that equals another cell's key exactly when the
// cells are equal: its bytes, zero-padded, and its length plus one in the
// last byte, so that no key is all zeros. Keys of 8 bytes take cells of up
// to 7 bytes, keys of 16 bytes cells of up to 15.
struct WideKey {
  uint64_t low = 0;
  uint64_t high = 0;
  bool operator==(const WideKey&) const = default;
};

// The first size bytes at p, at most 8, zero-padded, read in overlapping
// pieces rather than byte by byte.
uint64_t loadPadded(const char* p, size_t size) {
  const auto load = [p](size_t at, size_t bytes) {
    uint64_t word = 0;
    std::memcpy(&word, p + at, bytes);
    return word;
  };
  if (size >= 8) return load(0, 8);
  if (size >= 4) return load(0, 4) | load(size - 4, 4) << (8 * (size - 4));
  if (size == 0) return 0;
  return load(0, 1) | load(size / 2, 1) << (8 * (size / 2)) |
         load(size - 1, 1) << (8 * (size - 1));
}

constexpr uint64_t lengthMark(size_t size) { return uint64_t{size + 1} << 56; }

template <typename Key>
Key packCell(std::string_view cell);

template <>
uint64_t packCell<uint64_t>(std::string_view cell) {
  return loadPadded(cell.data(), cell.size()) | lengthMark(cell.size());
}

template <>
WideKey packCell<WideKey>(std::string_view cell) {
  const size_t size = cell.size();
  if (size <= 8) {
    return {loadPadded(cell.data(), size), lengthMark(size)};
  }
  return {loadPadded(cell.data(), 8),
          loadPadded(cell.data() + 8, size - 8) | lengthMark(size)};
}

size_t slotHash(uint64_t key) { return finishHash(key); }
size_t slotHash(const WideKey& key) {
  return finishHash(key.low * 0x9e3779b97f4a7c15ULL ^ key.high);
}

// The rows of one column of short cells, each first of its kind: the keys
// hold the cells themselves, so that telling two apart reads no cell.
template <typename Key>
std::vector<int32_t> firstOfEachPacked(const Attribute& column) {
  const size_t rows = static_cast<size_t>(column.getSize());
  GrowingArray<Key> keys;
  keys.resizeForWrite(rows);
  for (size_t i = 0; i < rows; ++i) {
    keys[i] = packCell<Key>(column.cell(static_cast<int32_t>(i)));
  }
  // At most two thirds full; an all-zero key marks a free slot.
  GrowingArray<Key> slots =
      GrowingArray<Key>::zeroed(std::bit_ceil(rows + rows / 2 + 1));
  const size_t mask = slots.size() - 1;
  std::vector<int32_t> kept;
  kept.reserve(rows);
  for (size_t i = 0; i < rows; ++i) {
    if (i + kPrefetch < rows) {
      __builtin_prefetch(&slots[slotHash(keys[i + kPrefetch]) & mask]);
    }
    for (size_t at = slotHash(keys[i]) & mask;; at = (at + 1) & mask) {
      if (slots[at] == keys[i]) break;
      if (slots[at] == Key{}) {
        slots[at] = keys[i];
        kept.push_back(static_cast<int32_t>(i));
        break;
      }
    }
  }
  return kept;
}

// The same for any column whose cells are short enough; nothing otherwise.
std::optional<std::vector<int32_t>> firstOfEachShort(const Attribute& column) {
  size_t longest = 0;
  for (int32_t i = 0; i < column.getSize(); ++i) {
    longest = std::max(longest, column.cell(i).size());
  }
  if (longest < sizeof(uint64_t)) return firstOfEachPacked<uint64_t>(column);
  if (longest < sizeof(WideKey)) return firstOfEachPacked<WideKey>(column);
  return std::nullopt;
}

// The position of the one column of that name; -1 with none, -2 with more.
int32_t columnIndex(const Relation& relation, const std::string& name) {
  int32_t found = -1;
  for (int32_t j = 0; j < relation.getSize(); ++j) {
    if (relation.column(j).getName() != name) continue;
    if (found >= 0) return -2;
    found = j;
  }
  return found;
}

std::optional<Failure> sharedName(const Relation& a, const Relation& b) {
  for (int32_t j = 0; j < a.getSize(); ++j) {
    const std::string name = a.column(j).getName();
    if (columnIndex(b, name) != -1) {
      return Failure{"both sides have a column named " + name +
                     "; rename one of them first"};
    }
  }
  return std::nullopt;
}

std::optional<Failure> tooLarge(int64_t rows) {
  if (rows <= kMaxRows) return std::nullopt;
  return Failure{"the result would have " + std::to_string(rows) +
                     " rows, more than a relation can hold",
                 0, ErrorCode::kTooLarge};
}

Relation crossOf(const Relation& a, const Relation& b,
                 const std::vector<int32_t>& columnsOfB,
                 const Spread& tasks = {}) {
  std::vector<int32_t> fromA;
  std::vector<int32_t> fromB;
  size_t rows = static_cast<size_t>(a.getRowCount()) * b.getRowCount();
  fromA.reserve(rows);
  fromB.reserve(rows);
  for (int32_t k = 0; k < a.getRowCount(); ++k) {
    for (int32_t l = 0; l < b.getRowCount(); ++l) {
      fromA.push_back(k);
      fromB.push_back(l);
    }
  }
  return combineRows(a, fromA, b, fromB, columnsOfB, tasks);
}

// One column of a join key on each side; integer keys match by value.
struct KeyPair {
  int32_t a;
  int32_t b;
  bool integer;
};

// The hash of the key of every row, the side's columns of keys taken in
// order. An integer cell hashes by its value, so that 7 and 07 meet.
GrowingArray<uint64_t> hashKeys(const Relation& relation,
                                const std::vector<KeyPair>& keys, bool sideA) {
  GrowingArray<uint64_t> hashes(relation.getRowCount(), 0x9e3779b97f4a7c15ULL);
  for (const KeyPair& key : keys) {
    const Attribute& column = relation.column(sideA ? key.a : key.b);
    for (size_t i = 0; i < hashes.size(); ++i) {
      std::string_view cell = column.cell(i);
      std::optional<int64_t> value;
      if (key.integer) value = parseInteger(cell);
      uint64_t h =
          value ? finishHash(static_cast<uint64_t>(*value) ^ 0x5bd1e995ULL)
                : hashCell(cell);
      hashes[i] = (hashes[i] ^ h) * 0xff51afd7ed558ccdULL;
    }
  }
  for (uint64_t& hash : hashes) hash = finishHash(hash);
  return hashes;
}

bool keysEqual(const Relation& a, int32_t i, const Relation& b, int32_t j,
               const std::vector<KeyPair>& keys) {
  for (const KeyPair& key : keys) {
    std::string_view x = a.column(key.a).cell(i);
    std::string_view y = b.column(key.b).cell(j);
    if (key.integer ? compareIntegerCells(x, y) != 0 : x != y) return false;
  }
  return true;
}

// The pairs of rows whose keys match: a's rows in order, b's in order
// within each. Fails once the pairs outgrow a relation.
Result<std::pair<std::vector<int32_t>, std::vector<int32_t>>> hashJoin(
    const Relation& a, const Relation& b, const std::vector<KeyPair>& keys) {
  GrowingArray<uint64_t> hashesA = hashKeys(a, keys, true);
  GrowingArray<uint64_t> hashesB = hashKeys(b, keys, false);
  const size_t buckets = std::bit_ceil(2 * hashesB.size() + 1);
  const size_t mask = buckets - 1;
  std::vector<int32_t> head(buckets, -1);
  std::vector<int32_t> next(hashesB.size());
  // Inserted from the last row, so that each chain lists b's rows in order.
  for (size_t j = hashesB.size(); j-- > 0;) {
    size_t bucket = hashesB[j] & mask;
    next[j] = head[bucket];
    head[bucket] = static_cast<int32_t>(j);
  }
  std::pair<std::vector<int32_t>, std::vector<int32_t>> pairs;
  for (int32_t i = 0; i < a.getRowCount(); ++i) {
    for (int32_t j = head[hashesA[i] & mask]; j != -1; j = next[j]) {
      if (hashesB[j] != hashesA[i] || !keysEqual(a, i, b, j, keys)) continue;
      if (pairs.first.size() >= static_cast<size_t>(kMaxRows)) {
        return *tooLarge(kMaxRows + 1);
      }
      pairs.first.push_back(i);
      pairs.second.push_back(j);
    }
  }
  return pairs;
}

// The column = column comparisons between a and b among the conditions
// joined by and at the top of the tree.
void equalityKeys(const Relation& a, const Relation& b, const Predicate& p,
                  std::vector<KeyPair>& keys) {
  if (p.kind == Predicate::kAnd) {
    for (const Predicate& child : p.children) equalityKeys(a, b, child, keys);
    return;
  }
  if (p.kind != Predicate::kCompare || p.op != CompareOp::kEq ||
      p.left.kind != Operand::kColumn || p.right.kind != Operand::kColumn) {
    return;
  }
  int32_t leftA = columnIndex(a, p.left.text);
  int32_t rightB = columnIndex(b, p.right.text);
  int32_t leftB = columnIndex(b, p.left.text);
  int32_t rightA = columnIndex(a, p.right.text);
  int32_t inA = leftA >= 0 && rightB >= 0 ? leftA : rightA;
  int32_t inB = leftA >= 0 && rightB >= 0 ? rightB : leftB;
  if (inA < 0 || inB < 0) return;
  bool integer = a.column(inA).isIntegerType();
  // Integers with text is a type error, which evaluate reports.
  if (integer != b.column(inB).isIntegerType()) return;
  keys.push_back({inA, inB, integer});
}

}  // namespace

Relation productOf(const Relation& a, const Relation& b, const Spread& tasks) {
  assert(int64_t{a.getRowCount()} * b.getRowCount() <= kMaxRows);
  return crossOf(a, b, columnIndices(b), tasks);
}

std::vector<int32_t> columnIndices(const Relation& relation) {
  std::vector<int32_t> columns(relation.getSize());
  for (int32_t j = 0; j < relation.getSize(); ++j) columns[j] = j;
  return columns;
}

Relation combineRows(const Relation& a, const std::vector<int32_t>& fromA,
                     const Relation& b, const std::vector<int32_t>& fromB,
                     const std::vector<int32_t>& columnsOfB,
                     const Spread& tasks) {
  assert(fromA.size() == fromB.size());
  assert(allBelow(fromA, a.getRowCount()) && allBelow(fromB, b.getRowCount()));
  std::vector<Attribute> columns = a.getEmptyAttributes();
  std::vector<Attribute> emptyB = b.getEmptyAttributes();
  for (int32_t j : columnsOfB) columns.push_back(std::move(emptyB[j]));
  for (int32_t j = 0; j < a.getSize(); ++j) {
    columns[j].appendCells(a.column(j), fromA, tasks);
  }
  for (size_t k = 0; k < columnsOfB.size(); ++k) {
    columns[a.getSize() + k].appendCells(b.column(columnsOfB[k]), fromB, tasks);
  }
  return Relation("TEMP", std::move(columns));
}

Relation distinctRows(const Relation& relation) {
  return pick(relation, firstOfEach(relation, nullptr));
}

Result<Relation> unionOf(const Relation& a, const Relation& b) {
  if (auto failure = incompatible("union", a, b)) return *failure;
  if (auto failure = tooLarge(int64_t{a.getRowCount()} + b.getRowCount())) {
    return *failure;
  }
  UnionRows rows = unionRows(a, b, true);
  Relation result = pick(a, rows.fromA);
  result.appendRows(b, rows.fromB);
  return result;
}

Result<Relation> differenceOf(const Relation& a, const Relation& b) {
  if (auto failure = incompatible("difference", a, b)) return *failure;
  return pick(a, rowsByPresence(a, b, false));
}

Result<Relation> intersectionOf(const Relation& a, const Relation& b) {
  if (auto failure = incompatible("intersection", a, b)) return *failure;
  return pick(a, rowsByPresence(a, b, true));
}

Result<Relation> projectDistinct(const Relation& relation,
                                 const std::vector<std::string>& names) {
  std::vector<int32_t> columns;
  columns.reserve(names.size());
  for (size_t k = 0; k < names.size(); ++k) {
    for (size_t earlier = 0; earlier < k; ++earlier) {
      if (names[earlier] == names[k]) {
        return Failure{"column " + names[k] + " is listed twice", k};
      }
    }
    int32_t j = columnIndex(relation, names[k]);
    if (j == -1) {
      return Failure{"unknown column " + names[k], k, ErrorCode::kNotFound};
    }
    if (j == -2) {
      return Failure{"column " + names[k] + " is ambiguous", k,
                     ErrorCode::kAmbiguous};
    }
    columns.push_back(j);
  }
  // Rows are told apart by the named columns alone, read in place; one
  // column of short cells by the cells themselves.
  std::optional<std::vector<int32_t>> shortRows;
  if (columns.size() == 1)
    shortRows = firstOfEachShort(relation.column(columns[0]));
  std::vector<int32_t> rows =
      shortRows ? std::move(*shortRows) : firstOfEach(relation, &columns);
  std::vector<Attribute> empty = relation.getEmptyAttributes();
  std::vector<Attribute> projected;
  projected.reserve(columns.size());
  for (int32_t j : columns) {
    projected.push_back(empty[j]);
    projected.back().appendCells(relation.column(j), rows);
  }
  return Relation("TEMP", std::move(projected));
}

Result<Relation> renameColumns(const Relation& relation,
                               const std::vector<std::string>& names) {
  if (names.size() != static_cast<size_t>(relation.getSize())) {
    return Failure{"rename needs one name per column: " +
                   std::to_string(relation.getSize()) + " for " +
                   nameList(relation) + ", not " +
                   std::to_string(names.size())};
  }
  std::unordered_set<std::string_view> seen;
  for (size_t k = 0; k < names.size(); ++k) {
    if (!seen.insert(names[k]).second) {
      return Failure{"column name " + names[k] + " is given twice", k};
    }
  }
  Relation result = relation;
  result.setTableName("TEMP");
  for (size_t k = 0; k < names.size(); ++k) {
    result.renameAttributeAt(static_cast<int32_t>(k), names[k]);
  }
  return result;
}

Result<Relation> selectRows(const Relation& relation,
                            const Predicate& condition) {
  Result<std::vector<uint8_t>> marks = evaluate(relation, condition);
  if (!marks.ok()) return marks.failure();
  std::vector<int32_t> rows;
  for (size_t i = 0; i < marks.value().size(); ++i) {
    if (marks.value()[i]) rows.push_back(static_cast<int32_t>(i));
  }
  return pick(relation, rows);
}

Result<Relation> crossJoin(const Relation& a, const Relation& b) {
  if (auto failure = sharedName(a, b)) return *failure;
  if (auto failure = tooLarge(int64_t{a.getRowCount()} * b.getRowCount())) {
    return *failure;
  }
  return productOf(a, b);
}

Result<Relation> naturalJoin(const Relation& a, const Relation& b) {
  std::vector<KeyPair> keys;
  std::vector<int32_t> othersOfB;
  for (int32_t j = 0; j < b.getSize(); ++j) {
    const std::string name = b.column(j).getName();
    int32_t inA = columnIndex(a, name);
    if (inA == -2 || columnIndex(b, name) == -2) {
      return Failure{
          "column " + name + " appears twice on one side of the join", 0,
          ErrorCode::kAmbiguous};
    }
    if (inA >= 0) {
      keys.push_back({inA, j, false});
    } else {
      othersOfB.push_back(j);
    }
  }
  if (keys.empty()) {
    if (auto failure = tooLarge(int64_t{a.getRowCount()} * b.getRowCount())) {
      return *failure;
    }
    return crossOf(a, b, othersOfB);
  }
  auto pairs = hashJoin(a, b, keys);
  if (!pairs.ok()) return pairs.failure();
  return combineRows(a, pairs.value().first, b, pairs.value().second,
                     othersOfB);
}

Result<Relation> thetaJoin(const Relation& a, const Relation& b,
                           const Predicate& condition) {
  if (auto failure = sharedName(a, b)) return *failure;
  // A condition that names no column of either side fails before any work.
  std::vector<int32_t> none;
  Result<std::vector<uint8_t>> checked =
      evaluate(combineRows(a, none, b, none, columnIndices(b)), condition);
  if (!checked.ok()) return checked.failure();
  std::vector<KeyPair> keys;
  equalityKeys(a, b, condition, keys);
  Relation candidates("TEMP");
  if (keys.empty()) {
    if (auto failure = tooLarge(int64_t{a.getRowCount()} * b.getRowCount())) {
      return *failure;
    }
    candidates = productOf(a, b);
  } else {
    auto pairs = hashJoin(a, b, keys);
    if (!pairs.ok()) return pairs.failure();
    candidates = combineRows(a, pairs.value().first, b, pairs.value().second,
                             columnIndices(b));
  }
  // The whole condition decides, the keys that found the pairs included.
  return selectRows(candidates, condition);
}

}  // namespace dbms
