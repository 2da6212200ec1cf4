#include "algebra/Session.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <unistd.h>

#include "algebra/Load.h"

namespace dbms {

namespace {

using algebra::Session;

// A table of one INTEGER column named column, rows 0 .. rows - 1.
query::Table numbers(const std::string& name, const std::string& column,
                     int64_t rows) {
  query::Cells cells(query::Type::integer());
  for (int64_t i = 0; i < rows; ++i) cells.addNumber(i);
  query::Column c;
  c.name = column;
  c.cells = std::make_shared<const query::Cells>(std::move(cells));
  return query::Table(name, {c}, static_cast<size_t>(rows));
}

struct Answer {
  bool ok;
  std::string out;
  std::string err;
};

Answer ask(Session& session, std::ostringstream& out, std::ostringstream& err,
           const std::string& statement) {
  out.str("");
  err.str("");
  bool ok = session.run({statement, {}});
  return {ok, out.str(), err.str()};
}

size_t lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class SessionTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  std::ostringstream err;
  Session session{algebra::OutputMode::kCsv, out, err};
};

TEST_F(SessionTest, NamesAndTypesFailBeforeAnyWork) {
  // Products of 27 * 10^9 rows, which only a binder that runs first can
  // refuse at once.
  for (const char* name : {"a", "b", "c"}) {
    session.tables().put(numbers(name, std::string("x") + name, 3000));
  }
  Answer bad =
      ask(session, out, err, "\\select_{nosuch = 1} (a \\cross b \\cross c);");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.err,
            "error: unknown column nosuch\n"
            "LINE 1: \\select_{nosuch = 1} (a \\cross b \\cross c);\n" +
                std::string(8 + 9, ' ') + "^\n");
  Answer typed =
      ask(session, out, err,
          "\\project_{xa || 'x', xb * 'y'} (a \\cross b \\cross c);");
  EXPECT_FALSE(typed.ok);
  EXPECT_EQ(typed.err,
            "error: cannot apply * to the INTEGER column xb and the TEXT 'y'\n"
            "LINE 1: \\project_{xa || 'x', xb * 'y'} (a \\cross b \\cross "
            "c);\n" +
                std::string(8 + 21, ' ') + "^\n");
}

TEST_F(SessionTest, ATestOfOneSideRunsBelowTheJoin) {
  // k = 0 holds for one row of the left side: the answer has 100,000
  // rows, where the product it is taken from would have 10^10.
  session.tables().put(numbers("k", "k", 100000));
  Answer run = ask(session, out, err, "k \\join_{k = 0} \\rename_{j} k;");
  ASSERT_TRUE(run.ok) << run.err;
  EXPECT_EQ(lines(run.out), 100001u);  // the header and the rows
  EXPECT_EQ(run.out.substr(0, 12), "k,j\n0,0\n0,1\n");
  // An equality between the sides is a hash join: 100,000 matches.
  Answer equal = ask(session, out, err, "k \\join_{k = j + 0} \\rename_{j} k;");
  ASSERT_TRUE(equal.ok) << equal.err;
  EXPECT_EQ(lines(equal.out), 100001u);
}

TEST_F(SessionTest, DeepNestingFailsCleanlyAndChainsOfAnyLengthRun) {
  session.tables().put(numbers("r", "a", 3));
  std::string parentheses(8000, '(');
  parentheses += "r" + std::string(8000, ')') + ";";
  Answer deep = ask(session, out, err, parentheses);
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.err,
            "error: nested too deeply: more than 1000 levels\nLINE 1: " +
                parentheses + "\n" + std::string(8 + 1000, ' ') + "^\n");
  // The session goes on, and chains nest no deeper than their operands.
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "not ";
  Answer negated = ask(session, out, err, "\\select_{" + nots + "a = 1} r;");
  ASSERT_TRUE(negated.ok) << negated.err;
  EXPECT_EQ(negated.out, "a\n1\n");
  // Pushed into both sides of a union, the deep condition is copied, and
  // as a join's key it is rewritten: neither may recurse per level.
  Answer copied =
      ask(session, out, err, "\\select_{" + nots + "a = 1} (r \\union r);");
  ASSERT_TRUE(copied.ok) << copied.err;
  EXPECT_EQ(copied.out, "a\n1\n");
  std::string minuses;
  for (int i = 0; i < 50000; ++i) minuses += "- ";
  Answer keyed = ask(session, out, err,
                     "r \\join_{" + minuses + "r.a = s.a} \\rename_{s: *} r;");
  ASSERT_TRUE(keyed.ok) << keyed.err;
  EXPECT_EQ(keyed.out, "a,a\n0,0\n1,1\n2,2\n");
  std::string chain = "r";
  for (int i = 0; i < 40000; ++i) chain += " \\union \\select_{a > 0} r";
  Answer unions = ask(session, out, err, chain + ";");
  ASSERT_TRUE(unions.ok) << unions.err;
  EXPECT_EQ(unions.out, "a\n0\n1\n2\n");
  Answer selects = ask(session, out, err, [] {
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "\\select_{a < 2} ";
    return text + "r;";
  }());
  ASSERT_TRUE(selects.ok) << selects.err;
  EXPECT_EQ(selects.out, "a\n0\n1\n");
}

