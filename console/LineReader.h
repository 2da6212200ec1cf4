// Reads the console's command lines from standard input, writing the prompt
// before each.
//
// From a pipe or a file the reader is plain: output is flushed only when
// the next read may have to wait for input, so a piped script is not slowed
// by a write per line. When standard input and standard output are both
// terminals, and the build has the editline library, lines are read through
// a line editor instead: the usual editing keys, Up and Down through the
// lines of this run (kept in memory only), and Tab completing the command
// keywords and the names of the engine's tables. Either way the line read
// is the same text.

#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/DBEngine.h"

// The lines of an open file descriptor, read in large blocks straight from
// it. A descriptor that would block (EAGAIN) is waited for, not taken for
// the end.
class FileLines {
 public:
  // With flushBeforeWait, std::cout is flushed before a read that has to
  // wait for input, so that a prompt shows first.
  explicit FileLines(int fd, bool flushBeforeWait = false);

  enum Result { kLine, kEnd, kFailed };
  // The next line without its newline; a last line without one counts.
  // kFailed when the descriptor cannot be read (a directory, a closed
  // descriptor, an I/O error); the line is then incomplete.
  Result next(std::string& line);

 private:
  Result refill();

  static constexpr size_t kSize = 1 << 16;
  int fd;
  bool flushBeforeWait;
  std::unique_ptr<char[]> buffer;
  const char* start = nullptr;
  const char* end = nullptr;
};

class LineReader {
 public:
  // Completion reads the table names of engine, which must outlive the
  // reader.
  explicit LineReader(const DBEngine& engine);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Writes the prompt, then reads the next line without its newline; a
  // last line without one counts. False at the end of input, and on a read
  // failure, which ends the input just as quietly.
  bool readLine(const std::string& prompt, std::string& line);

 private:
  bool readEdited(const std::string& prompt, std::string& line);

  FileLines plain;
  bool editor = false;
};
