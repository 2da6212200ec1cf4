// Text that never changes or moves once written: lines appended one after
// another, each followed by "\n", in blocks of 2 MiB on 2 MiB boundaries,
// or read by their owner into such a block that the arena then takes.
// A place in it is a position, block << 21 | offset, valid as long as the
// arena; a line longer than a block takes several block numbers in a row,
// so that every byte of every line is found the same way.
//
// The command log writes it, and a column may keep a cell as the position
// of the token it was read from (CellList), sharing the arena by
// std::shared_ptr: the log keeps every line anyway, and the text never
// changes under anyone.
//
// Not installed: the log and the columns' cells build on it.

#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "storage/Blanks.h"

namespace dbms {

// Bit i says whether p[i] is a blank, for the 16 bytes at p.
inline uint32_t blankMask16(const char* p) {
#ifdef __SSE2__
  // A blank is ' ', or '\t' to '\r', which subtracting '\t' brings to
  // 0 .. 4.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i shifted = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
  const __m128i control =
      _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(4)), shifted);
  const __m128i blank =
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), control);
  return static_cast<uint16_t>(_mm_movemask_epi8(blank));
#else
  uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= uint32_t{isBlank(p[i])} << i;
  return mask;
#endif
}

class TextArena {
 public:
  static constexpr int kBlockBits = 21;
  static constexpr uint64_t kBlock = uint64_t{1} << kBlockBits;

  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // Memory that lines are read into before the arena takes it (adopt).
  using Block = std::unique_ptr<char[], void (*)(char*)>;
  // kBlock bytes on a kBlock boundary, not yet touched.
  static Block newBlock();

  // Appends the line and a "\n"; returns the line's position.
  uint64_t append(std::string_view line);

  // Takes block, read elsewhere, as the arena's next block, and returns
  // its position. Its lines are then logged where they lie, one after
  // another (logInPlace); bytes that no logged line holds are never read.
  // Lines appended later go to blocks of their own.
  uint64_t adopt(Block block);
  // Logs the line of length bytes at position in an adopted block, which
  // a "\n" follows there, as append would have written it.
  // REQUIRES: the line starts where the last line logged in that block
  // ended, or is the block's first, and lies inside the block.
  void logInPlace(uint64_t position, size_t length);

  // The byte at position.
  // REQUIRES: position inside what was written.
  const char* at(uint64_t position) const {
    assert((position >> kBlockBits) < starts.size());
    return starts[position >> kBlockBits] + (position & (kBlock - 1));
  }
  // The position just past the last byte written in the block, or in the
  // run of blocks, that holds position.
  uint64_t endOfBlock(uint64_t position) const {
    return filled[position >> kBlockBits];
  }

  // The position of p when it points into the last line appended, after its
  // first byte; nothing otherwise.
  std::optional<uint64_t> insideLastLine(const char* p) const;

  // The cell read from the token that starts at position, or one byte
  // after the token's opening double quote: the token runs to the next
  // blank, and after a quote the cell ends at the token's last double quote,
  // if it has one.
  // REQUIRES: position after its line's first byte.
  std::string_view cellAt(uint64_t position) const;

 private:
  std::vector<Block> allocations;
  std::vector<char*> starts;     // per block number, its first byte
  std::vector<uint64_t> filled;  // per block number, see endOfBlock
  uint64_t next = 0;             // where the next line goes, if it fits
  bool room = false;             // whether the last block takes more
  uint64_t lastLine = 0;         // the last line's position
  uint64_t lastEnd = 0;          // and just past its "\n"
};

}  // namespace dbms
