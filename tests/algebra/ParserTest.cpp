#include "algebra/Parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dbms {

namespace {

using algebra::parseStatement;
using algebra::Position;
using algebra::Query;
using algebra::Statement;
using algebra::StatementSplitter;

// The operators of a query, each with its operands in brackets.
std::string tree(const Query& q) {
  std::string text = q.op == algebra::Op::kTable ? q.name
                     : q.op == algebra::Op::kValues
                         ? "{}"
                         : "\\" + std::string(algebra::infoOf(q.op).keyword);
  if (!q.subscriptText.empty()) text += "_{" + q.subscriptText + "}";
  if (q.children.empty()) return text;
  text += "[";
  for (size_t k = 0; k < q.children.size(); ++k) {
    text += (k ? " " : "") + tree(q.children[k]);
  }
  return text + "]";
}

TEST(AlgebraParserTest, OperatorsBindAsRadbHasThem) {
  // Joins (outer, semi and anti ones too) and \divide bind tightest, then
  // \cross, \union, \diff and \intersect, each level from the left; a
  // unary operator takes the operand after it, but \aggr, \sort and
  // \limit the whole expression to their right. A sign reads as its
  // keyword, and a Greek letter that a name goes on after stays a name.
  struct Case {
    std::string text;
    std::string tree;
  };
  const Case cases[] = {
      {"R;", "R"},
      {"\\project_{b} R \\union \\project_{b} S;",
       "\\union[\\project_{b}[R] \\project_{b}[S]]"},
      {"A \\diff B \\union C;", "\\diff[A \\union[B C]]"},
      {"A \\union B \\join C;", "\\union[A \\join[B C]]"},
      {"A \\union B \\diff C;", "\\diff[\\union[A B] C]"},
      {"A \\union B \\union C;", "\\union[\\union[A B] C]"},
      {"A \\intersect B \\diff C \\cross D \\join E;",
       "\\intersect[A \\diff[B \\cross[C \\join[D E]]]]"},
      {"R \\union (T \\diff R);", "\\union[R \\diff[T R]]"},
      {"\\select_{a = 1} \\project_{a} R;",
       "\\select_{a = 1}[\\project_{a}[R]]"},
      {"R \\join_{a < b or not c = 'x' and d >= -2} S;",
       "\\join_{a < b or not c = 'x' and d >= -2}[R S]"},
      {"R \\join_{(a = 1 or b = 2) and c <> 3} S;",
       "\\join_{(a = 1 or b = 2) and c <> 3}[R S]"},
      {"\\select_{s = \"say \"\"hi\"\"\" or s = 'it''s'} R;",
       "\\select_{s = 'say \"hi\"' or s = 'it''s'}[R]"},
      {"\\project_{bar, 'Special '||beer, price+1 as p} Serves;",
       "\\project_{bar, 'Special ' || beer, price + 1 as p}[Serves]"},
      {"\\project_{a - (b - c), (a - b) - c, -a * 2, a * (b + c)} R;",
       "\\project_{a - (b - c), a - b - c, -a * 2, a * (b + c)}[R]"},
      {"\\rename_{s1:*} R;", "\\rename_{s1: *}[R]"},
      {"\\rename_{s1: a, b} R;", "\\rename_{s1: a, b}[R]"},
      {"\\rename_{a, `b c`} R;", "\\rename_{a, `b c`}[R]"},
      {"`flights-airport` \\join_{R.a = `Airport Name`} S;",
       "\\join_{R.a = `Airport Name`}[flights-airport S]"},
      {"\\select_{x is not null and y is null and z not like 'a%'} R;",
       "\\select_{x is not null and y is null and z not like 'a%'}[R]"},
      {"\\select_{coalesce(a, 0) = round(2.75, 1)} R // a comment\n;",
       "\\select_{coalesce(a, 0) = round(2.75, 1)}[R]"},
      {"/* ; */ R /* and ; here */ -- ;\n;", "R"},
      {"\\aggr_{count(*)} A \\join B \\union C;",
       "\\aggr_{count(*)}[\\union[\\join[A B] C]]"},
      {"A \\union \\aggr_{count(*)} B \\union C;",
       "\\union[A \\aggr_{count(*)}[\\union[B C]]]"},
      {"(\\aggr_{count(*)} A) \\union B;", "\\union[\\aggr_{count(*)}[A] B]"},
      {"\\aggr_{a, b: count(distinct c) as n, sum(d * 2), max(e)} R;",
       "\\aggr_{a, b: count(distinct c) as n, sum(d * 2), max(e)}[R]"},
      {"\\select_{n > 1} \\aggr_{a: count(*) as n} R \\join S;",
       "\\select_{n > 1}[\\aggr_{a: count(*) as n}[\\join[R S]]]"},
      {"\\limit_{3 offset 2} \\sort_{a desc, b nulls first, c asc} R;",
       "\\limit_{3 offset 2}[\\sort_{a desc, b nulls first, c}[R]]"},
      {"\\sort_{first, last desc} R;", "\\sort_{first, last desc}[R]"},
      {"A \\leftjoin B \\rightjoin_{x = y} C \\union D;",
       "\\union[\\rightjoin_{x = y}[\\leftjoin[A B] C] D]"},
      {"A \\semijoin B \\antijoin C \\fulljoin D \\divide E;",
       "\\divide[\\fulljoin[\\antijoin[\\semijoin[A B] C] D] E]"},
      {"A \\cross B \\divide C;", "\\cross[A \\divide[B C]]"},
      {"π_{a} σ_{a > 1} ρ_{r: *} R;",
       "\\project_{a}[\\select_{a > 1}[\\rename_{r: *}[R]]]"},
      {"γ_{a: count(*)} τ_{a} R;", "\\aggr_{a: count(*)}[\\sort_{a}[R]]"},
      {"A⋈B ⟕ C ⟖_{x = 1} D ⟗ E;",
       "\\fulljoin[\\rightjoin_{x = 1}[\\leftjoin[\\join[A B] C] D] E]"},
      {"A ⋉ B ▷ C ÷ D × E ∪ F − G ∩ H;",
       "\\intersect[\\diff[\\union[\\cross[\\divide[\\antijoin[\\semijoin[A "
       "B] C] D] E] F] G] H]"},
      {"A ⋈_{a = b} B;", "\\join_{a = b}[A B]"},
      {"A×B÷C∪D;", "\\union[\\cross[A \\divide[B C]] D]"},
      {"τιμή \\join πόλη;", "\\join[τιμή πόλη]"},
      // The signs other tools write: ⋊, ⨝ and ⨯, and "-" between operands.
      {"A ⋊ B ⋉_{x = 1} C;", "\\semijoin_{x = 1}[\\rightsemijoin[A B] C]"},
      {"A⨝B ⨯ C - D ∪ E;", "\\diff[\\cross[\\join[A B] C] \\union[D E]]"},
      {"A - B -- no difference here: - C\n;", "\\diff[A B]"},
      {"σ_{a≠1∧b≤2∨¬c≥3} R;", "\\select_{a <> 1 and b <= 2 or not c >= 3}[R]"},
      // xor between or and and, as in MySQL; ! is not, and != stays <>;
      // ilike compares as like does. Parentheses written back show the
      // grouping.
      {"\\select_{a or b xor c and d or e ⊻ f} R;",
       "\\select_{a or b xor c and d or e xor f}[R]"},
      {"\\select_{(a or b) xor (c xor d) and !(e != 1)} R;",
       "\\select_{(a or b) xor (c xor d) and not e <> 1}[R]"},
      {"\\select_{!a = 1 and a not ILIKE 'x%' or b ilike c || 'y'} R;",
       "\\select_{not a = 1 and a not ilike 'x%' or b ilike c || 'y'}[R]"},
      {"ρ_{x←a, R.b → y} R;", "\\rename_{x←a, R.b→y}[R]"},
      {"\\rename_{S: a→x} R;", "\\rename_{S: a→x}[R]"},
      // between and in read as the comparisons SQL defines them by.
      {"\\select_{a between 1 and b + 1 and c not in (1, d) or e in (2)} R;",
       "\\select_{a >= 1 and a <= b + 1 and not (c = 1 or c = d) or e = "
       "2}[R]"},
      {"\\select_{not a not between 1 and 2} R;",
       "\\select_{not not (a >= 1 and a <= 2)}[R]"},
      {"\\project_{a % b * c, a % (b * c)} R;",
       "\\project_{a % b * c, a % (b * c)}[R]"},
      // A sign's subscript without "_{" and "}", as RelaX writes it: it
      // ends where it cannot go on, and a name before "(" is a call only
      // when it names a function.
      {"π a, b σ a > 1 ∧ b ≠ 'x' (R);",
       "\\project_{a, b}[\\select_{a > 1 and b <> 'x'}[R]]"},
      {"π a (R) ⋈ S;", "\\join[\\project_{a}[R] S]"},
      {"σ a = b (R);", "\\select_{a = b}[R]"},
      {"π lower(a), b (R);", "\\project_{lower(a), b}[R]"},
      // A function's name is a column's where what follows its ")" cannot
      // follow a call: the end, a binary operator, a ")" not of its own.
      {"π year (R);", "\\project_{year}[R]"},
      {"(π date, length (R)) ∪ π day (S) ⋈ T;",
       "\\union[\\project_{date, length}[R] \\join[\\project_{day}[S] T]]"},
      {"π month(date(d)) → m (R);", "\\project_{month(date(d)) as m}[R]"},
      {"σ year(d) > 2000 ∧ lower(x) = 'a' R;",
       "\\select_{year(d) > 2000 and lower(x) = 'a'}[R]"},
      {"ρ S ρ x←a R;", "\\rename_{S: *}[\\rename_{x←a}[R]]"},
      {"τ a desc, b R;", "\\sort_{a desc, b}[R]"},
      {"γ a: count(*) R ∪ S;", "\\aggr_{a: count(*)}[\\union[R S]]"},
      // RelaX's γ with ";" between groups and aggregates, and its → for
      // as; SQLite's == for =.
      {"γ a, b; count(*)→n, sum(c) R;",
       "\\aggr_{a, b: count(*) as n, sum(c)}[R]"},
      {"π a→x, b + 1 → y σ a == 1 (R);",
       "\\project_{a as x, b + 1 as y}[\\select_{a = 1}[R]]"},
      // A join's sign may take its condition without braces, where it is
      // more than a name and an operand follows it.
      {"R ⨝ R.a = S.b S;", "\\join_{R.a = S.b}[R S]"},
      {"R ⟕ a = b ∧ c > 1 (S) ⨝ T;",
       "\\join[\\leftjoin_{a = b and c > 1}[R S] T]"},
      {"R ⨝ a = b σ_{c = 1} S;", "\\join_{a = b}[R \\select_{c = 1}[S]]"},
      {"R ⨝ S - T ⨝ U;", "\\diff[\\join[R S] \\join[T U]]"},
      {"R ⋉ S - (T);", "\\diff[\\semijoin[R S] T]"},
      // A rename as textbooks write it, S(a, b); without braces only
      // where an operand follows, as in ρ S (R) the parentheses hold it.
      {"\\rename_{S(a, b)} R;", "\\rename_{S: a, b}[R]"},
      {"ρ S(a) σ_{a = 1} R;", "\\rename_{S: a}[\\select_{a = 1}[R]]"},
      {"ρ S (R) ∪ T;", "\\union[\\rename_{S: *}[R] T]"},
      // ":-" assigns only after the statement's first name.
      {"x :- \\aggr_{a:-sum(b)} R;", "\\aggr_{a: -sum(b)}[R]"},
      // A case, its simple form read as its tests; case names a column
      // where no case can begin, and before "(" in the brace-less form.
      {"\\project_{case when a > 1 then 'x' when b then c end, case (a) when "
       "1 then 2 else 3 end + 1} R;",
       "\\project_{case when a > 1 then 'x' when b then c end, case when a = "
       "1 then 2 else 3 end + 1}[R]"},
      {"\\project_{case when case when a then b end then c end} R;",
       "\\project_{case when case when a then b end then c end}[R]"},
      {"\\project_{case, case + 1, case || 'x'} R;",
       "\\project_{case, case + 1, case || 'x'}[R]"},
      {"π case when a then b end (R);",
       "\\project_{case when a then b end}[R]"},
      {"π case (R);", "\\project_{case}[R]"},
      {"σ case R;", "\\select_{case}[R]"},
      // cast names its type by its first name, in lower case.
      {"\\project_{CAST(a AS Int), cast(b as numeric(10, 2)) + 1, cast} R;",
       "\\project_{cast(a as integer), cast(b as decimal(10, 2)) + 1, "
       "cast}[R]"},
      {"π cast (R) ∪ π cast(cast as text) (R);",
       "\\union[\\project_{cast}[R] \\project_{cast(cast as text)}[R]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Statement> s = parseStatement(c.text);
    ASSERT_TRUE(s.ok()) << s.failure().message;
    EXPECT_EQ(tree(s.value().query), c.tree);
  }
}

TEST(AlgebraParserTest, StatementsOtherThanQueries) {
  struct Case {
    std::string text;
    Statement::Kind kind;
    std::string name;
    bool analyze;
  };
  const Case cases[] = {
      {"x := R;", Statement::kAssign, "x", false},
      {"x :- R;", Statement::kAssign, "x", false},
      {"x ← R;", Statement::kAssign, "x", false},
      {"x = R;", Statement::kAssign, "x", false},
      {"\\list;", Statement::kList, "", false},
      {"\\save out;", Statement::kSave, "out", false},
      {"\\help;", Statement::kHelp, "", false},
      {"\\quit;", Statement::kQuit, "", false},
      {";", Statement::kEmpty, "", false},
      {"\\explain R;", Statement::kExplain, "", false},
      {"\\explain ANALYZE R;", Statement::kExplain, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Statement> s = parseStatement(c.text);
    ASSERT_TRUE(s.ok()) << s.failure().message;
    EXPECT_EQ(s.value().kind, c.kind);
    EXPECT_EQ(s.value().name, c.name);
    EXPECT_EQ(s.value().analyze, c.analyze);
  }
}

TEST(AlgebraParserTest, SyntaxErrorsNameTheTokenAndItsOffset) {
  struct Case {
    std::string text;
    std::string message;
    size_t where;
  };
  const Case cases[] = {
      {"R S;", "syntax error: expected a binary operator or \";\", found \"S\"",
       2},
      {"\\select R;",
       "syntax error: expected \"_{\" after \\select, found \"R\"", 8},
      {"\\select_{a =} R;",
       "syntax error: expected a column, a number or a string, found \"}\"",
       12},
      {"\\project_{} R;",
       "syntax error: expected a column, a number or a string, found \"}\"",
       10},
      {"(R;", "syntax error: expected \")\", found \";\"", 2},
      {"R \\union;",
       "syntax error: expected a table, \"(\" or a unary operator, "
       "found \";\"",
       8},
      {"R \\cross_{a = 1} S;",
       "syntax error: expected an operand after \\cross, found \"_{\"", 8},
      {"\\save;", "syntax error: expected a file name, found \";\"", 5},
      {"R; S;", "syntax error: expected the end of the statement, found \"S\"",
       3},
      {"\\select_{a = 'x} R;", "a string without its closing '", 13},
      {"\\select_{`a = 1} R;", "a name without its closing `", 9},
      {"R /* no end;", "a comment without its closing */", 2},
      {"R # S;", "unexpected character \"#\"", 2},
      {"\\ R;", "\\ without an operator", 0},
      {"\\select_{a is 1} R;",
       "syntax error: expected null after is, found \"1\"", 14},
      {"\\rename_{s1: and} R;",
       "syntax error: expected a column name, found \"and\"", 13},
      {"\\aggr_{a:} R;",
       "syntax error: expected a column, a number or a "
       "string, found \"}\"",
       9},
      {"\\aggr_{a: count(*)};",
       "syntax error: expected a table, \"(\" or a unary operator, found "
       "\";\"",
       19},
      {"\\sort_{a nulls} R;",
       "syntax error: expected first or last after nulls, found \"}\"", 14},
      {"\\limit_{a} R;", "syntax error: expected a number of rows, found \"a\"",
       8},
      {"\\limit_{1 offset -1} R;",
       "syntax error: expected a number of rows, found \"-\"", 17},
      {"R \\divide_{a = b} S;",
       "syntax error: expected an operand after \\divide, found \"_{\"", 9},
      {"\\aggr R;", "syntax error: expected \"_{\" after \\aggr, found \"R\"",
       6},
      {"\\rename_{a→} R;", "syntax error: expected a column name, found \"}\"",
       13},
      {"\\rename_{a→x, b} R;",
       "syntax error: expected → and the column's new name, found \"}\"", 17},
      {"R - ;",
       "syntax error: expected a table, \"(\" or a unary operator, found "
       "\";\"",
       4},
      {"\\select_{a between 1} R;",
       "syntax error: expected \"and\" after between's lower bound, found "
       "\"}\"",
       20},
      {"\\select_{a in 1} R;",
       "syntax error: expected \"(\" after in, found \"1\"", 14},
      {"\\rename_{S(a b)} R;",
       "syntax error: expected \",\" or \")\", found \"b\"", 13},
      {"\\project_{cast(a integer)} R;",
       "syntax error: expected as and a type, found \"integer\"", 17},
      {"\\project_{cast(a as decimal(10, x))} R;",
       "syntax error: expected the decimal's scale, found \"x\"", 32},
      {"R \\join a = b S;",
       "syntax error: expected a binary operator or \";\", found \"=\"", 10},
      {"\\project_{case a end} R;",
       "syntax error: expected \"when\" after case's operand, found \"end\"",
       17},
      {"\\project_{case when a b end} R;",
       "syntax error: expected \"then\", found \"b\"", 22},
      {"\\project_{case when a then b} R;",
       "syntax error: expected \"when\", \"else\" or \"end\", found \"}\"", 28},
      // A sign without "_{" takes what follows as its subscript.
      {"\\project_{τιμή} σ (R);",
       "syntax error: expected a table, \"(\" or a unary operator, found "
       "\";\"",
       26},
      {"ρ a, b R;",
       "syntax error: expected a table, \"(\" or a unary operator, found \",\"",
       4},
      // A relation in braces, read by its own rules.
      {"{a\n1;", "a relation without its closing }", 0},
      {"{ };", "a relation in braces needs a line of column names", 2},
      {"{a, 1\n};", "expected a column name", 4},
      {"{a, a\n};", "column name a is given twice", 4},
      {"{a:when\n};", "expected a type (number, string, boolean or date)", 3},
      {"{a b\n};", "expected \",\" or a new line", 3},
      {"{a, b\n1\n};", "a row of 1 value where the relation has 2 columns", 6},
      {"{a\n1, 2\n};", "a row with more values than the relation's 1 column",
       6},
      {"{a\n'x' y\n};", "expected \",\" or a new line", 7},
      {"R \\union {a\n1} {b\n2};",
       "syntax error: expected a binary operator or \";\", found a "
       "relation in braces",
       15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Statement> s = parseStatement(c.text);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.failure().message, c.message);
    EXPECT_EQ(s.failure().where, c.where);
  }
}

// A relation in braces: its header's names and types, then its values a
// row at a time, each as written (shown here as text, or [text] where it
// was quoted), blank and comment lines skipped.
TEST(AlgebraParserTest, RelationsInBracesKeepTheirHeaderAndValues) {
  struct Case {
    std::string text;
    std::string header;  // name:type ..., the type empty where none is
    std::string values;
  };
  const Case cases[] = {
      {"{a\n1\n}", "a:", "1"},
      {"{ a:Number , b:STRING, c:int,d:numeric,e:text,f:bool,g:date\n}",
       "a:number b:text c:integer d:decimal e:text f:boolean g:date", ""},
      {"{\n  a, b\n\n  -- a comment, 'not a value\n  1 , 'x, y'\n"
       "  // another\n  ,\"say \"\"hi\"\"\"\n}",
       "a: b:", "1 [x, y] | [say \"hi\"]"},
      {"{name, `odd name`\n O'Brien , it''s \n 'it''s', ''\n}",
       "name: odd name:", "O'Brien it''s [it's] []"},
      {"{a, b\n 2020-01-05, New York\n null,}",
       "a: b:", "2020-01-05 New York null |"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Statement> s = parseStatement(c.text + ";");
    ASSERT_TRUE(s.ok()) << s.failure().message;
    const Query& q = s.value().query;
    ASSERT_EQ(q.op, algebra::Op::kValues);
    std::string header;
    for (size_t j = 0; j < q.columns.size(); ++j) {
      header += (j ? " " : "") + q.columns[j] + ":" + q.types[j];
    }
    EXPECT_EQ(header, c.header);
    std::string values;
    for (size_t k = 0; k < q.values.size(); ++k) {
      const algebra::Field& field = q.values[k];
      std::string shown = field.quoted ? "[" + field.text + "]" : field.text;
      values += (k ? " " : "") + (shown.empty() ? "|" : shown);
    }
    EXPECT_EQ(values, c.values);
  }
  // A relation is an operand like a table's name; a ";" or "}" in its
  // quotes is a value's.
  const std::pair<std::string, std::string> trees[] = {
      {"σ a > 1 {a\n1\n} ∪ R;", "\\union[\\select_{a > 1}[{}] R]"},
      {"{a\n';}'\n} \\join_{a = b} (S);", "\\join_{a = b}[{} S]"},
      {"T = {a\n1};", "{}"},
  };
  for (const auto& [text, expected] : trees) {
    SCOPED_TRACE(text);
    Result<Statement> s = parseStatement(text);
    ASSERT_TRUE(s.ok()) << s.failure().message;
    EXPECT_EQ(tree(s.value().query), expected);
  }
}

TEST(AlgebraParserTest, NestingFailsPastItsBoundAndChainsHaveNone) {
  const int limit = algebra::kMaxNesting;
  auto parenthesized = [](int depth, const std::string& open,
                          const std::string& inner, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_TRUE(parseStatement(parenthesized(limit, "(", "R", ")") + ";").ok());
  Result<Statement> deep =
      parseStatement(parenthesized(limit + 1, "(", "R", ")") + ";");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.failure().message, "nested too deeply: more than 1000 levels");
  Result<Statement> deepCondition = parseStatement(
      "\\select_{" + parenthesized(limit + 1, "(", "a = 1", ")") + "} R;");
  ASSERT_FALSE(deepCondition.ok());
  EXPECT_EQ(deepCondition.failure().message,
            "nested too deeply: more than 1000 levels");
  // A case counts as a level, as parentheses do.
  auto cases = [&](int depth) {
    return parseStatement(
        "\\project_{" + parenthesized(depth, "case when a then ", "b", " end") +
        "} R;");
  };
  EXPECT_TRUE(cases(limit).ok());
  ASSERT_FALSE(cases(limit + 1).ok());
  EXPECT_EQ(cases(limit + 1).failure().message,
            "nested too deeply: more than 1000 levels");
  // Chains of any length cost no nesting: unary operators, not, minus and
  // binary operators alike.
  std::string chain = "R";
  std::string selects;
  std::string nots;
  for (int i = 0; i < 50000; ++i) {
    chain += " \\union R";
    selects += "\\select_{a = 1} ";
    nots += "not ";
  }
  EXPECT_TRUE(parseStatement(chain + ";").ok());
  EXPECT_TRUE(parseStatement(selects + "R;").ok());
  EXPECT_TRUE(parseStatement("\\select_{" + nots + "a = 1} R;").ok());
}

TEST(AlgebraParserTest, DescribeQuotesWhatANameAloneCannotSay) {
  EXPECT_EQ(algebra::quoteName("plain_1"), "plain_1");
  EXPECT_EQ(algebra::quoteName("Airport Name"), "`Airport Name`");
  EXPECT_EQ(algebra::quoteName("a`b"), "`a``b`");
  EXPECT_EQ(algebra::quoteName("and"), "`and`");
  EXPECT_EQ(algebra::quoteName("1st"), "`1st`");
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
  // Nor in single quotes, backquotes, // and /* */ comments, or braces.
  splitter.feed("'a;' `b;` // c;");
  splitter.feed("/* d; */ \\select_{e; f} R;");
  auto piece = splitter.next();
  ASSERT_TRUE(piece.has_value());
  EXPECT_EQ(piece->text, "'a;' `b;` // c;\n/* d; */ \\select_{e; f} R;");
  EXPECT_FALSE(splitter.next().has_value());
  // Nor at the ";" between a brace-less γ's groups and its aggregates: one
  // the γ's groups come before, with no "(" (an aggregate's call) between.
  const std::pair<std::string, std::vector<std::string>> cuts[] = {
      {"γ a; count(*) R; S;", {"γ a; count(*) R;", "S;"}},
      {"γ a, b;\n  count(*)→n (γ a; sum(b) R); S;",
       {"γ a, b;\n  count(*)→n (γ a; sum(b) R);", "S;"}},
      {"γ count(*) (R); S;", {"γ count(*) (R);", "S;"}},
      {"γ_{a: count(*)} R; S;", {"γ_{a: count(*)} R;", "S;"}},
      {"γ; γα; S;", {"γ;", "γα;", "S;"}},
      // A relation's quotes open only at a value's start, and it has no
      // comments; a subscript's braces are not a relation's.
      {"{a\nO'Brien; x -- y;\n'a;}'};\nS;",
       {"{a\nO'Brien; x -- y;\n'a;}'};", "S;"}},
      {"{a, b\n'it''s;', x\n} ∪ σ_{b = '}'} R; S;",
       {"{a, b\n'it''s;', x\n} ∪ σ_{b = '}'} R;", "S;"}},
  };
  for (const auto& [input, statements] : cuts) {
    SCOPED_TRACE(input);
    StatementSplitter cutter;
    cutter.feed(input);
    std::vector<std::string> got;
    while (auto next = cutter.next()) got.push_back(next->text);
    EXPECT_EQ(got, statements);
  }
}

}  // namespace

}  // namespace dbms
