// The relational algebra language of dbms-algebra: statements that end with
// ";", read into trees (algebra/Syntax.h).
//
//   statement := query | NAME ":=" query | "\list" | "\save" NAME
//              | "\explain" ["analyze"] query | "\help" | "\quit"
//   query     := binary operators over unary ones; among binary operators
//                the joins and \divide bind tightest, then \cross, then
//                \union, then \diff, then \intersect, each level grouping
//                from the left
//   unary     := NAME | "(" query ")" | relation
//              | OPERATOR "_{" subscript "}" unary
//              | LOOSE "_{" subscript "}" query
//                (LOOSE: \aggr, \sort and \limit, which take the whole
//                expression to their right)
//   relation  := "{" header NEWLINE {values NEWLINE} "}"
//                (as RelaX writes one; blank lines and lines that begin
//                with "--" or "//" are skipped)
//   header    := column {"," column};  column := NAME [":" TYPE]
//                (TYPE: number, integer, int, decimal, numeric, string,
//                text, boolean, bool, date)
//   values    := value {"," value}, as many as the header's columns
//                (a value: in single or double quotes, the quote doubled
//                inside, or the text to the next "," or the line's end,
//                blanks around it dropped; a quote opens only at a
//                value's start)
//   subscript := expr | items | renaming
//              | [items ":"] items                  (of \aggr)
//              | key {"," key}                      (of \sort)
//              | INTEGER ["offset" INTEGER]         (of \limit)
//   items     := expr ["as" NAME] {"," expr ["as" NAME]}
//   key       := expr ["asc" | "desc"] ["nulls" ("first" | "last")]
//   expr      := or;  or := xor {"or" xor};  xor := and {"xor" and}
//   and       := not {"and" not};  not := {"not" | "!"} comparison
//   comparison:= sum [("=" | "<>" | "!=" | "<" | "<=" | ">" | ">=") sum
//                     | ["not"] ("like" | "ilike") sum
//                     | "is" ["not"] "null"
//                     | ["not"] "between" sum "and" sum
//                     | ["not"] "in" "(" expr {"," expr} ")"]
//   sum       := product {("+" | "-") product}
//   product   := concat {("*" | "/" | "%") concat}
//   concat    := sign {"||" sign};  sign := {"-" | "+"} primary
//   primary   := INTEGER | DECIMAL | STRING | "null" | "true" | "false"
//              | NAME ["." NAME] | "(" expr ")"
//              | NAME "(" ["*" | ["distinct"] expr {"," expr}] ")"
//              | "cast" "(" expr "as" TYPE ")"
//                (TYPE: integer, int, bigint, smallint, decimal or numeric
//                with "(p)", "(p, s)" or neither, text, varchar, boolean,
//                bool; cast names a column where "(" does not follow,
//                or, without braces, where no "as" stands within it)
//              | "case" [expr] "when" expr "then" expr
//                {"when" expr "then" expr} ["else" expr] "end"
//                (with an operand x, "when a" is the test x = a; case
//                begins one only before "when" or what can begin x, and
//                counts against kMaxNesting)
//
// Every operator may also be written as its textbook sign: σ π ρ γ τ for
// \select \project \rename \aggr \sort, and ⋈ ⟕ ⟖ ⟗ ⋉ ⋊ ▷ ÷ × ∪ − ∩ for
// \join \leftjoin \rightjoin \fulljoin \semijoin \rightsemijoin \antijoin
// \divide \cross \union \diff \intersect; ⨝, ⨯ and "-" are \join, \cross
// and \diff too. In conditions ≠ ≤ ≥ are <> <= >=, and ∧ ∨ ⊻ ¬ are and,
// or, xor, not. A renaming may also name the columns it renames:
//   renaming  := [NAME ":"] rename {"," rename}
//   rename    := NAME "←" column | column "→" NAME;  column := NAME ["." NAME]
// A sign may take its subscript without "_{" and "}" (σ a > 1 R): it runs
// until what cannot go on in it, a NAME before "(" is a call only when it
// names a function there, and ρ before a NAME alone names the relation;
// γ's groups may end with ";" (γ a; count(*) R), an item's "as" may be
// "→", and a join's condition is one only where it is more than a NAME
// and an operand follows it (R ⨝ R.a = S.a S). "==" is "=".
//
// A NAME is a letter, "_" or a byte above 127, then those and digits, or
// any text in backquotes (`Airport Name`, a backquote doubled inside). A
// STRING stands in single or double quotes, the quote doubled inside.
// Keywords (and, or, xor, not, like, ilike, is, null, true, false, as,
// analyze) are case-insensitive, as are the words that count only where
// they stand (asc, desc, nulls, first, last, offset, distinct, case, when,
// then, else, end). Comments run from "--" or "//" to the end of the line, or
// from "/*" to "*/".

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algebra/Syntax.h"
#include "engine/Result.h"
#include "query/Value.h"

