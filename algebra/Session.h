// One run of dbms-algebra: its tables, and the statements it runs on them,
// each printing its result on the output stream or one message on the error
// stream. A statement is parsed (algebra/Parser.h), bound against the
// tables (algebra/Binder.h), rewritten (algebra/Optimizer.h) and only then
// run (algebra/Executor.h), so that its errors of names and types are
// found before any work. A failed statement changes nothing.

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "algebra/Catalog.h"
#include "algebra/Executor.h"
#include "algebra/Format.h"
#include "algebra/Parser.h"
#include "algebra/Plan.h"
#include "engine/Result.h"
#include "query/Parallel.h"

namespace dbms::algebra {

// A SQL server that holds the tables and runs the statements in the
// engine's place (server/Postgres.h connects to one). A failure's where is
// the offset in the statement that the server's error points at, if any.
struct Backend {
  // The server's tables: names and typed columns, without rows.
  std::function<Result<std::vector<query::Table>>()> tables;
  // The rows of the plan, a table of its columns.
  std::function<Result<query::Table>(const Plan&,
                                     const std::function<bool()>& interrupted)>
      run;
  // NAME := E, as the server keeps it.
  std::function<Status(const std::string& name, const Plan&)> define;
  // The server's plan of the plan's query, a line a row; analyze runs it.
  std::function<Result<std::vector<std::string>>(
      const Plan&, bool analyze, const std::function<bool()>& interrupted)>
      explain;
  // How many rows a table has; -1 where the server cannot tell without
  // running a query (a view's).
  std::function<Result<int64_t>(const std::string& table)> count;
  // Removes a table or view that the session made.
  std::function<Status(const std::string& name)> drop;
  // Keeps a table of the session's, loaded from a file, as the server's
  // for the rest of the session.
  std::function<Status(const query::Table&)> store;
};

// A failed statement, for a caller that shows failures itself: its
// message, and where the fault is, a line and a byte column counted from 1
// in the input, or in file when it is in a sourced one.
struct Fault {
  std::string file;
  Position at;
  std::string message;
};

// What a query gave, for a caller that shows results itself: its rows, and
// the plan that made them, as describePlan walks it, with each operator's
// rows and time (on a server, the plan as bound, without rows).
struct Answer {
  const query::Table& result;
  const Plan& plan;
  const std::vector<Step>& steps;
};

// What a file named by \save, \export or \source is for.
enum class FileUse { kRead, kWrite };

class Session {
 public:
  Session(OutputMode mode, std::ostream& out, std::ostream& err)
      : mode(mode), out(out), err(err) {}

  Catalog& tables() { return catalog; }
  const Catalog& tables() const { return catalog; }

  // Asked between the operators of a query and within long ones; when it
  // says yes, the query stops with "interrupted".
  void setInterrupted(std::function<bool()> check) {
    interrupted = std::move(check);
  }

  // Where a result goes instead of the output stream while paging is on:
  // handed the whole of its text, it shows it (through a pager, say) or
  // writes it to the output stream itself. \pager on|off switches it.
  void setPager(std::function<void(const std::string& text)> show) {
    pager = std::move(show);
  }

  // Where a query's result goes instead of the output stream, the plan
  // that made it beside it.
  void setAnswers(std::function<void(const Answer&)> take) {
    answers = std::move(take);
  }

  // Where each failure goes too, besides its message on the error stream.
  void setFaults(std::function<void(const Fault&)> take) {
    faults = std::move(take);
  }

  // Whether a failure ends the run of what follows it in the same input:
  // the other statements of its line, and the rest of a sourced file.
  void setStopOnError(bool stop) { stopOnError = stop; }

  // Asked for each file that a statement names: gives the path to use, or
  // the reason the file may not be used, which becomes its error.
  void setFiles(
      std::function<Result<std::string>(const std::string& path, FileUse use)>
          check) {
    files = std::move(check);
  }

  // The most memory that a statement's result may take; one that would
  // take more fails before it is built, and the session goes on.
  void setMemoryLimit(uint64_t bytes) { memoryLimit = bytes; }

  // How many threads loading and the operators may use, and the pool of
  // them that the session keeps.
  void setThreads(size_t count) { threads = count; }
  Threads threadsToUse() const { return {threads, workers.get()}; }

  // Runs every statement on the backend's server from now on: the tables
  // are the server's, read again before each statement.
  void setBackend(Backend server);

  // Runs one statement. False when it failed; its message, which says
  // where in the input the fault is, went to the error stream.
  bool run(const StatementSplitter::Piece& piece);

  // Takes one line of input. A meta-command, a line that begins with \q,
  // \quit, \h, \help, \?, \list, \d, \timing, \drop, \save, \export
  // or \source while no statement is pending, runs at once and ends with
  // its line, a ";" at its end or not; any other line goes to the
  // splitter, and each statement it completes runs. False when anything
  // failed.
  bool takeLine(std::string_view line, StatementSplitter& splitter);

  // Whether the line is a meta-command's.
  static bool isMetaCommand(std::string_view line);

  // Whether \quit has run.
  bool quitting() const { return quit; }

  // The words that Tab may complete: operators, commands, keywords, table
  // and column names.
  std::vector<std::string> words() const;

 private:
  bool save(const std::string& name, const std::vector<std::string>& only,
            std::string& failure);
  // Runs the meta-command of line, which whole, the line as it was
  // typed, holds; whole is what its errors show.
  bool meta(std::string_view line, std::string_view whole, size_t lineNumber);
  // Runs the statements of the file at path, which messages call name.
  bool source(const std::string& name, const std::string& path,
              std::string& failure);
  // The path to use for a file a statement names, after the check of
  // setFiles.
  Result<std::string> usableFile(const std::string& path, FileUse use) const;
  // Writes the message of a failure at offset in text (a statement, or a
  // meta-command's line), which begins at start in the input: "error: "
  // and the message (after the file and line, in a sourced file), then the
  // line at fault, numbered within the text, with a caret under the fault.
  // Without text, the first line alone.
  void report(std::string_view text, Position start, size_t offset,
              const std::string& message);
  // With a backend: reads its tables into the catalogue.
  Status refresh();
  // The rows of the bound plan, from the engine or the backend.
  Result<query::Table> evaluate(Plan plan);
  // The listing of \list, with the rows of each table.
  Result<query::Table> listTables();
  // Prints a query's result, through the pager when one is on; false when
  // interrupted.
  bool show(const query::Table& result);
  void showTime(std::chrono::steady_clock::time_point started);
  bool runOnServer(const Statement& statement, const Plan& plan,
                   const std::function<bool(size_t, const std::string&)>& fail);

  Catalog catalog;
  std::string origin;  // the file being sourced, for positions
  int sourcing = 0;    // how deeply \source nests
  bool timing = false;
  std::function<void(const std::string&)> pager;
  bool paging = true;
  OutputMode mode;
  std::ostream& out;
  std::ostream& err;
  std::function<bool()> interrupted;
  bool quit = false;
  std::optional<Backend> backend;
  uint64_t memoryLimit = kNoMemoryLimit;
  size_t threads = 1;
  std::unique_ptr<Workers> workers = std::make_unique<Workers>();
  std::function<void(const Answer&)> answers;
  std::function<void(const Fault&)> faults;
  bool stopOnError = false;
  std::function<Result<std::string>(const std::string&, FileUse)> files;
};

// The text of \help, made from the tables of operators and commands.
std::string helpText();

}  // namespace dbms::algebra
