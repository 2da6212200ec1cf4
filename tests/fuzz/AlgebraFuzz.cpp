// Fuzz target for dbms-algebra's language: an input is the text typed at
// the console, taken a line at a time as the console takes it (statements
// and meta-commands) by a session that holds three small tables, so the
// lexer, the parser, every operator, \list, \explain, \sql, the meta-commands,
// \save, \export, \source and \import all run. Files are written and read in a
// private directory, emptied before each input: an input that could name
// a file elsewhere (a "/" with \save, \export, \source or \import) is
// passed over.
//
// Products grow with the power of their operands, so an input with more
// than 12 operators (backslash words or signs) is passed over: 3 rows to
// the 12th is enough to reach every operator's edge cases without running
// out of memory. Relations in braces bring more rows, so results are held
// to a memory limit too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "algebra/Session.h"
#include "query/Table.h"
#include "tests/fuzz/Operators.h"

namespace {

namespace fs = std::filesystem;

// What one fuzzing process keeps: its private directory.
struct Fixture {
  fs::path directory;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void removeDirectory() {
  std::error_code error;
  fs::current_path(fs::temp_directory_path(), error);
  fs::remove_all(fixture().directory, error);
}

// A table of three rows: an INTEGER or TEXT column, a DECIMAL and a TEXT
// one, with a NULL and a text with a blank among the cells.
dbms::query::Table table(const std::string& name, const std::string& first,
                         const std::string& second, bool firstInteger) {
  using dbms::query::Cells;
  using dbms::query::Type;
  Cells keys(firstInteger ? Type::integer() : Type::text());
  Cells prices(Type::decimal(2));
  Cells words(Type::text());
  for (int i = 0; i < 3; ++i) {
    if (firstInteger) {
      keys.addNumber(i == 2 ? -3 : i + 1);
    } else {
      keys.addText(std::string(1, static_cast<char>('x' + i)));
    }
    if (i == 1) {
      prices.addNull();
    } else {
      prices.addNumber(275 * (i + 1));
    }
    words.addText(i == 2 ? "a b" : std::string(1, static_cast<char>('a' + i)));
  }
  dbms::query::Table relation;
  relation.name = name;
  relation.rows = 3;
  for (auto& [column, cells] : {std::pair{first, std::move(keys)},
                                std::pair{std::string("p"), std::move(prices)},
                                std::pair{second, std::move(words)}}) {
    dbms::query::Column c;
    c.name = column;
    c.cells = std::make_shared<const Cells>(cells);
    relation.columns.push_back(std::move(c));
  }
  return relation;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fixture().directory =
      fs::temp_directory_path() /
      ("dbms-algebra-fuzz-" + std::to_string(std::random_device()()));
  fs::create_directories(fixture().directory);
  fs::current_path(fixture().directory);
  std::atexit(removeDirectory);
  return 0;
}

// Whether the input has a command that names a file, and a "/" that could
// take it out of the private directory.
bool mayLeaveDirectory(std::string_view input) {
  if (input.find('/') == std::string_view::npos) return false;
  for (std::string_view command :
       {"\\save", "\\export", "\\source", "\\import"}) {
    if (input.find(command) != std::string_view::npos) return true;
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (dbms::fuzz::operatorsIn(input) > 12 || mayLeaveDirectory(input)) return 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    fs::remove_all(entry.path(), error);
  }
  std::ostringstream out;
  std::ostringstream err;
  dbms::algebra::Session session(size % 2 ? dbms::algebra::OutputMode::kCsv
                                          : dbms::algebra::OutputMode::kAligned,
                                 out, err);
  // A relation in braces may hold many rows, so products of a few of
  // them are held to a limit, as dbms-algebra holds its statements.
  session.setMemoryLimit(uint64_t{64} << 20);
  session.tables().put(table("R", "a", "b", true));
  session.tables().put(table("S", "a", "b", true));
  session.tables().put(table("T", "b", "c", false));
  dbms::algebra::StatementSplitter splitter;
  while (!input.empty() && !session.quitting()) {
    size_t newline = input.find('\n');
    session.takeLine(input.substr(0, newline), splitter);
    input.remove_prefix(newline == std::string_view::npos ? input.size()
                                                          : newline + 1);
  }
  return 0;
}
