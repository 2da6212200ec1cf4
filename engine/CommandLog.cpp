#include "engine/CommandLog.h"

#include <algorithm>
#include <cstdint>

namespace dbms {

CommandLog::CommandLog(const CommandLog& other) {
  for (size_t i = 0; i < other.size(); ++i) append(other[i]);
}

CommandLog& CommandLog::operator=(const CommandLog& other) {
  if (this != &other) *this = CommandLog(other);
  return *this;
}

void CommandLog::append(std::string_view line) {
  const uint64_t position = text->append(line);
  if (!wide && position > UINT32_MAX) {
    wideLines.resizeForWrite(lines.size());
    std::copy(lines.begin(), lines.end(), wideLines.begin());
    lines.release();
    wide = true;
  }
  if (wide) {
    wideLines.push_back(position);
  } else {
    lines.push_back(static_cast<uint32_t>(position));
  }
}

std::string_view CommandLog::operator[](size_t index) const {
  std::string_view withNewline = record(index);
  return withNewline.substr(0, withNewline.size() - 1);
}

std::string_view CommandLog::record(size_t index) const {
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
