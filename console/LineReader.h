// Reads the console's standard input line by line. Output is flushed only
// when the next read may have to wait for input: a prompt is visible at a
// terminal before the user types, while a piped script is not slowed by a
// write per line.

#pragma once

#include <cstddef>
#include <memory>
#include <string>

class LineReader {
 public:
  LineReader();

  // The next line without its newline; a last line without one counts.
  // False at the end of input or on a read failure.
  bool readLine(std::string& line);

 private:
  // Takes what standard input holds into the buffer, waiting (after a flush
  // of std::cout) only when it holds nothing. False at the end of input.
  bool refill();

  static constexpr size_t kSize = 1 << 16;
  std::unique_ptr<char[]> buffer;
  const char* next = nullptr;
  const char* end = nullptr;
};