TEST_F(SessionTest, ExpressionsGiveTheirDocumentedValues) {
  struct Case {
    std::string expression;
    std::string value;
  };
  const Case cases[] = {
      {"2.75 + 0.1", "2.85"},  // not 2.8499999999999996
      {"0.1 + 0.2", "0.3"},
      {"1.50 * 3", "4.50"},
      {"1.5 * 1.5", "2.25"},
      {"10 / 4", "2"},  // integers truncate
      {"-7 / 2", "-3"},
      {"10 / 4.0", "2.500000"},  // a quotient with a DECIMAL has 6 places
      {"2 / 3.0", "0.666667"},
      {"round(2.345, 2)", "2.35"},
      {"round(-2.5)", "-3"},  // half away from zero
      {"abs(-1.25)", "1.25"},
      {"coalesce(null, 2.5, 1)", "2.5"},
      {"length('naïve')", "5"},  // characters, not bytes
      {"substr('hello', 2, 3)", "ell"},
      {"upper('abc') || lower('DEF')", "ABCdef"},
      {"1 = null", ""},  // unknown is NULL
      {"null is null", "true"},
      // % takes the dividend's sign, and is exact on decimals.
      {"-7 % 3", "-1"},
      {"7 % -3", "1"},
      {"3.25 % 2", "1.25"},
      {"-5.5 % 2", "-1.5"},
      {"-9223372036854775807 - 1 % -1", "-9223372036854775807"},
      {"(-9223372036854775807 - 1) % -1", "0"},
      // between and in are comparisons, NULL making a miss unknown.
      {"2 between 1 and 2", "true"},
      {"2.5 not between 1 and 2", "true"},
      {"'b' in ('a', 'b')", "true"},
      {"3 in (1, null)", ""},
      {"3 not in (1, null)", ""},
      {"1 not in (1, null)", "false"},
      // Text: trim by characters (whole UTF-8 sequences), replace every
      // occurrence; nullif and ifnull over one type.
      {"trim('  a b  ') || '|'", "a b|"},
      {"ltrim('xxaxx', 'x') || rtrim('xxaxx', 'x')", "axxxxa"},
      {"trim('éaé', 'é')", "a"},
      {"trim('ab', '')", "ab"},
      {"replace('banana', 'an', 'o')", "booa"},
      {"replace('aaa', 'aa', 'b')", "ba"},
      {"replace('abc', '', 'x')", "abc"},
      {"nullif(2, 2)", ""},
      {"nullif(null, 1)", ""},
      {"nullif(1, null)", "1"},
      {"nullif(2, 2.5)", "2.0"},
      {"ifnull(null, 'x')", "x"},
      // concat takes NULL as the empty text and each value as it prints;
      // floor and ceil are integers; mod is %.
      {"concat('a', null, 2.50, 1 < 2)", "a2.50true"},
      {"concat(null)", "\"\""},  // the empty text, not NULL
      {"floor(-2.5) || ' ' || ceil(-2.5) || ' ' || floor(2) || ' ' || "
       "ceiling(0.01)",
       "-3 -2 2 1"},
      {"mod(-7, 3)", "-1"},
      // cast: a decimal rounds half away from zero; text reads with blanks
      // around it.
      {"cast(-2.5 as integer)", "-3"},
      {"cast(2.449 as decimal(5, 1))", "2.4"},
      {"cast(' -12 ' as integer) + 1", "-11"},
      {"cast('1.005' as numeric(6, 2))", "1.01"},
      {"cast(' Off' as boolean)", "false"},
      {"cast(7 as bool)", "true"},
      {"cast(null as integer)", ""},
  };
  session.tables().put(numbers("one", "n", 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Answer run =
        ask(session, out, err, "\\project_{" + c.expression + " as v} one;");
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.out, "v\n" + c.value + "\n");
  }
  Answer overflow =
      ask(session, out, err, "\\project_{9223372036854775807 + n + 1} one;");
  EXPECT_FALSE(overflow.ok);
  EXPECT_EQ(overflow.err,
            "error: integer out of range\n"
            "LINE 1: \\project_{9223372036854775807 + n + 1} one;\n" +
                std::string(8 + 34, ' ') + "^\n");
}

