// A growable array of trivially copyable values in one block of memory,
// for the buffers that grow with a table (cells, their ends, hash tables).
// It grows by realloc, which moves a block that malloc mapped on its own by
// remapping its pages rather than copying them, and otherwise reuses memory
// the process already has, which costs less than fresh pages from the
// kernel. From 4 MiB up it offers the block to the kernel for huge pages, so
// that filling it takes a page fault per 2 MiB instead of per 4 KiB. Running
// out of memory goes the way of operator new: the new-handler is called
// until it frees memory or ends the process.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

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
    void* block;
    while (n > 0 && (block = std::calloc(n, sizeof(T))) == nullptr) {
      outOfMemory();
    }
    if (n > 0) {
      array.items = static_cast<T*>(block);
      array.count = array.room = n;
      offerHugePages(block, n * sizeof(T));
    }
    return array;
  }
  GrowingArray(const GrowingArray& other) {
    append(other.data(), other.size());
  }
  GrowingArray(GrowingArray&& other) noexcept
      : items(std::exchange(other.items, nullptr)),
        count(std::exchange(other.count, 0)),
        room(std::exchange(other.room, 0)) {}
  GrowingArray& operator=(GrowingArray other) noexcept {
    std::swap(items, other.items);
    std::swap(count, other.count);
    std::swap(room, other.room);
    return *this;
  }
  ~GrowingArray() { std::free(items); }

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

  // At least n values of room, and at least half again the current room,
  // so that appends take constant time on average.
  void grow(size_t n) {
    size_t wanted = room + room / 2;
    if (wanted < n) wanted = n;
    if (wanted < 16) wanted = 16;
    const size_t bytes = wanted * sizeof(T);
    void* block;
    while ((block = std::realloc(items, bytes)) == nullptr) outOfMemory();
    items = static_cast<T*>(block);
    room = wanted;
    offerHugePages(block, bytes);
  }

  static void outOfMemory() {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) std::abort();
    handler();
  }

  // A block of 4 MiB or more, from the page it starts in to the page it
  // ends in: the kernel backs the aligned 2 MiB pieces inside with huge
  // pages, and a block that malloc mapped on its own stays one mapping, which
  // its realloc needs to remap the block instead of copying it.
  static void offerHugePages([[maybe_unused]] void* block,
                             [[maybe_unused]] size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes < 2 * kHugePage) return;
    constexpr uintptr_t kPage = 4096;
    uintptr_t first = reinterpret_cast<uintptr_t>(block) & ~(kPage - 1);
    uintptr_t last =
        (reinterpret_cast<uintptr_t>(block) + bytes + kPage - 1) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
  }

  T* items = nullptr;
  size_t count = 0;
  size_t room = 0;
};
