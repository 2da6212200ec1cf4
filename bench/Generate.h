// What the benchmarks' data generators share: their arguments and the text
// of their cells.

#pragma once

#include <charconv>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace dbms {

// Whether text is all of a number, which it then gives.
template <typename Number>
bool wholeNumber(std::string_view text, Number& number) {
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

// The arguments N SEED DIR, or false after printing the usage.
inline bool readArguments(int argc, char** argv, const char* usage, long& rows,
                          unsigned& seed, std::string& dir) {
  if (argc != 4 || !wholeNumber(argv[1], rows) || rows < 0 ||
      !wholeNumber(argv[2], seed)) {
    std::cerr << "usage: " << usage << " N SEED DIR\n";
    return false;
  }
  dir = argv[3];
  return true;
}

// Whether every file opened, or was written whole once closed; else false,
// having said which did not on standard error.
inline bool allWritten(
    const char* program,
    std::initializer_list<std::pair<std::ofstream*, std::string>> files,
    bool close) {
  for (const auto& [stream, path] : files) {
    if (close) stream->close();
    if (!*stream) {
      std::cerr << program << ": cannot write " << path << "\n";
      return false;
    }
  }
  return true;
}

// Random cells of letters and digits, 1 to 40 characters long (fewer with a
// smaller longest), from a seeded generator.
class TextCells {
 public:
  explicit TextCells(std::mt19937& random) : random(random) {}
  std::string operator()(int longest = 40) {
    std::string value(1 + (length(random) - 1) % longest, ' ');
    for (char& c : value) c = kLetters[letter(random)];
    return value;
  }

 private:
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937& random;
  std::uniform_int_distribution<int> length{1, 40};
  std::uniform_int_distribution<int> letter{0, 61};
};

}  // namespace dbms
