// A growable array of trivially copyable values in one block of memory,
// for the buffers that grow with a table (cells, their ends, hash tables).
// A block of 1 MiB or more is mapped from the kernel and grown by
// remapping its pages rather than copying them, so that growing a column
// never holds two copies of it; malloc would map it too at first, but it
// raises that threshold as large blocks are freed, and then realloc copies.
// From 4 MiB up the block is offered to the kernel for huge pages, so that
// filling it takes a page fault per 2 MiB instead of per 4 KiB. Running out
// of memory goes the way of operator new: the new-handler is called until
// it frees memory or ends the process.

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
    if (n == 0) return array;
    if (n * sizeof(T) >= kMapFrom) {
      array.mapFresh(n * sizeof(T));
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
  static constexpr size_t kMapFrom = size_t{1} << 20;
  static constexpr size_t kPage = 4096;
  static constexpr size_t kHugePage = size_t{2} << 20;

  // At least n values of room, and at least half again the current room,
  // so that appends take constant time on average.
  void grow(size_t n) {
    size_t wanted = room + room / 2;
    if (wanted < n) wanted = n;
    if (wanted < 16) wanted = 16;
    const size_t bytes = wanted * sizeof(T);
    if (bytes >= kMapFrom) return growMapped(bytes);
    void* block;
    while ((block = std::realloc(items, bytes)) == nullptr) outOfMemory();
    items = static_cast<T*>(block);
    room = wanted;
  }

  void growMapped(size_t bytes) {
    bytes = (bytes + kPage - 1) & ~(kPage - 1);
    if (mapped > 0) {
      void* block = mremap(items, mapped, bytes, MREMAP_MAYMOVE);
      if (block != MAP_FAILED) return place(block, bytes);
    }
    // Copied into a fresh mapping, as from malloc's block or when the
    // kernel cannot move this one.
    T* old = items;
    const size_t oldMapped = mapped;
    mapFresh(bytes);
    if (count > 0) std::memcpy(items, old, count * sizeof(T));
    if (oldMapped > 0) {
      munmap(old, oldMapped);
    } else {
      std::free(old);
    }
  }

  // A fresh mapping of at least bytes, whose pages read as zero; the old
  // block, if any, is the caller's to release.
  void mapFresh(size_t bytes) {
    bytes = (bytes + kPage - 1) & ~(kPage - 1);
    void* block;
    while ((block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) == MAP_FAILED) {
      outOfMemory();
    }
    place(block, bytes);
  }

  void place(void* block, size_t bytes) {
    items = static_cast<T*>(block);
    mapped = bytes;
    room = bytes / sizeof(T);
    offerHugePages(block, bytes);
  }

  static void outOfMemory() {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) std::abort();
    handler();
  }

  // A mapped block of 4 MiB or more, whole: the kernel backs the aligned
  // 2 MiB pieces inside it with huge pages, and the block stays one mapping,
  // which remapping needs.
  static void offerHugePages([[maybe_unused]] void* block,
                             [[maybe_unused]] size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes >= 2 * kHugePage) madvise(block, bytes, MADV_HUGEPAGE);
#endif
  }

  T* items = nullptr;
  size_t count = 0;
  size_t room = 0;
  size_t mapped = 0;  // the bytes of a mapped block, 0 for malloc's
};
