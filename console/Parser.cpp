#include "console/Parser.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "console/Console.h"
#include "storage/Output.h"

namespace dbms {

namespace {

// These functions run as a console of their own on the engine's stream, and
// keep what they are documented to do: where that console's run is over
// (EXIT, INSERT's errors), they end the process.
void finish(Outcome outcome, DBEngine& engine) {
  if (!outcome.ends) return;
  engine.output().flush();
  std::exit(outcome.status);
}

}  // namespace

void parse(std::string line, DBEngine& engine) {
  finish(Console(engine, engine.output()).run(std::move(line)), engine);
}

TokenList tokenize(std::string line) {
  std::vector<std::string_view> words;
  splitWords(line, words);
  return TokenList(words.begin(), words.end());
}

void par_line(TokenList tokens, DBEngine& engine) {
  finish(Console(engine, engine.output()).dispatch(std::move(tokens)), engine);
}

std::vector<std::string> commandKeywords() {
  std::vector<std::string> keywords;
  for (const Command& command : Console::commands()) {
    keywords.emplace_back(command.keyword);
  }
  return keywords;
}

void displayTokenList(TokenList tokens) {
  std::ostream& out = standardOutput();
  out << "TokenList: \n";
  for (const std::string& token : tokens) out << token << '\n';
}

#define DBMS_HANDLER(name, command)                                    \
  void name(TokenList tokens, DBEngine& engine) {                      \
    std::vector<std::string_view> words(tokens.begin(), tokens.end()); \
    finish(Console(engine, engine.output()).command(words), engine);   \
  }
DBMS_HANDLER(insertCMD, insertCommand)
DBMS_HANDLER(createCMD, createCommand)
DBMS_HANDLER(deleteCMD, deleteCommand)
DBMS_HANDLER(updateCMD, updateCommand)
DBMS_HANDLER(showCMD, showCommand)
DBMS_HANDLER(exitCMD, exitCommand)
DBMS_HANDLER(openCMD, openCommand)
DBMS_HANDLER(saveCMD, saveCommand)
DBMS_HANDLER(closeCMD, closeCommand)
#undef DBMS_HANDLER

}  // namespace dbms
