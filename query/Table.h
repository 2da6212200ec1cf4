// dbms-algebra's tables: typed columns of cells, each of which may be NULL.
// A column's cells are immutable once built and shared by pointer, so that a
// scan, a rename or a projection onto plain columns copies no cell.
//
// A relation in the algebra is a set: the operators (query/Operators.h)
// keep every result free of equal rows, two NULLs counting as equal there.

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/Value.h"

namespace dbms::query {

// Asks for the 2 MiB pages that lie whole in a block of at least 4 MiB to
// be huge pages. For the buffers an operator makes for itself and reads
// at random, the hashes of rows and their partitions: their rows are
// then found with a TLB miss per 2 MiB instead of per 4 KiB, and
// partitioning 20M rows took 15 to 21 ms with them, 30 to 55 without.
// Not for cells, which are written once in order: there, where the
// memory came fresh from the host, huge pages made a union of 10M rows
// half as slow again.
void adviseHugePages(void* block, size_t bytes);

// The addresses from first to last that adviseHugePages advises for a
// block of bytes at begin: whole 2 MiB pages, none for a smaller block.
struct HugePages {
  uintptr_t first = 0;
  uintptr_t last = 0;
};
HugePages hugePagesWithin(uintptr_t begin, size_t bytes);

// An allocator that leaves the elements a resize adds default-initialized,
// which for numbers and bytes is not at all: a buffer about to be written
// over is not zeroed first, and the pages of a large one are first touched
// by the threads that fill it, side by side, rather than by one.
template <typename T>
struct Uninitialized : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  Uninitialized() = default;
  template <typename U>
  Uninitialized(const Uninitialized<U>&) noexcept {}

  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
};

template <typename T>
using Buffer = std::vector<T, Uninitialized<T>>;

// Has the allocator keep the memory the process frees, blocks of any
// size, for what it allocates next, handing back only what passes 256 MiB
// free at the top of a heap: on machines where fresh memory costs about a
// millisecond a MiB to touch and much of that again to hand back, a
// statement that makes and frees large buffers one after another spends
// most of its time there. For programs that run large statements, once,
// before their first thread.
void keepFreedMemory();

// The cells of one column. INTEGER cells, DECIMAL units and BOOLEAN 0 or 1
// are numbers; TEXT cells are bytes one after another with the end of each.
// A NULL cell holds 0 or an empty text, and nulls marks it.
struct Cells {
  Type type;
  Buffer<int64_t> numbers;
  Buffer<char> bytes;
  Buffer<uint64_t> ends;
  Buffer<uint8_t> nulls;  // empty while no cell is NULL, else 1 a row

  explicit Cells(Type type) : type(type) {}

  size_t size() const {
    return type.kind == Kind::kText ? ends.size() : numbers.size();
  }
  bool isNull(size_t row) const { return !nulls.empty() && nulls[row] != 0; }
  bool hasNulls() const;
  std::string_view text(size_t row) const {
    uint64_t begin = row == 0 ? 0 : ends[row - 1];
    return std::string_view(bytes.data() + begin, ends[row] - begin);
  }

  void reserve(size_t rows);
  void addNumber(int64_t value);
  void addText(std::string_view value);
  void addNull();
  // Appends the cells of source at the rows given, in order; source has
  // this type.
  void append(const Cells& source, std::span<const uint32_t> rows);
  // As append, where a row of 0xFFFFFFFF stands for a NULL cell.
  void appendPadded(const Cells& source, std::span<const uint32_t> rows);
  // Appends row of source; the same type.
  void appendOne(const Cells& source, size_t row);

  // The cell as text: "" for NULL, the number's digits, "true" or "false".
  std::string show(size_t row) const;
};

// A column of a table: its name, the relation it came from (what R.a
// names), what its type was declared as (a save file's "VARCHAR(20)"; empty
// for the type's own name) and its cells.
struct Column {
  std::string name;
  std::string relation;
  std::string declared;
  bool key = false;
  std::shared_ptr<const Cells> cells;

  Type type() const { return cells->type; }
  // The type as users see it: declared, or typeName(type()).
  std::string typeText() const;
};

class Table {
 public:
  Table() = default;
  Table(std::string name, std::vector<Column> columns, size_t rows)
      : name(std::move(name)), columns(std::move(columns)), rows(rows) {}

  std::string name;
  std::vector<Column> columns;
  size_t rows = 0;
};

}  // namespace dbms::query