// Tab completion offers what the language's tables hold, and the names of
// the session's tables and columns, written as statements take them.
TEST_F(SessionTest, CompletionOffersOperatorsFunctionsAndNames) {
  session.tables().put(numbers("odd name", "n", 1));
  const std::vector<std::string> words = session.words();
  for (const char* word : {"\\select_{", "\\rightsemijoin_{", "\\rightsemijoin",
                           "\\cross", "\\list", "\\d", "between", "trim",
                           "nullif", "count", "`odd name`", "n"}) {
    EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word;
  }
}

// Tab completes a file's name in the quoted first argument of the
// meta-commands that take a file there, and nowhere else.
TEST(CompletionTest, FileNamesFollowTheQuoteOfACommandThatTakesAFile) {
  const std::pair<const char*, bool> cases[] = {
      {"\\import '", true},
      {"  \\source  '", true},
      {"\\export '", true},
      {"\\import'", true},
      {"\\import ", false},       // no quote yet
      {"\\import 'a' '", false},  // its second argument is a name
      {"\\save '", false},        // a name, not a file
      {"\\drop '", false},
      {"\\importx '", false},
      {"x \\import '", false},
      {"'", false},
      {"", false},
  };
  for (const auto& [before, file] : cases) {
    EXPECT_EQ(algebra::fileNameAfter(before), file) << before;
  }
}

// What \export writes loads again as the same table: text with commas,
// quotes, line breaks and blanks, an empty text apart from NULL, exact
// decimals, integers.
TEST_F(SessionTest, ExportedRowsLoadAgainAsTheyWere) {
  query::Cells words(query::Type::text());
  for (const char* word : {"plain", "a, b", "say \"hi\"", "two\nlines", ""}) {
    words.addText(word);
  }
  words.addNull();
  query::Cells prices(query::Type::decimal(2));
  for (int64_t units : {275, -5, 0, 100000, 1, 99}) prices.addNumber(units);
  query::Column w;
  w.name = "word";
  w.cells = std::make_shared<const query::Cells>(std::move(words));
  query::Column p;
  p.name = "price";
  p.cells = std::make_shared<const query::Cells>(std::move(prices));
  session.tables().put(query::Table("t", {w, p}, 6));
  char directory[] = "/tmp/dbms-export-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string path = std::string(directory) + "/t.csv";
  algebra::StatementSplitter splitter;
  ASSERT_TRUE(session.takeLine("\\export '" + path + "' t", splitter))
      << err.str();
  algebra::Catalog loaded;
  std::vector<algebra::LoadProblem> problems;
  algebra::loadCsv(path, loaded, problems);
  std::remove(path.c_str());
  rmdir(directory);
  ASSERT_TRUE(problems.empty());
  const query::Table* again = loaded.find("t");
  ASSERT_NE(again, nullptr);
  std::ostringstream before;
  std::ostringstream after;
  algebra::printCsv(*session.tables().find("t"), before);
  algebra::printCsv(*again, after);
  EXPECT_EQ(after.str(), before.str());
  EXPECT_EQ(again->columns[1].type(), query::Type::decimal(2));
}

