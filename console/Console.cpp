#include "console/Console.h"

#include <algorithm>
#include <span>
#include <utility>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

#include "console/LineReader.h"
#include "console/Parser.h"
#include "console/Replay.h"
#include "parallel/Workers.h"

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

Console::Console(DBEngine& engine, std::ostream& out)
    : engine(engine), out(out) {
  engine.setOutput(out);
}

Console::~Console() = default;

// Log before anything can reject the line: a save holds rejected lines too,
// and a replay prints their messages again. The tokens are then views of
// the logged copy, which stays where it is.
Outcome Console::run(std::string_view line) {
  if (linesLeft == 0) return {true, 0};
  if (linesLeft > 0) --linesLeft;
  engine.logCommand(line);
  return runLogged();
}

Outcome Console::runLogged() {
  const CommandLog& log = engine.getCommands();
  if (words.size() <= static_cast<size_t>(openDepth))
    words.resize(openDepth + 1);
  std::vector<std::string_view>& tokens = words[openDepth];
  splitWords(log[log.size() - 1], tokens);
  return dispatch(Words(tokens));
}

Workers& Console::pool() { return engine.workers(); }

Outcome Console::replay(int fd, std::string_view prompt, uint64_t smallest) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || status.st_size < at ||
      static_cast<uint64_t>(status.st_size - at) < smallest) {
    return {};
  }
  const size_t threads = defaultThreads();
  // What each line of a run of inserts prints, many times over, so that a
  // run is printed in few writes.
  const auto insert =
      std::find_if(commands().begin(), commands().end(),
                   [](const Command& c) { return c.keyword == "INSERT"; });
  const std::string echo = std::string(prompt).append(insert->echo);
  std::string echoes;
  for (int k = 0; k < 256; ++k) echoes += echo;

  Outcome outcome;
  std::vector<ScriptBlock> window;
  // Reading starts again after a line that may replay a file, whose lines
  // are logged in between, and after a line too long for a block's room.
  bool reading = true;
  while (reading && !outcome.ends) {
    ScriptBlocks blocks(fd, at, pool(), threads);
    ScriptBlocks::Stop why = ScriptBlocks::Stop::kNone;
    bool again = false;
    while (why == ScriptBlocks::Stop::kNone && !again && !outcome.ends) {
      why = blocks.next(window);
      for (ScriptBlock& block : window) {
        const uint64_t base = engine.adoptLines(std::move(block.bytes));
        size_t run = 0;
        for (size_t k = 0; k < block.lineCount() && !again && !outcome.ends;) {
          if (run < block.runs.size() && block.runs[run].firstLine == k) {
            const InsertRun& inserts = block.runs[run++];
            if (runInserts(block, inserts, base, echoes, echo.size())) {
              k += inserts.lines;
              at = block.fileOffset(block.starts[k]);
              continue;
            }
          }
          out << prompt;
          // As run() does, but on the line where it lies.
          if (linesLeft == 0) {
            outcome = {true, 0};
            break;
          }
          if (linesLeft > 0) --linesLeft;
          engine.logInPlace(base + block.starts[k], block.lineSize(k));
          outcome = runLogged();
          again = block.opens[k];
          ++k;
          at = block.fileOffset(block.starts[k]);
        }
        if (again || outcome.ends) break;
      }
    }
    if (again || outcome.ends) continue;
    at = blocks.stopAt();
    reading = why == ScriptBlocks::Stop::kLongLine;
    if (reading) {
      Result<LineAt> line = readLineAt(fd, at);
      if (!line.ok() || !line.value().found) break;
      out << prompt;
      outcome = run(line.value().text);
      at = line.value().next;
    }
  }
  lseek(fd, at, SEEK_SET);
  return outcome;
}

bool Console::runInserts(const ScriptBlock& block, const InsertRun& inserts,
                         uint64_t base, std::string_view echoes,
                         size_t echoSize) {
  if (linesLeft >= 0 && static_cast<long>(inserts.lines) > linesLeft)
    return false;
  Relation* table = engine.findTable(inserts.table);
  if (table == nullptr ||
      table->getSize() != static_cast<int32_t>(inserts.columns)) {
    return false;
  }
  // A row goes to every table of its name, each checked on its own; a run
  // takes the one table there is.
  const std::vector<std::string> names = engine.getTableNames();
  if (std::count(names.begin(), names.end(), inserts.table) != 1) return false;
  for (uint32_t j = 0; j < inserts.columns; ++j) {
    const bool quoted = block.quoted[inserts.quotedAt + j];
    if (table->column(static_cast<int32_t>(j)).isIntegerType() == quoted) {
      return false;
    }
  }
  if (linesLeft > 0) linesLeft -= static_cast<long>(inserts.lines);
  // The cells' places from the block's first byte, as the table takes them.
  runPlaces.resize(size_t{inserts.lines} * inserts.columns);
  const uint16_t* place = block.places.data() + inserts.placesAt;
  uint32_t* to = runPlaces.data();
  for (uint32_t k = inserts.firstLine; k < inserts.firstLine + inserts.lines;
       ++k) {
    engine.logInPlace(base + block.starts[k], block.lineSize(k));
    for (uint32_t j = 0; j < inserts.columns; ++j) {
      *to++ = block.starts[k] + *place++;
    }
  }
  table->appendPlaces(base, runPlaces, engine.getCommands().sharedText());
  const size_t perWrite = echoes.size() / echoSize;
  for (size_t left = inserts.lines; left > 0;) {
    const size_t lines = std::min(left, perWrite);
    out.write(echoes.data(), static_cast<std::streamsize>(lines * echoSize));
    left -= lines;
  }
  return true;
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
  // A large table's lines are made on the machine's cores, as a replay
  // reads on them.
  engine.getTableFromName(argument.name)
      .display(out, spreadOver({defaultThreads(), &pool()}));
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
  // Read ahead as far as it can be, then plainly from where that stopped.
  Outcome outcome = replay(fd, "");
  FileLines lines(fd);
  std::string line;
  FileLines::Read read = FileLines::kEnd;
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
