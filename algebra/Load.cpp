#include "algebra/Load.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <numeric>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "algebra/Groups.h"
#include "algebra/Parser.h"
#include "console/LineReader.h"
#include "console/Parser.h"
#include "console/Statements.h"
#include "query/Operators.h"
#include "query/Parallel.h"
#include "storage/Relation.h"

namespace dbms::algebra {
namespace {

// The first line of a console text, for a one-line report.
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isDecimalType(std::string type) {
  for (char& c : type) {
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  }
  return type == "DECIMAL" || type == "NUMERIC" || type == "FLOAT" ||
         type == "REAL" || type == "DOUBLE";
}

// The first row of 0 .. rows - 1 for which fails(row), rows when none:
// the blocks of rows on up to threads threads, each to its first failing
// row, none past a row found failing. fails(row) is called at most once a
// row, from any of the threads.
template <typename Fails>
size_t firstFailing(size_t rows, Threads threads, Fails fails) {
  std::atomic<size_t> first{rows};
  query::eachBlock(rows, threads, {}, [&](size_t from, size_t to) {
    for (size_t row = from; row < to; ++row) {
      if (row >= first.load(std::memory_order_relaxed)) return;
      if (!fails(row)) continue;
      size_t seen = first.load();
      while (row < seen && !first.compare_exchange_weak(seen, row)) {
      }
      return;
    }
  });
  return first;
}

// Marks the NULL cells, those for which null(row), on up to threads
// threads; for cells with at least one.
template <typename IsNull>
void markNulls(query::Cells& cells, size_t rows, IsNull null, Threads threads) {
  cells.nulls.resize(rows);
  query::eachBlock(rows, threads, {}, [&](size_t from, size_t to) {
    for (size_t row = from; row < to; ++row) cells.nulls[row] = null(row);
  });
}

// Whether the rows ascend from one to the next, so that no two are equal:
// in some column of numbers without NULLs alone, as a file's ids often do,
// or in all of those columns compared one after another, as a file sorted
// by a key of several columns does.
bool rowsAscend(const query::Table& table, Threads threads) {
  if (table.rows < 2) return true;
  const size_t pairs = table.rows - 1;
  std::vector<const query::Cells*> numbers;
  for (const query::Column& column : table.columns) {
    const query::Cells& cells = *column.cells;
    if (cells.type.kind == query::Kind::kText || cells.hasNulls()) continue;
    numbers.push_back(&cells);
    if (firstFailing(pairs, threads, [&cells](size_t row) {
          return cells.numbers[row] >= cells.numbers[row + 1];
        }) == pairs) {
      return true;
    }
  }
  return numbers.size() > 1 &&
         firstFailing(pairs, threads, [&numbers](size_t row) {
           for (const query::Cells* cells : numbers) {
             const int64_t x = cells->numbers[row];
             const int64_t y = cells->numbers[row + 1];
             if (x != y) return x > y;
           }
           return true;
         }) == pairs;
}

// A loaded table holds each row once, as every relation of the algebra
// does.
void keepDistinct(query::Table& table, Threads threads = 1) {
  if (rowsAscend(table, threads)) return;
  std::string name = table.name;
  table = query::distinct(table, {}, threads);
  table.name = std::move(name);
}

// The largest number of digits after the point among the cells, which are
// all decimal numbers; nothing, with the row at fault in bad, when one is
// not. field(row) is a row's text, and rows that null(row) marks are left
// out. Save files and CSV files type their columns by these two, on up to
// threads threads where field and null may be called from several.
template <typename Field, typename IsNull>
std::optional<int32_t> decimalScale(size_t rows, Field field, IsNull null,
                                    size_t& bad, Threads threads = 1) {
  std::vector<int32_t> scales(query::blocksOf(rows), 0);
  const size_t first = firstFailing(rows, threads, [&](size_t row) {
    if (null(row)) return false;
    std::optional<query::ParsedDecimal> value = query::parseDecimal(field(row));
    if (!value) return true;
    int32_t& scale = scales[row / query::kBlockRows];
    scale = std::max(scale, value->scale);
    return false;
  });
  if (first < rows) {
    bad = first;
    return std::nullopt;
  }
  return scales.empty() ? 0 : *std::max_element(scales.begin(), scales.end());
}

// The cells of a column of the numeric type, INTEGER or DECIMAL at its
// scale, read from each row's text; NULL where null(row). Nothing, with the
// row at fault in bad, when a cell is no such number or does not fit the
// scale in 18 digits.
template <typename Field, typename IsNull>
std::optional<query::Cells> numberCells(query::Type type, size_t rows,
                                        Field field, IsNull null, size_t& bad,
                                        Threads threads = 1) {
  query::Cells cells(type);
  cells.numbers.resize(rows);
  std::vector<uint8_t> nullIn(query::blocksOf(rows), 0);
  const size_t first = firstFailing(rows, threads, [&](size_t row) {
    if (null(row)) {
      cells.numbers[row] = 0;
      nullIn[row / query::kBlockRows] = 1;
      return false;
    }
    std::optional<int64_t> value;
    if (type.kind == query::Kind::kInteger) {
      value = query::parseInteger(field(row));
    } else if (std::optional<query::ParsedDecimal> decimal =
                   query::parseDecimal(field(row))) {
      value = query::rescale(decimal->units, decimal->scale, type.scale);
    }
    if (!value) return true;
    cells.numbers[row] = *value;
    return false;
  });
  if (first < rows) {
    bad = first;
    return std::nullopt;
  }
  if (std::find(nullIn.begin(), nullIn.end(), 1) != nullIn.end()) {
    markNulls(cells, rows, null, threads);
  }
  return cells;
}

// A typed column from the text cells of a save file's column, the line
// each came from beside it. A cell that its type cannot read is reported,
// and the column then loads as text, so that nothing is lost.
query::Column typedColumn(const Attribute& source,
                          const std::vector<size_t>& lines,
                          const std::string& file, const std::string& table,
                          std::vector<LoadProblem>& problems) {
  query::Column column;
  column.name = source.getName();
  column.key = source.isKey();
  column.declared = source.displayType();
  const size_t rows = static_cast<size_t>(source.getSize());
  auto field = [&source](size_t row) {
    return source.cell(static_cast<int32_t>(row));
  };
  auto never = [](size_t) { return false; };
  auto asText = [&] {
    query::Cells cells(query::Type::text());
    cells.reserve(rows);
    for (size_t i = 0; i < rows; ++i) cells.addText(field(i));
    column.cells = std::make_shared<const query::Cells>(std::move(cells));
    return column;
  };
  auto reportAsText = [&](size_t bad, const char* kind) {
    problems.push_back({file, lines[bad],
                        "the value " + std::string(field(bad)) + " of column " +
                            column.name + " of table " + table + " is no " +
                            kind + "; the column loads as text"});
    return asText();
  };
  std::optional<query::Type> type;
  size_t bad = 0;
  if (source.isIntegerType()) {
    type = query::Type::integer();
  } else if (isDecimalType(source.getType())) {
    std::optional<int32_t> scale = decimalScale(rows, field, never, bad);
    if (!scale) return reportAsText(bad, "decimal number");
    type = query::Type::decimal(*scale);
  }
  if (!type) return asText();
  std::optional<query::Cells> cells =
      numberCells(*type, rows, field, never, bad);
  if (!cells) {
    // An INTEGER column read as TEXT shows as TEXT.
    if (type->kind == query::Kind::kInteger) column.declared.clear();
    return reportAsText(bad, type->kind == query::Kind::kInteger
                                 ? "64-bit integer"
                                 : "decimal number in range");
  }
  column.declared.clear();  // the type, and a DECIMAL's scale, say it all
  column.cells = std::make_shared<const query::Cells>(std::move(*cells));
  return column;
}

std::string cannotRead(const std::string& why) {
  return "cannot read the file: " + why;
}

// Opens a file to load: any file that can be read but a directory, FIFOs
// and devices too, so that a pipe (<(...), /dev/stdin, "-") loads; its
// reads wait for a writer as a shell's do. -1, reported, when it cannot.
int openOrReport(const std::string& path, std::vector<LoadProblem>& problems) {
  auto fail = [&](int error) {
    problems.push_back({path, 0, cannotRead(Failure::system(error).message)});
    return -1;
  };
  if (path == "-") {
    int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? fail(errno) : fd;
  }
  if (path.find('\0') != std::string::npos) return fail(EINVAL);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(errno);
  struct stat status;
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
    close(fd);
    return fail(error);
  }
  return fd;
}

// Progress in bytes of work, reported as bytes of the file: reading a
// byte and scanning it are half of its work each.
struct Tracker {
  const LoadProgress& progress;
  uint64_t total = 0;  // the file's size, 0 unknown
  bool stopped = false;
  uint64_t told = 0;  // the most progress was told

