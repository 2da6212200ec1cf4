// Fuzz target for the console as a whole. An input is a sequence of command
// lines, each handed to parse exactly as the console loop hands it a line of
// standard input, so logging, tokenizing, dispatch, every handler, SAVE and
// OPEN all run, on a fresh engine that holds the demonstration tables.
//
// SAVE and OPEN work in a private directory, emptied before each input. A
// "/" in the input is read as "_", so that no name can reach outside that
// directory. EXIT and INSERT's errors end a run by design: in this build
// endProcess throws ProcessEnd, which ends the input here. So does the
// 5,001st line of an input, replayed lines included: a script that opens and
// saves one file over and over doubles it each time, which is how the
// language works, but no way to spend a fuzzing run.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/Parser.h"
#include "engine/DBEngine.h"
#include "storage/Attribute.h"

namespace {

namespace fs = std::filesystem;

std::ostringstream output;
fs::path directory;

void removeDirectory() {
  std::error_code error;
  fs::current_path(fs::temp_directory_path(), error);
  fs::remove_all(directory, error);
}

void addDemonstrationTables(DBEngine& engine) {
  const std::vector<std::vector<std::string>> food = {
      {"Breakfast", "Pancakes", "Waffles", "Biscuits"},
      {"Lunch", "Turkey Sandwich", "Caesar Salad", "Pizza"},
      {"Dinner", "Steak", "Shrimp", "Ribs"}};
  const std::vector<std::vector<std::string>> moarFood = {
      {"Dessert", "Ice Cream Sundae", "Chocolate Bar"},
      {"Midnight Snack", "Hummus and Carrots", "Potato Chips"}};
  for (const auto& [name, table] :
       {std::pair{"Food", &food}, std::pair{"MoarFood", &moarFood}}) {
    std::vector<Attribute> columns;
    for (const auto& cells : *table) {
      columns.emplace_back(cells[0], "VARCHAR(20)", columns.empty());
      for (size_t i = 1; i < cells.size(); ++i)
        columns.back().addCell(cells[i]);
    }
    engine.createTable(name, columns);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  directory = fs::temp_directory_path() /
              ("dbms-fuzz-" + std::to_string(std::random_device()()));
  fs::create_directories(directory);
  fs::current_path(directory);
  std::atexit(removeDirectory);
  std::cout.rdbuf(output.rdbuf());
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
  addDemonstrationTables(engine);
  fuzzLinesLeft = 5000;
  try {
    std::string_view rest = input;
    while (!rest.empty()) {
      size_t newline = rest.find('\n');
      parse(std::string(rest.substr(0, newline)), engine);
      rest.remove_prefix(newline == std::string_view::npos ? rest.size()
                                                           : newline + 1);
    }
  } catch (const ProcessEnd&) {
    // EXIT or an INSERT error: the run ends here, as the process would.
  }
  return 0;
}
