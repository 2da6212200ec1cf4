// The log of every command line received, kept compactly in a TextArena
// (storage/TextArena.h): each line's bytes and a "\n" one after another in
// blocks of 2 MiB, so a line costs its length plus five bytes, and the log
// grows without ever copying or moving what it holds: a view of a line
// stays valid as long as the log. Lines that follow each other in a block
// are the records of a save file as they stand, to be written with no
// copy; and a column may keep its cells as positions in the same text.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/GrowingArray.h"
#include "storage/TextArena.h"

namespace dbms {

class CommandLog {
 public:
  CommandLog() = default;
  // A copy has text of its own, so that the two logs grow apart.
  CommandLog(const CommandLog& other);
  CommandLog& operator=(const CommandLog& other);
  CommandLog(CommandLog&&) = default;
  CommandLog& operator=(CommandLog&&) = default;

  void append(std::string_view line);

  size_t size() const { return wide ? wideLines.size() : lines.size(); }
  bool empty() const { return size() == 0; }
  // The line at index, oldest first; the caller keeps index below size().
  std::string_view operator[](size_t index) const;
  // The same line followed by its "\n".
  std::string_view record(size_t index) const;

  // Every line, oldest first, as separate strings.
  std::vector<std::string> toVector() const;

  // The text of the log, for cells that keep their place in it.
  const std::shared_ptr<const TextArena>& sharedText() const { return shared; }

 private:
  std::shared_ptr<TextArena> text = std::make_shared<TextArena>();
  std::shared_ptr<const TextArena> shared = text;
  uint64_t positionOf(size_t index) const {
    return wide ? wideLines[index] : lines[index];
  }

  // The position of each line in text: 32 bits while the text is below
  // 4 GiB, then 64.
  GrowingArray<uint32_t> lines;
  GrowingArray<uint64_t> wideLines;
  bool wide = false;
};

}  // namespace dbms
