// The log of every command line received, kept compactly: each line's
// bytes and a "\n" stand one after another in blocks of 2 MiB, so a line
// costs its length plus nine bytes, and the log grows without ever copying
// or moving what it holds: a view of a line stays valid as long as the log.
// Lines that follow each other in a block are the records of a save file
// as they stand, to be written with no copy. Blocks are aligned for huge
// pages, a page fault per block.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/GrowingArray.h"

class CommandLog {
 public:
  void append(std::string_view line);

  size_t size() const { return lines.size(); }
  bool empty() const { return lines.empty(); }
  // The line at index, oldest first; the caller keeps index below size().
  std::string_view operator[](size_t index) const;
  // The same line followed by its "\n".
  std::string_view record(size_t index) const;

  // Every line, oldest first, as separate strings.
  std::vector<std::string> toVector() const;

 private:
  static constexpr size_t kBlock = size_t{2} << 20;

  struct Release {
    bool aligned;
    void operator()(char* bytes) const;
  };
  struct Block {
    std::unique_ptr<char[], Release> bytes;
    size_t size = 0;
  };

  // Where a line starts. A line that does not fit a block gets a block of
  // its own and starts at 0, so the offset always fits in 32 bits.
  struct Place {
    uint32_t block;
    uint32_t offset;
  };

  std::vector<Block> blocks;
  GrowingArray<Place> lines;
};