  // Tells progress how far the work has come, never less than before, as
  // when a file is read again by one reader; false, and stopped, when it
  // says to stop.
  bool at(uint64_t read, uint64_t scanned) {
    if (!progress || stopped) return !stopped;
    told = std::max(told, (read + scanned) / 2);
    stopped = !progress(told, total);
    return !stopped;
  }
};

// A regular file is read this much at a time by each thread.
constexpr size_t kStretch = size_t{4} << 20;

// Reads length bytes of a file from offset on into place, a stretch at a
// time on up to threads threads: how many bytes from offset on came in,
// fewer only at the file's end. Nothing, with the errno in error (0 when
// reached said to stop), when a read fails. reached is told the bytes
// read so far after each stretch, on the caller's thread alone.
std::optional<size_t> readAt(int fd, char* place, size_t length,
                             uint64_t offset, Threads threads,
                             const std::function<bool(uint64_t done)>& reached,
                             int& error) {
  const size_t stretches = (length + kStretch - 1) / kStretch;
  std::vector<size_t> got(stretches, 0);
  std::atomic<int> failed{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> done{0};
  parallelFor(threads, stretches, [&](size_t k, size_t worker) {
    if (failed != 0 || stop) return;
    const size_t first = k * kStretch;
    const size_t last = std::min(length, first + kStretch);
    size_t at = first;
    while (at < last) {
      const ssize_t read =
          pread(fd, place + at, last - at, static_cast<off_t>(offset + at));
      if (read > 0) {
        at += static_cast<size_t>(read);
      } else if (read == 0) {
        break;
      } else if (errno != EINTR) {
        failed = errno;
        return;
      }
    }
    got[k] = at - first;
    done += at - first;
    if (worker == 0 && reached && !reached(done)) stop = true;
  });
  if (stop) {
    error = 0;
    return std::nullopt;
  }
  if (failed != 0) {
    error = failed;
    return std::nullopt;
  }
  // What follows a short stretch is past the end the file had then.
  size_t total = 0;
  for (size_t k = 0; k < stretches; ++k) {
    total += got[k];
    if (got[k] < std::min(length, (k + 1) * kStretch) - k * kStretch) break;
  }
  return total;
}

// The whole of an open file; false, with the errno (0 when progress said
// to stop), when a read fails. A large regular file is read by up to
// threads threads, a stretch each, so that the pages of its copy are taken
// side by side; one that is not as long as it was said to be is read
// again from its start by one.
bool readAll(int fd, query::Buffer<char>& text, int& error, Tracker& tracker,
             Threads threads) {
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    tracker.total = static_cast<uint64_t>(status.st_size);
    const auto size = static_cast<size_t>(status.st_size);
    if (threads > 1 && size >= 2 * kStretch) {
      text.resize(size);
      const std::optional<size_t> got = readAt(
          fd, text.data(), size, 0, threads,
          [&](uint64_t done) { return tracker.at(done, 0); }, error);
      if (!got) return false;
      if (*got == size) return true;
      text.clear();
      if (lseek(fd, 0, SEEK_SET) != 0) {
        error = errno;
        return false;
      }
    }
    text.reserve(size);
  }
  char buffer[1 << 16];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.insert(text.end(), buffer, buffer + got);
      if ((text.size() & 0xFFFFF) < static_cast<size_t>(got) &&
          !tracker.at(text.size(), 0)) {
        error = 0;
        return false;
      }
    } else if (got == 0) {
      return true;
    } else if (errno != EINTR) {
      error = errno;
      return false;
    }
  }
}

