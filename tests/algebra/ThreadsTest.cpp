// The operators that spread their work over threads give, for every
// number of threads, what one thread gives: the same rows in the same
// order, and the same failures. The tables are large enough that every
// parallel step cuts them into many blocks.

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algebra/Binder.h"
#include "algebra/Executor.h"
#include "algebra/Format.h"
#include "algebra/Optimizer.h"
#include "algebra/Parser.h"
#include "query/Operators.h"
#include "query/Parallel.h"

namespace dbms::algebra {
namespace {

// name(a INTEGER, b TEXT, p DECIMAL(2)) of rows rows, a NULL in every
// column now and then, values drawn from domains of the sizes given, so
// that sets overlap and keys repeat.
query::Table table(const std::string& name, size_t rows, unsigned seed,
                   int integers, int words) {
  std::mt19937 random(seed);
  auto draw = [&random](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random);
  };
  query::Cells a(query::Type::integer());
  query::Cells b(query::Type::text());
  query::Cells p(query::Type::decimal(2));
  for (size_t i = 0; i < rows; ++i) {
    if (draw(50) == 0) {
      a.addNull();
    } else {
      a.addNumber(draw(integers));
    }
    if (draw(50) == 0) {
      b.addNull();
    } else {
      b.addText("w" + std::to_string(draw(words)));
    }
    if (draw(50) == 0) {
      p.addNull();
    } else {
      p.addNumber(draw(1000));
    }
  }
  query::Table result;
  result.name = name;
  result.rows = rows;
  for (auto* cells : {&a, &b, &p}) {
    query::Column column;
    column.name = cells == &a ? "a" : cells == &b ? "b" : "p";
    column.cells = std::make_shared<const query::Cells>(std::move(*cells));
    result.columns.push_back(std::move(column));
  }
  return query::distinct(result);
}

// The query's result as CSV, or its failure.
std::string run(const std::string& query, const Catalog& catalog,
                size_t threads) {
  Result<Statement> parsed = parseStatement(query + ";");
  if (!parsed.ok()) return "parse: " + parsed.failure().message;
  Result<Plan> bound = bind(parsed.value().query, catalog);
  if (!bound.ok()) return "bind: " + bound.failure().message;
  Result<Execution> ran = execute(optimize(std::move(bound.value())), catalog,
                                  nullptr, uint64_t{256} << 20, threads);
  if (!ran.ok()) return "run: " + ran.failure().message;
  std::ostringstream text;
  printCsv(ran.value().result, text);
  return text.str();
}

TEST(ThreadsTest, EveryOperatorGivesWhatOneThreadGives) {
  Catalog catalog;
  // Most of S is R's rows at other places, so that sets and joins have
  // much to match, and rows of another draw besides.
  const query::Table r = table("R", 300000, 1, 200000, 5000);
  std::vector<uint32_t> shifted;
  for (uint32_t row = 1000; row < 201000; ++row) shifted.push_back(row);
  query::Table s = query::unionOf(query::gather(r, shifted),
                                  table("X", 20000, 2, 200000, 5000));
  s.name = "S";
  catalog.put(r);
  catalog.put(s);
  catalog.put(table("T", 150000, 3, 1000, 100000));
  const char* queries[] = {
      "R \\union S",
      "R \\diff S",
      "R \\intersect S",
      "\\project_{b} R",
      "\\project_{a, b} (R \\union S)",
      "\\select_{a > 1000 and p < 5} R",
      "R \\join \\rename_{S: a, b, q} S",
      "\\select_{R.p < S.p} (R \\join_{R.a = S.a} S)",
      "\\rename_{R: a, b, p} R \\leftjoin_{R.b = T.b} \\rename_{T: c, b, q} T",
      "R \\rightjoin \\rename_{a, b, q} T",
      "R \\fulljoin \\rename_{a, b, q} S",
      "R \\semijoin_{R.a = T.a} T",
      "R \\antijoin \\project_{b} T",
      "\\project_{a, b} R \\divide \\project_{b} \\select_{b = 'w1'} R",
      "\\aggr_{b: count(*), sum(p), count(distinct a)} R",
      "\\aggr_{a: max(b), avg(p)} T",
      "\\aggr_{b, a: count(*)} (R \\union S)",
      "\\limit_{100 offset 1000} \\sort_{b desc, a nulls first, p} R",
      // Past the memory limit, with any number of threads.
      "R \\cross T",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    const std::string one = run(query, catalog, 1);
    EXPECT_EQ(one.find("parse:"), std::string::npos) << one;
    EXPECT_EQ(one.find("bind:"), std::string::npos) << one;
    for (size_t threads : {3, 8}) {
      EXPECT_EQ(run(query, catalog, threads), one) << threads << " threads";
    }
  }
}

// Each row of the table as one text, NULL told apart from every value.
std::set<std::string> rowsOf(const query::Table& table) {
  std::set<std::string> rows;
  for (size_t row = 0; row < table.rows; ++row) {
    std::string text;
    for (const query::Column& column : table.columns) {
      text += column.cells->isNull(row) ? "\x01" : column.cells->show(row);
      text += '\x02';
    }
    rows.insert(text);
  }
  return rows;
}

// Hashing in blocks must hash a row alike wherever it stands: the sets of
// large tables, counted against a plain set of their rows.
TEST(ThreadsTest, SetsOfLargeTablesHaveTheRowsTheyShould) {
  const query::Table r = table("R", 300000, 1, 200000, 5000);
  std::vector<uint32_t> shifted;
  for (uint32_t row = 1000; row < 201000; ++row) shifted.push_back(row);
  const query::Table s = query::unionOf(query::gather(r, shifted),
                                        table("X", 20000, 2, 200000, 5000));
  const std::set<std::string> inR = rowsOf(r);
  const std::set<std::string> inS = rowsOf(s);
  size_t both = 0;
  for (const std::string& row : inS) both += inR.count(row);
  for (size_t threads : {1, 4}) {
    EXPECT_EQ(query::unionOf(r, s, {}, threads).rows,
              inR.size() + inS.size() - both);
    EXPECT_EQ(query::intersectionOf(r, s, {}, threads).rows, both);
    EXPECT_EQ(query::differenceOf(r, s, {}, threads).rows, inR.size() - both);
  }
}

TEST(ThreadsTest, EveryTaskRunsOnceOnAThreadOfItsNumber) {
  for (size_t threads : {1, 2, 7}) {
    for (size_t count : {0, 1, 5, 1000}) {
      std::vector<int> ran(count, 0);
      std::vector<size_t> worker(count, 0);
      query::parallelFor(threads, count, [&](size_t k, size_t w) {
        ++ran[k];
        worker[k] = w;
      });
      for (size_t k = 0; k < count; ++k) {
        EXPECT_EQ(ran[k], 1) << threads << " threads, task " << k;
        EXPECT_LT(worker[k], threads);
      }
    }
  }
}

}  // namespace
}  // namespace dbms::algebra
