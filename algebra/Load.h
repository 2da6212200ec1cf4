// The tables that dbms-algebra loads before its first statement: from save
// files of the dbms console and from CSV files.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "algebra/Catalog.h"

namespace dbms::algebra {

// What went wrong with one line of a file (line 0: the whole file).
struct LoadProblem {
  std::string file;
  size_t line = 0;
  std::string message;
};

// Builds tables from a save file: its CREATE TABLE and INSERT INTO lines,
// read by the console's own rules; other lines are skipped. A column typed
// INTEGER is INTEGER; DECIMAL, NUMERIC, FLOAT, REAL or DOUBLE (in any case)
// is DECIMAL, at the largest scale of its cells; any other is TEXT. A cell
// that its type cannot read is reported with its line, and its column then
// loads as TEXT. A table made again replaces the one made before. Lines
// that fail are reported and the rest still loads.
void loadSaveFile(const std::string& path, Catalog& catalog,
                  std::vector<LoadProblem>& problems);

// One record of a CSV file: the line it begins on, and its fields.
struct CsvRecord {
  size_t line = 0;
  std::vector<std::string> fields;
  std::vector<uint8_t> quoted;  // per field, 1 when it stood in quotes
};

// The records of RFC 4180 text, each handed to take with the line it
// begins on, its fields (views valid during the call) and whether each
// stood in quotes: fields separated by commas, records by "\r\n" or "\n";
// a field in double quotes may hold commas, line breaks and doubled
// quotes. A record that breaks the rules is reported and skipped.
using TakeRecord =
    std::function<void(size_t line, const std::vector<std::string_view>&,
                       const std::vector<uint8_t>& quoted)>;
void scanCsv(std::string_view text, const std::string& file,
             std::vector<LoadProblem>& problems, const TakeRecord& take);
// The same records, gathered.
std::vector<CsvRecord> parseCsv(std::string_view text, const std::string& file,
                                std::vector<LoadProblem>& problems);

// Builds the table named after the file without its directory and ".csv"
// from a CSV file whose first record names the columns. An unquoted empty
// field is NULL, a quoted one an empty text. A column whose every other
// cell is an integer is INTEGER, else one whose every other cell is a
// decimal number DECIMAL, else TEXT. A record with another number of
// fields is reported and skipped.
void loadCsv(const std::string& path, Catalog& catalog,
             std::vector<LoadProblem>& problems);

}  // namespace dbms::algebra
