/*
 * Keeps each log line as a start position into one text arena, and works out where a line ends
 * only when it is read. append copies a line into the arena, while adopt and then appendInPlace
 * log bytes that already lie in a block; both ways end in push. A log that was moved from has no
 * positions, a state that size, append and adopt each handle.
 */
#include "engine/CommandLog.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>

#include "storage/GrowingArray.h"
#include "storage/TextArena.h"

namespace dbms {

// The position of each line in the text: 32 bits while the text is below
// 4 GiB, then 64.
struct CommandLog::Positions {
  GrowingArray<uint32_t> lines;
  GrowingArray<uint64_t> wideLines;
  bool wide = false;
};

CommandLog::CommandLog()
    : text(std::make_shared<TextArena>()),
      shared(text),
      positions(std::make_unique<Positions>()) {}

CommandLog::CommandLog(const CommandLog& other) : CommandLog() {
  for (size_t i = 0; i < other.size(); ++i) append(other[i]);
}

CommandLog::CommandLog(CommandLog&&) noexcept = default;
CommandLog& CommandLog::operator=(CommandLog&&) noexcept = default;
CommandLog::~CommandLog() = default;

size_t CommandLog::size() const {
  if (positions == nullptr) return 0;
  return positions->wide ? positions->wideLines.size()
                         : positions->lines.size();
}

uint64_t CommandLog::positionOf(size_t index) const {
  return positions->wide ? positions->wideLines[index]
                         : positions->lines[index];
}

CommandLog& CommandLog::operator=(const CommandLog& other) {
  // The copy is finished before it is moved in, so an exception while copying leaves this log as
  // it was.
  if (this != &other) *this = CommandLog(other);
  return *this;
}

static_assert(CommandLog::kBlockSize == TextArena::kBlock);

void CommandLog::append(std::string_view line) {
  // A log moved from starts again, empty.
  if (positions == nullptr) *this = CommandLog();
  push(text->append(line));
}

CommandLog::Block CommandLog::newBlock() { return TextArena::newBlock(); }

uint64_t CommandLog::adopt(Block block) {
  if (positions == nullptr) *this = CommandLog();
  return text->adopt(std::move(block));
}

void CommandLog::appendInPlace(uint64_t position, size_t length) {
  text->logInPlace(position, length);
  push(position);
}

void CommandLog::push(uint64_t position) {
  Positions& at = *positions;
  // The first position above 4294967295 moves all earlier ones to the wide array, once; the cast
  // below would turn 4294967296 into 0.
  if (!at.wide && position > UINT32_MAX) {
    at.wideLines.resizeForWrite(at.lines.size());
    std::copy(at.lines.begin(), at.lines.end(), at.wideLines.begin());
    at.lines.release();
    at.wide = true;
  }
  if (at.wide) {
    at.wideLines.push_back(position);
  } else {
    at.lines.push_back(static_cast<uint32_t>(position));
  }
}

std::string_view CommandLog::operator[](size_t index) const {
  std::string_view withNewline = record(index);
  // An empty line still has a record of one byte, its newline, so the subtraction cannot wrap.
  return withNewline.substr(0, withNewline.size() - 1);
}

std::string_view CommandLog::record(size_t index) const {
  assert(index < size());
  const uint64_t start = positionOf(index);
  // The next line in the same block starts where this one ends; the last
  // line of a block ends where the block's text does.
  const uint64_t block = start >> TextArena::kBlockBits;
  const bool nextInBlock =
      index + 1 < size() &&
      positionOf(index + 1) >> TextArena::kBlockBits == block;
  const uint64_t end =
      nextInBlock ? positionOf(index + 1) : text->endOfBlock(start);
  return std::string_view(text->at(start), end - start);
}

std::vector<std::string> CommandLog::toVector() const {
  std::vector<std::string> copy;
  copy.reserve(size());
  for (size_t i = 0; i < size(); ++i) copy.emplace_back((*this)[i]);
  return copy;
}

}  // namespace dbms
