// Benchmarks of the engine's programming interface over relations of 1,000
// to 1,000,000 rows, with the complexity that Google Benchmark fits to the
// timings.

#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Relations.h"
#include "engine/DBEngine.h"
#include "storage/Attribute.h"
#include "storage/Relation.h"

using namespace dbms;  // a program of the project's own

namespace {

// Swallows what display() writes.
class NullBuffer : public std::streambuf {
 protected:
  // With no put area set, each single character arrives here. Any return value but eof means
  // success, so handing the character back keeps the stream good.
  int overflow(int c) override { return c; }
  // Claims all n characters as taken; a smaller count would set the stream's badbit, and later
  // output would be skipped instead of timed.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Runs a benchmark at 1,000, 10,000, 100,000 and 1,000,000 rows. Complexity() picks the best
// fitting curve from the N that each benchmark passes to SetComplexityN.
void sizes(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(10)->Range(1000, 1000000)->Complexity();
  b->Unit(benchmark::kMillisecond);
}

void BM_selection(benchmark::State& state) {
  // Built before the loop, so generating the rows is not timed.
  Relation relation = benchRelation(state.range(0), 1);
  DBEngine engine;
  for (auto _ : state) {
    // The city is one of 50 equally likely values, so about one row in 50 holds "city 7".
    benchmark::DoNotOptimize(engine.selection("city", "city 7", relation));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_selection)->Apply(sizes);

void BM_projection(benchmark::State& state) {
  Relation relation = benchRelation(state.range(0), 1);
  DBEngine engine;
  for (auto _ : state) {
    // There are 50 cities and 1,000 ids, so at most 50,000 distinct pairs: at 1,000,000 rows a
    // pair occurs 20 times on average.
    benchmark::DoNotOptimize(engine.projection({"city", "id"}, relation));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_projection)->Apply(sizes);

// Two relations of N rows each, filled from different seeds.
void setOperation(benchmark::State& state,
                  Relation (DBEngine::*operation)(Relation, Relation)) {
  Relation a = benchRelation(state.range(0), 1);
  Relation b = benchRelation(state.range(0), 2);
  DBEngine engine;
  // Both parameters are taken by value, so each timed call includes copying a and b.
  for (auto _ : state) benchmark::DoNotOptimize((engine.*operation)(a, b));
  state.SetComplexityN(state.range(0));
}

void BM_setUnion(benchmark::State& state) {
  setOperation(state, &DBEngine::setUnion);
}
BENCHMARK(BM_setUnion)->Apply(sizes);

void BM_setDiff(benchmark::State& state) {
  setOperation(state, &DBEngine::setDiff);
}
BENCHMARK(BM_setDiff)->Apply(sizes);

// N output rows: N/10 rows of A joined with 10 rows of B.
void BM_crossProduct(benchmark::State& state) {
  // At 1,000 this makes 100 rows, which times the 10 of b gives 1,000 rows of output, the N of the
  // fit.
  Relation a = benchRelation(state.range(0) / 10, 1);
  Relation b = benchRelation(10, 2);
  DBEngine engine;
  for (auto _ : state) benchmark::DoNotOptimize(engine.crossProduct(a, b));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_crossProduct)->Apply(sizes);

void BM_insertTuple(benchmark::State& state) {
  const std::vector<std::string> row = {"12345", "a name of some length",
                                        "a city"};
  for (auto _ : state) {
    // A new relation for each iteration keeps rows from piling up across iterations; its
    // construction and destruction are timed too.
    Relation relation("R", {Attribute("id", "INTEGER", true),
                            Attribute("name", "VARCHAR", false, 40),
                            Attribute("city", "VARCHAR", false, 40)});
    for (int64_t i = 0; i < state.range(0); ++i) relation.insertTuple(row);
    benchmark::DoNotOptimize(relation);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_insertTuple)->Apply(sizes);

void BM_display(benchmark::State& state) {
  Relation relation = benchRelation(state.range(0), 1);
  NullBuffer null;
  std::streambuf* saved = std::cout.rdbuf(&null);
  for (auto _ : state) relation.display();
  // Must come before the return: null dies with this function, and the benchmark library's default
  // report also goes to std::cout.
  std::cout.rdbuf(saved);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_display)->Apply(sizes);

// The last of 100 tables, each of 1,000 rows.
void BM_getTableFromName(benchmark::State& state) {
  DBEngine engine;
  for (int i = 0; i < 100; ++i) {
    Relation relation = benchRelation(1000, i);
    // benchRelation names every relation "R", so each needs its own name to be found by.
    relation.setTableName("table" + std::to_string(i));
    engine.createTable(relation);
  }
  for (auto _ : state) {
    // Taking the address times the lookup alone, without copying the 1,000 rows.
    benchmark::DoNotOptimize(&engine.getTableFromName("table99"));
  }
}
BENCHMARK(BM_getTableFromName);

}  // namespace

BENCHMARK_MAIN();
