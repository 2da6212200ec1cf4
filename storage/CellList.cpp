#include "storage/CellList.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <optional>

#include "storage/Requires.h"

namespace dbms {

std::vector<int32_t> CellList::indicesOf(std::string_view value, size_t first,
                                         size_t last) const {
  assert(first <= last && last <= size());
  std::vector<int32_t> found;
  if (shared || wide) {
    for (size_t i = first; i < last; ++i) {
      if ((*this)[i] == value) found.push_back(static_cast<int32_t>(i));
    }
    return found;
  }
  // The usual case in one pass over the ends, without a view per cell: most
  // cells differ in length already.
  const char* text = bytes();
  uint32_t begin = first == 0 ? 0 : ends[first - 1];
  for (size_t i = first; i < last; ++i) {
    const uint32_t end = ends[i];
    if (end - begin == value.size() &&
        std::memcmp(text + begin, value.data(), value.size()) == 0) {
      found.push_back(static_cast<int32_t>(i));
    }
    begin = end;
  }
  return found;
}

void CellList::push_back(std::string_view cell) {
  if (shared) refs.push_back(kOwned | static_cast<uint32_t>(ownedCount()));
  pushOwned(cell);
}

void CellList::push_back(std::string_view cell,
                         const std::shared_ptr<const TextArena>& arena) {
  if (std::optional<uint64_t> place = arena->insideLastLine(cell.data())) {
    std::string_view found = arena->cellAt(*place);
    if (found.data() == cell.data() && found.size() == cell.size() &&
        pushPlace(*place, arena)) {
      return;
    }
  }
  push_back(cell);
}

void CellList::pushPlaces(uint64_t base, std::span<const uint32_t> places,
                          size_t stride,
                          const std::shared_ptr<const TextArena>& arena) {
  for (size_t k = 0; k < places.size(); k += stride) {
    const uint64_t position = base + places[k];
    if (!pushPlace(position, arena)) push_back(arena->cellAt(position));
  }
}

bool CellList::pushPlace(uint64_t position,
                         const std::shared_ptr<const TextArena>& arena) {
  if (!shared) share(arena, position);
  if (text != arena || position < base || position - base >= kOwned) {
    return false;
  }
  refs.push_back(static_cast<uint32_t>(position - base));
  return true;
}

void CellList::share(const std::shared_ptr<const TextArena>& arena,
                     uint64_t from) {
  const size_t count = ownedCount();
  refs.resizeForWrite(count);
  for (size_t k = 0; k < count; ++k) {
    refs[k] = kOwned | static_cast<uint32_t>(k);
  }
  text = arena;
  base = from;
  shared = true;
}

void CellList::pushOwned(std::string_view cell) {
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
  append(source, indices, Spread());
}

void CellList::append(const CellList& source,
                      const std::vector<int32_t>& indices,
                      const Spread& tasks) {
  assert(allBelow(indices, static_cast<int64_t>(source.size())));
  if (&source == this) {
    CellList copy = source;
    return append(copy, indices, tasks);
  }
  if (shared || source.shared) {
    // Places stay places where this list can refer to them.
    for (int32_t index : indices) {
      const uint32_t ref = source.shared ? source.refs[index] : kOwned;
      if (!(ref & kOwned) && pushPlace(source.base + ref, source.text)) {
        continue;
      }
      push_back(source[index]);
    }
    return;
  }
  // Pieces of kPiece cells where tasks are given: a piece's copy costs far
  // more than handing it out, and a result of some thousands of rows has
  // several. Each piece's bytes are counted, then room is made, then the
  // pieces are copied to where their bytes begin.
  constexpr size_t kPiece = 4096;
  const size_t n = indices.size();
  const bool spread = tasks && n >= 2 * kPiece;
  const size_t piece = spread ? kPiece : n;
  const size_t pieces = spread ? (n + kPiece - 1) / kPiece : 1;
  const auto each = [&](const std::function<void(size_t)>& task) {
    if (spread) {
      tasks(pieces, task);
    } else {
      task(0);
    }
  };
  std::vector<size_t> starts(pieces + 1, 0);
  each([&](size_t p) {
    starts[p + 1] = bytesAt(source, indices.data() + p * piece,
                            std::min(piece, n - p * piece));
  });
  for (size_t p = 1; p <= pieces; ++p) starts[p] += starts[p - 1];
  if (!wide &&
      data.size() + starts[pieces] > std::numeric_limits<uint32_t>::max()) {
    widen();
  }
  const size_t start = data.size();
  const size_t first = size();
  data.resizeForWrite(start + starts[pieces]);
  if (wide) {
    wideEnds.resizeForWrite(first + n);
  } else {
    ends.resizeForWrite(first + n);
  }
  each([&](size_t p) {
    copyAt(source, indices.data() + p * piece, std::min(piece, n - p * piece),
           first + p * piece, start + starts[p]);
  });
}

// Scattered rows miss the cache: the ends of a row kAhead rows on are
// loaded while this one is read, and in the copy, its bytes too.
constexpr size_t kAhead = 16;

size_t CellList::bytesAt(const CellList& source, const int32_t* indices,
                         size_t n) {
  size_t bytes = 0;
  for (size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) source.prefetchEnds(indices[k + kAhead]);
    bytes += source.owned(indices[k]).size();
  }
  return bytes;
}

