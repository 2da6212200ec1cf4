#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "algebra/Catalog.h"
#include "algebra/Load.h"

namespace dbms {

namespace {

using algebra::LoadProblem;
using Fields = std::vector<std::string>;

TEST(CsvTest, ReadsWhatRfc4180Allows) {
  struct Case {
    std::string text;
    std::vector<Fields> records;
    std::vector<size_t> lines;
  };
  const Case cases[] = {
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},  // CRLF
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}, {1, 2}},        // no last line end
      {"\"x,y\",\"say \"\"hi\"\"\"\n", {{"x,y", "say \"hi\""}}, {1}},
      {"\"two\nlines\",z\nnext\n", {{"two\nlines", "z"}, {"next"}}, {1, 3}},
      {"\"\",,\n", {{"", "", ""}}, {1}},                    // empty fields
      {"a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}, {1, 2}},     // CR alone
      {"a\r,b\n", {{"a"}, {"", "b"}}, {1, 2}},              // so a lone CR ends
      {"\"x\ry\",z\rn\r", {{"x\ry", "z"}, {"n"}}, {1, 3}},  // in quotes, text
      {" a , b \n", {{" a ", " b "}}, {1}},                 // blanks are kept
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<LoadProblem> problems;
    std::vector<algebra::CsvRecord> records =
        algebra::parseCsv(c.text, "f", problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(records.size(), c.records.size());
    for (size_t r = 0; r < records.size(); ++r) {
      EXPECT_EQ(records[r].fields, c.records[r]);
      EXPECT_EQ(records[r].line, c.lines[r]);
    }
  }
}

TEST(CsvTest, ReportsBrokenRecordsAndReadsOn) {
  struct Case {
    std::string text;
    std::string problem;
    size_t line;
    size_t records;  // read all the same
  };
  const Case cases[] = {
      {"a\nx\"y\nb\n", "a double quote inside an unquoted field", 2, 2},
      {"a\n\"x\"y\nb\n", "text after a closing quote", 2, 2},
      {"a\nb\n\"open\nc\n", "a quoted field has no closing quote", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<LoadProblem> problems;
    std::vector<algebra::CsvRecord> records =
        algebra::parseCsv(c.text, "f", problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].message, c.problem);
    EXPECT_EQ(problems[0].line, c.line);
    EXPECT_EQ(records.size(), c.records);
  }
}

// A pipe loads as a file does (a shell's <(...) is one): the reads wait
// for its writer, and its end is the end of the file.
TEST(CsvTest, LoadsFromAFifo) {
  char directory[] = "/tmp/dbms-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string path = std::string(directory) + "/pipe.csv";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&path] {
    int fd = open(path.c_str(), O_WRONLY);
    const std::string text = "n,w\n1,a\n2,b\n";
    EXPECT_EQ(write(fd, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    close(fd);
  });
  algebra::Catalog catalog;
  std::vector<LoadProblem> problems;
  algebra::loadFile(path, catalog, problems);
  writer.join();
  unlink(path.c_str());
  rmdir(directory);
  EXPECT_TRUE(problems.empty());
  const query::Table* table = catalog.find("pipe");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rows, 2u);
  EXPECT_EQ(table->columns[0].type().kind, query::Kind::kInteger);
}

}  // namespace

}  // namespace dbms

