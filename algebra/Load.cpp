#include "algebra/Load.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A loaded table holds each row once, as every relation of the algebra does.
void keepDistinct(query::Table& table, query::Threads threads = 1) {
  std::string name = table.name;
  table = query::distinct(table, {}, threads);
  table.name = std::move(name);
}

bool isDecimalType(std::string type) {
  for (char& c : type) {
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  }
  return type == "DECIMAL" || type == "NUMERIC" || type == "FLOAT" ||
         type == "REAL" || type == "DOUBLE";
}

// The largest number of digits after the point among the cells, which are
// all decimal numbers; nothing, with the row at fault in bad, when one is
// not. field(row) is a row's text, and rows that null(row) marks are left
// out. Save files and CSV files type their columns by these two.
template <typename Field, typename IsNull>
std::optional<int32_t> decimalScale(size_t rows, Field field, IsNull null,
                                    size_t& bad) {
  int32_t scale = 0;
  for (size_t row = 0; row < rows; ++row) {
    if (null(row)) continue;
    std::optional<query::ParsedDecimal> value = query::parseDecimal(field(row));
    if (!value) {
      bad = row;
      return std::nullopt;
    }
    scale = std::max(scale, value->scale);
  }
  return scale;
}

// The cells of a column of the numeric type, INTEGER or DECIMAL at its
// scale, read from each row's text; NULL where null(row). Nothing, with the
// row at fault in bad, when a cell is no such number or does not fit the
// scale in 18 digits.
template <typename Field, typename IsNull>
std::optional<query::Cells> numberCells(query::Type type, size_t rows,
                                        Field field, IsNull null, size_t& bad) {
  query::Cells cells(type);
  cells.reserve(rows);
  for (size_t row = 0; row < rows; ++row) {
    if (null(row)) {
      cells.addNull();
      continue;
    }
    std::optional<int64_t> value;
    if (type.kind == query::Kind::kInteger) {
      value = query::parseInteger(field(row));
    } else if (std::optional<query::ParsedDecimal> decimal =
                   query::parseDecimal(field(row))) {
      value = query::rescale(decimal->units, decimal->scale, type.scale);
    }
    if (!value) {
      bad = row;
      return std::nullopt;
    }
    cells.addNumber(*value);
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

  // Tells progress how far the work has come; false, and stopped, when it
  // says to stop.
  bool at(uint64_t read, uint64_t scanned) {
    if (!progress || stopped) return !stopped;
    stopped = !progress((read + scanned) / 2, total);
    return !stopped;
  }
};

// The whole of an open file; false, with the errno (0 when progress said
// to stop), when a read fails. A large regular file is read by up to
// threads threads, a stretch each, so that the pages of its copy are taken
// side by side; one that is not as long as it was said to be is read
// again from its start by one.
bool readAll(int fd, query::Buffer<char>& text, int& error, Tracker& tracker,
             query::Threads threads) {
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    tracker.total = static_cast<uint64_t>(status.st_size);
    const auto size = static_cast<size_t>(status.st_size);
    constexpr size_t kStretch = size_t{8} << 20;
    if (threads > 1 && size >= 2 * kStretch) {
      text.resize(size);
      std::atomic<int> failed{0};
      std::atomic<bool> shorter{false};
      std::atomic<bool> stop{false};
      std::atomic<uint64_t> done{0};
      query::parallelFor(threads, (size + kStretch - 1) / kStretch,
                         [&](size_t k, size_t worker) {
                           if (failed || shorter || stop) return;
                           const size_t first = k * kStretch;
                           const size_t last = std::min(size, first + kStretch);
                           for (size_t at = first; at < last;) {
                             const ssize_t got =
                                 pread(fd, text.data() + at, last - at,
                                       static_cast<off_t>(at));
                             if (got > 0) {
                               at += static_cast<size_t>(got);
                             } else if (got == 0) {
                               shorter = true;
                               return;
                             } else if (errno != EINTR) {
                               failed = errno;
                               return;
                             }
                           }
                           done += last - first;
                           // Progress is the caller's to hear of, on its own
                           // thread.
                           if (worker == 0 && !tracker.at(done, 0)) stop = true;
                         });
      if (stop) {
        error = 0;
        return false;
      }
      if (failed != 0) {
        error = failed;
        return false;
      }
      if (!shorter) return true;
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

bool isCsvName(std::string_view path) {
  if (path.size() < 4) return false;
  std::string end(path.substr(path.size() - 4));
  for (char& c : end) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return end == ".csv";
}

void loadFile(const std::string& path, Catalog& catalog,
              std::vector<LoadProblem>& problems, const LoadProgress& progress,
              query::Threads threads) {
  if (path == "-" || isCsvName(path)) {
    loadCsv(path, catalog, problems, "", progress, threads);
  } else {
    loadSaveFile(path, catalog, problems, progress);
  }
}

void loadSaveFile(const std::string& path, Catalog& catalog,
                  std::vector<LoadProblem>& problems,
                  const LoadProgress& progress) {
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
  std::string line;
  std::vector<std::string_view> words;
  size_t number = 0;
  while (!rest.empty()) {
    // A line ends at "\n", "\r\n" or a lone "\r".
    size_t end = rest.find_first_of("\r\n");
    line.assign(rest.substr(0, end));
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(rest[end] == '\r' && end + 1 < rest.size() &&
                                 rest[end + 1] == '\n'
                             ? end + 2
                             : end + 1);
    }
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
             const std::function<bool(size_t offset)>& reached) {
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
        if (i < text.size() && text[i] != ',' && !atLineEnd(i)) {
          problems.push_back({file, line, "text after a closing quote"});
          broken = true;
        }
        inUnquoted.push_back({fields.size(), start});
        fields.emplace_back();  // its view is made once the record is read
        quoted.push_back(1);
      } else {
        const size_t start = i;
        while (i < text.size() && text[i] != ',' && !atLineEnd(i)) {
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
      if (i < text.size() && text[i] == ',') {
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
                                std::vector<LoadProblem>& problems) {
  std::vector<CsvRecord> records;
  scanCsv(text, file, problems,
          [&records](size_t line, const std::vector<std::string_view>& fields,
                     const std::vector<uint8_t>& quoted) {
            records.push_back(
                {line, std::vector<std::string>(fields.begin(), fields.end()),
                 quoted});
          });
  return records;
}

namespace {

// The fields of each column one after another, as the file is read, so
// that typing a column reads its cells side by side.
struct RawColumn {
  query::Buffer<char> bytes;
  query::Buffer<uint64_t> ends;
  query::Buffer<uint8_t> quoted;
  std::string_view field(size_t row) const {
    uint64_t begin = row == 0 ? 0 : ends[row - 1];
    return std::string_view(bytes.data() + begin, ends[row] - begin);
  }
  void add(std::string_view value, uint8_t inQuotes) {
    bytes.insert(bytes.end(), value.begin(), value.end());
    ends.push_back(bytes.size());
    quoted.push_back(inQuotes);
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

// The records of text after its header (which ends at begin), read in
// pieces by threads at once into raw, a column of fields for each of the
// header's columns. A piece begins where a record does: after a line end
// outside quotes, told by the parity of the quotes before it, which in a
// file that breaks no rule is the state of the reading there. So the
// pieces give the records of a reading from the start, in order; and
// where any piece finds a record that breaks a rule, false, and the file
// is read again from its start by one reader, which reports each fault at
// its line as always. False too, and stopped, when progress said to stop.
bool readPieces(std::string_view text, size_t begin, size_t columns,
                query::Threads threads, Tracker& tracker,
                std::vector<RawColumn>& raw, bool& stopped) {
  const size_t size = text.size() - begin;
  const size_t count =
      std::max<size_t>(1, std::min(threads * 4, size / kPieceBytes));
  std::vector<size_t> quotes(count);
  auto nominal = [&](size_t k) { return begin + size / count * k; };
  query::parallelFor(threads, count, [&](size_t k, size_t) {
    const size_t to = k + 1 == count ? text.size() : nominal(k + 1);
    quotes[k] = static_cast<size_t>(
        std::count(text.begin() + static_cast<std::ptrdiff_t>(nominal(k)),
                   text.begin() + static_cast<std::ptrdiff_t>(to), '"'));
  });
  std::vector<size_t> starts(count + 1, begin);
  starts[count] = text.size();
  size_t parity = 0;
  for (size_t k = 1; k < count; ++k) {
    parity += quotes[k - 1];
    starts[k] = recordEnd(text, nominal(k), parity % 2 != 0);
  }
  for (size_t k = 1; k <= count; ++k) {
    starts[k] = std::max(starts[k], starts[k - 1]);
  }
  std::vector<std::vector<RawColumn>> pieces(count);
  std::atomic<bool> broken{false};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> scanned{0};
  query::parallelFor(threads, count, [&](size_t k, size_t worker) {
    std::vector<RawColumn>& mine = pieces[k];
    mine.resize(columns);
    std::vector<LoadProblem> problems;
    size_t last = 0;
    scanCsv(
        text.substr(starts[k], starts[k + 1] - starts[k]), "", problems,
        [&](size_t, const std::vector<std::string_view>& fields,
            const std::vector<uint8_t>& quoted) {
          if (fields.size() != columns) {
            broken = true;
            return;
          }
          for (size_t j = 0; j < columns; ++j) {
            mine[j].add(fields[j], quoted[j]);
          }
          // Room for the whole piece, guessed from its first records, so
          // that the threads do not take fresh pages over and over as their
          // columns grow: taking pages is what threads wait on each other
          // for.
          if (mine[0].ends.size() == kSampleRecords) {
            size_t sampled = columns;  // the commas and the line end
            for (const RawColumn& column : mine) sampled += column.bytes.size();
            const double records =
                static_cast<double>(starts[k + 1] - starts[k]) /
                static_cast<double>(sampled) * kSampleRecords * 1.05;
            for (RawColumn& column : mine) {
              column.bytes.reserve(
                  static_cast<size_t>(records *
                                      static_cast<double>(column.bytes.size()) /
                                      kSampleRecords) +
                  64);
              column.ends.reserve(static_cast<size_t>(records) + 1);
              column.quoted.reserve(static_cast<size_t>(records) + 1);
            }
          }
        },
        [&](size_t offset) {
          scanned += offset - last;
          last = offset;
          // Progress is the caller's to hear of, on its own thread.
          if (worker == 0 && !tracker.at(text.size(), begin + scanned)) {
            stop = true;
          }
          return !stop && !broken;
        });
    if (!problems.empty()) broken = true;
    scanned += starts[k + 1] - starts[k] - last;
    if (worker == 0 && !tracker.at(text.size(), begin + scanned)) stop = true;
  });
  stopped = stop;
  if (stopped || broken) return false;
  // Each column's fields, the pieces' one after another: where each
  // piece's go, then a task for each piece of each column.
  raw.assign(columns, RawColumn());
  std::vector<size_t> bytesBefore(columns * (count + 1), 0);
  std::vector<size_t> rowsBefore(columns * (count + 1), 0);
  for (size_t j = 0; j < columns; ++j) {
    for (size_t k = 0; k < count; ++k) {
      const size_t at = j * (count + 1) + k;
      bytesBefore[at + 1] = bytesBefore[at] + pieces[k][j].bytes.size();
      rowsBefore[at + 1] = rowsBefore[at] + pieces[k][j].ends.size();
    }
    raw[j].bytes.resize(bytesBefore[j * (count + 1) + count]);
    raw[j].ends.resize(rowsBefore[j * (count + 1) + count]);
    raw[j].quoted.resize(rowsBefore[j * (count + 1) + count]);
  }
  query::parallelFor(threads, columns * count, [&](size_t t, size_t) {
    const size_t j = t / count;
    const size_t k = t % count;
    RawColumn& piece = pieces[k][j];
    RawColumn& column = raw[j];
    const size_t bytesAt = bytesBefore[j * (count + 1) + k];
    const size_t rowsAt = rowsBefore[j * (count + 1) + k];
    std::copy(piece.bytes.begin(), piece.bytes.end(),
              column.bytes.begin() + static_cast<std::ptrdiff_t>(bytesAt));
    for (size_t r = 0; r < piece.ends.size(); ++r) {
      column.ends[rowsAt + r] = bytesAt + piece.ends[r];
    }
    std::copy(piece.quoted.begin(), piece.quoted.end(),
              column.quoted.begin() + static_cast<std::ptrdiff_t>(rowsAt));
    piece = RawColumn();
  });
  return true;
}

// The column of those fields, as narrow a type as its cells allow:
// INTEGER, else DECIMAL, else TEXT. An unquoted empty field is NULL, and
// plays no part in the choice; a quoted one is an empty text.
query::Column csvColumn(RawColumn& column, size_t rows, const std::string& name,
                        const std::string& path,
                        std::vector<LoadProblem>& problems) {
  auto isNull = [&column](size_t row) {
    return column.ends[row] == (row == 0 ? 0 : column.ends[row - 1]) &&
           !column.quoted[row];
  };
  auto field = [&column](size_t row) { return column.field(row); };
  bool any = false;
  for (size_t row = 0; row < rows && !any; ++row) any = !isNull(row);
  std::optional<query::Cells> numbers;
  size_t bad = 0;
  if (any) {
    numbers = numberCells(query::Type::integer(), rows, field, isNull, bad);
  }
  if (any && !numbers) {
    if (std::optional<int32_t> scale = decimalScale(rows, field, isNull, bad)) {
      numbers =
          numberCells(query::Type::decimal(*scale), rows, field, isNull, bad);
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
    for (size_t row = 0; row < rows; ++row) {
      if (!isNull(row)) continue;
      if (cells.nulls.empty()) cells.nulls.assign(rows, 0);
      cells.nulls[row] = 1;
    }
    cells.bytes = std::move(column.bytes);
    cells.ends = std::move(column.ends);
  }
  column = RawColumn();
  query::Column result;
  result.name = name;
  result.cells = std::make_shared<const query::Cells>(std::move(cells));
  return result;
}

}  // namespace

void loadCsv(const std::string& path, Catalog& catalog,
             std::vector<LoadProblem>& problems, const std::string& as,
             const LoadProgress& progress, query::Threads threads) {
  int fd = openOrReport(path, problems);
  if (fd < 0) return;
  query::Buffer<char> bytes;
  int error = 0;
  Tracker tracker{progress};
  const bool whole = readAll(fd, bytes, error, tracker, threads);
  close(fd);
  if (!whole) {
    problems.push_back({path, 0, failedRead(error)});
    return;
  }
  std::string_view text(bytes.data(), bytes.size());
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
  }
  // Blank lines at the end are no records, as other readers agree.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  std::vector<std::string> header;
  bool haveHeader = false;
  bool named = true;
  auto takeHeader = [&](const std::vector<std::string_view>& fields) {
    haveHeader = true;
    header.assign(fields.begin(), fields.end());
    for (size_t j = 0; j < header.size() && named; ++j) {
      for (size_t k = 0; k < j; ++k) {
        if (header[k] == header[j]) {
          problems.push_back(
              {path, 1, "column " + header[j] + " is named twice"});
          named = false;
          break;
        }
      }
    }
  };
  std::vector<RawColumn> raw;
  bool read = false;
  const size_t headerEnd = recordEnd(text, 0, false);
  if (threads > 1 && text.size() - headerEnd >= 2 * kPieceBytes) {
    // The header alone first, by the one reader's rules, then the rest in
    // pieces.
    std::vector<LoadProblem> headerProblems;
    std::vector<std::string> names;
    scanCsv(text.substr(0, headerEnd), path, headerProblems,
            [&](size_t, const std::vector<std::string_view>& fields,
                const std::vector<uint8_t>&) {
              names.assign(fields.begin(), fields.end());
            });
    if (headerProblems.empty() && !names.empty()) {
      bool stopped = false;
      read = readPieces(text, headerEnd, names.size(), threads, tracker, raw,
                        stopped);
      if (stopped) {
        problems.push_back({path, 0, "interrupted"});
        return;
      }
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
        [&](size_t offset) { return tracker.at(text.size(), offset); });
    if (tracker.stopped) {
      problems.push_back({path, 0, "interrupted"});
      return;
    }
  }
  // The raw columns hold every field now.
  text = {};
  query::Buffer<char>().swap(bytes);
  if (!haveHeader) {
    problems.push_back({path, 1, "no header line with the column names"});
    return;
  }
  if (!named) return;
  query::Table table;
  table.rows = raw.empty() ? 0 : raw[0].ends.size();
  table.columns.resize(header.size());
  std::vector<std::vector<LoadProblem>> found(header.size());
  query::parallelFor(threads, header.size(), [&](size_t j, size_t) {
    table.columns[j] = csvColumn(raw[j], table.rows, header[j], path, found[j]);
  });
  for (const std::vector<LoadProblem>& some : found) {
    problems.insert(problems.end(), some.begin(), some.end());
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
