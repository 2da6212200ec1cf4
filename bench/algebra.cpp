// The algebra benchmark's runner for dbms: loads a.csv, b.csv and c.csv
// (see make_tables.cpp) as dbms-algebra does, then runs each operation
// once, its result built, and prints one line per operation:
//   NAME MILLISECONDS ROWS
// Loading is timed too, as "load". Given OP, it runs that operation alone,
// as the first call after loading. Last, on standard error: peak MEGABYTES,
// the most memory it held at once. The operations are those the peers run
// (bench/peers.py): a selection, a projection with duplicate removal, the
// union, difference and intersection of a and b, a natural join of a with
// c on id, a join of a with c on equal ids and a's qty below c's score,
// grouping g into 1,000 and into N / 2 groups, a left join and an antijoin
// of a with c, and e divided by d.
//
// Each operation runs as a statement does: parsed, bound, rewritten and
// run, on as many threads as dbms-algebra would use (DBMS_THREADS, else
// the machine's cores), and so is loading.
//
// Usage: algebra_bench DIR [OP]

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "algebra/Binder.h"
#include "algebra/Executor.h"
#include "algebra/Load.h"
#include "algebra/Optimizer.h"
#include "algebra/Parser.h"
#include "query/Parallel.h"
#include "query/Table.h"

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
  query::keepFreedMemory();  // as dbms-algebra does
  Workers workers;
  const Threads threads{defaultThreads(), &workers};
  algebra::Catalog catalog;
  std::vector<algebra::LoadProblem> problems;
  Clock::time_point start = Clock::now();
  for (const char* name : {"a", "b", "c"}) {
    algebra::loadCsv(dir + "/" + name + ".csv", catalog, problems, "", {},
                     threads);
  }
  double load = since(start);
  // The tables of grouping and division, not counted in the load time,
  // which stays that of a, b and c.
  for (const char* name : {"g", "e", "d"}) {
    algebra::loadCsv(dir + "/" + name + ".csv", catalog, problems, "", {},
                     threads);
  }
  if (!problems.empty() || catalog.all().size() != 6) {
    std::fprintf(stderr, "algebra_bench: the tables did not load\n");
    return 1;
  }
  std::printf("load %.3f %zu\n", load,
              catalog.find("a")->rows + catalog.find("b")->rows);

  const std::pair<const char*, const char*> operations[] = {
      {"selection", "\\select_{qty < 100000} a;"},
      {"projection", "\\project_{qty} a;"},
      {"union", "a \\union b;"},
      {"difference", "a \\diff b;"},
      {"intersection", "a \\intersect b;"},
      {"natural_join", "a \\join c;"},
      {"theta_join", "a \\join_{a.id = c.id and qty < score} c;"},
      {"group_1000", "\\aggr_{small: count(*) as n, sum(amount) as total} g;"},
      {"group_500k", "\\aggr_{large: count(*) as n, max(amount) as top} g;"},
      {"left_join", "a \\leftjoin c;"},
      {"antijoin", "a \\antijoin c;"},
      {"division", "e \\divide d;"},
  };
  for (const auto& [name, run] : operations) {
    if (argc == 3 && argv[2] != std::string(name)) continue;
    start = Clock::now();
    Result<algebra::Statement> statement = algebra::parseStatement(run);
    Result<algebra::Plan> plan =
        statement.ok() ? algebra::bind(statement.value().query, catalog)
                       : Result<algebra::Plan>(statement.failure());
    Result<algebra::Execution> result =
        plan.ok() ? algebra::execute(algebra::optimize(std::move(plan.value())),
                                     catalog, nullptr, algebra::kNoMemoryLimit,
                                     threads)
                  : Result<algebra::Execution>(plan.failure());
    double ms = since(start);
    if (!result.ok()) {
      std::fprintf(stderr, "algebra_bench: %s failed: %s\n", name,
                   result.failure().message.c_str());
      return 1;
    }
    std::printf("%s %.3f %zu\n", name, ms, result.value().result.rows);
  }
  // The most memory the process held at once, for the benchmark's table
  // of peak memory: the kernel's high-water mark of this program alone,
  // unlike getrusage's, which a child carries over from its parent.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      std::fprintf(stderr, "peak %.1f\n", std::stod(line.substr(6)) / 1024);
    }
  }
  return 0;
}
