// The console language's functions for C++ callers: every command line,
// typed or replayed by OPEN, goes through parse, which logs it, splits it
// into white-space-separated tokens and dispatches it to the handlers of
// the nine command keywords.
//
// Each call runs as a console of its own (console/Console.h) on the
// engine's output stream, standard output unless its owner chose another.
// Where that console's run is over, by EXIT or an error of INSERT INTO,
// these functions end the process (status 0 or 1), as they always have; the
// programs use Console, which leaves the ending to them.
//
// Console messages end with a newline unless noted otherwise.

#pragma once

#include <string>
#include <vector>

#include "console/Statements.h"
#include "engine/DBEngine.h"

namespace dbms {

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

// Diagnostic print on standard output: "TokenList: ", then each token, one
// per line.
void displayTokenList(TokenList tokens);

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

}  // namespace dbms

// Callers written before the namespace name these without it.
using dbms::closeCMD;
using dbms::commandKeywords;
using dbms::createCMD;
using dbms::deleteCMD;
using dbms::displayTokenList;
using dbms::exitCMD;
using dbms::insertCMD;
using dbms::openCMD;
using dbms::par_line;
using dbms::parse;
using dbms::saveCMD;
using dbms::showCMD;
using dbms::tokenize;
using dbms::updateCMD;