namespace dbms::algebra {

// How deeply parentheses and function calls may nest, as in SQLite; deeper
// nesting fails with "nested too deeply". Chains of operators, unary ones
// included, may be of any length.
inline constexpr int kMaxNesting = 1000;

// How tightly an operator of expressions binds, higher tighter, for the
// parser and for the parentheses that writing a tree back needs: or, xor,
// and, not, the comparisons (like, is null, between and in among them),
// + and -, * / and %, ||, unary minus, then what needs none.
enum Binding : int {
  kBindsOr = 1,
  kBindsXor,
  kBindsAnd,
  kBindsNot,
  kBindsCompare,
  kBindsAdd,
  kBindsMultiply,
  kBindsConcat,
  kBindsMinus,
  kBindsPrimary,
};

// Where a statement's text begins in the input, counted from 1.
struct Position {
  size_t line = 1;
  size_t column = 1;
};

// Reads one statement, its text ending with its ";". A failure's where is
// the offset in text of the token at fault.
Result<Statement> parseStatement(std::string_view text);

// The expression as the language writes it, with the parentheses that its
// grouping needs and no others: "price * 2", "(a + b) * c".
std::string describe(const Expression& expression);
// A word as keywords and function names compare: its ASCII letters in
// lower case.
std::string lowerCase(std::string text);
// A name as the language writes it: plain, or in backquotes.
std::string quoteName(std::string_view name);
// A string as the language writes it, in single quotes.
std::string quoteString(std::string_view text);
// A type as a cast names it: "integer", "decimal(18, 2)", "text",
// "boolean".
std::string castTypeText(query::Type type);

// The input's position of an offset into a statement's text that begins at
// start.
Position positionOf(std::string_view text, Position start, size_t offset);

// Finds the end of a relation in braces a character at a time, as the
// lexer and StatementSplitter must agree on it: the first "}" outside
// quotes, where a quote opens only at a value's start (after "{", "," or a
// line's end, and blanks), so that O'Brien needs none, and no comment is.
class RelationScan {
 public:
  // Takes c, then after, the character that follows it ('\0' for none):
  // true when c closes the relation. Where c and after are a doubled
  // quote, both are taken, and skip is set.
  bool take(char c, char after, bool& skip);

 private:
  char quote = 0;
  bool valueStart = true;
};

// Cuts input into statements: text is fed a line at a time, and every
// statement that a ";" ends comes out whole. A ";" in a string, a quoted
// name, a comment, a subscript's braces or a relation's ends nothing.
class StatementSplitter {
 public:
  struct Piece {
    std::string text;  // from its first non-blank character to its ";"
    Position start;
  };

  // Takes the next line of input, without its newline.
  void feed(std::string_view line);
  // The next whole statement, if one is complete.
  std::optional<Piece> next();
  // Whether a statement has begun and not yet ended.
  bool pending() const { return begun; }
  // Forgets the statement begun so far.
  void discard();
  // How many lines have been fed.
  size_t linesFed() const { return lines; }
  // Whether the next line fed begins outside every string, quoted name,
  // comment, subscript's braces and relation: where a line may begin
  // something of its own.
  bool atTopLevel() const {
    return quote == 0 && comment == kNoComment && braces == 0 && !relation;
  }

 private:
  std::string text;    // what is fed and not yet cut, lines joined by "\n"
  Position textStart;  // where text begins
  size_t scanned = 0;  // how far text has been searched for a ";"
  char quote = 0;      // the quote of the string or name being read
  enum { kNoComment, kLineComment, kBlockComment } comment = kNoComment;
  size_t braces = 0;                     // subscripts open
  std::optional<RelationScan> relation;  // inside a relation in braces
  bool begun = false;  // text holds more than blanks and comments
  size_t lines = 0;    // lines fed so far
  std::vector<Piece> ready;
};

}  // namespace dbms::algebra