std::string failedRead(int error) {
  return error == 0 ? "interrupted"
                    : cannotRead(Failure::system(error).message);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

namespace {

// The last four characters of a name, in lower case: ".csv".
std::string endingOf(std::string_view path) {
  if (path.size() < 4) return "";
  std::string end(path.substr(path.size() - 4));
  for (char& c : end) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return end;
}

}  // namespace

char delimiterOfName(std::string_view path) {
  const std::string end = endingOf(path);
  return end == ".tsv" || end == ".tab" ? '\t' : 0;
}

bool isCsvName(std::string_view path) {
  const std::string end = endingOf(path);
  return end == ".csv" || end == ".tsv" || end == ".tab";
}

char delimiterOf(std::string_view header) {
  size_t commas = 0;
  size_t counts[3] = {0, 0, 0};
  constexpr char kOthers[3] = {';', '\t', '|'};
  bool quoted = false;
  for (char c : header) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    commas += c == ',';
    for (size_t k = 0; k < 3; ++k) counts[k] += c == kOthers[k];
  }
  if (commas > 0) return ',';
  size_t best = 0;
  for (size_t k = 1; k < 3; ++k) {
    if (counts[k] > counts[best]) best = k;
  }
  return counts[best] > 0 ? kOthers[best] : ',';
}

std::string LoadProblem::text() const {
  std::string out = file;
  if (line > 0) {
    out += ':';
    out += std::to_string(line);
  }
  out += ": ";
  out += message;
  return out;
}

std::string_view takeLine(std::string_view& rest) {
  const size_t end = rest.find_first_of("\r\n");
  const std::string_view line = rest.substr(0, end);
  if (end == std::string_view::npos) {
    rest = {};
  } else {
    rest.remove_prefix(rest[end] == '\r' && end + 1 < rest.size() &&
                               rest[end + 1] == '\n'
                           ? end + 2
                           : end + 1);
  }
  return line;
}

void loadFile(const std::string& path, Catalog& catalog,
              std::vector<LoadProblem>& problems, const LoadProgress& progress,
              Threads threads, uint64_t memoryLimit) {
  if (path == "-" || isCsvName(path)) {
    loadCsv(path, catalog, problems, "", progress, threads);
  } else {
    loadSaveFile(path, catalog, problems, progress, memoryLimit);
  }
}

void loadSaveFile(const std::string& path, Catalog& catalog,
                  std::vector<LoadProblem>& problems,
                  const LoadProgress& progress, uint64_t memoryLimit) {
  int fd = openOrReport(path, problems);
  if (fd < 0) return;
  auto report = [&](size_t line, std::string message) {
    problems.push_back({path, line, std::move(message)});
  };
  // The tables as the console reads them, text cells with their lines,
  // typed once the file is read.
  struct Read {
    Relation relation{""};
    std::vector<size_t> lines;
  };
  std::vector<Read> read;
  auto find = [&read](std::string_view name) -> Read* {
    for (Read& table : read) {
      if (table.relation.name() == name) return &table;
    }
    return nullptr;
  };
  query::Buffer<char> bytes;
  int error = 0;
  Tracker tracker{progress};
  const bool whole = readAll(fd, bytes, error, tracker, 1);
  close(fd);
  const std::string_view text(bytes.data(), bytes.size());
  std::string_view rest(text);
  if (rest.starts_with(kByteOrderMark))
    rest.remove_prefix(kByteOrderMark.size());
  if (whole && !tracker.stopped && isGroupsText(rest)) {
    // Asked between and within definitions, as a statement is; once it
    // says to stop, for the rest of the file.
    bool stopped = false;
    auto stop = [&] {
      stopped = stopped || (progress && !progress(text.size(), text.size()));
      return stopped;
    };
    loadGroups(rest, path, catalog, problems, stop, memoryLimit);
    return;
  }
  std::string line;
  std::vector<std::string_view> words;
  size_t number = 0;
  while (!rest.empty()) {
    line.assign(takeLine(rest));
    ++number;
    if ((number & 0x3FFF) == 0 &&
        !tracker.at(text.size(), text.size() - rest.size())) {
      break;
    }
    splitWords(line, words);
    if (words.empty()) continue;
    std::string_view keyword = words.front();
    const bool statement =
        words.size() >= 2 && ((keyword == "CREATE" && words[1] == "TABLE") ||
                              (keyword == "INSERT" && words[1] == "INTO"));
    if (!statement) {
      report(number,
             "neither CREATE TABLE nor INSERT INTO; the line is skipped");
      continue;
    }
    if (words.back() != ";") {
      report(number, "the line does not end with \";\"; it is skipped");
      continue;
    }
    Words tokens = Words(words).subspan(1);
    if (keyword == "CREATE") {
      Parsed<CreateTable> create = parseCreateTable(tokens);
      if (const Refusal* refusal = std::get_if<Refusal>(&create)) {
        report(number, firstLine(refusal->text));
        continue;
      }
      CreateTable& table = std::get<CreateTable>(create);
      if (find(table.name) != nullptr || catalog.find(table.name) != nullptr) {
        report(number, "table " + table.name +
                           " is created again; this one replaces it");
      }
      Read fresh{Relation(table.name, std::move(table.columns)), {}};
      if (Read* old = find(table.name)) {
        *old = std::move(fresh);
      } else {
        read.push_back(std::move(fresh));
      }
    } else {
      if (tokens.size() > 2 && find(tokens[1]) == nullptr) {
        report(number, "unknown table " + std::string(tokens[1]));
        continue;
      }
      Parsed<Insert> insert = parseInsert(
          tokens, [&find](std::string_view name) -> const Relation* {
            Read* table = find(name);
            return table == nullptr ? nullptr : &table->relation;
          });
      if (const Refusal* refusal = std::get_if<Refusal>(&insert)) {
        report(number, firstLine(refusal->text));
        continue;
      }
      Insert& row = std::get<Insert>(insert);
      Read* table = find(row.table);
      table->relation.insertCells(row.row);
      table->lines.push_back(number);
    }
  }
  if (!whole) {
    report(error == 0 ? 0 : number + 1, failedRead(error));
    if (error == 0) return;
  } else if (tracker.stopped) {
    report(0, "interrupted");
    return;
  } else if (read.empty()) {
    report(0, "no table in the file: it holds no CREATE TABLE line");
  }
  for (Read& table : read) {
    query::Table typed;
    typed.name = table.relation.name();
    typed.rows = static_cast<size_t>(table.relation.getRowCount());
    for (int32_t j = 0; j < table.relation.getSize(); ++j) {
      typed.columns.push_back(typedColumn(table.relation.column(j), table.lines,
                                          path, typed.name, problems));
    }
    keepDistinct(typed);
    catalog.put(std::move(typed));
  }
}

