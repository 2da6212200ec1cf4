#include "algebra/Parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dbms {

namespace {

using algebra::Expr;
using algebra::parseStatement;
using algebra::Position;
using algebra::Statement;
using algebra::StatementSplitter;

TEST(AlgebraParserTest, UnaryOperatorsBindTightestAndBinaryOnesGroupLeft) {
  struct Case {
    std::string text;
    std::string tree;  // the operators, each with its operands in brackets
  };
  const Case cases[] = {
      {"R;", "R"},
      {"\\project_{b} R \\union \\project_{b} S;",
       "\\union[\\project_{b}[R] \\project_{b}[S]]"},
      {"R \\union T \\diff R;", "\\diff[\\union[R T] R]"},
      {"R \\union (T \\diff R);", "\\union[R \\diff[T R]]"},
      {"\\select_{a = 1} \\project_{a} R;",
       "\\select_{a = 1}[\\project_{a}[R]]"},
      {"R \\join_{a < b or not c = \"x\" and d >= -2} S;",
       "\\join_{a < b or not c = \"x\" and d >= -2}[R S]"},
      {"R \\join_{(a = 1 or b = 2) and c <> 3} S;",
       "\\join_{(a = 1 or b = 2) and c <> 3}[R S]"},
      {"\\select_{s = \"say \"\"hi\"\"\"} R;",
       "\\select_{s = \"say \"\"hi\"\"\"}[R]"},
      {"R \\join S \\cross T \\intersect U;",
       "\\intersect[\\cross[\\join[R S] T] U]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Statement> s = parseStatement(c.text);
    ASSERT_TRUE(s.ok()) << s.failure().message;
    std::function<std::string(const Expr&)> tree = [&](const Expr& e) {
      std::string text = algebra::describe(e);
      if (e.children.empty()) return text;
      text += "[";
      for (size_t k = 0; k < e.children.size(); ++k) {
        text += (k ? " " : "") + tree(e.children[k]);
      }
      return text + "]";
    };
    EXPECT_EQ(tree(s.value().expr), c.tree);
  }
}

TEST(AlgebraParserTest, StatementsOtherThanQueries) {
  struct Case {
    std::string text;
    Statement::Kind kind;
    std::string name;
  };
  const Case cases[] = {
      {"x := R;", Statement::kAssign, "x"},
      {"\\list;", Statement::kList, ""},
      {"\\save out;", Statement::kSave, "out"},
      {"\\help;", Statement::kHelp, ""},
      {"\\quit;", Statement::kQuit, ""},
      {";", Statement::kEmpty, ""},
      {"\\explain R;", Statement::kExplain, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Statement> s = parseStatement(c.text);
    ASSERT_TRUE(s.ok()) << s.failure().message;
    EXPECT_EQ(s.value().kind, c.kind);
    EXPECT_EQ(s.value().name, c.name);
  }
}

TEST(AlgebraParserTest, SyntaxErrorsNameTheTokenAndItsOffset) {
  struct Case {
    std::string text;
    std::string message;
    size_t where;
  };
  const Case cases[] = {
      {"R S;", "syntax error: expected \";\", found \"S\"", 2},
      {"\\select R;",
       "syntax error: expected \"_{\" after \\select, found \"R\"", 8},
      {"\\select_{a} R;",
       "syntax error: expected a comparison (=, <>, <, <=, >, >=), found \"}\"",
       10},
      {"\\project_{} R;", "syntax error: expected a column name, found \"}\"",
       10},
      {"(R;", "syntax error: expected \")\", found \";\"", 2},
      {"R \\union;",
       "syntax error: expected a table, \"(\" or a unary operator, "
       "found \";\"",
       8},
      {"\\save;", "syntax error: expected a file name, found \";\"", 5},
      {"R; S;", "syntax error: expected the end of the statement, found \"S\"",
       3},
      {"\\select_{a = \"x} R;", "string without its closing \"", 13},
      {"\\select_{a = 99999999999999999999} R;",
       "integer out of range: 99999999999999999999", 13},
      {"R # S;", "unexpected character \"#\"", 2},
      {"\\ R;", "\\ without an operator", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Statement> s = parseStatement(c.text);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.failure().message, c.message);
    EXPECT_EQ(s.failure().where, c.where);
  }
}

TEST(AlgebraParserTest, TheSplitterCutsAtSemicolonsOutsideStringsAndComments) {
  StatementSplitter splitter;
  splitter.feed("  R; S");
  splitter.feed("  ; \"a;b\" -- c;d");
  EXPECT_TRUE(splitter.pending());
  splitter.feed("x;");
  std::vector<std::pair<std::string, Position>> pieces;
  while (auto piece = splitter.next())
    pieces.push_back({piece->text, piece->start});
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].first, "R;");
  EXPECT_EQ(pieces[0].second.line, 1u);
  EXPECT_EQ(pieces[0].second.column, 3u);
  EXPECT_EQ(pieces[1].first, "S\n  ;");
  EXPECT_EQ(pieces[1].second.column, 6u);
  EXPECT_EQ(pieces[2].first, "\"a;b\" -- c;d\nx;");
  EXPECT_EQ(pieces[2].second.line, 2u);
  EXPECT_EQ(pieces[2].second.column, 5u);
  EXPECT_FALSE(splitter.pending());
  // Where an offset of a piece lies in the input.
  Position at = algebra::positionOf(pieces[2].first, pieces[2].second, 13);
  EXPECT_EQ(at.line, 3u);
  EXPECT_EQ(at.column, 1u);
  splitter.feed("-- only a comment");
  EXPECT_FALSE(splitter.pending());
  splitter.feed("R");
  splitter.discard();
  EXPECT_FALSE(splitter.pending());
}

}  // namespace

}  // namespace dbms
