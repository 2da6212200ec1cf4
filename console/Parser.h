// The console language: every command line, typed or replayed by OPEN, goes
// through parse, which logs it, splits it into white-space-separated tokens
// and dispatches it to the handlers of the nine command keywords.
//
// Console messages end with a newline unless noted otherwise.

#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "engine/DBEngine.h"
#include "storage/Attribute.h"
#include "storage/Relation.h"

// The tokens of one line: maximal runs of characters other than space, tab,
// newline, vertical tab, form feed and carriage return. Never empty strings.
using TokenList = std::vector<std::string>;

// Logs the line in the engine, then tokenizes and dispatches it.
void parse(std::string line, DBEngine& engine);

TokenList tokenize(std::string line);

// Requires ";" as the last token, else prints "ERROR! missing semicolon ".
// Then tests the first token against INSERT, CREATE, DELETE, UPDATE, SHOW,
// EXIT, OPEN, SAVE and CLOSE in that order; on each match prints the echo,
// drops the first token and runs that keyword's handler on a copy of the
// rest. The tests all run, so "SHOW EXIT ;" shows, then exits. An empty list
// prints nothing.
void par_line(TokenList tokens, DBEngine& engine);

// The command keywords, in the order of their tests.
std::vector<std::string> commandKeywords();

// Diagnostic print: "TokenList: ", then each token, one per line.
void displayTokenList(TokenList tokens);

// What a statement that is read before it runs says instead, when it does
// not run: the console's exact text, and whether the run then ends (with
// status 1).
struct Refusal {
  std::string text;
  bool endsRun = false;
};
template <typename Statement>
using Parsed = std::variant<Statement, Refusal>;

// CREATE TABLE, read from the tokens after CREATE: the table's name and its
// columns, without cells.
struct CreateTable {
  std::string name;
  std::vector<Attribute> columns;
};
Parsed<CreateTable> parseCreateTable(TokenList tokens);

// INSERT INTO, read from the tokens after INSERT against the relation that
// lookup finds for its name (nullptr for none, after which the lookup has
// said why): the relation's name and the row, values unquoted.
struct InsertRow {
  std::string table;
  std::vector<std::string> row;
};
using TableLookup = std::function<const Relation*(const std::string& name)>;
Parsed<InsertRow> parseInsert(TokenList tokens, const TableLookup& lookup);

// The handlers. Each receives the tokens after its keyword, ";" last.
void insertCMD(TokenList tokens, DBEngine& engine);
void createCMD(TokenList tokens, DBEngine& engine);
void deleteCMD(TokenList tokens, DBEngine& engine);
void updateCMD(TokenList tokens, DBEngine& engine);
void showCMD(TokenList tokens, DBEngine& engine);
void exitCMD(TokenList tokens, DBEngine& engine);
void openCMD(TokenList tokens, DBEngine& engine);
void saveCMD(TokenList tokens, DBEngine& engine);
void closeCMD(TokenList tokens, DBEngine& engine);

// How many files OPEN may hold open at once, itself included.
inline constexpr int kMaxOpenNesting = 16;
// How many files one OPEN typed at the console may open in all, nested ones
// included, so that files opening themselves more than once end soon.
inline constexpr int kMaxOpenedFiles = 1000;

// Flushes standard output and ends the process with status. Every end by
// design other than the end of input (EXIT, INSERT's errors) passes here.
// A fuzzing build (DBMS_FUZZING) throws ProcessEnd instead, so that the
// fuzzer's process goes on with its next input.
[[noreturn]] void endProcess(int status);

#ifdef DBMS_FUZZING
struct ProcessEnd {
  int status;
};

// How many more lines parse takes, nested ones included, before it ends the
// run by throwing ProcessEnd. The fuzz target sets it for each input: every
// OPEN and SAVE of one file doubles that file, as replayed lines enter the
// log again, so a few lines can ask for unbounded work.
inline long fuzzLinesLeft = 0;
#endif
