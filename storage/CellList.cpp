#include "storage/CellList.h"

#include <algorithm>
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

void CellList::append(const CellList& source,
                      const std::vector<int32_t>& indices) {
  if (&source == this) {
    CellList copy = source;
    return append(copy, indices);
  }
  // Room first, so that a large append copies every byte once.
  size_t bytes = 0;
  for (int32_t index : indices) bytes += source[index].size();
  data.reserve(data.size() + bytes);
  size_t cells = size() + indices.size();
  if (wide) {
    wideEnds.reserve(std::max(cells, 2 * wideEnds.capacity()));
  } else {
    ends.reserve(std::max(cells, 2 * ends.capacity()));
  }
  for (int32_t index : indices) push_back(source[index]);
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

void CellList::widen() {
  wideEnds.assign(ends.begin(), ends.end());
  ends.clear();
  ends.shrink_to_fit();
  wide = true;
}
