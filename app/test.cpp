// The dbms program: builds the two demonstration tables, prints their cross
// product, then reads command lines until the input ends.

#include <csignal>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/OutOfMemory.h"
#include "console/LineReader.h"
#include "console/Parser.h"
#include "engine/DBEngine.h"
#include "storage/Attribute.h"
#include "storage/Relation.h"

namespace {

// A VARCHAR(20) column with its cells; built directly, so the tables never
// enter the command log or a save file.
Attribute demoColumn(std::string name, bool key,
                     std::vector<std::string> cells) {
  Attribute column(std::move(name), "VARCHAR(20)", key);
  for (std::string& cell : cells) column.addCell(std::move(cell));
  return column;
}

void runDemonstration(DBEngine& engine) {
  engine.createTable(
      "Food",
      {demoColumn("Breakfast", true, {"Pancakes", "Waffles", "Biscuits"}),
       demoColumn("Lunch", false, {"Turkey Sandwich", "Caesar Salad", "Pizza"}),
       demoColumn("Dinner", false, {"Steak", "Shrimp", "Ribs"})});
  engine.createTable(
      "MoarFood",
      {demoColumn("Dessert", true, {"Ice Cream Sundae", "Chocolate Bar"}),
       demoColumn("Midnight Snack", false,
                  {"Hummus and Carrots", "Potato Chips"})});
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

  LineReader::Options options;
  options.words = [&engine] {
    std::vector<std::string> words = commandKeywords();
    for (std::string& name : engine.getTableNames()) {
      words.push_back(std::move(name));
    }
    return words;
  };
  LineReader input(std::move(options));
  std::string line;
  while (input.readLine("Enter DBMS Commands: ", line)) {
    parse(std::move(line), engine);
  }
  std::cout.flush();
  return 0;
}