void scanCsv(std::string_view text, const std::string& file,
             std::vector<LoadProblem>& problems, const TakeRecord& take,
             const std::function<bool(size_t offset)>& reached,
             char delimiter) {
  size_t nextReport = size_t{1} << 20;
  std::vector<std::string_view> fields;
  std::vector<uint8_t> quoted;
  // Quoted fields, their doubled quotes made single; views of it stay
  // valid while a record is read, as it is only cleared between records.
  std::string unquoted;
  std::vector<std::pair<size_t, size_t>> inUnquoted;  // field, start
  size_t i = 0;
  size_t line = 1;
  // A record ends at "\n", "\r\n" or a lone "\r".
  auto atLineEnd = [&text](size_t at) {
    return text[at] == '\n' || text[at] == '\r';
  };
  while (i < text.size()) {
    if (reached && i >= nextReport) {
      if (!reached(i)) return;
      nextReport = i + (size_t{1} << 20);
    }
    const size_t recordLine = line;
    fields.clear();
    quoted.clear();
    unquoted.clear();
    inUnquoted.clear();
    bool broken = false;
    // One record: fields up to a line end outside quotes.
    while (true) {
      if (i < text.size() && text[i] == '"') {
        size_t opened = line;
        size_t start = unquoted.size();
        ++i;
        while (true) {
          if (i >= text.size()) {
            problems.push_back(
                {file, opened, "a quoted field has no closing quote"});
            return;
          }
          char c = text[i++];
          if (c == '"') {
            if (i < text.size() && text[i] == '"') {
              unquoted += '"';
              ++i;
              continue;
            }
            break;
          }
          line +=
              c == '\n' || (c == '\r' && (i >= text.size() || text[i] != '\n'));
          unquoted += c;
        }
        if (i < text.size() && text[i] != delimiter && !atLineEnd(i)) {
          problems.push_back({file, line, "text after a closing quote"});
          broken = true;
        }
        inUnquoted.push_back({fields.size(), start});
        fields.emplace_back();  // its view is made once the record is read
        quoted.push_back(1);
      } else {
        const size_t start = i;
        while (i < text.size() && text[i] != delimiter && !atLineEnd(i)) {
          if (text[i] == '"' && !broken) {
            problems.push_back(
                {file, line, "a double quote inside an unquoted field"});
            broken = true;
          }
          ++i;
        }
        fields.push_back(text.substr(start, i - start));
        quoted.push_back(0);
      }
      if (broken) {
        // Skip to the end of the line and drop the record.
        while (i < text.size() && !atLineEnd(i)) ++i;
        break;
      }
      if (i < text.size() && text[i] == delimiter) {
        ++i;
        continue;
      }
      break;
    }
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
    ++line;
    if (broken) continue;
    for (size_t k = 0; k < inUnquoted.size(); ++k) {
      size_t end = k + 1 < inUnquoted.size() ? inUnquoted[k + 1].second
                                             : unquoted.size();
      fields[inUnquoted[k].first] = std::string_view(unquoted).substr(
          inUnquoted[k].second, end - inUnquoted[k].second);
    }
    take(recordLine, fields, quoted);
  }
}

std::vector<CsvRecord> parseCsv(std::string_view text, const std::string& file,
                                std::vector<LoadProblem>& problems,
                                char delimiter) {
  std::vector<CsvRecord> records;
  scanCsv(
      text, file, problems,
      [&records](size_t line, const std::vector<std::string_view>& fields,
                 const std::vector<uint8_t>& quoted) {
        records.push_back(
            {line, std::vector<std::string>(fields.begin(), fields.end()),
             quoted});
      },
      {}, delimiter);
  return records;
}

namespace {

// The number of text that is an integer written as it prints: "0", or
// digits without a leading zero after an optional "-", in 64 bits.
// Nothing for any other text, though parseInteger may read it.
std::optional<int64_t> printedInteger(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  const size_t digits = text.size() - negative;
  if (digits == 0 || digits > 19 ||
      (text[negative] == '0' && text.size() > 1)) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (size_t i = negative; i < text.size(); ++i) {
    const auto digit = static_cast<unsigned>(text[i] - '0');
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
  }
  const uint64_t most = uint64_t{1} << 63;
  if (value > most - !negative) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - value)
                  : static_cast<int64_t>(value);
}

// The fields of each column one after another, as the file is read, so
// that typing a column reads its cells side by side. While every field of
// a column is NULL (an unquoted empty one) or an integer written as it
// prints, only the numbers are kept, a third of the text's room with its
// ends: that text is the numbers' digits, made again if a later field
// turns out to be of another kind.
struct RawColumn {
  bool numeric = true;
  query::Buffer<int64_t> numbers;
  query::Buffer<uint8_t> nulls;  // empty while no number is NULL
  query::Buffer<char> bytes;
  query::Buffer<uint64_t> ends;
  query::Buffer<uint8_t> quoted;

