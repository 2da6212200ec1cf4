#include <string>
#include <vector>

#include <gtest/gtest.h>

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
      {"\"\",,\n", {{"", "", ""}}, {1}},     // empty fields
      {"a\r,b\n", {{"a\r", "b"}}, {1}},      // a lone CR is text
      {" a , b \n", {{" a ", " b "}}, {1}},  // blanks are kept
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

}  // namespace

}  // namespace dbms
