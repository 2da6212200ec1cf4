// The dbms program: builds the two demonstration tables, prints their cross
// product, then reads command lines until the input ends.

#include <csignal>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/OutOfMemory.h"
#include "console/Console.h"
#include "console/LineReader.h"
#include "console/Parser.h"
#include "engine/DBEngine.h"
#include "storage/Demonstration.h"
#include "storage/Relation.h"

namespace {

// The demonstration: its two tables, and their cross product, printed.
void runDemonstration(DBEngine& engine) {
  engine.createTable(dbms::foodTable());
  engine.createTable(dbms::moarFoodTable());
  Relation food = engine.getTableFromName("Food");
  Relation moarFood = engine.getTableFromName("MoarFood");
  engine.crossProduct(food, moarFood).display();
}

constexpr char kOutOfMemory[] = "dbms: out of memory\n";

}  // namespace

int main() {
  endWhenOutOfMemory<kOutOfMemory>();
#ifdef SIGXFSZ
  // A file size limit then fails the write, which SAVE reports and recovers
  // from, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::ios::sync_with_stdio(false);
  DBEngine engine;
  runDemonstration(engine);

  dbms::LineReader::Options options;
  options.words = [&engine] {
    std::vector<std::string> words = commandKeywords();
    for (std::string& name : engine.getTableNames()) {
      words.push_back(std::move(name));
    }
    return words;
  };
  dbms::LineReader input(std::move(options));
  dbms::Console console(engine, std::cout);
  const std::string prompt = "Enter DBMS Commands: ";
  // A script in a file is read ahead and run as fast as it can be; what
  // that leaves, as from any other input, line by line.
  if (!input.editing()) {
    dbms::Outcome outcome = console.replay(STDIN_FILENO, prompt);
    if (outcome.ends) {
      std::cout.flush();
      return outcome.status;
    }
  }
  std::string line;
  while (input.readLine(prompt, line)) {
    dbms::Outcome outcome = console.run(std::move(line));
    if (outcome.ends) {
      std::cout.flush();
      return outcome.status;
    }
  }
  std::cout.flush();
  return 0;
}