  size_t rows() const { return numeric ? numbers.size() : ends.size(); }
  // Whether some field is a number, not NULL.
  bool anyNumber() const {
    return numeric && (nulls.empty() ? !numbers.empty()
                                     : std::find(nulls.begin(), nulls.end(),
                                                 0) != nulls.end());
  }
  std::string_view field(size_t row) const {
    uint64_t begin = row == 0 ? 0 : ends[row - 1];
    return std::string_view(bytes.data() + begin, ends[row] - begin);
  }
  void add(std::string_view value, uint8_t inQuotes) {
    if (numeric) {
      if (value.empty() && !inQuotes) {
        if (nulls.empty()) nulls.resize(numbers.size(), 0);
        nulls.push_back(1);
        numbers.push_back(0);
        return;
      }
      if (std::optional<int64_t> number = printedInteger(value)) {
        numbers.push_back(*number);
        if (!nulls.empty()) nulls.push_back(0);
        return;
      }
      toText();
    }
    bytes.insert(bytes.end(), value.begin(), value.end());
    ends.push_back(bytes.size());
    quoted.push_back(inQuotes);
  }
  void dropLast() {
    if (numeric) {
      numbers.pop_back();
      if (!nulls.empty()) nulls.pop_back();
      return;
    }
    ends.pop_back();
    quoted.pop_back();
    bytes.resize(ends.empty() ? 0 : ends.back());
  }
  // The fields as text from here on, those read so far made again from
  // their numbers.
  void toText() {
    if (!numeric) return;
    numeric = false;
    ends.reserve(numbers.size());
    quoted.assign(numbers.size(), 0);
    char digits[24];
    for (size_t row = 0; row < numbers.size(); ++row) {
      if (nulls.empty() || nulls[row] == 0) {
        char* end =
            std::to_chars(digits, digits + sizeof digits, numbers[row]).ptr;
        bytes.insert(bytes.end(), digits, end);
      }
      ends.push_back(bytes.size());
    }
    query::Buffer<int64_t>().swap(numbers);
    query::Buffer<uint8_t>().swap(nulls);
  }
};

// Each file of at least this many bytes a thread is cut into pieces that
// threads read at once.
constexpr size_t kPieceBytes = size_t{1} << 20;
// How many records of a piece show the size of the rest.
constexpr size_t kSampleRecords = 1024;

// The offset after the first line end at or after from that stands
// outside quotes, where inQuotes says whether from is inside a quoted
// field; the end of text when none does.
size_t recordEnd(std::string_view text, size_t from, bool inQuotes) {
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && (c == '\n' || c == '\r')) {
      return i + 1 + (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    }
  }
  return text.size();
}

// Reads the records of a piece of a file into its columns, one field of
// each record to a column, as scanCsv reads them: a record without quotes
// by a plain loop over its bytes, one with quotes by scanCsv. False when
// a record breaks a rule or has another number of fields, or when reached,
// told the offset every mebibyte or so, says to stop.
bool readPiece(std::string_view text, std::vector<RawColumn>& columns,
               const std::function<bool(size_t offset)>& reached,
               char delimiter) {
  std::array<bool, 256> special{};
  for (char c : {delimiter, '\n', '\r', '"'}) {
    special[static_cast<unsigned char>(c)] = true;
  }
  const char* bytes = text.data();
  const size_t size = text.size();
  // Room for the whole piece, guessed from its first records, so that the
  // threads do not take fresh pages over and over as their columns grow:
  // taking pages is what threads wait on each other for.
  auto guessRoom = [&](size_t sampled) {
    const double records = static_cast<double>(size) /
                           static_cast<double>(sampled) * kSampleRecords * 1.05;
    const auto rows = static_cast<size_t>(records) + 1;
    for (RawColumn& column : columns) {
      if (column.numeric) {
        column.numbers.reserve(rows);
        if (!column.nulls.empty()) column.nulls.reserve(rows);
        continue;
      }
      column.bytes.reserve(
          static_cast<size_t>(records *
                              static_cast<double>(column.bytes.size()) /
                              kSampleRecords) +
          64);
      column.ends.reserve(rows);
      column.quoted.reserve(rows);
    }
  };
  size_t nextReport = size_t{1} << 20;
  size_t records = 0;
  size_t i = 0;
  while (i < size) {
    if (i >= nextReport) {
      if (!reached(i)) return false;
      nextReport = i + (size_t{1} << 20);
    }
    const size_t start = i;
    size_t field = 0;
    bool quotes = false;
    while (true) {
      const size_t from = i;
      while (i < size && !special[static_cast<unsigned char>(bytes[i])]) ++i;
      if (i < size && bytes[i] == '"') {
        quotes = true;
        break;
      }
      if (field == columns.size()) return false;
      columns[field++].add(std::string_view(bytes + from, i - from), 0);
      if (i < size && bytes[i] == delimiter) {
        ++i;
        continue;
      }
      break;
    }
    if (quotes) {
      for (size_t j = 0; j < field; ++j) columns[j].dropLast();
      const size_t end = recordEnd(text, start, false);
      std::vector<LoadProblem> problems;
      bool fits = true;
      scanCsv(
          text.substr(start, end - start), "", problems,
          [&](size_t, const std::vector<std::string_view>& fields,
              const std::vector<uint8_t>& quoted) {
            fits = fits && fields.size() == columns.size();
            for (size_t j = 0; j < columns.size() && fits; ++j) {
              columns[j].add(fields[j], quoted[j]);
            }
          },
          {}, delimiter);
      if (!fits || !problems.empty()) return false;
      i = end;
    } else {
      if (field != columns.size()) return false;
      if (i < size && bytes[i] == '\r') ++i;
      if (i < size && bytes[i] == '\n') ++i;
    }
    if (++records == kSampleRecords) guessRoom(i);
  }
  return true;
}

// The names in a header line, read by the one reader's rules; none when
// it breaks one or holds no field.
std::vector<std::string> headerNames(std::string_view header, char delimiter) {
  std::vector<LoadProblem> problems;
  std::vector<std::string> names;
  scanCsv(
      header, "", problems,
      [&](size_t, const std::vector<std::string_view>& fields,
          const std::vector<uint8_t>&) {
        names.assign(fields.begin(), fields.end());
      },
      {}, delimiter);
  if (!problems.empty()) names.clear();
  return names;
}

// Makes room in buffer for size elements, added of them this window's,
// and for about rest times added more to come, so that the columns of a
// file read in windows are sized once, not doubled and copied as they
// grow.
template <typename T>
void makeRoom(query::Buffer<T>& buffer, size_t size, size_t added,
              double rest) {
  if (size <= buffer.capacity()) return;
  const auto guess = static_cast<size_t>(static_cast<double>(added) * rest *
                                         1.2);  // a margin for longer rows
  buffer.reserve(std::max(size + guess, buffer.capacity() / 2 * 3));
}

