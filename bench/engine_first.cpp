// The engine benchmark's runner for the programming interface: each
// operation of DBEngine timed as the first call in a fresh process, with
// the result built, called as a user writes it, `Relation r =
// engine.setUnion(a, b);` with a and b kept for later use, so that the
// by-value interface copies them inside the time; beside it the first call
// with the inputs moved in, and the steady state of repeated calls (its
// inputs moved in, each copied before the clock starts). bench/engine.py
// runs it next to sqlite3 and DuckDB.
//
// The relations (bench/Relations.h): a of N rows (seed 1), b of N rows
// (seed 2), and for the cross product c of N / 10 rows (seed 1) and d of
// 10 rows (seed 2), so that it makes N rows.
//
// Usage: engine_first write N DIR       writes DIR/{a,b,c,d}.csv
//        engine_first first N OP        prints: OP MILLISECONDS ROWS
//        engine_first moved N OP        the same, the inputs moved in
//        engine_first steady N OP K     the same, the median of K calls
// OP is one of selection, projection, setUnion, setDiff, crossProduct.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/Relations.h"
#include "engine/DBEngine.h"
#include "storage/Relation.h"

using namespace dbms;  // a program of the project's own

namespace {

using Clock = std::chrono::steady_clock;

struct Inputs {
  Relation first{""};
  Relation second{""};
};

Inputs inputsFor(const std::string& operation, long rows) {
  if (operation == "crossProduct") {
    return {benchRelation(rows / 10, 1), benchRelation(10, 2)};
  }
  return {benchRelation(rows, 1), benchRelation(rows, 2)};
}

// How an operation is handed a relation: copied from one the caller keeps,
// or moved in.
enum class Pass { kKept, kMoved };

Relation handed(Relation& relation, Pass pass) {
  if (pass == Pass::kKept) return relation;
  return std::move(relation);
}

using Operation = std::function<Relation(DBEngine&, Inputs&, Pass)>;

const std::map<std::string, Operation>& operations() {
  static const std::map<std::string, Operation> kOperations = {
      {"selection",
       [](DBEngine& e, Inputs& in, Pass pass) {
         return e.selection("city", "city 7", handed(in.first, pass));
       }},
      {"projection",
       [](DBEngine& e, Inputs& in, Pass pass) {
         return e.projection({"city", "id"}, handed(in.first, pass));
       }},
      {"setUnion",
       [](DBEngine& e, Inputs& in, Pass pass) {
         return e.setUnion(handed(in.first, pass), handed(in.second, pass));
       }},
      {"setDiff",
       [](DBEngine& e, Inputs& in, Pass pass) {
         return e.setDiff(handed(in.first, pass), handed(in.second, pass));
       }},
      {"crossProduct",
       [](DBEngine& e, Inputs& in, Pass pass) {
         return e.crossProduct(handed(in.first, pass), handed(in.second, pass));
       }},
  };
  return kOperations;
}

// One timed call; the result and the kept inputs are destroyed after the
// clock stops.
double timedCall(const Operation& operation, Inputs& inputs, Pass pass,
                 int32_t& rows) {
  DBEngine engine;
  Clock::time_point start = Clock::now();
  Relation result = operation(engine, inputs, pass);
  double ms =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  rows = result.getRowCount();
  return ms;
}

bool writeCsv(const std::string& path, const Relation& relation) {
  std::ofstream out(path);
  for (int32_t j = 0; j < relation.getSize(); ++j) {
    out << (j ? "," : "") << relation.column(j).getName();
  }
  out << '\n';
  for (int32_t i = 0; i < relation.getRowCount(); ++i) {
    for (int32_t j = 0; j < relation.getSize(); ++j) {
      out << (j ? "," : "") << relation.column(j).cell(i);
    }
    out << '\n';
  }
  return static_cast<bool>(out);
}

long number(const char* text) {
  long value = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

int usage() {
  std::fprintf(stderr,
               "usage: engine_first write N DIR | first N OP | moved N OP | "
               "steady N OP K\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string mode = argv[1];
  const long rows = number(argv[2]);
  if (mode == "write") {
    const std::string dir = argv[3];
    bool written = writeCsv(dir + "/a.csv", benchRelation(rows, 1)) &&
                   writeCsv(dir + "/b.csv", benchRelation(rows, 2)) &&
                   writeCsv(dir + "/c.csv", benchRelation(rows / 10, 1)) &&
                   writeCsv(dir + "/d.csv", benchRelation(10, 2));
    return written ? 0 : 1;
  }
  auto found = operations().find(argv[3]);
  if (found == operations().end()) return usage();
  const Operation& operation = found->second;
  int32_t resultRows = 0;
  double ms = 0;
  if ((mode == "first" || mode == "moved") && argc == 4) {
    Inputs inputs = inputsFor(found->first, rows);
    ms = timedCall(operation, inputs,
                   mode == "first" ? Pass::kKept : Pass::kMoved, resultRows);
  } else if (mode == "steady" && argc == 5) {
    const Inputs inputs = inputsFor(found->first, rows);
    std::vector<double> times;
    for (long k = 0; k <= number(argv[4]); ++k) {
      Inputs copy = inputs;
      double one = timedCall(operation, copy, Pass::kMoved, resultRows);
      if (k > 0) times.push_back(one);  // the first call warms up
    }
    std::sort(times.begin(), times.end());
    ms = times[times.size() / 2];
  } else {
    return usage();
  }
  std::printf("%s %.3f %d\n", found->first.c_str(), ms, resultRows);
  return 0;
}
