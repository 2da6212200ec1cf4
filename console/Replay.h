// A file of command lines read ahead, a window of blocks at a time on
// several threads, so that the console's own thread only runs the lines:
// each block is read straight into memory that the command log then takes
// (CommandLog::adopt), so a line is never copied, and its lines are split
// into tokens where they lie. Lines that insert plain rows into one table,
// one after another, are laid out for the console to append a column at a
// time (InsertRun).
//
// A block holds kData bytes of the file after kHeadroom bytes of room, into
// which the line that the block before ended inside is copied, so that
// every line lies whole in one block. A line too long for that room, or
// for a block, ends the reading there: the caller reads it alone
// (readLineAt) and starts again after it.
//
// Not installed: the console's machinery.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "engine/CommandLog.h"
#include "engine/Result.h"

namespace dbms {

class Workers;

// Lines k .. k + lines - 1 of a block, each of the form
// "INSERT INTO table VALUES FROM ( v , v , ... ) ;" with columns values and
// one blank or more between any two tokens, whose values are quoted or not
// alike. The row of such a line inserts what parseInsert reads from it
// whenever the table is the only one of its name, has that many columns,
// and its INTEGER columns are those whose values are not quoted.
struct InsertRun {
  uint32_t firstLine = 0;
  uint32_t lines = 0;
  std::string_view table;
  uint32_t columns = 0;
  // Where the run's quoted marks, one per column, start in the block's
  // quoted, and its cells' places, lines times columns of them, row after
  // row, in the block's places.
  uint32_t quotedAt = 0;
  uint32_t placesAt = 0;
};

struct ScriptBlock {
  static constexpr size_t kHeadroom = size_t{16} << 10;
  static constexpr size_t kData = CommandLog::kBlockSize - kHeadroom;

  CommandLog::Block bytes{nullptr, nullptr};
  off_t offset = 0;  // of the file byte at kHeadroom
  // Each line's start in bytes, then where the last one's "\n" ends.
  std::vector<uint32_t> starts;
  // Per line: whether it holds a token "OPEN", which may replay a file.
  std::vector<bool> opens;
  std::vector<InsertRun> runs;  // in line order
  std::vector<bool> quoted;
  std::vector<uint32_t> places;  // of cells, from the block's first byte

  size_t lineCount() const { return starts.size() - 1; }
  // The length of line k, without its "\n".
  size_t lineSize(size_t k) const { return starts[k + 1] - starts[k] - 1; }
  // The file offset of the byte at place in the block.
  off_t fileOffset(size_t place) const {
    return offset + static_cast<off_t>(place) - static_cast<off_t>(kHeadroom);
  }

  // Empties the block for the data at offset, keeping its lists' room.
  void reset(off_t at) {
    bytes.reset();
    offset = at;
    starts.clear();
    opens.clear();
    runs.clear();
    quoted.clear();
    places.clear();
    got = 0;
    lastNewline = 0;
    failed = false;
  }

  // Internal to reading: bytes read, where the last "\n" among them is
  // (all ones for none), and whether the read failed.
  size_t got = 0;
  size_t lastNewline = 0;
  bool failed = false;
};

class ScriptBlocks {
 public:
  // Reads fd from offset from on, which must be a regular file, on up to
  // threads threads of workers, which must outlive the reader.
  ScriptBlocks(int fd, off_t from, Workers& workers, size_t threads);

  enum class Stop {
    kNone,      // more blocks follow
    kEnd,       // the end of the file: the last block holds its last line
    kLongLine,  // a line at stopAt is too long for a block's room
    kFailed,    // a read failed; the line at stopAt was not read whole
  };
  // Reads the next window of blocks, each block's lines whole, in order,
  // into window. Where it says why it stopped, no block follows; lines
  // that the window does not hold start at stopAt(). A window grows from
  // one block to a few, so that a short file costs one block.
  Stop next(std::vector<ScriptBlock>& window);
  off_t stopAt() const { return stop; }

 private:
  int fd;
  off_t origin;  // where block 0's data starts
  Workers& workers;
  size_t threads;
  size_t nextBlock = 0;
  size_t windowSize = 1;
  // The bytes after the last "\n" of the block handed out last, which
  // begin the next block's first line.
  std::string carried;
  off_t stop = 0;
};

// The line that starts at offset in fd, read whole, without its "\n", and
// the offset just after it: a last line without one counts. Fails with
// the errno of a read that fails.
struct LineAt {
  std::string text;
  off_t next = 0;
  bool found = false;  // false when offset is the end of the file
};
Result<LineAt> readLineAt(int fd, off_t offset);

}  // namespace dbms
