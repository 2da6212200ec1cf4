// Writes the algebra benchmark's data as CSV: relations a and b of N rows
// each with the replay benchmark's five columns (id, qty, name, city,
// note), where b's first half is a's second half, row for row, and c of
// N / 10 rows (id, grade, score) whose ids are every tenth of a's. Text is
// letters and digits only, so every reader sees the same cells. The same
// seed gives the same files.
//
// Usage: make_tables N SEED DIR   (writes DIR/a.csv, DIR/b.csv, DIR/c.csv)

#include <cstdint>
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
  if (!readArguments(argc, argv, "make_tables", rows, seed, dir)) return 2;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> quantity(0, 999999);
  TextCells text(random);

  std::ofstream a(dir + "/a.csv");
  std::ofstream b(dir + "/b.csv");
  const char* header = "id,qty,name,city,note\n";
  a << header;
  b << header;
  // Ids 1 .. 1.5 N: a takes the first N, b the last N.
  for (long id = 1; id <= rows + rows / 2; ++id) {
    std::string line = std::to_string(id) + "," +
                       std::to_string(quantity(random)) + "," + text(40) + "," +
                       text(40) + "," + text(40) + "\n";
    if (id <= rows) a << line;
    if (id > rows / 2) b << line;
  }
  std::ofstream c(dir + "/c.csv");
  c << "id,grade,score\n";
  for (long k = 1; k <= rows / 10; ++k) {
    c << k * 10 << "," << text(10) << "," << quantity(random) << "\n";
  }
  return a && b && c ? 0 : 1;
}