void CellList::copyAt(const CellList& source, const int32_t* indices, size_t n,
                      size_t first, size_t written) {
  // Each run of consecutive cells in one copy, its ends shifted from the
  // source's.
  char* out = data.data() + written;
  for (size_t k = 0; k < n;) {
    if (k + kAhead < n) {
      __builtin_prefetch(source.owned(indices[k + kAhead]).data());
    }
    size_t run = k + 1;
    while (run < n && indices[run] == indices[run - 1] + 1) ++run;
    const size_t from = indices[k] == 0 ? 0 : source.endOf(indices[k] - 1);
    const size_t to = source.endOf(indices[run - 1]);
    if (to > from) std::memcpy(out, source.data.data() + from, to - from);
    out += to - from;
    for (size_t m = k; m < run; ++m) {
      setEnd(first + m, written + (source.endOf(indices[m]) - from));
    }
    written += to - from;
    k = run;
  }
}

CellList CellList::copyOf(const CellList& source, const Spread& tasks) {
  // Pieces of this many cells, each its ends' and its bytes' copies.
  constexpr size_t kPiece = size_t{1} << 16;
  const size_t n = source.size();
  if (source.shared || !tasks || n < 2 * kPiece) return source;
  CellList copy;
  copy.wide = source.wide;
  copy.data.resizeForWrite(source.data.size());
  if (copy.wide) {
    copy.wideEnds.resizeForWrite(n);
  } else {
    copy.ends.resizeForWrite(n);
  }
  tasks((n + kPiece - 1) / kPiece, [&](size_t p) {
    const size_t first = p * kPiece;
    const size_t last = std::min(n, first + kPiece);
    if (copy.wide) {
      std::memcpy(copy.wideEnds.data() + first, source.wideEnds.data() + first,
                  (last - first) * sizeof(uint64_t));
    } else {
      std::memcpy(copy.ends.data() + first, source.ends.data() + first,
                  (last - first) * sizeof(uint32_t));
    }
    const size_t from = first == 0 ? 0 : source.endOf(first - 1);
    const size_t to = source.endOf(last - 1);
    if (to > from) {
      std::memcpy(copy.data.data() + from, source.data.data() + from,
                  to - from);
    }
  });
  return copy;
}

void CellList::keep(const std::vector<int32_t>& indices) {
  assert(ascendingBelow(indices, static_cast<int64_t>(size())));
  const size_t n = indices.size();
  if (shared) {
    // Only the references move; a removed cell of the list's own buffer
    // stays there unreferenced until the list is cleared.
    for (size_t k = 0; k < n; ++k) refs[k] = refs[indices[k]];
    refs.resizeForWrite(n);
    return;
  }
  // Each run of consecutive cells moves down in one copy. Every index is at
  // least its position, so an end is read before its place is written.
  size_t written = 0;
  for (size_t k = 0; k < n;) {
    size_t run = k + 1;
    while (run < n && indices[run] == indices[run - 1] + 1) ++run;
    const size_t from = indices[k] == 0 ? 0 : endOf(indices[k] - 1);
    const size_t to = endOf(indices[run - 1]);
    if (to > from && written != from) {
      std::memmove(data.data() + written, data.data() + from, to - from);
    }
    for (size_t m = k; m < run; ++m) {
      setEnd(m, written + (endOf(indices[m]) - from));
    }
    written += to - from;
    k = run;
  }
  data.resizeForWrite(written);
  if (wide) {
    wideEnds.resizeForWrite(n);
  } else {
    ends.resizeForWrite(n);
  }
}

void CellList::erase(size_t index) {
  assert(index < size());
  if (!shared) return eraseOwned(index);
  const uint32_t ref = refs[index];
  refs.erase(index, 1);
  if (!(ref & kOwned)) return;
  const uint32_t removed = ref & ~kOwned;
  eraseOwned(removed);
  for (uint32_t& later : refs) {
    if ((later & kOwned) && (later & ~kOwned) > removed) --later;
  }
}

void CellList::eraseOwned(size_t index) {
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
  shared = false;
  refs.clear();
  text.reset();
  base = 0;
}

void CellList::widen() {
  wideEnds.resizeForWrite(ends.size());
  std::copy(ends.begin(), ends.end(), wideEnds.begin());
  ends.release();
  wide = true;
}

}  // namespace dbms
