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
#include "query/Parallel.h"

namespace dbms::algebra {

// What went wrong with one line of a file (line 0: the whole file).
struct LoadProblem {
  std::string file;
  size_t line = 0;
  std::string message;

  // "FILE:LINE: MESSAGE", or "FILE: MESSAGE" for the whole file.
  std::string text() const;
};

// Told how far a load has come, in bytes of the file: done of total (0
// when the size is not known, as of a pipe). Returning false stops the
// load, and the file fails with "interrupted".
using LoadProgress = std::function<bool(uint64_t done, uint64_t total)>;

// The first line of rest, taken off it: a line ends at "\n", "\r\n" or a
// lone "\r", or with rest.
std::string_view takeLine(std::string_view& rest);

// Whether a file's name ends in ".csv", ".tsv" or ".tab", in any case: a
// file that loadCsv reads, a ".tsv" or ".tab" one's fields separated by
// tabs.
bool isCsvName(std::string_view path);

// The delimiter that a file's name says: a tab for a ".tsv" or ".tab"
// name, in any case, else 0, for the file's header to tell.
char delimiterOfName(std::string_view path);

// The delimiter of a CSV file's fields, told by its header line: "," where
// the line holds one outside quotes, else the one of ";", tab and "|" that
// it holds most often outside quotes (the first of them where two tie), as
// files written where "," is the decimal point separate theirs; "," where
// it holds none of them, as one column.
char delimiterOf(std::string_view header);

// Loads a file by its name: "-" (standard input) and a name that ends in
// ".csv" as CSV (loadCsv), any other as a save file (loadSaveFile). Any
// file that can be read loads, FIFOs and devices too; a byte-order mark at
// its start is skipped, and its lines may end in "\n", "\r\n" or "\r".
// A CSV file is read by up to threads threads (loadCsv). A file of groups
// of tables (algebra/Groups.h) fails a definition whose result would take
// more than memoryLimit bytes.
void loadFile(const std::string& path, Catalog& catalog,
              std::vector<LoadProblem>& problems,
              const LoadProgress& progress = {}, Threads threads = 1,
              uint64_t memoryLimit = UINT64_MAX);

// Builds tables from a save file: its CREATE TABLE and INSERT INTO lines,
// read by the console's own rules. Blank lines are skipped; any other line,
// or one without its final ";", is reported and skipped, and so is a file
// without a table. A column typed
// INTEGER is INTEGER; DECIMAL, NUMERIC, FLOAT, REAL or DOUBLE (in any case)
// is DECIMAL, at the largest scale of its cells; any other is TEXT. A cell
// that its type cannot read is reported with its line, and its column then
// loads as TEXT. A table made again replaces the one made before. Lines
// that fail are reported and the rest still loads. A file whose first line
// that holds something begins with "group:" is read as groups of tables
// instead (loadGroups).
void loadSaveFile(const std::string& path, Catalog& catalog,
                  std::vector<LoadProblem>& problems,
                  const LoadProgress& progress = {},
                  uint64_t memoryLimit = UINT64_MAX);

// One record of a CSV file: the line it begins on, and its fields.
struct CsvRecord {
  size_t line = 0;
  std::vector<std::string> fields;
  std::vector<uint8_t> quoted;  // per field, 1 when it stood in quotes
};

// The records of RFC 4180 text, each handed to take with the line it
// begins on, its fields (views valid during the call) and whether each
// stood in quotes: fields separated by commas (or by delimiter), records
// by "\r\n", "\n" or "\r";
// a field in double quotes may hold commas, line breaks and doubled
// quotes. A record that breaks the rules is reported and skipped.
using TakeRecord =
    std::function<void(size_t line, const std::vector<std::string_view>&,
                       const std::vector<uint8_t>& quoted)>;
// reached, when given, is told the offset of the record about to be read
// every mebibyte or so; false stops the scan there.
void scanCsv(std::string_view text, const std::string& file,
             std::vector<LoadProblem>& problems, const TakeRecord& take,
             const std::function<bool(size_t offset)>& reached = {},
             char delimiter = ',');
// The same records, gathered.
std::vector<CsvRecord> parseCsv(std::string_view text, const std::string& file,
                                std::vector<LoadProblem>& problems,
                                char delimiter = ',');

// Builds the table named after the file without its directory and ".csv"
// (or ".tsv" or ".tab"; "stdin" for "-") from a CSV file whose first
// record names the columns, its fields separated by the delimiter that
// delimiterOf tells from that record, or by tabs in a ".tsv" or ".tab"
// file;
// blank lines at its end are no records. An unquoted empty
// field is NULL, a quoted one an empty text. A column whose every other
// cell is an integer is INTEGER, else one whose every other cell is a
// decimal number DECIMAL, else TEXT. A record with another number of
// fields is reported and skipped.
// With name, the table takes that name instead. A large file is read by
// up to threads threads at once, with the same table and the same reports
// as one would give.
void loadCsv(const std::string& path, Catalog& catalog,
             std::vector<LoadProblem>& problems, const std::string& name = "",
             const LoadProgress& progress = {}, Threads threads = 1);

}  // namespace dbms::algebra
