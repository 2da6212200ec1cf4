#include "console/Replay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

#include "console/Statements.h"
#include "parallel/Workers.h"

namespace dbms {

namespace {

constexpr size_t kNoNewline = ~size_t{0};

// Reads the block's data, to the end of its room or of the file.
void readBlock(int fd, ScriptBlock& block) {
  block.bytes = CommandLog::newBlock();
  char* data = block.bytes.get() + ScriptBlock::kHeadroom;
  while (block.got < ScriptBlock::kData) {
    const ssize_t n =
        pread(fd, data + block.got, ScriptBlock::kData - block.got,
              block.offset + static_cast<off_t>(block.got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) block.failed = true;
    if (n <= 0) break;
    block.got += static_cast<size_t>(n);
  }
  const void* last = memrchr(data, '\n', block.got);
  block.lastNewline = last == nullptr
                          ? kNoNewline
                          : static_cast<size_t>(static_cast<const char*>(last) -
                                                block.bytes.get());
}

// The number of values of an insert of plain rows (see InsertRun), or 0
// for a line of any other form.
size_t plainInsertColumns(const std::vector<std::string_view>& tokens) {
  const size_t n = tokens.size();
  if (n < 9 || (n - 7) % 2 != 0) return 0;
  if (tokens[0] != "INSERT" || tokens[1] != "INTO" || tokens[3] != "VALUES" ||
      tokens[4] != "FROM" || tokens[5] != "(" || tokens[n - 2] != ")" ||
      tokens[n - 1] != ";") {
    return 0;
  }
  const size_t columns = (n - 7) / 2;
  for (size_t j = 0; j < columns; ++j) {
    // A value ")" would end the list early.
    if (tokens[6 + 2 * j] == ")") return 0;
    if (j + 1 < columns && tokens[7 + 2 * j] != ",") return 0;
  }
  return columns;
}

// Notes line k, whose tokens are given, in the block's runs: it extends
// the last run when it inserts into the same table with values quoted
// alike, and starts a run otherwise.
void addInsert(ScriptBlock& block, uint32_t k,
               const std::vector<std::string_view>& tokens, size_t columns) {
  const char* line = block.bytes.get() + block.starts[k];
  const std::string_view table = tokens[2];
  auto quotedAt = [&](size_t j) { return tokens[6 + 2 * j][0] == '"'; };
  bool extends = false;
  if (!block.runs.empty()) {
    const InsertRun& last = block.runs.back();
    extends = last.firstLine + last.lines == k && last.table == table &&
              last.columns == columns;
    for (size_t j = 0; extends && j < columns; ++j) {
      extends = block.quoted[last.quotedAt + j] == quotedAt(j);
    }
  }
  if (!extends) {
    InsertRun run;
    run.firstLine = k;
    run.table = table;
    run.columns = static_cast<uint32_t>(columns);
    run.quotedAt = static_cast<uint32_t>(block.quoted.size());
    run.placesAt = static_cast<uint32_t>(block.places.size());
    for (size_t j = 0; j < columns; ++j) block.quoted.push_back(quotedAt(j));
    block.runs.push_back(run);
  }
  ++block.runs.back().lines;
  // A token's cell starts after its opening quote and ends where
  // TextArena::cellAt ends it, as parseInsert's unquote does for every
  // token that the blanks delimit.
  for (size_t j = 0; j < columns; ++j) {
    const std::string_view value = tokens[6 + 2 * j];
    block.places.push_back(
        static_cast<uint16_t>(value.data() - line + (value[0] == '"' ? 1 : 0)));
  }
}

// Copies in the start of the block's first line, then splits its lines
// and notes their forms. The last block of the file ends its last line
// with a "\n" where the file does not.
void prepareBlock(ScriptBlock& block, std::string_view carriedIn, bool last) {
  char* bytes = block.bytes.get();
  const size_t first = ScriptBlock::kHeadroom - carriedIn.size();
  if (!carriedIn.empty()) {
    std::memcpy(bytes + first, carriedIn.data(), carriedIn.size());
  }
  size_t end = ScriptBlock::kHeadroom + block.got;
  if (!last) {
    end = block.lastNewline + 1;
  } else if (end > first && bytes[end - 1] != '\n') {
    bytes[end++] = '\n';  // inside the block: a last block is not full
  }
  // Room for what the lines note, taken once: a list that grows by
  // doubling leaves its smaller rooms behind in the thread's heap.
  const size_t lines =
      static_cast<size_t>(std::count(bytes + first, bytes + end, '\n'));
  block.starts.reserve(lines + 1);
  block.opens.reserve(lines);
  std::vector<std::string_view> tokens;
  for (size_t at = first; at < end;) {
    const char* newline =
        static_cast<const char*>(std::memchr(bytes + at, '\n', end - at));
    const size_t stop = static_cast<size_t>(newline - bytes);
    const auto k = static_cast<uint32_t>(block.starts.size());
    block.starts.push_back(static_cast<uint32_t>(at));
    splitWords(std::string_view(bytes + at, stop - at), tokens);
    block.opens.push_back(
        std::any_of(tokens.begin(), tokens.end(),
                    [](std::string_view token) { return token == "OPEN"; }));
    const size_t columns = stop - at <= ScriptBlock::kLongestInRun
                               ? plainInsertColumns(tokens)
                               : 0;
    if (columns > 0) {
      // As many values for every line left as this one has.
      if (block.places.capacity() == 0) {
        block.places.reserve((lines - k) * columns);
      }
      addInsert(block, k, tokens, columns);
    }
    at = stop + 1;
  }
  block.starts.push_back(static_cast<uint32_t>(end));
}

}  // namespace

ScriptBlocks::ScriptBlocks(int fd, off_t from, Workers& workers, size_t threads)
    : fd(fd),
      origin(from),
      workers(workers),
      threads(threads),
      mostBlocks(std::clamp<size_t>(threads, 1, kMostBlocks)) {}

ScriptBlocks::~ScriptBlocks() { waitAhead(); }

void* ScriptBlocks::readAhead(void* blocks) {
  ScriptBlocks& mine = *static_cast<ScriptBlocks*>(blocks);
  mine.aheadStop = mine.read(mine.ahead);
  return nullptr;
}

void ScriptBlocks::waitAhead() {
  if (!aheadRunning) return;
  pthread_join(reader, nullptr);
  aheadRunning = false;
}

ScriptBlocks::Stop ScriptBlocks::next(std::vector<ScriptBlock>& window) {
  Stop why;
  if (aheadRunning) {
    waitAhead();
    window.swap(ahead);
    why = aheadStop;
  } else {
    why = read(window);
  }
  // Where no thread can be had, the next window is read when asked for.
  if (why == Stop::kNone) {
    aheadRunning = pthread_create(&reader, nullptr, readAhead, this) == 0;
  }
  return why;
}

ScriptBlocks::Stop ScriptBlocks::read(std::vector<ScriptBlock>& window) {
  // The blocks of a window handed out before are used again, their lists
  // keeping the room they grew, so that reading costs that room once.
  window.resize(windowSize);
  for (size_t k = 0; k < windowSize; ++k) {
    window[k].reset(origin +
                    static_cast<off_t>((nextBlock + k) * ScriptBlock::kData));
  }
  const Threads on(threads, &workers);
  parallelFor(on, window.size(),
              [&](size_t k, size_t) { readBlock(fd, window[k]); });

  // Blocks hold whole lines up to the first that cannot: one that ends a
  // line too long for its room or its data, or whose read failed.
  Stop why = Stop::kNone;
  size_t usable = 0;
  size_t carry = carried.size();
  for (size_t k = 0; k < window.size(); ++k) {
    const ScriptBlock& block = window[k];
    const off_t lineStart = block.offset - static_cast<off_t>(carry);
    const bool last = block.got < ScriptBlock::kData;
    if (carry > ScriptBlock::kHeadroom || block.failed ||
        (!last && block.lastNewline == kNoNewline)) {
      why = block.failed ? Stop::kFailed : Stop::kLongLine;
      stop = lineStart;
      break;
    }
    usable = k + 1;
    if (last) {
      why = Stop::kEnd;
      stop = block.offset + static_cast<off_t>(block.got);
      break;
    }
    carry = CommandLog::kBlockSize - (block.lastNewline + 1);
  }

  auto tailOf = [&](size_t k) -> std::string_view {
    const ScriptBlock& block = window[k];
    const size_t from = block.lastNewline + 1;
    return std::string_view(block.bytes.get() + from,
                            ScriptBlock::kHeadroom + block.got - from);
  };
  parallelFor(on, usable, [&](size_t k, size_t) {
    prepareBlock(window[k], k == 0 ? std::string_view(carried) : tailOf(k - 1),
                 why == Stop::kEnd && k + 1 == usable);
  });
  if (why == Stop::kNone) carried.assign(tailOf(usable - 1));
  window.resize(usable);
  nextBlock += windowSize;
  windowSize = std::min(windowSize * 2, mostBlocks);
  return why;
}

Result<LineAt> readLineAt(int fd, off_t offset) {
  LineAt line;
  char buffer[1 << 16];
  off_t at = offset;
  while (true) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure::system(errno);
    if (n == 0) break;
    line.found = true;
    const void* newline = std::memchr(buffer, '\n', static_cast<size_t>(n));
    const size_t used =
        newline == nullptr
            ? static_cast<size_t>(n)
            : static_cast<size_t>(static_cast<const char*>(newline) - buffer);
    line.text.append(buffer, used);
    at += static_cast<off_t>(used);
    if (newline != nullptr) {
      ++at;
      break;
    }
  }
  line.next = at;
  return line;
}

}  // namespace dbms
