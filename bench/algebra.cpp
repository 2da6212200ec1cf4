// The algebra benchmark's runner for dbms: loads a.csv, b.csv and c.csv
// (see make_tables.cpp) as dbms-algebra does, then runs each operation
// once, its result built, and prints one line per operation:
//   NAME MILLISECONDS ROWS
// Loading is timed too, as "load". Given OP, it runs that operation alone,
// as the first call after loading. The operations are those the peers run
// (bench/peers.py): a selection, a projection with duplicate removal, the
// union, difference and intersection of a and b, and a natural join of a
// with c on id.
//
// Usage: algebra_bench DIR [OP]

#include "engine/Algebra.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "algebra/Load.h"

using namespace dbms;  // a program of the project's own

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: algebra_bench DIR [OP]\n");
    return 2;
  }
  std::string dir = argv[1];
  algebra::Catalog catalog;
  std::vector<algebra::LoadProblem> problems;
  Clock::time_point start = Clock::now();
  for (const char* name : {"a", "b", "c"}) {
    algebra::loadCsv(dir + "/" + name + ".csv", catalog, problems);
  }
  double load = since(start);
  if (!problems.empty() || catalog.all().size() != 3) {
    std::fprintf(stderr, "algebra_bench: the tables did not load\n");
    return 1;
  }
  const Relation& a = *catalog.find("a");
  const Relation& b = *catalog.find("b");
  const Relation& c = *catalog.find("c");
  std::printf("load %.3f %d\n", load, a.getRowCount() + b.getRowCount());

  Predicate cheap =
      Predicate::compare({Operand::kColumn, "qty"}, CompareOp::kLt,
                         {Operand::kInteger, "100000", 100000});
  const std::pair<const char*, std::function<Result<Relation>()>> operations[] =
      {
          {"selection", [&] { return selectRows(a, cheap); }},
          {"projection", [&] { return projectDistinct(a, {"qty"}); }},
          {"union", [&] { return unionOf(a, b); }},
          {"difference", [&] { return differenceOf(a, b); }},
          {"intersection", [&] { return intersectionOf(a, b); }},
          {"natural_join", [&] { return naturalJoin(a, c); }},
      };
  for (const auto& [name, run] : operations) {
    if (argc == 3 && argv[2] != std::string(name)) continue;
    start = Clock::now();
    Result<Relation> result = run();
    double ms = since(start);
    if (!result.ok()) {
      std::fprintf(stderr, "algebra_bench: %s failed: %s\n", name,
                   result.failure().message.c_str());
      return 1;
    }
    std::printf("%s %.3f %d\n", name, ms, result.value().getRowCount());
  }
  return 0;
}
