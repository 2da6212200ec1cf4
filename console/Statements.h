// The nine statements of the console language, read from their tokens
// into plain structs before anything runs. A parse function returns the
// statement, or the exact text that the console prints instead (and
// whether the run then ends). Reading prints nothing and touches no engine;
// Console (console/Console.h) runs what was read.
//
// Each function takes the tokens after its keyword, ";" last; what it
// returns owns its text, except for Insert (below).

#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/Attribute.h"
#include "storage/Blanks.h"
#include "storage/Relation.h"

namespace dbms {

// isBlank, the blanks that separate tokens, is in storage/Blanks.h: a cell
// kept as its place in the log is read by the same rule.

// The tokens of one line: maximal runs of characters other than blanks.
// Never empty strings.
using TokenList = std::vector<std::string>;

// Tokens as views of the line they were read from, which must outlive them.
using Words = std::span<const std::string_view>;
// Splits the line into tokens, replacing what words held; reusing one
// vector spares an allocation per line.
void splitWords(std::string_view line, std::vector<std::string_view>& words);

// The messages that number their position in a statement: each handler
// counts its own, so a number means another place in another statement.
inline constexpr char kSyntaxError[] = "Syntax error!\n";
inline constexpr char kSyntaxError1[] = "Syntax error! 1\n";
inline constexpr char kSyntaxError2[] = "Syntax error! 2\n";
inline constexpr char kSyntaxError3[] = "Syntax error! 3\n";

// What a statement says instead of running: the console's exact text, and
// whether the run then ends (with status 1).
struct Refusal {
  std::string text;
  bool endsRun = false;
};
template <typename Statement>
using Parsed = std::variant<Statement, Refusal>;

// CREATE TABLE: the table's name and its columns, without cells.
struct CreateTable {
  std::string name;
  std::vector<Attribute> columns;
};
Parsed<CreateTable> parseCreateTable(Words tokens);

// INSERT INTO, read against the relation that lookup finds for its name
// (nullptr for none, after which the lookup has said why): the relation's
// name and the row, values unquoted. The values are views of the tokens'
// text, so that a row reaches its table with no copy in between.
struct Insert {
  std::string table;
  std::vector<std::string_view> row;
};
using TableLookup = std::function<const Relation*(std::string_view name)>;
Parsed<Insert> parseInsert(Words tokens, const TableLookup& lookup);

// The condition of UPDATE and DELETE, WHERE ( ... ), read in groups of three
// tokens of which the last group counts. As the parse records have it, the
// group's first token is the column, its third the operator and its second
// the value.
struct WhereClause {
  std::string column;
  std::string op;
  std::string value;
};

// UPDATE NAME SET ( column = value , ... ) WHERE ( ... ): read and checked,
// run by nobody. messages holds what reading printed on the way ("Syntax
// error! 2" once for each name without its "=").
struct Update {
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::string> values;
  std::optional<WhereClause> condition;
  std::string messages;
};
Parsed<Update> parseUpdate(Words tokens);

// DELETE FROM NAME WHERE ( ... ): read and checked, run by nobody.
struct Delete {
  std::string table;
  std::optional<WhereClause> condition;
};
Parsed<Delete> parseDelete(Words tokens);

// SHOW, CLOSE, SAVE and OPEN take their first token as the name, and say
// "Syntax error!" first when the list has more tokens than they allow: 3
// for SHOW and CLOSE (one spare before ";"), 2 for SAVE and OPEN (none).
// They run all the same.
inline constexpr size_t kShowCloseTokens = 3;
inline constexpr size_t kSaveOpenTokens = 2;
struct NameArgument {
  std::string name;
  bool surplus = false;  // more tokens than allowed
};
NameArgument parseNameArgument(Words tokens, size_t allowed);

}  // namespace dbms

// Callers written before the namespace name these without it.
using dbms::TokenList;
