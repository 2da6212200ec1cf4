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

namespace dbms {

class TextArena;

class CommandLog {
 public:
  CommandLog();
  // A copy has text of its own, so that the two logs grow apart.
  CommandLog(const CommandLog& other);
  CommandLog& operator=(const CommandLog& other);
  CommandLog(CommandLog&&) noexcept;
  CommandLog& operator=(CommandLog&&) noexcept;
  ~CommandLog();

  void append(std::string_view line);

  // Lines read into memory of the log's own before it takes them, so that
  // they are never copied: a block of kBlockSize bytes (newBlock), which
  // adopt takes into the text, and whose lines appendInPlace then logs one
  // after another where they lie, each followed there by its "\n".
  using Block = std::unique_ptr<char[], void (*)(char*)>;
  static constexpr size_t kBlockSize = size_t{1} << 21;
  static Block newBlock();
  // Returns the position of the block's first byte.
  uint64_t adopt(Block block);
  // REQUIRES: the line of length bytes at position lies in the block
  // adopted last, a "\n" after it, and starts where the last line logged
  // in place there ended, or is the first.
  void appendInPlace(uint64_t position, size_t length);

  size_t size() const;
  bool empty() const { return size() == 0; }
  // The line at index, oldest first.
  // REQUIRES: index < size().
  std::string_view operator[](size_t index) const;
  // The same line followed by its "\n"; the same requirement.
  std::string_view record(size_t index) const;

  // Every line, oldest first, as separate strings.
  std::vector<std::string> toVector() const;

  // The text of the log, for cells that keep their place in it.
  const std::shared_ptr<const TextArena>& sharedText() const { return shared; }

 private:
  // Where each line starts in text (engine/CommandLog.cpp).
  struct Positions;

  uint64_t positionOf(size_t index) const;
  void push(uint64_t position);

  std::shared_ptr<TextArena> text;
  std::shared_ptr<const TextArena> shared;  // text, read-only
  std::unique_ptr<Positions> positions;     // never null but moved from
};

}  // namespace dbms
