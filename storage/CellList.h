// The cells of one column, kept compactly: every cell's bytes one after
// another in a single buffer, and the end of each cell. A cell costs its
// length plus four bytes, instead of a heap object each.
//
// A cell read from a line of a TextArena (storage/TextArena.h) may instead
// be kept as the place of its token there, four bytes in all: the list
// then holds a reference per cell, either such a place or the index of a
// cell of its own buffer. Copies share the arena, whose text never changes.
//
// Not installed: columns (storage/Attribute.h) hold their cells here.

#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parallel/Spread.h"
#include "storage/GrowingArray.h"
#include "storage/TextArena.h"

namespace dbms {

class CellList {
 public:
  // A copy of source whose bytes are copied a piece at a time by tasks,
  // which may run side by side; a plain copy without tasks.
  static CellList copyOf(const CellList& source, const Spread& tasks);

  size_t size() const { return shared ? refs.size() : ownedCount(); }
  bool empty() const { return size() == 0; }

  // The cell at index, valid until the list next changes.
  // REQUIRES: index < size().
  std::string_view operator[](size_t index) const {
    assert(index < size());
    if (!shared) return owned(index);
    const uint32_t ref = refs[index];
    if (ref & kOwned) return owned(ref & ~kOwned);
    return text->cellAt(base + ref);
  }

  // The index of every cell equal to value, in order; of those at first
  // .. last - 1 only, in the second form.
  // REQUIRES: first <= last <= size().
  std::vector<int32_t> indicesOf(std::string_view value) const {
    return indicesOf(value, 0, size());
  }
  std::vector<int32_t> indicesOf(std::string_view value, size_t first,
                                 size_t last) const;

  void push_back(std::string_view cell);
  // The same for a cell of the arena's last line, read as
  // TextArena::cellAt reads it: kept as its place when it can be, else
  // copied like any other.
  void push_back(std::string_view cell,
                 const std::shared_ptr<const TextArena>& arena);
  // Appends the cells the arena reads at base + places[0], base +
  // places[stride], and so on, as TextArena::cellAt reads them, kept as
  // those places where the list can refer to them and copied otherwise.
  void pushPlaces(uint64_t base, std::span<const uint32_t> places,
                  size_t stride, const std::shared_ptr<const TextArena>& arena);
  // Appends the cells of source at the given indices, in that order; source
  // may be this list.
  // REQUIRES: every index in 0 .. source.size() - 1.
  void append(const CellList& source, const std::vector<int32_t>& indices);
  // The same, the indices cut into pieces that tasks copy side by side.
  void append(const CellList& source, const std::vector<int32_t>& indices,
              const Spread& tasks);
  // Keeps only the cells at the given indices, moving them down in place:
  // no new buffer, unlike a copy of the kept cells.
  // REQUIRES: the indices ascend, each in 0 .. size() - 1.
  void keep(const std::vector<int32_t>& indices);
  // Removes the cell at index; later cells move down by one.
  // REQUIRES: index < size().
  void erase(size_t index);
  void clear();

 private:
  // A reference with this bit is the index of a cell of the list's own
  // buffer; without it, a place in the arena, less base.
  static constexpr uint32_t kOwned = uint32_t{1} << 31;

  size_t ownedCount() const { return wide ? wideEnds.size() : ends.size(); }
  std::string_view owned(size_t index) const {
    size_t begin = index == 0 ? 0 : endOf(index - 1);
    return std::string_view(bytes() + begin, endOf(index) - begin);
  }
  size_t endOf(size_t index) const {
    return wide ? wideEnds[index] : ends[index];
  }
  void setEnd(size_t index, size_t end) {
    if (wide) {
      wideEnds[index] = end;
    } else {
      ends[index] = static_cast<uint32_t>(end);
    }
  }
  void prefetchEnds(size_t index) const {
    if (wide) {
      __builtin_prefetch(&wideEnds[index]);
    } else {
      __builtin_prefetch(&ends[index]);
    }
  }
  // Never null, so that an empty cell is still a string for C interfaces.
  const char* bytes() const { return data.empty() ? "" : data.data(); }
  void pushOwned(std::string_view cell);
  void eraseOwned(size_t index);
  // Keeps the place when the list can refer to it; false otherwise.
  bool pushPlace(uint64_t position,
                 const std::shared_ptr<const TextArena>& arena);
  // Moves to a reference per cell.
  void share(const std::shared_ptr<const TextArena>& arena, uint64_t from);
  // Moves to 64-bit ends, for a column of more than 4 GiB of text.
  void widen();
  // For lists of their own buffers: the bytes of source's cells at
  // indices[0 .. n - 1], and a copy of them to cells first .. first + n - 1
  // of this list, whose bytes begin at written, room made.
  static size_t bytesAt(const CellList& source, const int32_t* indices,
                        size_t n);
  void copyAt(const CellList& source, const int32_t* indices, size_t n,
              size_t first, size_t written);

  GrowingArray<char> data;
  GrowingArray<uint32_t> ends;
  GrowingArray<uint64_t> wideEnds;  // used instead of ends once wide
  bool wide = false;
  // With shared: a reference per cell, the arena and the place that
  // references count from.
  bool shared = false;
  GrowingArray<uint32_t> refs;
  std::shared_ptr<const TextArena> text;
  uint64_t base = 0;
};

}  // namespace dbms
