#include "storage/CellList.h"

#include <limits>

void CellList::push_back(std::string_view cell) {
  data.append(cell);
  if (!wide && data.size() > std::numeric_limits<uint32_t>::max()) widen();
  if (wide) {
    wideEnds.push_back(data.size());
  } else {
    ends.push_back(static_cast<uint32_t>(data.size()));
  }
}

void CellList::erase(size_t index) {
  size_t begin = index == 0 ? 0 : endOf(index - 1);
  size_t length = endOf(index) - begin;
  data.erase(begin, length);
  if (wide) {
    wideEnds.erase(wideEnds.begin() + index);
    for (size_t i = index; i < wideEnds.size(); ++i) wideEnds[i] -= length;
  } else {
    ends.erase(ends.begin() + index);
    for (size_t i = index; i < ends.size(); ++i) {
      ends[i] -= static_cast<uint32_t>(length);
    }
  }
}

void CellList::clear() {
  data.clear();
  ends.clear();
  wideEnds.clear();
  wide = false;
}

void CellList::reserve(size_t cells, size_t bytes) {
  data.reserve(bytes);
  if (wide) {
    wideEnds.reserve(cells);
  } else {
    ends.reserve(cells);
  }
}

void CellList::widen() {
  wideEnds.assign(ends.begin(), ends.end());
  ends.clear();
  ends.shrink_to_fit();
  wide = true;
}
