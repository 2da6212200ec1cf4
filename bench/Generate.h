// What the benchmarks' data generators share: their arguments and the text
// of their cells.

#pragma once

#include <charconv>
#include <iostream>
#include <random>
#include <string>

namespace dbms {

// The arguments N SEED DIR, or false after printing the usage.
inline bool readArguments(int argc, char** argv, const char* usage, long& rows,
                          unsigned& seed, std::string& dir) {
  if (argc != 4) {
    std::cerr << "usage: " << usage << " N SEED DIR\n";
    return false;
  }
  std::from_chars(argv[1], argv[1] + std::char_traits<char>::length(argv[1]),
                  rows);
  std::from_chars(argv[2], argv[2] + std::char_traits<char>::length(argv[2]),
                  seed);
  dir = argv[3];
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
