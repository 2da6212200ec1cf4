// The cells of one column, kept compactly: every cell's bytes one after
// another in a single buffer, and the end of each cell. A cell costs its
// length plus four bytes, instead of a heap object each.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/GrowingArray.h"

class CellList {
 public:
  size_t size() const { return wide ? wideEnds.size() : ends.size(); }
  bool empty() const { return size() == 0; }

  // The cell at index, valid until the list next changes; the caller keeps
  // index below size().
  std::string_view operator[](size_t index) const {
    size_t begin = index == 0 ? 0 : endOf(index - 1);
    return std::string_view(bytes() + begin, endOf(index) - begin);
  }

  void push_back(std::string_view cell);
  // Appends the cells of source at the given indices, in that order; source
  // may be this list. The caller keeps the indices below source.size().
  void append(const CellList& source, const std::vector<int32_t>& indices);
  // Removes the cell at index; later cells move down by one.
  void erase(size_t index);
  void clear();

 private:
  size_t endOf(size_t index) const {
    return wide ? wideEnds[index] : ends[index];
  }
  // Never null, so that an empty cell is still a string for C interfaces.
  const char* bytes() const { return data.empty() ? "" : data.data(); }
  // Moves to 64-bit ends, for a column of more than 4 GiB of text.
  void widen();

  GrowingArray<char> data;
  GrowingArray<uint32_t> ends;
  GrowingArray<uint64_t> wideEnds;  // used instead of ends once wide
  bool wide = false;
};
