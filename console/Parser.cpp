#include "console/Parser.h"

#include <array>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <utility>

#include "console/Console.h"

namespace {

constexpr std::array<bool, 256> kBlank = [] {
  std::array<bool, 256> blank{};
  for (int c = 0; c < 256; ++c) blank[c] = isBlank(static_cast<char>(c));
  return blank;
}();

bool blankAt(const char* p) { return kBlank[static_cast<unsigned char>(*p)]; }

TokenList splitTokens(std::string_view line) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  // Counted first, so that the list is allocated once.
  size_t count = 0;
  bool blank = true;
  for (const char* p = begin; p != end; ++p) {
    bool now = blankAt(p);
    count += blank & !now;
    blank = now;
  }
  TokenList tokens;
  tokens.reserve(count);
  for (const char* p = begin; p != end;) {
    while (p != end && blankAt(p)) ++p;
    const char* start = p;
    while (p != end && !blankAt(p)) ++p;
    if (p != start) tokens.emplace_back(start, p);
  }
  return tokens;
}

// These functions run as a console of their own on std::cout, and keep
// what they are documented to do: where that console's run is over (EXIT,
// INSERT's errors), they end the process.
void finish(Outcome outcome) {
  if (!outcome.ends) return;
  std::cout.flush();
  std::exit(outcome.status);
}

}  // namespace

void parse(std::string line, DBEngine& engine) {
  finish(Console(engine, std::cout).run(std::move(line)));
}

TokenList tokenize(std::string line) { return splitTokens(line); }

void par_line(TokenList tokens, DBEngine& engine) {
  finish(Console(engine, std::cout).dispatch(std::move(tokens)));
}

std::vector<std::string> commandKeywords() {
  std::vector<std::string> keywords;
  for (const Command& command : Console::commands()) {
    keywords.emplace_back(command.keyword);
  }
  return keywords;
}

void displayTokenList(TokenList tokens) {
  std::cout << "TokenList: \n";
  for (const std::string& token : tokens) std::cout << token << '\n';
}

#define DBMS_HANDLER(name, command)                                \
  void name(TokenList tokens, DBEngine& engine) {                  \
    finish(Console(engine, std::cout).command(std::move(tokens))); \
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