// Over a large table the session evaluates selections and projections a
// slice of a million rows at a time, so that Ctrl-C can reach them: the
// answers, and the first error, are those of the whole.
TEST_F(SessionTest, SlicesOfALargeTableAnswerAsTheWhole) {
  const int64_t rows = 5000000;
  session.tables().put(numbers("t", "a", rows));
  session.setInterrupted([] { return false; });
  Answer tail =
      ask(session, out, err, "\\select_{a >= 4999998 or a = 1048576} t;");
  ASSERT_TRUE(tail.ok) << tail.err;
  EXPECT_EQ(tail.out, "a\n1048576\n4999998\n4999999\n");
  Answer sum = ask(session, out, err,
                   "\\aggr_{count(*), sum(b)} \\project_{a * 2 as b} t;");
  ASSERT_TRUE(sum.ok) << sum.err;
  EXPECT_EQ(sum.out, "count(*),sum(b)\n5000000," +
                         std::to_string(rows * (rows - 1)) + "\n");
  Answer zero = ask(session, out, err, "\\project_{10 / (a - 3000000)} t;");
  EXPECT_FALSE(zero.ok);
  EXPECT_EQ(zero.err.substr(0, zero.err.find('\n')), "error: division by zero");
}

// Every meta-command ends with its line: with or without a ";" (and
// blanks before it) it does the same, and a ";" ends it before statements
// on the same line.
TEST(MetaCommandTest, TheSameWithOrWithoutASemicolon) {
  const char* const kCommands[] = {
      "\\q",
      "\\quit",
      "\\h",
      "\\help",
      "\\?",
      "\\d",
      "\\list",
      "\\d t",
      "\\timing",
      "\\timing on",
      "\\pager off",
      "\\drop t",
      "\\save s t",
      "\\export 'e.csv' t",
      "\\source 'x.txt'",
      "\\d nope",
  };
  char directory[] = "/tmp/dbms-meta-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string here = directory;
  auto run = [&here](const std::string& line) {
    std::ostringstream out;
    std::ostringstream err;
    Session session(algebra::OutputMode::kCsv, out, err);
    session.tables().put(numbers("t", "a", 3));
    algebra::StatementSplitter splitter;
    // Paths relative to the scratch directory: commands that write or
    // read files find them there.
    std::string inHere = line;
    for (const char* name : {"'e.csv'", "'x.txt'"}) {
      size_t at = inHere.find(name);
      if (at != std::string::npos) {
        inHere.replace(at, 1, "'" + here + "/");
      }
    }
    if (inHere.starts_with("\\save s")) inHere.replace(6, 1, here + "/s");
    bool ok = session.takeLine(inHere, splitter);
    ok = session.takeLine("t;", splitter) && ok;
    // Times change from run to run, and an error shows the line as typed:
    // the outputs compare without the one, the errors by their message.
    std::string text = out.str();
    const size_t time = text.find("Time: ");
    if (time != std::string::npos) text.erase(time);
    std::string message = err.str();
    return std::tuple(ok, session.quitting(), text,
                      message.substr(0, message.find('\n')));
  };
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    auto plain = run(command);
    EXPECT_EQ(run(std::string(command) + ";"), plain);
    EXPECT_EQ(run(std::string(command) + "  ;  "), plain);
  }
  // What follows the ";" runs as a statement of its own.
  auto [ok, quit, out, err] = run("\\d t; t;");
  EXPECT_TRUE(ok) << err;
  EXPECT_EQ(out, "column,type\na,INTEGER\na\n0\n1\n2\na\n0\n1\n2\n");
  std::filesystem::remove_all(here);
}

// Ctrl-C inside the hash loops of the set operations and of distinct: the
// statement fails with "interrupted", and the session answers the next.
// The executor asks once before each operator (three, or two for the
// projection); the next question comes from within the last, at its
// millionth row.
TEST_F(SessionTest, SetOperationsStopWithinTheirRows) {
  session.tables().put(numbers("a", "x", 2000000));
  session.tables().put(numbers("b", "x", 2000000));
  const std::pair<const char*, int> cases[] = {
      {"a \\union b;", 3},
      {"a \\diff b;", 3},
      {"a \\intersect b;", 3},
      {"\\project_{x} a;", 2},
  };
  for (const auto& [statement, before] : cases) {
    SCOPED_TRACE(statement);
    int calls = 0;
    session.setInterrupted(
        [&calls, before = before] { return ++calls > before; });
    Answer stopped = ask(session, out, err, statement);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.err.substr(0, stopped.err.find('\n')),
              "error: interrupted");
    EXPECT_EQ(calls, before + 1);
    session.setInterrupted(nullptr);
    Answer next = ask(session, out, err, "\\select_{x < 2} a;");
    EXPECT_TRUE(next.ok) << next.err;
  }
}

}  // namespace

}  // namespace dbms
