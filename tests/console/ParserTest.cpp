/*
 * Feeds statement text to the tokenizer and the parser, then compares the captured standard output
 * and the engine's tables with what is expected. Most tests run a table of cases with a fresh
 * engine for each, so no table or logged line leaks from one case to the next. The engine is
 * filled before the output is captured, which leaves only the parser's own text to compare.
 * Statements that end the process run inside death tests.
 */
#include "console/Parser.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "tests/support/CoutCapture.h"
#include "tests/support/Tables.h"

namespace dbms {

namespace {

// Builds the text printed when a keyword is acted on. It comes before the statement's own
// messages, so the cases append theirs to it.
std::string echo(const std::string& keyword) {
  return "\nPassing the following arguments to dbEngine: \nCommand: " +
         keyword + "\n";
}

TEST(TokenizeTest, SplitsOnWhiteSpaceOnly) {
  struct Case {
    std::string line;
    TokenList tokens;
  };
  // The string with an explicit length of 5 keeps its NUL byte, where a plain literal would end at
  // it. NUL is no blank, so the line splits into a three-byte token and "c".
  const Case cases[] = {
      {"SHOW Food ;", {"SHOW", "Food", ";"}},
      {"SHOW\tFood ;\r", {"SHOW", "Food", ";"}},  // tab and CR are blanks
      {"\v\fSHOW  Food\n;", {"SHOW", "Food", ";"}},
      {"SHOW Food;", {"SHOW", "Food;"}},  // ";" must stand alone
      {"( \"Pan cakes\" )", {"(", "\"Pan", "cakes\"", ")"}},
      {"a,b ( c", {"a,b", "(", "c"}},
      {std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
      {"", {}},
      {"  \t ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(tokenize(c.line), c.tokens);
  }
}

// The tokenizer reads 64 bytes at a time; lines of random blanks and
// non-blanks, of lengths around those chunks, must split as a plain
// byte-by-byte reading does.
TEST(TokenizeTest, SplitsLongLinesAsAPlainReadingDoes) {
  // The reference reading: a blank closes a token only if it has bytes, so runs of blanks give no
  // empty tokens. The push after the loop saves a token that reaches the end of the line.
  const auto plain = [](const std::string& line) {
    TokenList tokens;
    std::string token;
    for (char c : line) {
      if (isBlank(c)) {
        if (!token.empty()) tokens.push_back(token);
        token.clear();
      } else {
        token += c;
      }
    }
    if (!token.empty()) tokens.push_back(token);
    return tokens;
  };
  // Every blank, and bytes close to them or above 127.
  const char kBytes[] = {' ', '\t', '\n', '\v',   '\f',   '\r',   '\b', '\x0e',
                         '!', 'a',  '\0', '\x85', '\xa0', '\xff', ')'};
  // The fixed seed gives the same lines on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 199, which covers the empty line and lines that spill past three
    // chunks of 64 bytes.
    std::string line(random() % 200, ' ');
    const bool sparse = round % 2 == 0;  // long words, or many short ones
    for (char& c : line) {
      // Index 9 is 'a'. A sparse round takes it seven times in eight and otherwise draws from all
      // 15 bytes, 6 of them blanks, so about one byte in 20 is a blank; in the other rounds it is
      // two in five. Reordering kBytes means changing the 9.
      c = kBytes[sparse && random() % 8 != 0 ? 9 : random() % sizeof kBytes];
    }
    ASSERT_EQ(tokenize(line), plain(line)) << testing::PrintToString(line);
  }
}

TEST(ParseTest, LogsEveryLineBeforeTestingIt) {
  DBEngine engine;
  const std::vector<std::string> lines = {
      "SHOW Food;", "show Food ;", "", "  ", ";", "CREATE TABLE t ( ) ;"};
  CoutCapture out;
  for (const std::string& line : lines) parse(line, engine);
  // The log holds all six lines, empty and refused ones too, though only the first and the last
  // print something.
  EXPECT_EQ(engine.getCommands().toVector(), lines);
  EXPECT_EQ(out.str(), "ERROR! missing semicolon \n" + echo("CREATE"));
}

TEST(ParLineTest, TestsEveryKeywordInOrderOnTheShortenedList) {
  DBEngine engine;
  engine.createTable(foodTable());
  CoutCapture out;
  // CLOSE comes after CREATE, so both run; CREATE comes before CLOSE, so
  // "CLOSE CREATE" runs only CLOSE.
  par_line({"CREATE", "CLOSE", "Food", ";"}, engine);
  // CREATE finds CLOSE where TABLE should stand and reports error 1, yet the later keywords are
  // still tested.
  EXPECT_EQ(out.take(), echo("CREATE") + "Syntax error! 1\n" + echo("CLOSE"));
  EXPECT_TRUE(engine.getRelations().empty());

  par_line({"CLOSE", "CREATE", ";"}, engine);
  // No table is left by now, and CLOSE prints nothing beyond its echo when it finds none.
  EXPECT_EQ(out.take(), echo("CLOSE"));
}

// A last token other than ";" is refused without any echo. An empty list, a lone semicolon and a
// lower-case keyword pass in silence.
TEST(ParLineTest, NeedsALoneSemicolonLast) {
  DBEngine engine;
  CoutCapture out;
  par_line({"SHOW", "Food;"}, engine);
  EXPECT_EQ(out.take(), "ERROR! missing semicolon \n");
  par_line({}, engine);
  par_line({";"}, engine);
  par_line({"show", ";"}, engine);
  EXPECT_EQ(out.str(), "");
}

TEST(DisplayTokenListTest, PrintsOneTokenPerLine) {
  CoutCapture out;
  displayTokenList({"a", ";"});
  EXPECT_EQ(out.str(), "TokenList: \na\n;\n");
}

// Walks through the accepted spellings in one statement. The comma between columns may be missing,
// as before c and e; a width may carry a sign or lack its ")"; INTEGER without a width gets length
// 0; a type keeps the case it was typed in. The key name zz matches no column and is passed over
// without a message.
TEST(CreateTest, StoresTypesWidthsAndKeys) {
  DBEngine engine;
  CoutCapture out;
  parse(
      "CREATE TABLE t ( a INTEGER , b VARCHAR(5) c CHAR(8) , d integer(4) "
      "e VARCHAR(-3) , f VARCHAR(+7) , g VARCHAR(20 , h INTEGER(4) ) "
      "PRIMARY KEY ( b , h , zz ) ;",
      engine);
  EXPECT_EQ(out.str(), echo("CREATE"));
  Relation& t = engine.getTableFromName("t");
  struct Expected {
    const char* name;
    const char* type;
    int32_t length;
    bool key;
  };
  const Expected expected[] = {
      {"a", "INTEGER", 0, false},  {"b", "VARCHAR", 5, true},
      {"c", "CHAR", 8, false},     {"d", "integer", 4, false},
      {"e", "VARCHAR", -3, false}, {"f", "VARCHAR", 7, false},
      {"g", "VARCHAR", 20, false}, {"h", "INTEGER", 4, true},
  };
  // Stops the test on a wrong count, since the loop below would otherwise index past the eight
  // expected entries.
  ASSERT_EQ(t.getSize(), 8);
  for (int32_t j = 0; j < t.getSize(); ++j) {
    SCOPED_TRACE(expected[j].name);
    EXPECT_EQ(t[j].getName(), expected[j].name);
    EXPECT_EQ(t[j].getType(), expected[j].type);
    EXPECT_EQ(t[j].getLength(), expected[j].length);
    EXPECT_EQ(t[j].isKey(), expected[j].key);
  }
}

// A clause without KEY or without "(" marks nothing, while a missing ")" at its end is accepted.
// The table is created without a message either way, so the flags alone show how the clause was
// read.
TEST(CreateTest, KeyClauseMarksEveryColumnOfTheNameAndOnlyInItsForm) {
  struct Case {
    std::string line;
    std::vector<bool> keys;
  };
  const Case cases[] = {
      {"CREATE TABLE t ( a INTEGER , a INTEGER ) PRIMARY KEY ( a ) ;",
       {true, true}},
      {"CREATE TABLE t ( a INTEGER , b INTEGER ) PRIMARY KEY ( a , b ) ;",
       {true, true}},
      {"CREATE TABLE t ( a INTEGER , b INTEGER ) PRIMARY KEY ( c ) ;",
       {false, false}},
      {"CREATE TABLE t ( a INTEGER , b INTEGER ) PRIMARY ( a ) ;",
       {false, false}},
      {"CREATE TABLE t ( a INTEGER , b INTEGER ) PRIMARY KEY b ;",
       {false, false}},
      {"CREATE TABLE t ( a INTEGER , b INTEGER ) PRIMARY KEY ( b ;",
       {false, true}},
      {"CREATE TABLE t ( ( INTEGER , b INTEGER ) PRIMARY KEY ( ) ;",
       {true, false}},  // the opening "(" is read like a key name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DBEngine engine;
    CoutCapture out;
    parse(c.line, engine);
    EXPECT_EQ(out.str(), echo("CREATE"));
    ASSERT_EQ(engine.getRelations().size(), 1u);
    Relation& t = engine.getTableFromName("t");
    std::vector<bool> keys;
    for (int32_t j = 0; j < t.getSize(); ++j) keys.push_back(t[j].isKey());
    EXPECT_EQ(keys, c.keys);
  }
}

TEST(CreateTest, RefusedStatementsCreateNothing) {
  struct Case {
    std::string line;
    std::string message;
  };
  // The messages quote the token at which reading stopped: in "( a )" the ")" stands where the
  // type should be, so it is the one reported as lacking a width.
  const Case cases[] = {
      {"CREATE table t ( a INTEGER ) ;", "Syntax error! 1\n"},
      {"CREATE TABLE t a INTEGER ;", "Syntax error! 2\n"},
      {"CREATE TABLE ;", "Syntax error! 2\n"},
      {"CREATE TABLE t ( a VARCHAR ) ;",
       "Syntax error! type without a width: VARCHAR\n"},
      {"CREATE TABLE t ( a VARCHAR(-) ) ;",
       "Syntax error! width is not a number: VARCHAR(-)\n"},
      {"CREATE TABLE t ( a VARCHAR(99999999999999999999) ) ;",
       "Syntax error! width out of range: VARCHAR(99999999999999999999)\n"},
      {"CREATE TABLE t ( a ) ;", "Syntax error! type without a width: )\n"},
      {"CREATE TABLE t ( a INTEGER ;",
       "Syntax error! column list ends without \")\": ;\n"},
      {"CREATE TABLE t ( a INTEGER , ;",
       "Syntax error! column list ends without \")\": ;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DBEngine engine;
    CoutCapture out;
    parse(c.line, engine);
    EXPECT_EQ(out.str(), echo("CREATE") + c.message);
    // A statement refused halfway through its column list must not leave a partly built table.
    EXPECT_TRUE(engine.getRelations().empty());
  }
}

// Creating t twice gives two relations of that name, and the single INSERT must reach both. The
// first value loses its outer quotes and the comma after them but keeps the inner quote, giving
// a"b; the unquoted 12, is stored with its comma.
TEST(InsertTest, StoresOneRowThroughEveryRelationOfTheName) {
  DBEngine engine;
  CoutCapture out;
  parse("CREATE TABLE t ( s VARCHAR(4) , n INTEGER ) ;", engine);
  parse("CREATE TABLE t ( s VARCHAR(4) , n INTEGER ) ;", engine);
  parse("INSERT INTO t VALUES FROM ( \"a\"b\", 12, ) ;", engine);
  for (const Relation& relation : engine.getRelations()) {
    EXPECT_EQ(rowsOf(relation), (Rows{{"a\"b", "12,"}}));
  }
}

TEST(InsertTest, RefusalsStoreNothing) {
  struct Case {
    std::string line;
    std::string message;
  };
  // Without "(" after FROM two messages come out, 3 and then 2, and their order is part of the
  // expectation.
  const Case cases[] = {
      {"INSERT Food ;", "Syntax error! 1\n"},
      {"INSERT INTO Nope VALUES FROM ( \"a\" , \"b\" , \"c\" ) ;",
       "FAILURE TO FIND: could not locate a Relation with this name.\n"},
      {"INSERT INTO Food VALUES ( \"a\" ) ;", "Syntax error! 2\n"},
      {"INSERT INTO Food ;", "Syntax error! 2\n"},
      {"INSERT INTO Food VALUES FROM \"a\" ;",
       "Syntax error! 3\nSyntax error! 2\n"},
      {"INSERT INTO Food VALUES FROM RELATION Other ;",
       "Not yet implemented.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DBEngine engine;
    engine.createTable(foodTable());
    engine.createTable("Other");
    CoutCapture out;
    parse(c.line, engine);
    EXPECT_EQ(out.str(), echo("INSERT") + c.message);
    EXPECT_EQ(rowsOf(engine.getTableFromName("Food")), rowsOf(foodTable()));
    // getSize counts columns, and Other was created with none.
    EXPECT_EQ(engine.getTableFromName("Other").getSize(), 0);
  }
}

// Covers a value of the wrong type, too many values and too few. The block runs in a child
// process, so the exit does not end the test program, and the engine is built inside it.
// ExitedWithCode(1) also rules out an end by a signal.
TEST(InsertDeathTest, TypeAndCountErrorsEndTheProcessWithStatusOne) {
  const char* const lines[] = {
      "INSERT INTO Food VALUES FROM ( \"a\" , b , \"c\" ) ;",
      "INSERT INTO Food VALUES FROM ( \"a\" , \"b\" , \"c\" , \"d\" ) ;",
      "INSERT INTO Food VALUES FROM ( \"a\" , \"b\" ) ;",
      "INSERT INTO Food VALUES FROM ( \"a\" ;",
      "INSERT INTO n VALUES FROM ( \"1\" ) ;",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EXIT(
        {
          DBEngine engine;
          engine.createTable(foodTable());
          engine.createTable("n", {Attribute("v", "INTEGER", false)});
          parse(line, engine);
        },
        testing::ExitedWithCode(1), "");
  }
}

TEST(UpdateDeleteTest, ReadStatementsAndChangeNothing) {
  struct Case {
    std::string line;
    std::string message;
  };
  // Missing pieces are not always reported: "a = )" and a bare UPDATE print only the echo, while a
  // SET pair without its "=" prints error 2 twice.
  const Case cases[] = {
      {"UPDATE Food SET ( Lunch = \"Pizza\" , Dinner = \"Ribs\" ) WHERE ( "
       "Breakfast = \"Waffles\" ) ;",
       ""},
      {"UPDATE Food ( Lunch = \"Pizza\" ) ;", "Syntax error! 1\n"},
      {"UPDATE Food SET ( Lunch \"Pizza\" ) ;",
       "Syntax error! 2\nSyntax error! 2\n"},
      {"UPDATE Food SET ( a = ) ;", ""},
      {"UPDATE ;", ""},
      {"DELETE FROM Food WHERE ( a = 1 b = 2 ) ;", ""},
      {"DELETE FROM Food WHERE ( a = ) ;", ""},
      {"DELETE Food ;", "Syntax error!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DBEngine engine;
    engine.createTable(foodTable());
    CoutCapture out;
    parse(c.line, engine);
    // UPDATE and DELETE both have six letters, so the first six characters of the line are the
    // keyword; a case with a keyword of another length would break this.
    EXPECT_EQ(out.str(), echo(c.line.substr(0, 6)) + c.message);
    ASSERT_EQ(engine.getRelations().size(), 1u);
    EXPECT_EQ(rowsOf(engine.getTableFromName("Food")), rowsOf(foodTable()));
  }
}

// Calling parse directly on EXIT ends the process, unlike Console::run, which returns an Outcome.
// The words after the keyword do not change the status.
TEST(ExitDeathTest, ExitEndsWithStatusZeroAfterFlushing) {
  EXPECT_EXIT(
      {
        DBEngine engine;
        parse("EXIT now please ;", engine);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace dbms
