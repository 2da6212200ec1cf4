// Writes the algebra benchmark's data as CSV: relations a and b of N rows
// each with the replay benchmark's five columns (id, qty, name, city,
// note), where b's first half is a's second half, row for row, and c of
// N / 10 rows (id, grade, score) whose ids are every tenth of a's. For
// grouping, g of N rows (id, small, large, amount) whose small takes 1,000
// values and large N / 2, each as often, scattered over the rows. For
// division, e of N rows (owner, item): N / 10 owners of 10 items each,
// every one of 20 items or its neighbour, and d, the items 0, 2 and 4.
// Text is letters and digits only, so every reader sees the same cells.
// The same seed gives the same files.
//
// Usage: make_tables N SEED DIR
//   (writes DIR/a.csv, DIR/b.csv, DIR/c.csv, DIR/g.csv, DIR/e.csv, DIR/d.csv)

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

  const std::string paths[] = {dir + "/a.csv", dir + "/b.csv", dir + "/c.csv",
                               dir + "/g.csv", dir + "/e.csv", dir + "/d.csv"};
  std::ofstream a(paths[0]);
  std::ofstream b(paths[1]);
  std::ofstream c(paths[2]);
  std::ofstream g(paths[3]);
  std::ofstream e(paths[4]);
  std::ofstream d(paths[5]);
  auto written = [&](bool close) {
    return allWritten("make_tables",
                      {{&a, paths[0]},
                       {&b, paths[1]},
                       {&c, paths[2]},
                       {&g, paths[3]},
                       {&e, paths[4]},
                       {&d, paths[5]}},
                      close);
  };
  if (!written(false)) return 1;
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
  c << "id,grade,score\n";
  for (long k = 1; k <= rows / 10; ++k) {
    c << k * 10 << "," << text(10) << "," << quantity(random) << "\n";
  }
  g << "id,small,large,amount\n";
  const long half = rows / 2 > 0 ? rows / 2 : 1;
  for (long id = 1; id <= rows; ++id) {
    // 7919 is prime to 1,000 and to N / 2 for the sizes used: a bijection
    // of the residues, so that every group has as many rows.
    g << id << "," << id * 7919 % 1000 << "," << id * 7919 % half << ","
      << quantity(random) << "\n";
  }
  e << "owner,item\n";
  std::bernoulli_distribution coin(0.5);
  for (long i = 0; i < rows; ++i) {
    e << i / 10 << "," << i % 10 * 2 + (coin(random) ? 1 : 0) << "\n";
  }
  d << "item\n0\n2\n4\n";
  return written(true) ? 0 : 1;
}
