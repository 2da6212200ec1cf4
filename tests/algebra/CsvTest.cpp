#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
