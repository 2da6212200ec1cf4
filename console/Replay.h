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

#include <pthread.h>
#include <sys/types.h>

#include "engine/CommandLog.h"
#include "engine/Result.h"

namespace dbms {

class Workers;

// Lines k .. k + lines - 1 of a block, each of at most
// ScriptBlock::kLongestInRun bytes and of the form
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
  static constexpr size_t kLongestInRun = UINT16_MAX;

  CommandLog::Block bytes{nullptr, nullptr};
  off_t offset = 0;  // of the file byte at kHeadroom
  // Each line's start in bytes, then where the last one's "\n" ends.
  std::vector<uint32_t> starts;
  // Per line: whether it holds a token "OPEN", which may replay a file.
  std::vector<bool> opens;
  std::vector<InsertRun> runs;  // in line order
  std::vector<bool> quoted;
  // Of cells, from their line's start: two bytes a cell keep a window
  // small, so a run takes lines of up to kLongestInRun bytes.
  std::vector<uint16_t> places;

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
  // threads threads of workers, which must outlive the reader; a window
  // grows to as many blocks as threads, up to kMostBlocks.
  ScriptBlocks(int fd, off_t from, Workers& workers, size_t threads);
  // Waits for the window being read ahead, if one is.
  ~ScriptBlocks();
  ScriptBlocks(const ScriptBlocks&) = delete;
  ScriptBlocks& operator=(const ScriptBlocks&) = delete;

  enum class Stop {
    kNone,      // more blocks follow
    kEnd,       // the end of the file: the last block holds its last line
    kLongLine,  // a line at stopAt is too long for a block's room
    kFailed,    // a read failed; the line at stopAt was not read whole
  };
  // Hands over the next window of blocks, each block's lines whole, in
  // order, in window. Where it says why it stopped, no block follows;
  // lines that the window does not hold start at stopAt(). A window grows
  // from one block to a few, so that a short file costs one block.
  //
  // While the caller runs a window's lines, the next one is read on a
  // thread of its own, so that reading and running overlap; a caller that
  // stops early loses only that reading. The file must not change while
  // it is read (a save replaces a file, and so leaves it as it was).
  Stop next(std::vector<ScriptBlock>& window);
  // REQUIRES: next said why it stopped.
  off_t stopAt() const { return stop; }

 private:
  // What a window notes of its lines costs about a ninth of its blocks'
  // bytes, twice over while one is read ahead: all that a replay costs
  // beyond what the log and the tables keep. On the machines measured,
  // with fifteen threads, windows of twelve blocks replayed as fast as
  // windows of fifteen.
  static constexpr size_t kMostBlocks = 12;

  Stop read(std::vector<ScriptBlock>& window);
  static void* readAhead(void* blocks);
  void waitAhead();

  int fd;
  off_t origin;  // where block 0's data starts
  Workers& workers;
  size_t threads;
  size_t nextBlock = 0;
  size_t windowSize = 1;
  size_t mostBlocks;
  // The bytes after the last "\n" of the block read last, which begin
  // the next block's first line.
  std::string carried;
  off_t stop = 0;
  // The window read ahead, on reader while aheadRunning.
  std::vector<ScriptBlock> ahead;
  Stop aheadStop = Stop::kNone;
  pthread_t reader{};
  bool aheadRunning = false;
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