// The records of text after its header (which ends at begin), read in
// pieces by threads at once and added to raw, a column of fields for each
// of the header's columns. A piece begins where a record does: after a
// line end outside quotes, told by the parity of the quotes before it,
// which in a file that breaks no rule is the state of the reading there.
// So the pieces give the records of a reading from the start, in order;
// and where any piece finds a record that breaks a rule, false, and the
// file is read again from its start by one reader, which reports each
// fault at its line as always. False too, and stopped, when progress said
// to stop.
//
// text is a window of the file from offset on, of a file of fileSize
// bytes (for progress and room). Unless it is the last, it ends inside a
// record: only the records up to its last line end outside quotes are
// read, and end tells where they end (begin when none does).
bool readPieces(std::string_view text, size_t begin, bool last, uint64_t offset,
                uint64_t fileSize, size_t columns, char delimiter,
                Threads threads, Tracker& tracker, std::vector<RawColumn>& raw,
                size_t& end, bool& stopped) {
  const size_t size = text.size() - begin;
  const size_t count =
      std::max<size_t>(1, std::min(threads * 4, size / kPieceBytes));
  std::vector<size_t> quotes(count);
  auto nominal = [&](size_t k) { return begin + size / count * k; };
  parallelFor(threads, count, [&](size_t k, size_t) {
    const size_t to = k + 1 == count ? text.size() : nominal(k + 1);
    quotes[k] = static_cast<size_t>(
        std::count(text.begin() + static_cast<std::ptrdiff_t>(nominal(k)),
                   text.begin() + static_cast<std::ptrdiff_t>(to), '"'));
  });
  end = text.size();
  if (!last) {
    // Back from the window's end to a line end with an even number of
    // quotes before it.
    size_t after = 0;
    const size_t all = std::accumulate(quotes.begin(), quotes.end(), size_t{0});
    end = begin;
    for (size_t i = text.size(); i > begin; --i) {
      const char c = text[i - 1];
      if (c == '"') {
        ++after;
      } else if (c == '\n' && (all - after) % 2 == 0) {
        end = i;
        break;
      }
    }
    if (end == begin) return true;
  }
  std::vector<size_t> starts(count + 1, begin);
  starts[count] = end;
  size_t parity = 0;
  for (size_t k = 1; k < count; ++k) {
    parity += quotes[k - 1];
    starts[k] = std::min(end, recordEnd(text, nominal(k), parity % 2 != 0));
  }
  for (size_t k = 1; k <= count; ++k) {
    starts[k] = std::max(starts[k], starts[k - 1]);
  }
  std::vector<std::vector<RawColumn>> pieces(count);
  std::atomic<bool> broken{false};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> scanned{0};
  auto progressed = [&] {
    return tracker.at(offset + text.size(), offset + begin + scanned);
  };
  parallelFor(threads, count, [&](size_t k, size_t worker) {
    std::vector<RawColumn>& mine = pieces[k];
    mine.resize(columns);
    size_t done = 0;
    const bool whole = readPiece(
        text.substr(starts[k], starts[k + 1] - starts[k]), mine,
        [&](size_t at) {
          scanned += at - done;
          done = at;
          // Progress is the caller's to hear of, on its own thread.
          if (worker == 0 && !progressed()) stop = true;
          return !stop && !broken;
        },
        delimiter);
    if (!whole && !stop) broken = true;
    scanned += starts[k + 1] - starts[k] - done;
    if (worker == 0 && !progressed()) stop = true;
  });
  stopped = stop;
  if (stopped || broken) return false;
  // Each column's fields, the pieces' after those of the windows before:
  // where each piece's go, then a task for each piece of each column. A
  // column keeps only numbers while the windows before and every piece
  // do; else those that kept numbers make their text first, a task each.
  raw.resize(columns);
  std::vector<uint8_t> numeric(columns);
  for (size_t j = 0; j < columns; ++j) {
    numeric[j] = raw[j].numeric;
    for (size_t k = 0; k < count; ++k) numeric[j] &= pieces[k][j].numeric;
  }
  parallelFor(threads, columns * (count + 1), [&](size_t t, size_t) {
    const size_t j = t / (count + 1);
    const size_t k = t % (count + 1);
    if (!numeric[j]) (k == count ? raw[j] : pieces[k][j]).toText();
  });
  const double rest =
      static_cast<double>(fileSize - std::min(fileSize, offset + end)) /
      static_cast<double>(std::max<size_t>(1, end - begin));
  std::vector<size_t> bytesBefore(columns * (count + 1), 0);
  std::vector<size_t> rowsBefore(columns * (count + 1), 0);
  for (size_t j = 0; j < columns; ++j) {
    RawColumn& column = raw[j];
    const size_t first = j * (count + 1);
    bytesBefore[first] = column.bytes.size();
    rowsBefore[first] = column.rows();
    bool nulls = !column.nulls.empty();
    for (size_t k = 0; k < count; ++k) {
      bytesBefore[first + k + 1] =
          bytesBefore[first + k] + pieces[k][j].bytes.size();
      rowsBefore[first + k + 1] = rowsBefore[first + k] + pieces[k][j].rows();
      nulls = nulls || !pieces[k][j].nulls.empty();
    }
    const size_t bytes = bytesBefore[first + count];
    const size_t rows = rowsBefore[first + count];
    const size_t added = rows - column.rows();
    if (numeric[j]) {
      makeRoom(column.numbers, rows, added, rest);
      column.numbers.resize(rows);
      if (nulls) {
        // The rows before the first NULL are marked as numbers.
        const size_t marked = column.nulls.size();
        makeRoom(column.nulls, rows, added, rest);
        column.nulls.resize(rows);
        std::fill(column.nulls.begin() + static_cast<std::ptrdiff_t>(marked),
                  column.nulls.begin() +
                      static_cast<std::ptrdiff_t>(rowsBefore[first]),
                  uint8_t{0});
      }
      continue;
    }
    makeRoom(column.bytes, bytes, bytes - column.bytes.size(), rest);
    makeRoom(column.ends, rows, added, rest);
    makeRoom(column.quoted, rows, added, rest);
    column.bytes.resize(bytes);
    column.ends.resize(rows);
    column.quoted.resize(rows);
  }
  parallelFor(threads, columns * count, [&](size_t t, size_t) {
    const size_t j = t / count;
    const size_t k = t % count;
    RawColumn& piece = pieces[k][j];
    RawColumn& column = raw[j];
    const size_t rowsAt = rowsBefore[j * (count + 1) + k];
    auto at = [rowsAt](auto& buffer) {
      return buffer.begin() + static_cast<std::ptrdiff_t>(rowsAt);
    };
    if (numeric[j]) {
      std::copy(piece.numbers.begin(), piece.numbers.end(), at(column.numbers));
      if (piece.nulls.empty()) {
        if (!column.nulls.empty()) {
          std::fill_n(at(column.nulls), piece.numbers.size(), uint8_t{0});
        }
      } else {
        std::copy(piece.nulls.begin(), piece.nulls.end(), at(column.nulls));
      }
    } else {
      const size_t bytesAt = bytesBefore[j * (count + 1) + k];
      std::copy(piece.bytes.begin(), piece.bytes.end(),
                column.bytes.begin() + static_cast<std::ptrdiff_t>(bytesAt));
      for (size_t r = 0; r < piece.ends.size(); ++r) {
        column.ends[rowsAt + r] = bytesAt + piece.ends[r];
      }
      std::copy(piece.quoted.begin(), piece.quoted.end(), at(column.quoted));
    }
    piece = RawColumn();
  });
  return true;
}

