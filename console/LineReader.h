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

class LineReader {
 public:
  // Completion reads the table names of engine, which must outlive the
  // reader.
  explicit LineReader(const DBEngine& engine);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Writes the prompt, then reads the next line without its newline; a
  // last line without one counts. False at the end of input or on a read
  // failure.
  bool readLine(const std::string& prompt, std::string& line);

 private:
  bool readPlain(std::string& line);
  bool readEdited(const std::string& prompt, std::string& line);
  // Takes what standard input holds into the buffer, waiting (after a flush
  // of std::cout) only when it holds nothing. False at the end of input.
  bool refill();

  static constexpr size_t kSize = 1 << 16;
  std::unique_ptr<char[]> buffer;
  const char* next = nullptr;
  const char* end = nullptr;
  bool editor = false;
};
