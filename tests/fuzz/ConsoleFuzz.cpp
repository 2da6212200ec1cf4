// Fuzz target for the console as a whole. An input is a sequence of command
// lines, each handed to the console exactly as the console loop hands it a
// line of standard input, so logging, tokenizing, dispatch, every handler,
// SAVE and OPEN all run, on a fresh engine that holds the demonstration
// tables; or, after a first byte 1, a script that the console replays from
// a file, as it does a script on standard input.
//
// SAVE and OPEN work in a private directory, emptied before each input. A
// "/" in the input is read as "_", so that no name can reach outside that
// directory. EXIT and INSERT's errors end a run by design, and so does the
// 5,001st line of an input, replayed lines included: a script that opens and
// saves one file over and over doubles it each time, which is how the
// language works, but no way to spend a fuzzing run.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "console/Console.h"
#include "console/LineReader.h"
#include "engine/DBEngine.h"
#include "storage/Demonstration.h"

namespace {

namespace fs = std::filesystem;

std::ostringstream output;
fs::path directory;

void removeDirectory() {
  std::error_code error;
  fs::current_path(fs::temp_directory_path(), error);
  fs::remove_all(directory, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  directory = fs::temp_directory_path() /
              ("dbms-fuzz-" + std::to_string(std::random_device()()));
  fs::create_directories(directory);
  fs::current_path(directory);
  std::atexit(removeDirectory);
  std::cout.rdbuf(output.rdbuf());
  // A replay's reading on two threads is as much a test of it as on all.
  setenv("DBMS_THREADS", "2", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    fs::remove_all(entry.path(), error);
  }
  output.str("");

  std::string input(reinterpret_cast<const char*>(data), size);
  for (char& c : input) {
    if (c == '/') c = '_';
  }
  DBEngine engine;
  engine.createTable(foodTable());
  engine.createTable(moarFoodTable());
  dbms::Console console(engine, std::cout);
  console.limitLines(5000);
  std::string_view rest = input;
  // An input that starts with "\x01" is replayed from a file, as a script
  // given on standard input is, and the rest of the file read plainly.
  if (rest.starts_with('\x01')) {
    {
      std::ofstream script("script.in", std::ios::binary);
      script << rest.substr(1);
    }
    const int fd = open("script.in", O_RDONLY);
    if (fd < 0) return 0;
    dbms::Outcome outcome = console.replay(fd, "> ", 0);
    dbms::FileLines lines(fd);
    std::string line;
    while (!outcome.ends && lines.next(line) == dbms::FileLines::kLine) {
      outcome = console.run(line);
    }
    close(fd);
    return 0;
  }
  while (!rest.empty()) {
    size_t newline = rest.find('\n');
    // EXIT, an INSERT error or the line bound end the run here.
    if (console.run(std::string(rest.substr(0, newline))).ends) break;
    rest.remove_prefix(newline == std::string_view::npos ? rest.size()
                                                         : newline + 1);
  }
  return 0;
}