namespace dbms {
namespace {

// A CSV text of about size bytes that a reader in pieces could get wrong:
// quoted fields with commas, doubled quotes and line ends of every kind (so
// that pieces begin inside them), empty and quoted empty fields, numbers and
// decimals, and records ended by "\n", "\r\n" and "\r".
std::string awkwardCsv(unsigned seed, size_t size = size_t{3} << 20) {
  std::mt19937 random(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const char* ends[] = {"\n", "\r\n", "\r"};
  std::string text = "id,amount,note,word\n";
  for (size_t row = 0; text.size() < size; ++row) {
    text += std::to_string(row);
    text += ',';
    if (pick(20) != 0)
      text +=
          std::to_string(pick(100000)) + "." + std::to_string(pick(90) + 10);
    text += ',';
    switch (pick(5)) {
      case 0:
        text += "\"line one\nline two, \"\"quoted\"\"\r\nthree\rfour\"";
        break;
      case 1:
        text += "\"\"";
        break;
      case 2:
        break;
      default:
        text += std::string(pick(30), static_cast<char>('a' + pick(26)));
    }
    text += ',';
    text += pick(3) == 0 ? "\"a,b\"" : "w" + std::to_string(pick(50));
    text += ends[pick(3)];
  }
  return text;
}

// A temporary file of text, its name ending in suffix (".csv" or ".tsv").
std::string writeTemporary(const std::string& text,
                           const std::string& suffix = ".csv") {
  std::string pattern = "/tmp/dbms-csv-XXXXXX" + suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  close(fd);
  return name.data();
}

// Loads the file with that many threads: the table, or none, and the
// problems as text.
std::pair<std::optional<query::Table>, std::string> loaded(
    const std::string& path, size_t threads) {
  algebra::Catalog catalog;
  std::vector<LoadProblem> problems;
  algebra::loadCsv(path, catalog, problems, "t", {}, threads);
  std::string reports;
  for (const LoadProblem& problem : problems) {
    reports += std::to_string(problem.line) + ": " + problem.message + "\n";
  }
  const query::Table* table = catalog.find("t");
  return {table ? std::optional<query::Table>(*table) : std::nullopt, reports};
}

void expectSameTables(const query::Table& a, const query::Table& b) {
  ASSERT_EQ(a.rows, b.rows);
  ASSERT_EQ(a.columns.size(), b.columns.size());
  for (size_t j = 0; j < a.columns.size(); ++j) {
    const query::Cells& x = *a.columns[j].cells;
    const query::Cells& y = *b.columns[j].cells;
    EXPECT_EQ(a.columns[j].name, b.columns[j].name);
    ASSERT_EQ(a.columns[j].typeText(), b.columns[j].typeText());
    for (size_t row = 0; row < a.rows; ++row) {
      ASSERT_EQ(x.isNull(row), y.isNull(row)) << "row " << row;
      ASSERT_EQ(x.show(row), y.show(row)) << "row " << row;
    }
  }
}

// Loads text from a file with one thread and with each count of threads:
// the tables, and every report with its line, are the same.
void expectLoadedAsByOne(const std::string& text,
                         std::initializer_list<size_t> counts) {
  const std::string path = writeTemporary(text);
  auto [one, oneReports] = loaded(path, 1);
  for (size_t threads : counts) {
    SCOPED_TRACE(threads);
    auto [many, manyReports] = loaded(path, threads);
    EXPECT_EQ(manyReports, oneReports);
    EXPECT_EQ(many.has_value(), one.has_value());
    if (one && many) expectSameTables(*one, *many);
  }
  unlink(path.c_str());
}

// A loaded table holds each row once, whether or not a column of numbers
// or the numbers of each row taken in order ascend (which alone shows that
// no two rows are equal): a repeated, falling, NULL or equal decimal value
// leaves the repeated rows to be found.
TEST(CsvTest, EqualRowsLoadOnce) {
  const std::pair<std::string, size_t> cases[] = {
      {"id,x\n1,a\n2,a\n3,a\n", 3},         // ascends: every row differs
      {"id,x\n1,a\n1,a\n2,b\n", 2},         // equal ids
      {"x,id\na,3\na,3\nb,1\n", 2},         // falling
      {"d,x\n1.5,a\n1.50,a\n2,a\n", 2},     // 1.5 and 1.50 are equal
      {"n,x\n,a\n,a\n1,a\n", 2},            // NULLs
      {"n,m\n1,1\n2,1\n2,1\n", 2},          // a column that rises, then not
      {"o,i\n0,1\n0,2\n1,1\n", 3},          // the pairs ascend
      {"o,x,i\n0,a,1\n0,a,1\n1,a,0\n", 2},  // but for an equal pair
      {"o,i\n0,2\n0,1\n1,1\n", 3},          // a pair falls
  };
  for (const auto& [text, rows] : cases) {
    SCOPED_TRACE(text);
    const std::string path = writeTemporary(text);
    for (size_t threads : {1, 4}) {
      auto [table, reports] = loaded(path, threads);
      EXPECT_EQ(reports, "");
      ASSERT_TRUE(table.has_value());
      EXPECT_EQ(table->rows, rows);
    }
    unlink(path.c_str());
  }
}

// Several threads read a large file in pieces; the table, and every report
// with its line, are what one thread makes of it.
TEST(CsvTest, ThreadsReadALargeFileAsOneDoes) {
  const std::string good = awkwardCsv(1);
  const size_t middle = good.size() / 2;
  const size_t late = good.size() / 4 * 3;
  const std::string cases[] = {
      good,
      // A field with a stray quote, which turns the parity of the rest.
      good.substr(0, middle) + "\n1,2,x\"y,z\n" + good.substr(middle),
      // A record with a field too many near the end, and one too few.
      good.substr(0, late) + "\n1,2,3,4,5\n7\n" + good.substr(late),
      // A quoted field that never closes.
      good + "\n1,2,\"open,w",
      // No numbers in amount after all.
      good.substr(0, late) + "\n1,many,x,y\n" + good.substr(late),
  };
  for (const std::string& text : cases) expectLoadedAsByOne(text, {2, 7});
}

// A regular file of two stretches of 4 MiB or more is read a window of a
// stretch a thread at a time: two threads read these files of 10 MiB in
// windows of 8 MiB, three in one. Records and quoted line ends cut by a
// window's end, a fault in a later window, a record and a header longer
// than a window, and a byte order mark and blank lines at the end all
// give what one thread makes of the file.
TEST(CsvTest, ThreadsReadAFileInWindowsAsOneDoes) {
  const std::string good = awkwardCsv(3, size_t{10} << 20);
  const size_t late = good.size() / 6 * 5;
  const size_t header = good.find('\n') + 1;
  const std::string longField =
      "1,2,\"" + std::string(size_t{9} << 20, 'x') + "\n,\"\"\",w\n";
  const std::string cases[] = {
      good,
      good.substr(0, late) + "\n1,2,x\"y,z\n" + good.substr(late),
      good.substr(0, late) + "\n1,2,3\n" + good.substr(late),
      good.substr(0, late) + "\n" + longField + good.substr(late),
      std::string(size_t{9} << 20, 'h') + good,
      "\xEF\xBB\xBF" + good + "\r\n\n\n",
      good.substr(0, header) + std::string(size_t{9} << 20, '\n'),
  };
  for (const std::string& text : cases) expectLoadedAsByOne(text, {2, 3});
}

// The header tells the delimiter: "," where it holds one outside quotes,
// else the one of ";", tab and "|" it holds most, the first where they tie.
TEST(CsvTest, TheHeaderTellsTheDelimiter) {
  const std::pair<std::string_view, char> cases[] = {
      {"a,b", ','},     {"a;b", ';'},      {"a\tb", '\t'},     {"a|b", '|'},
      {"a", ','},       {"a;b,c", ','},    {"\"a,b\";c", ';'}, {"a;b;c|d", ';'},
      {"a|b|c;d", '|'}, {"a\tb|c;d", ';'}, {"\"a;b\"", ','},   {"", ','},
  };
  for (const auto& [header, delimiter] : cases) {
    SCOPED_TRACE(header);
    EXPECT_EQ(algebra::delimiterOf(header), delimiter);
  }
}

// A file of another delimiter loads as the same file with commas would, on
// one thread and in windows and pieces on several: here the awkward file
// of 10 MiB with its commas made semicolons, and made tabs in a ".tsv"
// file, whose name says tabs though its quoted fields hold commas.
TEST(CsvTest, OtherDelimitersLoadAsCommasDo) {
  const std::string good = awkwardCsv(5, size_t{10} << 20);
  const std::string path = writeTemporary(good);
  auto [commas, reports] = loaded(path, 1);
  unlink(path.c_str());
  ASSERT_TRUE(commas.has_value());
  EXPECT_EQ(reports, "");
  for (const auto& [delimiter, suffix] :
       {std::pair<char, std::string>{';', ".csv"}, {'\t', ".tsv"}}) {
    SCOPED_TRACE(suffix);
    std::string other = good;
    std::replace(other.begin(), other.end(), ',', delimiter);
    if (delimiter == '\t') {
      // A comma inside quotes, which a ".tsv" file keeps as text.
      other.replace(0, other.find('\n'), "id\tamount\t\"no,te\"\tword");
    }
    const std::string file = writeTemporary(other, suffix);
    for (size_t threads : {1, 3}) {
      SCOPED_TRACE(threads);
      auto [table, problems] = loaded(file, threads);
      EXPECT_EQ(problems, "");
      ASSERT_TRUE(table.has_value());
      ASSERT_EQ(table->rows, commas->rows);
      ASSERT_EQ(table->columns.size(), 4u);
      EXPECT_EQ(table->columns[2].name, delimiter == '\t' ? "no,te" : "note");
      // The quoted fields' commas are the delimiter there.
      for (size_t j = 0; j < 4; ++j) {
        const query::Cells& x = *table->columns[j].cells;
        const query::Cells& y = *commas->columns[j].cells;
        ASSERT_EQ(table->columns[j].typeText(), commas->columns[j].typeText());
        for (size_t row = 0; row < table->rows; ++row) {
          std::string cell = x.show(row);
          std::replace(cell.begin(), cell.end(), delimiter, ',');
          ASSERT_EQ(x.isNull(row), y.isNull(row)) << "row " << row;
          ASSERT_EQ(cell, y.show(row)) << "row " << row;
        }
      }
    }
    unlink(file.c_str());
  }
}

// A column is INTEGER when every field is NULL (unquoted and empty) or an
// integer, DECIMAL at the largest scale when every one is a decimal
// number, else TEXT, its cells the fields as written: whichever row
// decides it, early or late, in a small file read by one thread or a file
// of 11 MB read in windows and pieces by two and three. Column n holds
// row - 5 in each row but one, which holds the case's field; column w is
// NULL throughout.
TEST(CsvTest, AColumnIsTypedByEveryOneOfItsFields) {
  struct Case {
    std::string field;  // as written in the file
    std::string type;
    std::optional<std::string> shown;  // nothing for NULL
    std::string report;
  };
  const std::string tooLarge = "9223372036854775808";
  const Case cases[] = {
      {"007", "INTEGER", "7", ""},
      {"+5", "INTEGER", "5", ""},
      {"-0", "INTEGER", "0", ""},
      {"\"12\"", "INTEGER", "12", ""},
      {"", "INTEGER", std::nullopt, ""},
      {"9223372036854775807", "INTEGER", "9223372036854775807", ""},
      {"-9223372036854775808", "INTEGER", "-9223372036854775808", ""},
      {"1.25", "DECIMAL(2)", "1.25", ""},
      {"x", "TEXT", "x", ""},
      {"\"\"", "TEXT", "", ""},
      {tooLarge, "TEXT", tooLarge, ""},  // no 64-bit number
      // 18 digits after the point leave none for -5 before it.
      {"0.000000000000000001", "TEXT", "0.000000000000000001",
       "0: the value -5 of column n has too many digits at the column's "
       "scale; the column loads as text\n"},
  };
  auto fileOf = [](size_t rows, size_t odd, const std::string& field) {
    std::string text = "id,n,w\n";
    for (size_t row = 0; row < rows; ++row) {
      text += std::to_string(row) + ',';
      text += row == odd ? field : std::to_string(static_cast<long>(row) - 5);
      text += ",\n";
    }
    return text;
  };
  struct Reading {
    size_t rows;
    size_t odd;
    std::vector<size_t> threads;
  };
  const size_t many = 700000;
  const Reading readings[] = {{12, 1, {1}},
                              {12, 11, {1}},
                              {many, 1, {2, 3}},
                              {many, many / 6 * 5, {2, 3}}};
  for (const Reading& reading : readings) {
    for (const Case& c : cases) {
      // The big files for a few of the cases: each kind of column once.
      if (reading.rows == many && c.field != "007" && c.field != "" &&
          c.field != "1.25" && c.field != "x") {
        continue;
      }
      SCOPED_TRACE(c.field + " at row " + std::to_string(reading.odd) + " of " +
                   std::to_string(reading.rows));
      const std::string path =
          writeTemporary(fileOf(reading.rows, reading.odd, c.field));
      for (size_t threads : reading.threads) {
        SCOPED_TRACE(threads);
        auto [table, reports] = loaded(path, threads);
        EXPECT_EQ(reports, c.report);
        ASSERT_TRUE(table.has_value());
        ASSERT_EQ(table->rows, reading.rows);
        EXPECT_EQ(table->columns[0].typeText(), "INTEGER");
        ASSERT_EQ(table->columns[1].typeText(), c.type);
        EXPECT_EQ(table->columns[2].typeText(), "TEXT");
        const query::Cells& ids = *table->columns[0].cells;
        const query::Cells& n = *table->columns[1].cells;
        const query::Cells& w = *table->columns[2].cells;
        const std::string scale = c.type == "DECIMAL(2)" ? ".00" : "";
        for (size_t row = 0; row < reading.rows; ++row) {
          ASSERT_EQ(ids.show(row), std::to_string(row)) << row;
          ASSERT_TRUE(w.isNull(row)) << row;
          if (row == reading.odd) {
            ASSERT_EQ(n.isNull(row), !c.shown.has_value());
            if (c.shown) ASSERT_EQ(n.show(row), *c.shown);
          } else {
            ASSERT_FALSE(n.isNull(row)) << row;
            ASSERT_EQ(n.show(row),
                      std::to_string(static_cast<long>(row) - 5) + scale)
                << row;
          }
        }
      }
      unlink(path.c_str());
    }
  }
  // Fields that read as integers but are not written as they print keep
  // their text, as NULLs stay NULL, in a column that a later field makes
  // TEXT.
  const std::pair<std::string, std::vector<std::optional<std::string>>>
      texts[] = {
          {"n\n03\n-0\n+4\n12\n\"\"\n", {"03", "-0", "+4", "12", ""}},
          {"n\n5\n\n-7\nx\n", {"5", std::nullopt, "-7", "x"}},
      };
  for (const auto& [text, cells] : texts) {
    SCOPED_TRACE(text);
    const std::string path = writeTemporary(text);
    auto [table, reports] = loaded(path, 1);
    unlink(path.c_str());
    EXPECT_EQ(reports, "");
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->rows, cells.size());
    ASSERT_EQ(table->columns[0].typeText(), "TEXT");
    const query::Cells& n = *table->columns[0].cells;
    for (size_t row = 0; row < cells.size(); ++row) {
      EXPECT_EQ(n.isNull(row), !cells[row].has_value()) << row;
      if (cells[row]) EXPECT_EQ(n.show(row), *cells[row]) << row;
    }
  }
}

// Progress is heard of while threads read, and a stop ends the load with
// "interrupted" and no table, as with one thread, whether it comes while
// the file is read from the disk or while its records are. The file is
// large enough that threads read it from the disk too, and the table they
// make is one thread's.
TEST(CsvTest, ThreadsReportProgressAndStop) {
  const std::string text = awkwardCsv(2, size_t{20} << 20);
  const std::string path = writeTemporary(text);
  enum Stop { kNever, kReading, kRecords };
  std::optional<query::Table> byOne;
  for (size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    for (Stop stop : {kNever, kReading, kRecords}) {
      SCOPED_TRACE(stop);
      algebra::Catalog catalog;
      std::vector<LoadProblem> problems;
      std::vector<uint64_t> heard;
      // Half the work is reading the file, half reading its records: a
      // stop past half stops the records.
      algebra::loadCsv(
          path, catalog, problems, "t",
          [&](uint64_t done, uint64_t total) {
            heard.push_back(done);
            EXPECT_EQ(total, text.size());
            return stop == kNever ||
                   (stop == kRecords && done <= text.size() / 2);
          },
          threads);
      EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
      ASSERT_FALSE(heard.empty());
      if (stop != kReading) EXPECT_GT(heard.back(), text.size() / 2);
      if (stop != kNever) {
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].message, "interrupted");
        EXPECT_EQ(catalog.find("t"), nullptr);
      } else {
        EXPECT_LE(heard.back(), text.size());
        EXPECT_TRUE(problems.empty());
        const query::Table* table = catalog.find("t");
        ASSERT_NE(table, nullptr);
        if (byOne) {
          expectSameTables(*byOne, *table);
        } else {
          byOne = *table;
        }
      }
    }
  }
  unlink(path.c_str());
  // A fault late in the file has it read again from its start by one
  // reader; the progress heard never goes back.
  const std::string broken = text + "1,2,x\"y,z\n";
  const std::string brokenPath = writeTemporary(broken);
  algebra::Catalog catalog;
  std::vector<LoadProblem> problems;
  std::vector<uint64_t> heard;
  algebra::loadCsv(
      brokenPath, catalog, problems, "t",
      [&](uint64_t done, uint64_t) {
        heard.push_back(done);
        return true;
      },
      4);
  unlink(brokenPath.c_str());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].message, "a double quote inside an unquoted field");
  EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
  ASSERT_FALSE(heard.empty());
  EXPECT_LE(heard.back(), broken.size());
}

}  // namespace
}  // namespace dbms