enum class WindowsRead { kRead, kAgain, kStopped, kFailed };

// The records of a regular file of size bytes, its header's fields in
// names and the rest added to raw as readPieces adds them, read a window
// at a time so that neither the whole file nor each piece of it need be
// held at once. kAgain when the header or a record breaks a rule, for one
// reader to read the file from its start; kStopped when progress said to
// stop; kFailed, with the errno, when a read fails.
WindowsRead readWindows(int fd, uint64_t size, char forced, Threads threads,
                        Tracker& tracker, std::vector<std::string>& names,
                        std::vector<RawColumn>& raw, int& error) {
  char delimiter = forced;
  // A stretch for each thread at first; a record longer than that grows
  // it.
  query::Buffer<char> window(static_cast<size_t>(
      std::min<uint64_t>(std::max<size_t>(threads, 2) * kStretch, size + 1)));
  size_t filled = 0;    // of the window, bytes of the file
  uint64_t offset = 0;  // where in the file the window begins
  bool header = true;   // still to be read
  while (true) {
    if (filled == window.size()) window.resize(window.size() * 2);
    const size_t want = window.size() - filled;
    const std::optional<size_t> got = readAt(
        fd, window.data() + filled, want, offset + filled, threads,
        [&](uint64_t done) {
          return tracker.at(offset + filled + done, offset);
        },
        error);
    if (!got) return error == 0 ? WindowsRead::kStopped : WindowsRead::kFailed;
    filled += *got;
    const bool last = *got < want;
    std::string_view text(window.data(), filled);
    size_t begin = 0;
    if (header) {
      if (text.starts_with(kByteOrderMark)) begin = kByteOrderMark.size();
      const size_t headerEnd = recordEnd(text, begin, false);
      if (headerEnd == text.size() && !last) continue;
      // The header alone first, which tells the delimiter.
      const std::string_view line = text.substr(begin, headerEnd - begin);
      if (delimiter == 0) delimiter = delimiterOf(line);
      names = headerNames(line, delimiter);
      if (names.empty()) return WindowsRead::kAgain;
      header = false;
      begin = headerEnd;
    }
    if (last) {
      // Blank lines at the end are no records, as other readers agree.
      while (text.size() > begin &&
             (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
      }
    }
    size_t end = 0;
    bool stopped = false;
    if (!readPieces(text, begin, last, offset, size, names.size(), delimiter,
                    threads, tracker, raw, end, stopped)) {
      return stopped ? WindowsRead::kStopped : WindowsRead::kAgain;
    }
    if (last) return WindowsRead::kRead;
    // The record the window ends inside begins the next.
    std::copy(window.begin() + static_cast<std::ptrdiff_t>(end),
              window.begin() + static_cast<std::ptrdiff_t>(filled),
              window.begin());
    offset += end;
    filled -= end;
  }
}

// The column of those fields, as narrow a type as its cells allow:
// INTEGER, else DECIMAL, else TEXT. An unquoted empty field is NULL, and
// plays no part in the choice; a quoted one is an empty text.
query::Column csvColumn(RawColumn& column, size_t rows, const std::string& name,
                        const std::string& path,
                        std::vector<LoadProblem>& problems, Threads threads) {
  query::Column result;
  result.name = name;
  if (column.anyNumber()) {
    // Integers as they print, and NULLs: an INTEGER column, read already.
    query::Cells cells(query::Type::integer());
    cells.numbers = std::move(column.numbers);
    cells.nulls = std::move(column.nulls);
    column = RawColumn();
    result.cells = std::make_shared<const query::Cells>(std::move(cells));
    return result;
  }
  column.toText();
  auto isNull = [&column](size_t row) {
    return column.ends[row] == (row == 0 ? 0 : column.ends[row - 1]) &&
           !column.quoted[row];
  };
  auto field = [&column](size_t row) { return column.field(row); };
  const bool any = firstFailing(rows, threads, [&](size_t row) {
                     return !isNull(row);
                   }) < rows;
  std::optional<query::Cells> numbers;
  size_t bad = 0;
  if (any) {
    numbers =
        numberCells(query::Type::integer(), rows, field, isNull, bad, threads);
  }
  if (any && !numbers) {
    if (std::optional<int32_t> scale =
            decimalScale(rows, field, isNull, bad, threads)) {
      numbers = numberCells(query::Type::decimal(*scale), rows, field, isNull,
                            bad, threads);
      if (!numbers) {
        problems.push_back({path, 0,
                            "the value " + std::string(column.field(bad)) +
                                " of column " + name +
                                " has too many digits at the column's "
                                "scale; the column loads as text"});
      }
    }
  }
  query::Cells cells(query::Type::text());
  if (numbers) {
    cells = std::move(*numbers);
  } else {
    // The raw bytes are the cells; only the NULLs need marks, made before
    // the bytes move.
    if (firstFailing(rows, threads, isNull) < rows) {
      markNulls(cells, rows, isNull, threads);
    }
    cells.bytes = std::move(column.bytes);
    cells.ends = std::move(column.ends);
  }
  column = RawColumn();
  result.cells = std::make_shared<const query::Cells>(std::move(cells));
  return result;
}

// The header's names as the table's columns: a name that an earlier
// column has, or none, is made unique much as other CSV readers make it
// (a_1, column2 for the third column), but never by taking a name that
// the header gives another column, and reported, so that the file loads
// and every column can be named.
std::vector<std::string> columnNames(
    const std::vector<std::string_view>& fields, const std::string& path,
    std::vector<LoadProblem>& problems) {
  std::vector<std::string> names(fields.begin(), fields.end());
  std::set<std::string> taken(names.begin(), names.end());
  std::set<std::string> used;
  for (size_t j = 0; j < names.size(); ++j) {
    std::string& name = names[j];
    if (!name.empty() && used.insert(name).second) continue;
    const std::string stem =
        name.empty() ? "column" + std::to_string(j) + "_" : name + "_";
    std::string fresh = name.empty() ? "column" + std::to_string(j) : "";
    for (size_t n = 1; fresh.empty() || taken.count(fresh) != 0; ++n) {
      fresh = stem + std::to_string(n);
    }
    const std::string column = "column " + std::to_string(j + 1);
    problems.push_back(
        {path, 1,
         (name.empty() ? column + " has no name"
                       : column + " repeats the name " + quoteName(name)) +
             ": it is named " + quoteName(fresh)});
    taken.insert(fresh);
    used.insert(fresh);
    name = std::move(fresh);
  }
  return names;
}

}  // namespace

