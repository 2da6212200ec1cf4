// Writes the replay benchmark's input: one CREATE TABLE with five columns and
// N INSERT INTO lines, as a dbms script and as the same data in SQL for the
// sqlite3 shell, once with every statement on its own and once inside one
// transaction. The same seed gives the same files.
//
// Usage: make_script N SEED DIR   (writes DIR/script.txt, DIR/plain.sql,
//                                  DIR/transaction.sql)

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "bench/Generate.h"

using namespace dbms;  // a program of the project's own

int main(int argc, char** argv) {
  long rows = 0;
  unsigned seed = 0;
  std::string dir;
  if (!readArguments(argc, argv, "make_script", rows, seed, dir)) return 2;

  const std::string paths[] = {dir + "/script.txt", dir + "/plain.sql",
                               dir + "/transaction.sql"};
  std::ofstream script(paths[0]);
  std::ofstream plain(paths[1]);
  std::ofstream transaction(paths[2]);
  auto written = [&](bool close) {
    return allWritten(
        "make_script",
        {{&script, paths[0]}, {&plain, paths[1]}, {&transaction, paths[2]}},
        close);
  };
  if (!written(false)) return 1;
  script << "CREATE TABLE Bench ( id INTEGER , qty INTEGER , name VARCHAR(40)"
            " , city VARCHAR(40) , note VARCHAR(40) ) PRIMARY KEY ( id ) ;\n";
  const char* create =
      "CREATE TABLE Bench (id INTEGER PRIMARY KEY, qty INTEGER, "
      "name VARCHAR(40), city VARCHAR(40), note VARCHAR(40));\n";
  plain << create;
  transaction << create << "BEGIN;\n";

  std::mt19937 random(seed);
  std::uniform_int_distribution<int> quantity(0, 999999);
  TextCells text(random);
  for (long i = 1; i <= rows; ++i) {
    std::string qty = std::to_string(quantity(random));
    std::string name = text(), city = text(), note = text();
    script << "INSERT INTO Bench VALUES FROM ( " << i << " , " << qty << " , \""
           << name << "\" , \"" << city << "\" , \"" << note << "\" ) ;\n";
    std::string sql = "INSERT INTO Bench VALUES (" + std::to_string(i) + ", " +
                      qty + ", '" + name + "', '" + city + "', '" + note +
                      "');\n";
    plain << sql;
    transaction << sql;
  }
  transaction << "COMMIT;\n";
  return written(true) ? 0 : 1;
}
