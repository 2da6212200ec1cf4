// One run of the console: the engine it works on, the stream it writes to,
// and what its OPEN replays keep count of. Every command line, typed or
// replayed, goes through run(), which logs it, splits it into tokens and
// dispatches it to the commands of the table below; each command is read
// into a statement (console/Statements.h), then run.
//
// A run never ends the process itself: run() says when the run is over
// (EXIT, or INSERT's errors) and with which status, and the caller ends.

#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/Statements.h"
#include "engine/DBEngine.h"

namespace dbms {

struct InsertRun;
struct ScriptBlock;

// How many files OPEN may hold open at once, itself included.
inline constexpr int kMaxOpenNesting = 16;
// How many files one OPEN typed at the console may open in all, nested ones
// included, so that files opening themselves more than once end soon.
inline constexpr int kMaxOpenedFiles = 1000;
// The least a file must hold past its offset for a replay to read it in
// blocks (Console::replay): a block of 2 MiB for a few lines, as each of
// many small files OPEN replays would take, costs more than it saves.
inline constexpr uint64_t kReplayFrom = uint64_t{1} << 20;

class Console;

// What a command, or a line, leaves behind: the run goes on, or it is over
// with a status.
struct Outcome {
  bool ends = false;
  int status = 0;
};

// A command of the language: its keyword, the echo printed when it
// matches, and what runs it on the tokens after the keyword. The order of
// the table is the order of the dispatcher's tests. Which lines SAVE
// writes is the engine's rule (DBEngine::keptBySave).
struct Command {
  std::string_view keyword;
  std::string_view echo;
  Outcome (Console::*run)(Words tokens);
};

class Console {
 public:
  // The engine and out must outlive the console. The engine prints on out
  // from now on too, so that its messages and the console's stay in order.
  Console(DBEngine& engine, std::ostream& out);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Logs the line in the engine, then tokenizes and dispatches it.
  Outcome run(std::string_view line);
  // Runs the lines of fd from its offset on, as run() runs each, writing
  // prompt before each, when fd is a regular file with at least smallest
  // bytes past its offset: they are read ahead on
  // several threads (DBMS_THREADS, else the machine's cores) in blocks
  // that the log takes, so that no line is copied (console/Replay.h), and
  // rows inserted one after another go in a column at a time. Leaves fd's
  // offset after the last line it ran: the end of the file, unless a line
  // ended the run or a read failed, where a plain reader goes on and meets
  // the failure. Reads nothing from any other descriptor.
  Outcome replay(int fd, std::string_view prompt,
                 uint64_t smallest = kReplayFrom);
  // Requires ";" as the last token, else prints "ERROR! missing semicolon ".
  // Then tests the first token against every keyword of commands() in
  // order; on each match prints the echo, drops the first token and runs
  // that command on a copy of the rest. The tests all run, so "SHOW EXIT ;"
  // shows, then exits. An empty list prints nothing.
  Outcome dispatch(TokenList tokens);
  Outcome dispatch(Words tokens);

  // Ends the run after this many more lines, replayed ones included: a
  // bound for callers (a fuzzer) that must not follow a script that doubles
  // a file with each OPEN and SAVE. Without it there is no bound.
  void limitLines(long lines) { linesLeft = lines; }

  // The commands, in the order of their tests.
  static const std::vector<Command>& commands();

  // The commands themselves, each on the tokens after its keyword.
  Outcome insertCommand(Words tokens);
  Outcome createCommand(Words tokens);
  Outcome deleteCommand(Words tokens);
  Outcome updateCommand(Words tokens);
  Outcome showCommand(Words tokens);
  Outcome exitCommand(Words tokens);
  Outcome openCommand(Words tokens);
  Outcome saveCommand(Words tokens);
  Outcome closeCommand(Words tokens);

 private:
  void sayIfSurplus(const NameArgument& argument);
  // Tokenizes and dispatches the line logged last.
  Outcome runLogged();
  // The threads a replay reads on and a SHOW makes lines on: the
  // engine's, made when first asked for.
  Workers& pool();
  // Logs the run's lines and appends their rows, printing what dispatching
  // them would: each line's echo after prompt, as echoes holds them line
  // after line. False, doing nothing, unless that is what dispatching them
  // would do (InsertRun).
  bool runInserts(const ScriptBlock& block, const InsertRun& inserts,
                  uint64_t base, std::string_view echoes, size_t echoSize);

  DBEngine& engine;
  std::ostream& out;
  // How many OPEN replays run one inside the other, and how many files the
  // outermost of them has opened in all.
  int openDepth = 0;
  int openedFiles = 0;
  long linesLeft = -1;  // -1: no bound
  // The places runInserts hands the table, kept for their room.
  std::vector<uint32_t> runPlaces;
  // The tokens of the line being run, one list per OPEN depth, since a
  // replay runs lines while the OPEN line's tokens are still in use.
  std::vector<std::vector<std::string_view>> words;
};

}  // namespace dbms
