/*
 * Stores lines and finds them again by position: the high bits index the block tables, the low 21
 * give the offset. append and adopt extend starts and filled together, so both have one entry per
 * block number. Logging a line moves its block's filled mark and the last-line bounds, which
 * cellAt and insideLastLine read in turn.
 */
#include "storage/TextArena.h"

#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace dbms {

namespace {

// Aligned new needs the matching aligned delete, so each Block carries its own deleter.
void releaseAligned(char* bytes) {
  ::operator delete[](bytes, std::align_val_t{TextArena::kBlock});
}

void releasePlain(char* bytes) { delete[] bytes; }

}  // namespace

TextArena::Block TextArena::newBlock() {
  return Block(new (std::align_val_t{kBlock}) char[kBlock], releaseAligned);
}

uint64_t TextArena::append(std::string_view line) {
  const uint64_t bytes = line.size() + 1;
  const uint64_t used = next & (kBlock - 1);
  // The room flag is needed because a block filled exactly leaves used at 0, as if it were empty.
  if (!room || used + bytes > kBlock) {
    const uint64_t block = starts.size();
    if (bytes > kBlock) {
      // A block of its own, numbered as many blocks as it spans.
      char* text = new char[bytes];
      allocations.push_back(Block(text, releasePlain));
      // A line of 5 MiB takes three numbers, for offsets 0, 2 and 4 MiB.
      for (uint64_t at = 0; at < bytes; at += kBlock) {
        starts.push_back(text + at);
        filled.push_back(0);
      }
    } else {
      allocations.push_back(newBlock());
      starts.push_back(allocations.back().get());
      filled.push_back(0);
    }
    next = block << kBlockBits;
  }
  const uint64_t position = next;
  char* out = const_cast<char*>(at(position));
  if (!line.empty()) std::memcpy(out, line.data(), line.size());
  out[line.size()] = '\n';
  next = position + bytes;
  room = bytes <= kBlock && (next & (kBlock - 1)) != 0;
  // Every block number of the line's run ends where the line does.
  for (uint64_t block = position >> kBlockBits;
       block < starts.size() && block <= (next - 1) >> kBlockBits; ++block) {
    // In an oversized run each number gets the same end, so a scan may cross 2 MiB marks.
    filled[block] = next;
  }
  lastLine = position;
  lastEnd = next;
  return position;
}

uint64_t TextArena::adopt(Block block) {
  const uint64_t position = uint64_t{starts.size()} << kBlockBits;
  starts.push_back(block.get());
  filled.push_back(position);
  allocations.push_back(std::move(block));
  room = false;
  return position;
}

void TextArena::logInPlace(uint64_t position, size_t length) {
  const uint64_t block = position >> kBlockBits;
  assert(block < starts.size() && at(position)[length] == '\n');
  assert((position & (kBlock - 1)) + length < kBlock);
  filled[block] = position + length + 1;
  lastLine = position;
  lastEnd = position + length + 1;
}

std::optional<uint64_t> TextArena::insideLastLine(const char* p) const {
  if (starts.empty()) return std::nullopt;
  const char* first = at(lastLine);
  // The line's first byte is left out because cellAt looks at the byte before its position.
  if (p <= first || p >= first + (lastEnd - lastLine)) return std::nullopt;
  return lastLine + static_cast<uint64_t>(p - first);
}

std::string_view TextArena::cellAt(uint64_t position) const {
  const char* begin = at(position);
  // Every line ends with "\n", a blank, so the token ends inside it. It is
  // looked for sixteen bytes at a time while sixteen are left in the block.
  const char* end = begin;
  const char* const last = begin + (endOfBlock(position) - position);
  while (last - end >= 16) {
    const uint32_t blanks = blankMask16(end);
    if (blanks != 0) {
      end += std::countr_zero(blanks);
      break;
    }
    end += 16;
  }
  while (!isBlank(*end)) ++end;
  // For the token "a"b" the scan back stops at the last quote and the cell is a"b; with no later
  // quote, end stays at the blank.
  if (begin[-1] == '"') {
    for (const char* quote = end; quote != begin;) {
      if (*--quote == '"') {
        end = quote;
        break;
      }
    }
  }
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

}  // namespace dbms
