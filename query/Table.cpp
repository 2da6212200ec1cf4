/*
 * Builds columns of cells and looks after the memory of large buffers. A column is filled one
 * value at a time or by copying chosen rows of another column of the same type, numbers going to
 * one buffer and text to a run of bytes with each cell's end. The null marks are shared state that
 * every append must keep in step: either empty, or one for each cell.
 */
#include "query/Table.h"

#include <algorithm>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace dbms::query {

// A block of 4 MiB holds a whole aligned 2 MiB page wherever it begins: from 1 MiB to 5 MiB, first
// rounds up to 2 MiB and last down to 4 MiB, giving one page. The second test keeps begin + bytes
// from wrapping around.
HugePages hugePagesWithin(uintptr_t begin, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (bytes < 2 * kHugePage || begin > UINTPTR_MAX - bytes) return {};
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  return {first, last};
}

void adviseHugePages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const HugePages pages =
      hugePagesWithin(reinterpret_cast<uintptr_t>(block), bytes);
  // Only advice: where the kernel declines, the pages stay small.
  if (pages.last > pages.first) {
    madvise(reinterpret_cast<void*>(pages.first), pages.last - pages.first,
            MADV_HUGEPAGE);
  }
#else
  (void)block;
  (void)bytes;
#endif
}

void keepFreedMemory() {
#ifdef __GLIBC__
  // Every block from the heaps, however large: glibc maps a block of more
  // than 32 MiB on its own and unmaps it as soon as it is freed.
  mallopt(M_MMAP_MAX, 0);
  // Fixed, so that glibc does not move it as it frees large blocks.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

// Marks being present does not prove a NULL: append can copy only unmarked rows from a source that
// has marks, so the marks are searched.
bool Cells::hasNulls() const {
  return std::find(nulls.begin(), nulls.end(), 1) != nulls.end();
}

void Cells::reserve(size_t rows) {
  if (type.kind == Kind::kText) {
    ends.reserve(rows);
  } else {
    numbers.reserve(rows);
  }
}

// A NULL cell comes before the first NULL mark is needed: marks start when
// the first NULL does, zero for the rows before it.
void Cells::addNumber(int64_t value) {
  numbers.push_back(value);
  if (!nulls.empty()) nulls.push_back(0);
}

void Cells::addText(std::string_view value) {
  bytes.insert(bytes.end(), value.begin(), value.end());
  ends.push_back(bytes.size());
  if (!nulls.empty()) nulls.push_back(0);
}

void Cells::addNull() {
  // Must come before the cell is pushed, as size() counts cells: after three numbers the marks
  // become 0, 0, 0 and the 1 below makes four.
  if (nulls.empty()) nulls.assign(size(), 0);
  if (type.kind == Kind::kText) {
    // Repeating the last end gives the cell an empty text, so the next cell still begins in the
    // right place.
    ends.push_back(bytes.size());
  } else {
    numbers.push_back(0);
  }
  nulls.push_back(1);
}

void Cells::append(const Cells& source, std::span<const uint32_t> rows) {
  const size_t before = size();
  if (type.kind == Kind::kText) {
    size_t total = 0;
    // A cell's length is its end less the end before it, row 0 beginning at 0: with ends 3, 3, 8,
    // row 1 is empty and row 2 has 5 bytes.
    for (uint32_t row : rows) {
      total += source.ends[row] - (row == 0 ? 0 : source.ends[row - 1]);
    }
    // Sized once, then each cell copied into place.
    size_t at = bytes.size();
    bytes.resize(at + total);
    ends.resize(before + rows.size());
    char* out = bytes.data();
    const char* in = source.bytes.data();
    const uint64_t* sourceEnds = source.ends.data();
    for (size_t k = 0; k < rows.size(); ++k) {
      const uint32_t row = rows[k];
      const uint64_t begin = row == 0 ? 0 : sourceEnds[row - 1];
      const uint64_t length = sourceEnds[row] - begin;
      // A column of empty texts may have no byte buffer at all, and memcpy must not be given a
      // null pointer even for zero bytes.
      if (length > 0) std::memcpy(out + at, in + begin, length);
      at += length;
      ends[before + k] = at;
    }
  } else {
    numbers.resize(before + rows.size());
    int64_t* out = numbers.data() + before;
    const int64_t* in = source.numbers.data();
    for (size_t k = 0; k < rows.size(); ++k) out[k] = in[rows[k]];
  }
  if (!source.nulls.empty() || !nulls.empty()) {
    // The explicit 0 is needed, since a plain resize of a Buffer leaves new elements unset. It
    // marks the earlier cells as not NULL when marks start here, and changes nothing when they
    // already exist.
    nulls.resize(before, 0);
    nulls.reserve(before + rows.size());
    for (uint32_t row : rows) nulls.push_back(source.isNull(row) ? 1 : 0);
  }
}

void Cells::appendPadded(const Cells& source, std::span<const uint32_t> rows) {
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  if (std::find(rows.begin(), rows.end(), kNone) == rows.end()) {
    append(source, rows);
    return;
  }
  const size_t before = size();
  if (type.kind == Kind::kText) {
    size_t total = 0;
    for (uint32_t row : rows) {
      if (row != kNone) {
        total += source.ends[row] - (row == 0 ? 0 : source.ends[row - 1]);
      }
    }
    size_t at = bytes.size();
    bytes.resize(at + total);
    ends.resize(before + rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
      const uint32_t row = rows[k];
      if (row != kNone) {
        const uint64_t begin = row == 0 ? 0 : source.ends[row - 1];
        const uint64_t length = source.ends[row] - begin;
        if (length > 0) {
          std::memcpy(bytes.data() + at, source.bytes.data() + begin, length);
        }
        at += length;
      }
      // A padded row leaves at where it was, so its end equals the one before and its text is
      // empty.
      ends[before + k] = at;
    }
  } else {
    numbers.resize(before + rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
      numbers[before + k] = rows[k] == kNone ? 0 : source.numbers[rows[k]];
    }
  }
  // Reached only with at least one padded row, so marks are needed whatever the source has.
  nulls.resize(before, 0);
  nulls.reserve(before + rows.size());
  for (uint32_t row : rows) {
    nulls.push_back(row == kNone || source.isNull(row) ? 1 : 0);
  }
}

void Cells::appendOne(const Cells& source, size_t row) {
  if (source.isNull(row)) {
    addNull();
  } else if (type.kind == Kind::kText) {
    addText(source.text(row));
  } else {
    addNumber(source.numbers[row]);
  }
}

// A NULL and an empty text both show as "", so a caller that must tell them apart has to ask
// isNull.
std::string Cells::show(size_t row) const {
  if (isNull(row)) return "";
  switch (type.kind) {
    case Kind::kInteger:
      return std::to_string(numbers[row]);
    case Kind::kDecimal:
      return formatDecimal(numbers[row], type.scale);
    case Kind::kBoolean:
      return numbers[row] ? "true" : "false";
    case Kind::kText:
      return std::string(text(row));
    case Kind::kNull:
      break;
  }
  return "";
}

std::string Column::typeText() const {
  return declared.empty() ? typeName(type()) : declared;
}

}  // namespace dbms::query
