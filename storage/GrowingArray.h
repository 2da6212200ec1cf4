// A growable array of trivially copyable values in one block of memory,
// for the buffers that grow with a table (cells, their ends, hash tables).
// A block made at its full size comes from malloc, which may hand back
// memory the process freed: that costs nothing to touch, where fresh pages
// cost a page fault each. A block that grows past 4 MiB from a smaller one,
// as a column does while it is filled, becomes a mapping of its own instead,
// as does a zeroed block of 4 MiB or more: whole 2 MiB pieces from a 2 MiB
// boundary, so that a kernel that hands out huge pages by itself can back
// it with them, and freeing it gives back whole pieces. Such a block grows
// in place when the addresses after it are free, and otherwise by moving
// its pages to another 2 MiB boundary, which copies no bytes (realloc
// remaps to any page boundary). Huge pages are never asked for: where the
// kernel compacts memory for the regions that ask (its default), a first
// touch could wait for that, and on the machines measured such waits made
// a first call up to five times slower. Running out of memory goes the way
// of operator new: the new-handler is called until it frees memory or ends
// the process.
//
// Not installed: machinery of the storage and the engine, never of their
// interface.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

namespace dbms {

template <typename T>
class GrowingArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowingArray() = default;
  // n copies of value.
  GrowingArray(size_t n, const T& value) { assign(n, value); }
  // n values whose bytes are all zero, for a T that such bytes make a value
  // of. Fresh memory comes zeroed from the kernel, so this writes nothing.
  static GrowingArray zeroed(size_t n) {
    GrowingArray array;
    if (n == 0) return array;
    if (n * sizeof(T) >= kMapFrom) {
      array.place(mapAligned(n * sizeof(T)), n * sizeof(T));
    } else {
      void* block;
      while ((block = std::calloc(n, sizeof(T))) == nullptr) outOfMemory();
      array.items = static_cast<T*>(block);
      array.room = n;
    }
    array.count = n;
    return array;
  }
  GrowingArray(const GrowingArray& other) {
    append(other.data(), other.size());
  }
  GrowingArray(GrowingArray&& other) noexcept
      : items(std::exchange(other.items, nullptr)),
        count(std::exchange(other.count, 0)),
        room(std::exchange(other.room, 0)),
        mapped(std::exchange(other.mapped, 0)) {}
  GrowingArray& operator=(GrowingArray other) noexcept {
    std::swap(items, other.items);
    std::swap(count, other.count);
    std::swap(room, other.room);
    std::swap(mapped, other.mapped);
    return *this;
  }
  ~GrowingArray() {
    if (mapped > 0) {
      munmap(items, mapped);
    } else {
      std::free(items);
    }
  }

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  T* data() { return items; }
  const T* data() const { return items; }
  T& operator[](size_t i) { return items[i]; }
  const T& operator[](size_t i) const { return items[i]; }
  T* begin() { return items; }
  T* end() { return items + count; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }
  T& back() { return items[count - 1]; }

  void push_back(const T& value) {
    if (count == room) grow(count + 1);
    items[count++] = value;
  }
  // values may point into this array.
  void append(const T* values, size_t n) {
    if (n == 0) return;
    if (count + n > room) {
      const bool inside = values >= items && values < items + count;
      const size_t at = inside ? static_cast<size_t>(values - items) : 0;
      grow(count + n);
      if (inside) values = items + at;
    }
    std::memcpy(items + count, values, n * sizeof(T));
    count += n;
  }
  // Grows or shrinks to n values; new ones are left as they are, for the
  // caller to write.
  void resizeForWrite(size_t n) {
    reserve(n);
    count = n;
  }
  void assign(size_t n, const T& value) {
    resizeForWrite(n);
    for (size_t i = 0; i < n; ++i) items[i] = value;
  }
  void erase(size_t at, size_t n) {
    std::memmove(items + at, items + at + n, (count - at - n) * sizeof(T));
    count -= n;
  }
  void clear() { count = 0; }
  // Gives the memory back.
  void release() { *this = GrowingArray(); }
  void reserve(size_t n) {
    if (n > room) grow(n);
  }

 private:
  static constexpr size_t kHugePage = size_t{2} << 20;
  static constexpr size_t kMapFrom = 2 * kHugePage;

  static size_t wholeHugePages(size_t bytes) {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
  }

  // At least n values of room, and at least half again the current room,
  // so that appends take constant time on average.
  void grow(size_t n) {
    size_t wanted = room + room / 2;
    if (wanted < n) wanted = n;
    if (wanted < 16) wanted = 16;
    const size_t bytes = wanted * sizeof(T);
    const bool growingPast = room > 0 && room * sizeof(T) < kMapFrom;
    if (mapped > 0 || (bytes >= kMapFrom && growingPast)) {
      return growMapped(wholeHugePages(bytes));
    }
    void* block;
    while ((block = std::realloc(items, bytes)) == nullptr) outOfMemory();
    items = static_cast<T*>(block);
    room = wanted;
  }

  void growMapped(size_t bytes) {
    if (mapped == 0) {
      // Out of malloc's block, copied once.
      void* block = mapAligned(bytes);
      if (count > 0) std::memcpy(block, items, count * sizeof(T));
      std::free(items);
      return place(block, bytes);
    }
    void* block = mremap(items, mapped, bytes, 0);
    if (block == MAP_FAILED) {
      // Moved to a reserved range, which the move replaces.
      void* target = mapAligned(bytes);
      block =
          mremap(items, mapped, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, target);
      if (block == MAP_FAILED) {
        munmap(target, bytes);
        outOfMemory();
        return growMapped(bytes);
      }
    }
    place(block, bytes);
  }

  void place(void* block, size_t bytes) {
    items = static_cast<T*>(block);
    mapped = wholeHugePages(bytes);
    room = mapped / sizeof(T);
  }

  // Fresh pages that read as zero, bytes rounded up to whole huge pages,
  // starting on a huge page's boundary: mapped with a huge page to spare,
  // whose unaligned ends are given back.
  static void* mapAligned(size_t bytes) {
    bytes = wholeHugePages(bytes);
    void* raw;
    while ((raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) == MAP_FAILED) {
      outOfMemory();
    }
    const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > begin) munmap(raw, aligned - begin);
    const uintptr_t end = begin + bytes + kHugePage;
    if (end > aligned + bytes) {
      munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    }
    return reinterpret_cast<void*>(aligned);
  }

  static void outOfMemory() {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) std::abort();
    handler();
  }

  T* items = nullptr;
  size_t count = 0;
  size_t room = 0;
  size_t mapped = 0;  // the bytes of a block of our own mapping; 0 for malloc's
};

}  // namespace dbms
