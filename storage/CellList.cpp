#include "storage/CellList.h"

#include <algorithm>
#include <cstring>
#include <limits>

void CellList::push_back(std::string_view cell) {
  data.append(cell.data(), cell.size());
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
  size_t bytes = 0;
  for (int32_t index : indices) bytes += source[index].size();
  if (!wide && data.size() + bytes > std::numeric_limits<uint32_t>::max()) {
    widen();
  }
  // Room first, then each run of consecutive cells in one copy, its ends
  // shifted from the source's.
  const size_t start = data.size();
  const size_t first = size();
  data.resizeForWrite(start + bytes);
  if (wide) {
    wideEnds.resizeForWrite(first + indices.size());
  } else {
    ends.resizeForWrite(first + indices.size());
  }
  char* out = data.data() + start;
  size_t written = start;
  for (size_t k = 0; k < indices.size();) {
    size_t run = k + 1;
    while (run < indices.size() && indices[run] == indices[run - 1] + 1) ++run;
    const size_t from = indices[k] == 0 ? 0 : source.endOf(indices[k] - 1);
    const size_t to = source.endOf(indices[run - 1]);
    std::memcpy(out, source.data.data() + from, to - from);
    out += to - from;
    for (size_t m = k; m < run; ++m) {
      size_t end = written + (source.endOf(indices[m]) - from);
      if (wide) {
        wideEnds[first + m] = end;
      } else {
        ends[first + m] = static_cast<uint32_t>(end);
      }
    }
    written += to - from;
    k = run;
  }
}

void CellList::erase(size_t index) {
  size_t begin = index == 0 ? 0 : endOf(index - 1);
  size_t length = endOf(index) - begin;
  data.erase(begin, length);
  if (wide) {
    wideEnds.erase(index, 1);
    for (size_t i = index; i < wideEnds.size(); ++i) wideEnds[i] -= length;
  } else {
    ends.erase(index, 1);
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
  wideEnds.resizeForWrite(ends.size());
  std::copy(ends.begin(), ends.end(), wideEnds.begin());
  ends.release();
  wide = true;
}
