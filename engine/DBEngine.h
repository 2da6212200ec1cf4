// The engine of a run: the catalogue of relations, in order of creation, and
// the log of every command line received. It also writes save files and
// offers the relational operations, which take relations by value, return
// new relations that are not entered in the catalogue, and never touch the
// engine's state.
//
// The operations spread the work on large relations over the engine's
// threads; their results never depend on how many there are.
//
// Names are compared exactly; a lookup takes the first match, while
// insertValues and deleteRelation act on every relation of that name.
// Messages are printed on the engine's output stream, standard output unless
// the owner gives it another, without a newline of their own unless their
// text holds one.

#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/CommandLog.h"
#include "parallel/Workers.h"
#include "storage/Attribute.h"
#include "storage/Relation.h"

namespace dbms {

class DBEngine {
 public:
  // Prints on standard output.
  DBEngine();
  // Prints on out, which must outlive the engine or its next setOutput.
  explicit DBEngine(std::ostream& out) : out(&out) {}

  // Where the engine prints from now on; the same rule for out.
  void setOutput(std::ostream& out) { this->out = &out; }
  std::ostream& output() const { return *out; }

  // How many threads the operations may use, from 1 to kMaxThreads
  // (parallel/Workers.h); at first defaultThreads().
  void setThreads(size_t count);
  size_t threads() const { return threadCount; }
  // The engine's pool of threads, made as they are first wanted, which
  // its owner's own parallel steps may share. A copy of the engine has a
  // pool of its own.
  Workers& workers() { return pool.workers; }

  // Each form appends a relation at the end of the catalogue.
  void createTable(std::string tableName);
  void createTable(std::string tableName, std::vector<Attribute> attributes);
  void createTable(Relation relation);

  // Appends the row to every relation of that name through insertTuple; each
  // applies its own size test. Without such a relation nothing happens.
  void insertValues(std::string tableName, std::vector<std::string> tuple);
  // The same for a row of views, which need live only as long as the call.
  // Views into the line last logged are kept as their places in the log,
  // where a column can refer to them (storage/CellList.h).
  void insertRow(const std::string& tableName,
                 std::span<const std::string_view> row);
  // Appends the line to the command log.
  void storeCommands(std::string line);
  // The same, for a line the caller keeps.
  void logCommand(std::string_view line) { commands.append(line); }
  // The same for lines read into a block of the log's own, which it takes
  // (CommandLog::adopt), and logs where they lie (CommandLog::appendInPlace).
  uint64_t adoptLines(CommandLog::Block block) {
    return commands.adopt(std::move(block));
  }
  void logInPlace(uint64_t position, size_t length) {
    commands.appendInPlace(position, length);
  }
  // Removes every relation of that name; the rest keep their order.
  void deleteRelation(std::string tableName);

  // A copy of the whole catalogue.
  std::vector<Relation> getRelations() const;
  // The name of every relation in the catalogue, in order.
  std::vector<std::string> getTableNames() const;
  // The command log, oldest line first.
  const CommandLog& getCommands() const { return commands; }

  // The first relation of that name, as stored in the catalogue: changes made
  // through the result change the catalogue. With none, prints
  // "FAILURE TO FIND: could not locate a Relation with this name." and
  // returns the first relation of the catalogue, or, when the catalogue is
  // empty, an empty relation with an empty name that is not in it. The
  // reference stays valid until the catalogue next changes.
  Relation& getTableFromName(std::string tableName);
  // The first relation of that name as stored, or nullptr; prints nothing.
  Relation* findTable(std::string_view tableName);

  // Whether save(name) writes a logged line: every line but those that
  // begin with "SAVE", "SHOW", "OPEN" or "CLOSE", the commands that only
  // show or replay (and CLOSE, so that a replay brings a closed table back).
  static bool keptBySave(std::string_view line);

  // Writes the command log to NAME.txt, one line per record, leaving out the
  // last line (the running SAVE) and every line that keptBySave refuses. The
  // file is written durably and, where it can be, replaced whole or not at all
  // (writeFileDurably in engine/SaveFile.h); on failure prints "Failure to
  // save: could not write NAME.txt: REASON\n", REASON the system's words
  // for what failed ("Permission denied").
  void save(std::string name);
  // Writes every line of the log, unfiltered, to savefile.txt, in the same
  // way.
  void save();

  // Selection: the rows whose cell in the column named attributeName equals
  // value; the result of equality() (engine/Condition.h).
  Relation selection(std::string attributeName, std::string value,
                     Relation relation);
  // The columns named in names, in the order of names: every column of that
  // name, in the relation's order, once for each time the name is given;
  // names that match no column add nothing. All rows stay, duplicates
  // included. Named after the relation with " Projection" appended.
  Relation projection(std::vector<std::string> names, Relation relation);
  // Renames the columns of relation in place, column i to newNames[i].
  // oldNames must list every column name of relation in order. Otherwise
  // prints "FAILURE TO RENAME: number of attributes do not match.\n" when the
  // two lists differ in length, else "FAILURE TO RENAME: the attributes to
  // be renamed do not exist in the relation.\n", and changes nothing. New
  // names are not checked.
  void rename(Relation& relation, std::vector<std::string> oldNames,
              std::vector<std::string> newNames);

  // Union of A and B: all rows of A, then each row of B that equals no row
  // already taken, in B's order; named "TEMP". When the column names of A
  // and B differ, prints "Failure to union: the relations are not
  // union-compatible.\nreturning the first relation.\n" and returns A.
  Relation setUnion(Relation a, Relation b);
  // The rows of A that B lacks, then the rows of B that A lacks, duplicates
  // kept; named "TEMP". When the column names differ, prints "Failure to
  // diff: the relations are not union-compatible.\nreturning the first
  // relation.\n" and returns A.
  Relation setDiff(Relation a, Relation b);
  // The columns of A then those of B, and every row of A joined with every
  // row of B, A's rows outermost; named "TEMP". A product of more rows than
  // a relation can hold (2^31 - 1) prints "Failure to cross: N rows are more
  // than a relation can hold.\n" and returns those columns with no rows.
  Relation crossProduct(Relation a, Relation b);

 private:
  // A pool that copies do not share: threads serve one engine, and a
  // copied or moved engine starts a pool of its own. It makes no thread
  // until a step wants one, and a step that finds it busy, as a call from
  // another thread at once would, makes threads of its own.
  struct Pool {
    Pool() = default;
    Pool(const Pool&) {}
    Pool& operator=(const Pool&) { return *this; }
    Workers workers;
  };

  // The threads for an operation over that many rows: one for a few, so
  // that small relations never wait for threads to wake.
  Threads threadsFor(int64_t rows);

  std::vector<Relation> relations;
  CommandLog commands;
  Relation fallback{""};  // what a lookup in an empty catalogue returns
  std::ostream* out;      // never null
  size_t threadCount = defaultThreads();
  Pool pool;
};

}  // namespace dbms

// Callers written before the namespace name these without it.
using dbms::DBEngine;