void loadCsv(const std::string& path, Catalog& catalog,
             std::vector<LoadProblem>& problems, const std::string& as,
             const LoadProgress& progress, Threads threads) {
  int fd = openOrReport(path, problems);
  if (fd < 0) return;
  Tracker tracker{progress};
  std::vector<std::string> header;
  bool haveHeader = false;
  auto takeHeader = [&](const std::vector<std::string_view>& fields) {
    haveHeader = true;
    header = columnNames(fields, path, problems);
  };
  auto fail = [&](const std::string& why) {
    close(fd);
    problems.push_back({path, 0, why});
  };
  std::vector<RawColumn> raw;
  const char forced = delimiterOfName(path);
  bool read = false;
  // Whether the pieces of a large regular file found a record that breaks
  // a rule, which the one reader is left to report.
  bool broken = false;
  struct stat status;
  if (threads > 1 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<uint64_t>(status.st_size) >= 2 * kStretch) {
    const auto size = static_cast<uint64_t>(status.st_size);
    tracker.total = size;
    std::vector<std::string> names;
    int error = 0;
    switch (
        readWindows(fd, size, forced, threads, tracker, names, raw, error)) {
      case WindowsRead::kRead:
        read = true;
        takeHeader(std::vector<std::string_view>(names.begin(), names.end()));
        break;
      case WindowsRead::kAgain:
        raw.clear();
        broken = true;
        break;
      case WindowsRead::kStopped:
        return fail("interrupted");
      case WindowsRead::kFailed:
        return fail(failedRead(error));
    }
  }
  query::Buffer<char> bytes;
  if (!read) {
    int error = 0;
    if (!readAll(fd, bytes, error, tracker, threads)) {
      return fail(failedRead(error));
    }
    std::string_view text(bytes.data(), bytes.size());
    if (text.starts_with(kByteOrderMark)) {
      text.remove_prefix(kByteOrderMark.size());
    }
    // Blank lines at the end are no records, as other readers agree.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.remove_suffix(1);
    }
    const size_t headerEnd = recordEnd(text, 0, false);
    const char delimiter =
        forced != 0 ? forced : delimiterOf(text.substr(0, headerEnd));
    if (!broken && threads > 1 && text.size() - headerEnd >= 2 * kPieceBytes) {
      // A large file that is not a regular one, as a pipe: the header
      // alone first, then the rest in pieces.
      const std::vector<std::string> names =
          headerNames(text.substr(0, headerEnd), delimiter);
      if (!names.empty()) {
        bool stopped = false;
        size_t end = 0;
        read = readPieces(text, headerEnd, true, 0, text.size(), names.size(),
                          delimiter, threads, tracker, raw, end, stopped);
        if (stopped) return fail("interrupted");
      }
      if (read) {
        takeHeader(std::vector<std::string_view>(names.begin(), names.end()));
      } else {
        raw.clear();
      }
    }
    if (!read) {
      scanCsv(
          text, path, problems,
          [&](size_t line, const std::vector<std::string_view>& fields,
              const std::vector<uint8_t>& quoted) {
            if (!haveHeader) {
              takeHeader(fields);
              raw.resize(header.size());
              return;
            }
            if (fields.size() != header.size()) {
              problems.push_back({path, line,
                                  std::to_string(fields.size()) +
                                      " fields where the header has " +
                                      std::to_string(header.size())});
              return;
            }
            for (size_t j = 0; j < fields.size(); ++j) {
              raw[j].add(fields[j], quoted[j]);
            }
          },
          [&](size_t offset) { return tracker.at(text.size(), offset); },
          delimiter);
      if (tracker.stopped) return fail("interrupted");
    }
  }
  close(fd);
  // The raw columns hold every field now.
  query::Buffer<char>().swap(bytes);
  if (!haveHeader) {
    problems.push_back({path, 1, "no header line with the column names"});
    return;
  }
  query::Table table;
  table.rows = raw.empty() ? 0 : raw[0].rows();
  table.columns.resize(header.size());
  // A column at a time, each on every thread.
  for (size_t j = 0; j < header.size(); ++j) {
    table.columns[j] =
        csvColumn(raw[j], table.rows, header[j], path, problems, threads);
  }
  std::string name = !as.empty() ? as : path == "-" ? "stdin" : baseName(path);
  if (as.empty() && isCsvName(name)) name.resize(name.size() - 4);
  if (catalog.find(name) != nullptr) {
    problems.push_back(
        {path, 0, "table " + name + " is loaded again; this one replaces it"});
  }
  table.name = name;
  keepDistinct(table, threads);
  catalog.put(std::move(table));
}

}  // namespace dbms::algebra
