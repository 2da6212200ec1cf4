#include "console/LineReader.h"

#include <algorithm>
#include <cstring>
#include <iostream>

LineReader::LineReader() : buffer(new char[kSize]) {
  // The flush before a wait replaces the tie's flush before every read.
  std::cin.tie(nullptr);
}

bool LineReader::readLine(std::string& line) {
  line.clear();
  bool partial = false;
  while (true) {
    if (next == end && !refill()) return partial;
    const void* newline = std::memchr(next, '\n', end - next);
    if (newline != nullptr) {
      const char* stop = static_cast<const char*>(newline);
      line.append(next, stop);
      next = stop + 1;
      return true;
    }
    line.append(next, end);
    next = end;
    partial = true;
  }
}

bool LineReader::refill() {
  std::streambuf* input = std::cin.rdbuf();
  std::streamsize available = input->in_avail();
  if (available <= 0) {
    std::cout.flush();
    if (input->sgetc() == std::char_traits<char>::eof()) return false;
    available = std::max<std::streamsize>(input->in_avail(), 1);
  }
  std::streamsize read =
      input->sgetn(buffer.get(), std::min<std::streamsize>(available, kSize));
  if (read <= 0) return false;
  next = buffer.get();
  end = next + read;
  return true;
}
