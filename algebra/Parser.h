// The relational algebra language of dbms-algebra: statements that end with
// ";", read into plain trees.
//
//   statement  := expr | NAME ":=" expr | "\list" | "\explain" expr
//               | "\save" NAME | "\help" | "\quit"
//   expr       := unary { binary unary }       (equal precedence, from the
//   left) binary     := "\union" | "\diff" | "\intersect" | "\cross" | "\join"
//               | "\join_{" cond "}"
//   unary      := "\select_{" cond "}" unary | "\project_{" names "}" unary
//               | "\rename_{" names "}" unary | NAME | "(" expr ")"
//   cond       := and { "or" and };  and := not { "and" not }
//   not        := "not" not | "(" cond ")" | operand compare operand
//   compare    := "=" | "<>" | "!=" | "<" | "<=" | ">" | ">="
//   operand    := NAME | INTEGER | STRING
//
// A NAME is a letter, "_" or a byte above 127, then those and digits. An
// INTEGER is digits with an optional "-" before them; a STRING stands in
// double quotes, with "" for a quote inside. "--" starts a comment that
// runs to the end of the line.

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Predicate.h"
#include "engine/Result.h"

namespace dbms::algebra {

// Where a statement's text begins in the input, counted from 1.
struct Position {
  size_t line = 1;
  size_t column = 1;
};

struct Expr {
  enum Kind {
    kTable,
    kSelect,
    kProject,
    kRename,
    kUnion,
    kDiff,
    kIntersect,
    kCross,
    kJoin,
    kThetaJoin
  };
  Kind kind = kTable;
  std::string name;                 // a table's name
  std::vector<std::string> names;   // the list of a projection or rename
  std::vector<size_t> nameOffsets;  // where each of those names stands
  Predicate condition;              // of a selection or theta join
  std::vector<Expr> children;       // the operand, or the two operands
  size_t offset = 0;                // where the name or operator stands
};

struct Statement {
  enum Kind { kQuery, kAssign, kList, kExplain, kSave, kHelp, kQuit, kEmpty };
  Kind kind = kEmpty;
  std::string name;  // what an assignment stores, or what \save writes
  Expr expr;         // of a query, an assignment or \explain
};

// Reads one statement, its text ending with its ";". A failure's where is
// the offset in text of the token at fault.
Result<Statement> parseStatement(std::string_view text);

// The operator of the expression as it is written, its subscript included:
// "\select_{year > 1990}", "\union", or a table's name.
std::string describe(const Expr& expr);
std::string describe(const Predicate& condition);

// The input's position of an offset into a statement's text that begins at
// start.
Position positionOf(std::string_view text, Position start, size_t offset);

// Cuts input into statements: text is fed a line at a time, and every
// statement that a ";" outside a string ends comes out whole.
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

 private:
  std::string text;    // what is fed and not yet cut, lines joined by "\n"
  Position textStart;  // where text begins
  size_t scanned = 0;  // how far text has been searched for a ";"
  bool quoted = false;
  bool comment = false;
  bool begun = false;  // text holds more than blanks and comments
  size_t lines = 0;    // lines fed so far
  std::vector<Piece> ready;
};

}  // namespace dbms::algebra
