#include "console/Console.h"

#include <utility>
#include <variant>

#include <unistd.h>

#include "console/LineReader.h"
#include "console/Parser.h"

namespace dbms {

namespace {

#define DBMS_ECHO(keyword) \
  "\nPassing the following arguments to dbEngine: \nCommand: " keyword "\n"

}  // namespace

const std::vector<Command>& Console::commands() {
  static const std::vector<Command> kCommands = {
      {"INSERT", DBMS_ECHO("INSERT"), &Console::insertCommand},
      {"CREATE", DBMS_ECHO("CREATE"), &Console::createCommand},
      {"DELETE", DBMS_ECHO("DELETE"), &Console::deleteCommand},
      {"UPDATE", DBMS_ECHO("UPDATE"), &Console::updateCommand},
      {"SHOW", DBMS_ECHO("SHOW"), &Console::showCommand},
      {"EXIT", DBMS_ECHO("EXIT"), &Console::exitCommand},
      {"OPEN", DBMS_ECHO("OPEN"), &Console::openCommand},
      {"SAVE", DBMS_ECHO("SAVE"), &Console::saveCommand},
      {"CLOSE", DBMS_ECHO("CLOSE"), &Console::closeCommand},
  };
  return kCommands;
}
#undef DBMS_ECHO

// Log before anything can reject the line: a save holds rejected lines too,
// and a replay prints their messages again. The tokens are then views of
// the logged copy, which stays where it is.
Outcome Console::run(std::string_view line) {
  if (linesLeft == 0) return {true, 0};
  if (linesLeft > 0) --linesLeft;
  engine.logCommand(line);
  const CommandLog& log = engine.getCommands();
  if (words.size() <= static_cast<size_t>(openDepth))
    words.resize(openDepth + 1);
  std::vector<std::string_view>& tokens = words[openDepth];
  splitWords(log[log.size() - 1], tokens);
  return dispatch(Words(tokens));
}

Outcome Console::dispatch(TokenList tokens) {
  std::vector<std::string_view> views(tokens.begin(), tokens.end());
  return dispatch(Words(views));
}

Outcome Console::dispatch(Words tokens) {
  if (tokens.empty()) return {};
  if (tokens.back() != ";") {
    out << "ERROR! missing semicolon \n";
    return {};
  }
  // Not alternatives: each test sees the list the earlier matches left, so
  // keywords in a row chain their commands. ";" stays last and is no
  // keyword, so the list never runs empty here.
  const std::vector<Command>& table = commands();
  for (const Command& command : table) {
    // The first byte first: it tells most words from a keyword.
    std::string_view word = tokens.front();
    if (word[0] != command.keyword[0] || word != command.keyword) continue;
    out << command.echo;
    tokens = tokens.subspan(1);
    Outcome outcome = (this->*command.run)(tokens);
    if (outcome.ends) return outcome;
  }
  return {};
}

void Console::sayIfSurplus(const NameArgument& argument) {
  if (argument.surplus) out << kSyntaxError;
}

Outcome Console::insertCommand(Words tokens) {
  // Read straight from the stored relation: nothing changes the catalogue
  // before insertRow, and a copy would cost the whole table per row.
  Parsed<Insert> insert =
      parseInsert(tokens, [this](std::string_view name) -> const Relation* {
        if (const Relation* found = engine.findTable(name)) return found;
        engine.getTableFromName(std::string(name));  // says it found none
        return nullptr;
      });
  if (const Refusal* refusal = std::get_if<Refusal>(&insert)) {
    out << refusal->text;
    return {refusal->endsRun, refusal->endsRun ? 1 : 0};
  }
  Insert& row = std::get<Insert>(insert);
  engine.insertRow(row.table, row.row);
  return {};
}

Outcome Console::createCommand(Words tokens) {
  Parsed<CreateTable> create = parseCreateTable(tokens);
  if (const Refusal* refusal = std::get_if<Refusal>(&create)) {
    out << refusal->text;
    return {};
  }
  CreateTable& table = std::get<CreateTable>(create);
  engine.createTable(std::move(table.name), std::move(table.columns));
  return {};
}

// UPDATE and DELETE are read and checked; there is nothing to run.
Outcome Console::deleteCommand(Words tokens) {
  Parsed<Delete> statement = parseDelete(tokens);
  if (const Refusal* refusal = std::get_if<Refusal>(&statement)) {
    out << refusal->text;
  }
  return {};
}

Outcome Console::updateCommand(Words tokens) {
  Parsed<Update> statement = parseUpdate(tokens);
  if (const Refusal* refusal = std::get_if<Refusal>(&statement)) {
    out << refusal->text;
  } else {
    out << std::get<Update>(statement).messages;
  }
  return {};
}

Outcome Console::showCommand(Words tokens) {
  NameArgument argument = parseNameArgument(tokens, kShowCloseTokens);
  sayIfSurplus(argument);
  engine.getTableFromName(argument.name).display(out);
  return {};
}

Outcome Console::exitCommand(Words) { return {true, 0}; }

Outcome Console::openCommand(Words tokens) {
  NameArgument argument = parseNameArgument(tokens, kSaveOpenTokens);
  sayIfSurplus(argument);
  std::string path = argument.name + ".txt";
  // A file may open itself, once or many times over; both bounds keep the
  // replay finite, and no deeper than kMaxOpenNesting.
  if (openDepth == 0) openedFiles = 0;
  if (openDepth >= kMaxOpenNesting || openedFiles >= kMaxOpenedFiles) {
    out << "Failure to open: too many nested files.\n";
    return {};
  }
  Result<int> opened = openRegularFile(path);
  if (!opened.ok()) {
    out << "Failure to open: could not read " << path << ": "
        << opened.failure().message << '\n';
    return {};
  }
  int fd = opened.value();
  ++openedFiles;
  ++openDepth;
  FileLines lines(fd);
  std::string line;
  FileLines::Read read;
  Outcome outcome;
  while (!outcome.ends && (read = lines.next(line)) == FileLines::kLine) {
    outcome = run(std::move(line));
  }
  --openDepth;
  close(fd);
  if (!outcome.ends && read == FileLines::kFailed) {
    out << "Failure to open: could not read " << path << ": "
        << Failure::system(lines.error()).message << '\n';
  }
  return outcome;
}

Outcome Console::saveCommand(Words tokens) {
  NameArgument argument = parseNameArgument(tokens, kSaveOpenTokens);
  sayIfSurplus(argument);
  engine.save(argument.name);
  return {};
}

Outcome Console::closeCommand(Words tokens) {
  NameArgument argument = parseNameArgument(tokens, kShowCloseTokens);
  sayIfSurplus(argument);
  engine.deleteRelation(argument.name);
  return {};
}

}  // namespace dbms
