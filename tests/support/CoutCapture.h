// Captures what is written to std::cout while it lives, so tests can compare
// messages byte for byte.

#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace dbms {

class CoutCapture {
 public:
  CoutCapture() : saved(std::cout.rdbuf(captured.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(saved); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;

  // Everything written so far.
  std::string str() const { return captured.str(); }
  // Everything written so far, and starts afresh.
  std::string take() {
    std::string text = captured.str();
    captured.str("");
    return text;
  }

 private:
  std::ostringstream captured;
  std::streambuf* saved;
};

}  // namespace dbms
