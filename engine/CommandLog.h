// The log of every command line received, kept compactly: the lines' bytes
// stand one after another in blocks of about a megabyte, so a line costs its
// length plus eight bytes, and the log grows without ever copying what it
// holds.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CommandLog {
 public:
  void append(std::string_view line);

  size_t size() const { return lines.size(); }
  bool empty() const { return lines.empty(); }
  // The line at index, oldest first; the caller keeps index below size().
  std::string_view operator[](size_t index) const;

  // Every line, oldest first, as separate strings.
  std::vector<std::string> toVector() const;

 private:
  static constexpr size_t kBlock = size_t{1} << 20;

  // Where a line starts. A line longer than a block gets a block of its own
  // and starts at 0, so the offset always fits in 32 bits.
  struct Place {
    uint32_t block;
    uint32_t offset;
  };

  std::vector<std::string> blocks;
  std::vector<Place> lines;
};
