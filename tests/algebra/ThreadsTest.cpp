// The operators that spread their work over threads give, for every
// number of threads, what one thread gives: the same rows in the same
// order, and the same failures. The tables are large enough that every
// parallel step cuts them into many blocks.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "algebra/Binder.h"
#include "algebra/Evaluate.h"
#include "algebra/Executor.h"
#include "algebra/Format.h"
#include "algebra/Optimizer.h"
#include "algebra/Parser.h"
#include "query/Operators.h"
#include "query/Parallel.h"

namespace dbms::algebra {
namespace {

// name(a INTEGER, b TEXT, p DECIMAL(2)) of rows rows, a NULL in every
// column now and then unless told not, values drawn from domains of the
// sizes given, so that sets overlap and keys repeat.
query::Table table(const std::string& name, size_t rows, unsigned seed,
                   int integers, int words, bool nulls = true) {
  std::mt19937 random(seed);
  auto draw = [&random](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random);
  };
  query::Cells a(query::Type::integer());
  query::Cells b(query::Type::text());
  query::Cells p(query::Type::decimal(2));
  for (size_t i = 0; i < rows; ++i) {
    if (draw(50) == 0 && nulls) {
      a.addNull();
    } else {
      a.addNumber(draw(integers));
    }
    if (draw(50) == 0 && nulls) {
      b.addNull();
    } else {
      b.addText("w" + std::to_string(draw(words)));
    }
    if (draw(50) == 0 && nulls) {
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
                Threads threads) {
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

// Whether two outputs are the same, else where they first differ: gtest's
// own account of the difference of texts this long would take more memory
// than the machine has.
testing::AssertionResult sameOutput(const std::string& got,
                                    const std::string& expected) {
  if (got == expected) return testing::AssertionSuccess();
  const auto at = static_cast<size_t>(
      std::mismatch(got.begin(),
                    got.begin() + static_cast<std::ptrdiff_t>(
                                      std::min(got.size(), expected.size())),
                    expected.begin())
          .first -
      got.begin());
  // From the start of its line (npos + 1 is 0).
  const size_t from = at == 0 ? 0 : got.rfind('\n', at - 1) + 1;
  return testing::AssertionFailure()
         << "first differ at byte " << at << " of " << got.size() << " and "
         << expected.size() << ": got \"" << got.substr(from, at - from + 40)
         << "\", expected \"" << expected.substr(from, at - from + 40) << "\"";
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
  // Keys of numbers without NULLs, which sets and groupings hold as they
  // are.
  catalog.put(table("N", 300000, 4, 200000, 5000, false));
  {
    // Few values without NULLs, farther apart than an array indexed by
    // value would hold.
    query::Cells k(query::Type::integer());
    for (int64_t i = 0; i < 300000; ++i) {
      k.addNumber((i * 7919 % 13) * 1000000007 - 3000000000);
    }
    query::Column column;
    column.name = "k";
    column.cells = std::make_shared<const query::Cells>(std::move(k));
    query::Table far("F", {}, 300000);
    far.columns.push_back(std::move(column));
    catalog.put(far);
  }
  {
    // Few values without NULLs: k's within 1,000 of each other, m's within
    // 7 in each block of rows but far apart from block to block, c's in
    // each block of which five share their low 16 bits, d's 1,025 a block;
    // v with NULLs.
    query::Cells k(query::Type::integer());
    query::Cells m(query::Type::integer());
    query::Cells c(query::Type::integer());
    query::Cells d(query::Type::integer());
    query::Cells v(query::Type::integer());
    for (int64_t i = 0; i < 300000; ++i) {
      k.addNumber(i * 7919 % 1000 - 500);
      m.addNumber((i >> 16) % 2 * 1000000007 + i % 7);
      c.addNumber((i % 5 - 2) * 65536 + i % 3);
      d.addNumber(i * 7919 % 1025);
      if (i % 11 == 0) {
        v.addNull();
      } else {
        v.addNumber(i * 31 % 100003 - 50000);
      }
    }
    query::Table few("L", {}, 300000);
    for (auto& [name, cells] :
         {std::pair{"k", std::move(k)}, std::pair{"m", std::move(m)},
          std::pair{"c", std::move(c)}, std::pair{"d", std::move(d)},
          std::pair{"v", std::move(v)}}) {
      query::Column column;
      column.name = name;
      column.cells = std::make_shared<const query::Cells>(std::move(cells));
      few.columns.push_back(std::move(column));
    }
    catalog.put(few);
  }
  const char* queries[] = {
      "R \\union S",
      "R \\diff S",
      "R \\intersect S",
      "\\project_{b} R",
      "\\project_{a} (R \\union S)",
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
      // Few groups, aggregated a block of rows a thread.
      "\\aggr_{p: count(a), sum(a), min(a), max(a), min(b), count(*)} T",
      "\\aggr_{b, a: count(*)} (R \\union S)",
      // Many groups, aggregated a range of them a thread; some of p all
      // NULL; sums past the range of integers.
      "\\aggr_{a: count(p), sum(p), avg(p), min(p), max(b), min(b)} R",
      "\\aggr_{a: sum(a * 40000000000000)} (R \\union S)",
      "\\limit_{100 offset 1000} \\sort_{b desc, a nulls first, p} R",
      "\\project_{a} N",
      "\\aggr_{a: count(*), sum(p), max(b)} N",
      "\\aggr_{p: count(*), sum(a), min(b)} N",
      "\\aggr_{k: count(*), sum(k)} F",
      "\\aggr_{k: count(*), sum(v), min(v), max(v), avg(v)} L",
      "\\aggr_{m: count(v), sum(v), max(v), count(distinct v)} L",
      "\\aggr_{k, m: count(*)} L",
      "\\aggr_{c: count(*), sum(v), min(v)} L",
      "\\aggr_{d: count(v), max(v), avg(v)} L",
      "\\aggr_{p: avg(a), max(b), sum(p), count(b), min(p)} N",
      // Many groups of numbers aggregated a partition of rows a thread:
      // aggregates of one argument, of which the last but avg writes its
      // totals over the argument's laid out numbers; counts that count
      // and avg share; a sum past the range of integers.
      "\\aggr_{a: count(*), sum(p), min(p), max(p), avg(p), count(p)} N",
      "\\aggr_{a: avg(p), max(a), count(*)} N",
      "\\aggr_{a: max(a), sum(a * 40000000000000)} N",
      "N \\join \\rename_{a, c, q} N",
      "N \\antijoin \\project_{a} \\select_{a < 50000} N",
      "\\project_{a} N \\diff \\project_{a} R",
      // Each row of R matching one row or none: R's columns as they are.
      "R \\leftjoin \\aggr_{a: count(*) as n} T",
      "R \\join \\project_{a, b} R",
      // A join's condition, tested a block of pairs a thread: the first
      // keeps some pairs of every block, v's NULLs failing it. In the
      // second the pairs come in L's order, m small in the first block of
      // 65,536 and large in the second: the first block fails at its
      // division by a zero m, the second already at its multiplication of
      // a large m, and the first block's failure is the one blamed.
      "L \\join_{c = e and v * e > k * e} \\rename_{e} \\project_{c} L",
      "L \\join_{d = e and m * 10000000000 > 0 * e and 1 / m > 0 * e} "
      "\\rename_{e} \\project_{d} L",
      // Past the memory limit, with any number of threads.
      "R \\cross T",
  };
  Workers pool;
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    const std::string one = run(query, catalog, 1);
    EXPECT_EQ(one.find("parse:"), std::string::npos) << one;
    EXPECT_EQ(one.find("bind:"), std::string::npos) << one;
    // Threads made for each step, and a pool's, kept from query to query.
    EXPECT_TRUE(sameOutput(run(query, catalog, 3), one)) << "3 threads";
    EXPECT_TRUE(sameOutput(run(query, catalog, {8, &pool}), one))
        << "8 threads of a pool";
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

// A union whose first side repeats rows (as a table put together by the
// interface may) keeps the first of each, and copies the picked rows of
// both sides as one thread does.
TEST(ThreadsTest, AUnionOfTablesWithRepeatsKeepsTheFirstOfEach) {
  const query::Table r = table("R", 300000, 1, 200000, 5000);
  std::vector<uint32_t> twice;
  for (uint32_t row = 0; row < 150000; ++row) {
    twice.push_back(row);
    twice.push_back(row / 2);
  }
  const query::Table repeats = query::gather(r, twice);
  const query::Table s = table("S", 200000, 2, 200000, 5000);
  const query::Table one = query::unionOf(repeats, s, {}, 1);
  const std::set<std::string> inR = rowsOf(repeats);
  const std::set<std::string> inS = rowsOf(s);
  std::set<std::string> all = inR;
  all.insert(inS.begin(), inS.end());
  EXPECT_EQ(one.rows, all.size());
  auto csv = [](const query::Table& table) {
    std::ostringstream text;
    printCsv(table, text);
    return text.str();
  };
  EXPECT_TRUE(sameOutput(csv(query::unionOf(repeats, s, {}, 4)), csv(one)));
}

// Joined pieces are their rows one after another: every row of a whole
// piece, the listed rows of the others, NULLs and empty texts kept.
TEST(ThreadsTest, JoinedPiecesAreTheirRowsInOrder) {
  const query::Table r = table("R", 300000, 1, 200000, 5000);
  std::vector<uint32_t> picked;
  const auto rows = static_cast<uint32_t>(r.rows);
  for (uint32_t row = 0; row < rows; row += 3) picked.push_back(row * 7 % rows);
  query::Cells empty(query::Type::text());
  for (int i = 0; i < 1000; ++i) empty.addText("");
  const std::vector<uint32_t> none;
  for (size_t j = 0; j < r.columns.size(); ++j) {
    const query::Cells& cells = *r.columns[j].cells;
    std::vector<query::Piece> pieces = {
        {&cells, &picked}, {&cells}, {&cells, &none}, {&cells, &picked}};
    query::Cells expected(cells.type);
    std::vector<uint32_t> every(cells.size());
    for (uint32_t row = 0; row < every.size(); ++row) every[row] = row;
    for (const query::Piece& piece : pieces) {
      expected.append(cells, piece.rows != nullptr ? *piece.rows : every);
    }
    if (cells.type.kind == query::Kind::kText) {
      pieces.push_back({&empty});
      expected.append(empty, std::vector<uint32_t>(1000, 0));
    }
    for (size_t threads : {1, 4}) {
      const query::Cells joined =
          query::joinPieces(cells.type, pieces, threads);
      ASSERT_EQ(joined.size(), expected.size()) << j << " " << threads;
      for (size_t row = 0; row < joined.size(); ++row) {
        ASSERT_EQ(joined.isNull(row), expected.isNull(row)) << row;
        if (joined.isNull(row)) continue;
        if (cells.type.kind == query::Kind::kText) {
          ASSERT_EQ(joined.text(row), expected.text(row)) << row;
        } else {
          ASSERT_EQ(joined.numbers[row], expected.numbers[row]) << row;
        }
      }
    }
  }
}

// The cells a result picks from its sides, in pieces on any number of
// threads, are those appended a row at a time: NULLs, texts whose rows
// lie far apart, and for a padded result the NULLs of rows of none.
TEST(ThreadsTest, PickedCellsAreThoseAppendedInOrder) {
  const query::Table r = table("R", 150000, 3, 200000, 5000);
  const auto rows = static_cast<uint32_t>(r.rows);
  std::vector<uint32_t> ofA;
  std::vector<uint32_t> ofB;
  for (uint32_t k = 0; k < 230001; ++k) {
    ofA.push_back(k * 7919u % rows);
    ofB.push_back(k % 5 == 0 ? query::kNoRow : k * 31u % rows);
  }
  const std::vector<size_t> all = {0, 1, 2};
  for (size_t threads : {1, 4}) {
    for (bool padded : {false, true}) {
      std::vector<uint32_t> right = ofB;
      if (!padded) std::replace(right.begin(), right.end(), query::kNoRow, 0u);
      const query::Table got =
          padded ? query::combinePadded(r, ofA, r, right, all, threads)
                 : query::combine(r, ofA, r, right, all, threads);
      ASSERT_EQ(got.columns.size(), 6u);
      for (size_t j = 0; j < got.columns.size(); ++j) {
        const query::Cells& source = *r.columns[j % 3].cells;
        query::Cells want(source.type);
        if (j < 3) {
          want.append(source, ofA);
        } else if (padded) {
          want.appendPadded(source, right);
        } else {
          want.append(source, right);
        }
        const query::Cells& cells = *got.columns[j].cells;
        EXPECT_TRUE(cells.numbers == want.numbers &&
                    cells.bytes == want.bytes && cells.ends == want.ends &&
                    cells.nulls == want.nulls)
            << "column " << j << ", " << threads << " threads, "
            << (padded ? "padded" : "not padded");
      }
    }
  }
}

// The bound plan of a query, which must bind.
Plan bound(const std::string& query, const Catalog& catalog) {
  Result<Statement> parsed = parseStatement(query + ";");
  EXPECT_TRUE(parsed.ok()) << query;
  Result<Plan> plan = bind(parsed.value().query, catalog);
  EXPECT_TRUE(plan.ok()) << query << ": " << plan.failure().message;
  return plan.ok() ? std::move(plan.value()) : Plan{};
}

// A column's cells as text, NULL told apart.
std::vector<std::string> shown(const query::Cells& cells) {
  std::vector<std::string> texts;
  for (size_t row = 0; row < cells.size(); ++row) {
    texts.push_back(cells.isNull(row) ? "\x01" : cells.show(row));
  }
  return texts;
}

// Evaluated a block at a time, a condition selects the rows and an
// expression gives the cells that it does over the whole table at once,
// and a failure blames the operator that the whole table's does, though
// another fails first in an earlier block.
TEST(ThreadsTest, ExpressionsByBlocksAreThoseOfTheWholeTable) {
  Catalog catalog;
  const query::Table r = table("R", 300000, 1, 200000, 5000);
  catalog.put(r);
  const query::Stop never = [] { return false; };
  const char* conditions[] = {
      "a > 1000 and p < 5",
      "b like 'w1%' or a is null",
      "1 = 1",
      "1 = 2",
      "not (a < p)",
      "case when a > 1000 then p < 5 when b like 'w1%' then a is null end",
  };
  for (const char* condition : conditions) {
    SCOPED_TRACE(condition);
    Plan plan = bound(std::string("\\select_{") + condition + "} R", catalog);
    Result<std::vector<uint32_t>> whole = rowsWhere(plan.condition, r);
    ASSERT_TRUE(whole.ok());
    for (size_t threads : {1, 4}) {
      Result<std::vector<uint32_t>> blocks =
          rowsWhere(plan.condition, r, threads, never);
      ASSERT_TRUE(blocks.ok());
      EXPECT_EQ(blocks.value(), whole.value()) << threads << " threads";
    }
  }
  const char* expressions[] = {"a + 1",
                               "b || '-' || a",
                               "p * 2",
                               "3 + 4",
                               "a is null",
                               "case when p = 0 then null when a > p then a "
                               "/ p else -a end"};
  for (const char* expression : expressions) {
    SCOPED_TRACE(expression);
    Plan plan = bound(std::string("\\project_{") + expression + "} R", catalog);
    auto whole = evaluateColumn(plan.expressions.at(0), r);
    ASSERT_TRUE(whole.ok());
    for (size_t threads : {1, 4}) {
      auto blocks = evaluateColumn(plan.expressions[0], r, threads, never);
      ASSERT_TRUE(blocks.ok());
      EXPECT_EQ(shown(*blocks.value()), shown(*whole.value()))
          << threads << " threads";
    }
  }
  // x is 0 in the second block alone, y in the first alone.
  query::Cells a(query::Type::integer());
  query::Cells x(query::Type::integer());
  query::Cells y(query::Type::integer());
  for (size_t row = 0; row < 200000; ++row) {
    a.addNumber(static_cast<int64_t>(row));
    x.addNumber(row == 100000 ? 0 : 1);
    y.addNumber(row == 10 ? 0 : 1);
  }
  query::Table z("Z", {}, 200000);
  for (auto [name, cells] : {std::pair{"a", &a}, {"x", &x}, {"y", &y}}) {
    query::Column column;
    column.name = name;
    column.cells = std::make_shared<const query::Cells>(std::move(*cells));
    z.columns.push_back(std::move(column));
  }
  catalog.put(z);
  const std::string query = "\\project_{a / x + a / y} Z";
  Plan plan = bound(query, catalog);
  for (size_t threads : {1, 3}) {
    auto blocks = evaluateColumn(plan.expressions.at(0), z, threads, never);
    ASSERT_FALSE(blocks.ok());
    EXPECT_EQ(blocks.failure().message, "division by zero");
    EXPECT_EQ(blocks.failure().where, query.find('/'));
  }
  // A case computes a / x and a / y only where they are not divisions by
  // zero, in whichever block those rows fall.
  Plan guarded = bound(
      "\\project_{case when x = 0 then 0 else a / x end + case when y <> 0 "
      "then a / y else 1 end} Z",
      catalog);
  auto whole = evaluateColumn(guarded.expressions.at(0), z);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.value()->numbers[100000], 100000);
  EXPECT_EQ(whole.value()->numbers[10], 11);
  for (size_t threads : {1, 3}) {
    auto blocks = evaluateColumn(guarded.expressions[0], z, threads, never);
    ASSERT_TRUE(blocks.ok());
    EXPECT_EQ(shown(*blocks.value()), shown(*whole.value()))
        << threads << " threads";
  }
}

// A sum of few groups made a block of rows at a time overflows where one
// thread's, adding row by row, does: when a running sum leaves the range
// of integers part way through a block, though the block's own sum would
// bring it back.
TEST(ThreadsTest, SumsOfBlocksOverflowWhereOneThreadsDo) {
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, int64_t>> values;  // rows of group 1
    const char* expected;
  };
  const Case cases[] = {
      {"back in range by the next block",
       {{10, kMost - 5}, {70000, -100}, {100000, 50}},
       "g,sum(v)\n0,0\n1,9223372036854775752\n"},
      {"out of range inside a block whose own sum is -10",
       {{10, kMost - 5}, {70000, 10}, {100000, -20}},
       "run: integer out of range"},
      {"below the range inside a block whose own sum is 10",
       {{10, -kMost}, {70000, -10}, {100000, 20}},
       "run: integer out of range"},
      {"out of range at the last row",
       {{10, kMost - 5}, {140000, 6}},
       "run: integer out of range"},
      // Sums that no running sum can take out of range, as each block's
      // count times its largest magnitude bounds them, are added plainly;
      // the others as above.
      {"within that bound, to the last but one",
       {{10, kMost / 2}, {100000, kMost / 2}},
       "g,sum(v)\n0,0\n1,9223372036854775806\n"},
      {"within it, to the last",
       {{10, -(kMost / 2)}, {100000, -(kMost / 2) - 1}},
       "g,sum(v)\n0,0\n1,-9223372036854775807\n"},
      {"past it by one, and in range at the lowest integer",
       {{10, -(kMost / 2) - 1}, {100000, -(kMost / 2) - 1}},
       "g,sum(v)\n0,0\n1,-9223372036854775808\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr size_t kRows = 150000;
    // i makes every row its own.
    query::Cells i(query::Type::integer());
    query::Cells g(query::Type::integer());
    query::Cells v(query::Type::integer());
    std::vector<int64_t> values(kRows, 0);
    std::vector<int64_t> groups(kRows, 0);
    for (auto [row, value] : c.values) {
      values[row] = value;
      groups[row] = 1;
    }
    for (size_t row = 0; row < kRows; ++row) {
      i.addNumber(static_cast<int64_t>(row));
      g.addNumber(groups[row]);
      v.addNumber(values[row]);
    }
    query::Table table("V", {}, kRows);
    for (auto [name, cells] : {std::pair{"i", &i}, {"g", &g}, {"v", &v}}) {
      query::Column column;
      column.name = name;
      column.cells = std::make_shared<const query::Cells>(std::move(*cells));
      table.columns.push_back(std::move(column));
    }
    Catalog catalog;
    catalog.put(table);
    for (size_t threads : {1, 4}) {
      EXPECT_EQ(run("\\aggr_{g: sum(v)} V", catalog, threads), c.expected)
          << threads << " threads";
    }
  }
}

// The pairs of a join over keys of few values (so that a block of pairs
// begins inside a key's run of matches) or many, against a plain lookup
// of each key's rows: in a's order, b's within it, unmatched rows in their
// place when asked for, and nothing handed on after take says to stop.
TEST(ThreadsTest, JoinPairsAreThoseOfAPlainLookup) {
  // A key of values from 0 to values - 1, NULL where the draw is values
  // (unless without NULLs, when it draws again) and in every nullEvery-th
  // row when that is given.
  auto keys = [](size_t rows, unsigned seed, int values, size_t nullEvery = 0,
                 bool nulls = true) {
    std::mt19937 random(seed);
    query::Cells cells(query::Type::integer());
    for (size_t i = 0; i < rows; ++i) {
      int value = std::uniform_int_distribution<int>(0, values)(random);
      while (!nulls && value == values) {
        value = std::uniform_int_distribution<int>(0, values)(random);
      }
      if (value == values || (nullEvery != 0 && i % nullEvery == 0)) {
        cells.addNull();
      } else {
        cells.addNumber(value);
      }
    }
    query::Column column;
    column.name = "k";
    column.cells = std::make_shared<const query::Cells>(std::move(cells));
    return query::Table("", {column}, rows);
  };
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  auto reference = [](const query::Table& a, const query::Table& b,
                      bool withKeys, bool unmatchedToo) {
    const query::Cells& ofA = *a.columns[0].cells;
    const query::Cells& ofB = *b.columns[0].cells;
    std::map<int64_t, std::vector<uint32_t>> rowsOf;
    for (uint32_t k = 0; k < b.rows; ++k) {
      if (!withKeys || !ofB.isNull(k))
        rowsOf[withKeys ? ofB.numbers[k] : 0].push_back(k);
    }
    Pairs pairs;
    for (uint32_t i = 0; i < a.rows; ++i) {
      auto found = withKeys && ofA.isNull(i)
                       ? rowsOf.end()
                       : rowsOf.find(withKeys ? ofA.numbers[i] : 0);
      if (found == rowsOf.end()) {
        if (unmatchedToo) pairs.emplace_back(i, query::kNoRow);
        continue;
      }
      for (uint32_t k : found->second) pairs.emplace_back(i, k);
    }
    return pairs;
  };
  const query::Table a = keys(8000, 1, 150);
  const query::Table b = keys(6000, 2, 100);
  const query::Table small = keys(50, 3, 5);
  // Keys of many values on both sides, and some NULLs, b's many enough
  // that its rows' hashes are filtered before its set is read.
  const query::Table manyA = keys(300000, 4, 800000, 1000);
  const query::Table manyB = keys(200000, 5, 400000, 5000);
  // A key of b's of which no two rows are equal, but for NULLs.
  query::Table uniqueB = keys(200000, 6, 1, 5000);
  {
    query::Cells cells(query::Type::integer());
    for (int64_t i = 0; i < 200000; ++i) {
      if (i % 5000 == 0) {
        cells.addNull();
      } else {
        cells.addNumber(i * 3);
      }
    }
    uniqueB.columns[0].cells =
        std::make_shared<const query::Cells>(std::move(cells));
  }
  // Keys without a NULL, whose values on b span few enough that a table of
  // them stands in for hashing: of few values, repeated, and of many
  // negative ones, no two equal, that a's values pass on both ends.
  const query::Table plainA = keys(8000, 7, 150, 0, false);
  const query::Table plainB = keys(6000, 8, 100, 0, false);
  auto keysOf = [](const std::vector<int64_t>& values) {
    query::Cells cells(query::Type::integer());
    for (int64_t value : values) cells.addNumber(value);
    query::Column column;
    column.name = "k";
    column.cells = std::make_shared<const query::Cells>(std::move(cells));
    return query::Table("", {column}, values.size());
  };
  std::vector<int64_t> negative(200000);
  std::vector<int64_t> around(300000);
  for (size_t i = 0; i < negative.size(); ++i) {
    negative[i] = -3 * static_cast<int64_t>(i);
  }
  for (size_t i = 0; i < around.size(); ++i) {
    around[i] = static_cast<int64_t>(i * 7 % 700001) - 650000;
  }
  const query::Table negativeB = keysOf(negative);
  const query::Table aroundA = keysOf(around);
  struct Case {
    const query::Table* a;
    const query::Table* b;
    bool withKeys;
    bool unmatchedToo;
  };
  const Case cases[] = {{&a, &b, true, false},
                        {&a, &b, true, true},
                        {&b, &a, true, true},
                        {&small, &b, false, false},
                        {&manyA, &manyB, true, true},
                        {&manyA, &uniqueB, true, true},
                        {&plainA, &plainB, true, false},
                        {&plainB, &plainA, true, true},
                        {&aroundA, &negativeB, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a->rows << " x " << c.b->rows
                                    << (c.withKeys ? " on k" : " all")
                                    << (c.unmatchedToo ? ", unmatched" : ""));
    const Pairs expected = reference(*c.a, *c.b, c.withKeys, c.unmatchedToo);
    ASSERT_GT(expected.size(), size_t{4} << 16);
    const std::vector<size_t> on =
        c.withKeys ? std::vector<size_t>{0} : std::vector<size_t>{};
    for (size_t threads : {1, 5}) {
      Pairs pairs;
      query::matchPairs(
          *c.a, on, *c.b, on,
          [&](const std::vector<uint32_t>& ofA,
              const std::vector<uint32_t>& ofB) {
            for (size_t k = 0; k < ofA.size(); ++k) {
              pairs.emplace_back(ofA[k], ofB[k]);
            }
            return true;
          },
          {}, threads, c.unmatchedToo);
      EXPECT_EQ(pairs, expected) << threads << " threads";
      size_t calls = 0;
      query::matchPairs(
          *c.a, on, *c.b, on,
          [&](const std::vector<uint32_t>&, const std::vector<uint32_t>&) {
            return ++calls < 2;
          },
          {}, threads, c.unmatchedToo);
      EXPECT_EQ(calls, 2u);
    }
    // All at once: the same pairs, whatever the pieces the threads make;
    // none when there are more than asked for, with their count.
    for (size_t threads : {1, 5, 64}) {
      std::optional<query::Pairs> all = query::allPairs(
          *c.a, on, *c.b, on, expected.size(), {}, threads, c.unmatchedToo);
      ASSERT_TRUE(all.has_value());
      EXPECT_EQ(all->count, expected.size());
      Pairs pairs;
      for (size_t k = 0; k < all->rowsOfA.size(); ++k) {
        pairs.emplace_back(all->rowsOfA[k], all->rowsOfB[k]);
      }
      EXPECT_EQ(pairs, expected) << threads << " threads, all at once";
      all = query::allPairs(*c.a, on, *c.b, on, expected.size() - 1, {},
                            threads, c.unmatchedToo);
      ASSERT_TRUE(all.has_value());
      EXPECT_EQ(all->count, expected.size());
      EXPECT_TRUE(all->rowsOfA.empty() && all->rowsOfB.empty());
    }
    // Nothing once stop says to stop: on one thread, which asks before
    // each piece, from the second ask on; on several, where only the
    // caller's thread asks, before the step and before each piece it
    // takes (the others may take every piece), from the first.
    size_t asked = 0;
    EXPECT_FALSE(query::allPairs(
                     *c.a, on, *c.b, on, expected.size(),
                     [&] { return ++asked > 1; }, 1, c.unmatchedToo)
                     .has_value());
    EXPECT_FALSE(query::allPairs(
                     *c.a, on, *c.b, on, expected.size(), [] { return true; },
                     5, c.unmatchedToo)
                     .has_value());
  }
  // Keys whose values on b span as much as a table of them may, one more,
  // or more than 64 bits hold: the same pairs, and matches, as a lookup
  // finds.
  const query::Table extremes = keysOf(
      {INT64_MIN, 0, 5, INT64_MAX, INT64_MAX, -1, 127, 128, 64, INT64_MIN});
  const query::Table edges[] = {
      keysOf({INT64_MAX, INT64_MIN, 0}), keysOf({0, 127}), keysOf({0, 128}),
      keysOf({INT64_MAX, INT64_MAX - 1}), keysOf({INT64_MIN, INT64_MIN})};
  for (const query::Table& edge : edges) {
    const Pairs expected = reference(extremes, edge, true, true);
    std::vector<uint8_t> matched(extremes.rows, 0);
    for (const auto& [i, k] : expected) matched[i] = k != query::kNoRow;
    for (size_t threads : {1, 5}) {
      std::optional<query::Pairs> all = query::allPairs(
          extremes, {0}, edge, {0}, expected.size(), {}, threads, true);
      ASSERT_TRUE(all.has_value());
      Pairs pairs;
      for (size_t k = 0; k < all->rowsOfA.size(); ++k) {
        pairs.emplace_back(all->rowsOfA[k], all->rowsOfB[k]);
      }
      EXPECT_EQ(pairs, expected) << edge.columns[0].cells->numbers[0];
      const query::Buffer<uint8_t> present =
          query::presence(extremes, {0}, edge, {0}, false, {}, threads);
      EXPECT_EQ(std::vector<uint8_t>(present.begin(), present.end()), matched)
          << edge.columns[0].cells->numbers[0];
    }
  }
  // Whether each row has a match at all, as semijoins and antijoins ask.
  for (bool nullsMatch : {false, true}) {
    std::vector<uint8_t> expected(manyA.rows, 0);
    for (const auto& [i, k] : reference(manyA, manyB, true, true)) {
      expected[i] = k != query::kNoRow ? 1 : 0;
    }
    if (nullsMatch) {
      // A NULL key matches b's NULL keys, of which there are some.
      const query::Cells& ofA = *manyA.columns[0].cells;
      for (uint32_t i = 0; i < manyA.rows; ++i) {
        if (ofA.isNull(i)) expected[i] = 1;
      }
    }
    for (size_t threads : {1, 5}) {
      {
        const query::Buffer<uint8_t> present =
            query::presence(manyA, {0}, manyB, {0}, nullsMatch, {}, threads);
        EXPECT_EQ(std::vector<uint8_t>(present.begin(), present.end()),
                  expected)
            << threads << " threads, NULLs match: " << nullsMatch;
      }
      // Told to stop, likely in the memory the answer's flags were just
      // freed from: no row known present, or, where the stop came too
      // late to be heard, the whole answer, never a mix.
      const query::Buffer<uint8_t> stopped = query::presence(
          manyA, {0}, manyB, {0}, nullsMatch, [] { return true; }, threads);
      const std::vector<uint8_t> got(stopped.begin(), stopped.end());
      if (got != expected) {
        EXPECT_EQ(std::count(got.begin(), got.end(), 0),
                  static_cast<std::ptrdiff_t>(got.size()))
            << threads << " threads, NULLs match: " << nullsMatch;
      }
    }
  }
}

// Past a million rows, a result is made so that Ctrl-C reaches it, a
// piece at a time on one thread as on several: the same cells as made at
// once, and the columns of a union's two sides likewise; and a stop gives
// nothing.
TEST(ThreadsTest, ResultsMadeInPartsAreThoseMadeAtOnce) {
  const query::Table r = table("R", 150000, 1, 200000, 5000);
  std::vector<uint32_t> rows;
  for (uint32_t k = 0; k < 1100000; ++k) {
    rows.push_back(static_cast<uint32_t>((k * 7919u) % r.rows));
  }
  const query::Table whole = query::combine(r, rows, r, rows, {0, 1});
  const query::Stop never = [] { return false; };
  for (size_t threads : {1, 4}) {
    EXPECT_FALSE(query::combineUnlessStopped(
        r, rows, r, rows, {0, 1}, [] { return true; }, threads))
        << threads << " threads";
  }
  for (size_t threads : {1, 4}) {
    std::optional<query::Table> sliced =
        query::combineUnlessStopped(r, rows, r, rows, {0, 1}, never, threads);
    ASSERT_TRUE(sliced);
    ASSERT_EQ(sliced->columns.size(), whole.columns.size());
    for (size_t j = 0; j < whole.columns.size(); ++j) {
      const query::Cells& got = *sliced->columns[j].cells;
      const query::Cells& want = *whole.columns[j].cells;
      EXPECT_TRUE(got.numbers == want.numbers && got.bytes == want.bytes &&
                  got.ends == want.ends && got.nulls == want.nulls)
          << "column " << j << ", " << threads << " threads";
    }
  }
  const query::Table s = table("S", 100000, 2, 200000, 5000);
  const std::set<std::string> inR = rowsOf(r);
  for (size_t threads : {1, 4}) {
    const query::Table both = query::unionOf(r, s, {}, threads);
    // r's rows, all of them and in order, then those of s that r lacks.
    std::vector<uint32_t> ofR(r.rows);
    for (uint32_t k = 0; k < r.rows; ++k) ofR[k] = k;
    EXPECT_EQ(rowsOf(query::gather(both, ofR)), inR);
    std::vector<uint32_t> rest;
    for (uint32_t k = static_cast<uint32_t>(r.rows); k < both.rows; ++k) {
      rest.push_back(k);
    }
    for (const std::string& row : rowsOf(query::gather(both, rest))) {
      EXPECT_EQ(inR.count(row), 0u);
    }
    EXPECT_EQ(shown(*both.columns[1].cells).size(), both.rows);
  }
}

// Steps one right after another find the pool's threads still waiting
// for work, and steps after a pause find them asleep: either way every
// task runs once, and what the tasks wrote is there when the step ends
// (ThreadSanitizer checks that it is seen, not only written).
TEST(ThreadsTest, StepsSoonAfterOrLongAfterTheLastRunEveryTask) {
  Workers pool;
  std::vector<int> ran(64, 0);
  for (int step = 0; step < 300; ++step) {
    if (step % 50 == 49) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const size_t count = static_cast<size_t>(step % 7) * 10;
    parallelFor({8, &pool}, count, [&](size_t k, size_t) { ++ran[k % 64]; });
    parallelFor({8, &pool}, 64, [&](size_t k, size_t) { --ran[k]; });
  }
  size_t expected = 0;
  for (int step = 0; step < 300; ++step) expected += step % 7 * 10;
  int64_t total = 0;
  for (int k : ran) total += k;
  EXPECT_EQ(total, static_cast<int64_t>(expected) - 300 * 64);
}

TEST(ThreadsTest, EveryTaskRunsOnceOnAThreadOfItsNumber) {
  // One pool for every step, growing as they ask for more threads.
  Workers pool;
  for (Workers* workers : {static_cast<Workers*>(nullptr), &pool}) {
    for (size_t threads : {1, 2, 7, 3}) {
      for (size_t count : {0, 1, 5, 1000}) {
        std::vector<int> ran(count, 0);
        std::vector<size_t> worker(count, 0);
        parallelFor({threads, workers}, count, [&](size_t k, size_t w) {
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
}

// Tasks are taken in rounds: count cut into lanes runs of neighbours, the
// first count % lanes of them one longer, and each round takes the next
// task of every run not yet done; every task once.
TEST(ThreadsTest, TasksTakenAtOnceAreFarApart) {
  struct Case {
    size_t count;
    size_t lanes;
    std::vector<size_t> order;
  };
  const std::vector<Case> cases = {
      {7, 3, {0, 3, 5, 1, 4, 6, 2}},  // runs 0-2, 3-4, 5-6
      {6, 3, {0, 2, 4, 1, 3, 5}},
      {3, 3, {0, 1, 2}},
      {5, 1, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    std::vector<size_t> order;
    for (size_t k = 0; k < c.count; ++k) {
      order.push_back(spreadTask(k, c.count, c.lanes));
    }
    EXPECT_EQ(order, c.order) << c.count << " tasks on " << c.lanes;
  }
  for (size_t lanes : {2, 7, 15}) {
    const size_t count = 1000;
    std::vector<int> taken(count, 0);
    for (size_t k = 0; k < count; ++k) {
      ++taken[spreadTask(k, count, lanes)];
    }
    EXPECT_EQ(static_cast<size_t>(std::count(taken.begin(), taken.end(), 1)),
              count)
        << lanes;
  }
}

// Slices cover every row once, in ranges of at most a block that do not
// overlap, more of them than blocks where there are fewer blocks than
// four a thread; on one thread, a stop that says so at once leaves every
// row alone.
TEST(ThreadsTest, SlicesCoverEveryRowOnce) {
  Workers pool;
  const size_t block = query::kBlockRows;
  for (size_t threads : {1, 3, 15}) {
    for (size_t rows :
         {size_t{0}, size_t{1}, block - 1, 3 * block + 5, 40 * block + 1}) {
      std::vector<std::atomic<int>> seen(rows);
      std::atomic<size_t> slices{0};
      std::atomic<bool> tooLong{false};
      EXPECT_TRUE(query::eachSlice(rows, {threads, &pool}, {},
                                   [&](size_t first, size_t last) {
                                     if (last - first > block) tooLong = true;
                                     for (size_t r = first; r < last; ++r)
                                       ++seen[r];
                                     ++slices;
                                   }));
      size_t once = 0;
      for (const std::atomic<int>& n : seen) once += n == 1;
      EXPECT_EQ(once, rows) << threads << " threads, " << rows << " rows";
      EXPECT_FALSE(tooLong);
      if (threads > 1 && rows > block && query::blocksOf(rows) < 4 * threads) {
        EXPECT_GT(slices.load(), query::blocksOf(rows)) << rows << " rows";
      }
      if (threads == 1) {
        size_t visits = 0;
        EXPECT_EQ(query::eachSlice(
                      rows, 1, [] { return true; },
                      [&](size_t, size_t) { ++visits; }),
                  rows == 0);
        EXPECT_EQ(visits, 0u);
      }
    }
  }
}

// A step of a pool's task, and a step that another thread asks of the pool
// while it runs one, run on threads of their own instead of waiting for
// the pool, which would never come free.
TEST(ThreadsTest, AStepWhileThePoolIsBusyRunsWithoutIt) {
  Workers pool;
  std::atomic<size_t> inner{0};
  parallelFor({4, &pool}, 8, [&](size_t, size_t) {
    parallelFor({4, &pool}, 10, [&](size_t, size_t) { ++inner; });
  });
  EXPECT_EQ(inner, 80u);

  std::atomic<size_t> ran{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      for (int step = 0; step < 50; ++step) {
        parallelFor({3, &pool}, 20, [&](size_t, size_t) { ++ran; });
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(ran, 4u * 50 * 20);
}

// Flagged rows come in order, whatever the flags' values and the number of
// threads, across blocks of rows and where blocks hold none.
TEST(ThreadsTest, FlaggedRowsAreThoseOfAPlainLoop) {
  std::mt19937 random(11);
  const size_t block = query::kBlockRows;
  for (size_t rows : {size_t{0}, size_t{1}, block - 1, 3 * block + 17}) {
    for (int density : {0, 1, 50, 100}) {
      std::vector<uint8_t> flags(rows);
      for (size_t k = 0; k < rows; ++k) {
        // Any value but 0 is set; the middle block none at 50.
        const bool set = static_cast<int>(random() % 100) < density &&
                         !(density == 50 && k / block == 1);
        flags[k] = set ? static_cast<uint8_t>(1 + random() % 255) : 0;
      }
      for (bool wanted : {true, false}) {
        std::vector<uint32_t> want;
        for (size_t k = 0; k < rows; ++k) {
          if ((flags[k] != 0) == wanted)
            want.push_back(static_cast<uint32_t>(k));
        }
        for (size_t threads : {1, 3, 8}) {
          const query::Buffer<uint32_t> got =
              query::rowsFlagged(flags, wanted, threads);
          EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), want)
              << rows << " rows, " << density << "%, wanted " << wanted << ", "
              << threads << " threads";
        }
      }
    }
  }
}

// Huge pages are asked for only inside a block, and only whole ones.
TEST(ThreadsTest, HugePagesAreAskedForWithinTheBlockOnly) {
  constexpr uintptr_t kMiB = uintptr_t{1} << 20;
  struct Case {
    uintptr_t begin;
    size_t bytes;
    uintptr_t first;  // first == last: none
    uintptr_t last;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {64 * kMiB, 4 * kMiB - 1, 0, 0},              // under 4 MiB
      {64 * kMiB, 4 * kMiB, 64 * kMiB, 68 * kMiB},  // aligned: both pages
      {64 * kMiB + 16, 4 * kMiB, 66 * kMiB, 68 * kMiB},
      {64 * kMiB + 16, 4 * kMiB - 16, 0, 0},  // under 4 MiB too
      {65 * kMiB, 9 * kMiB, 66 * kMiB, 74 * kMiB},
      {UINTPTR_MAX - 8 * kMiB, 16 * kMiB, 0, 0},  // would wrap
  };
  for (const Case& c : cases) {
    const query::HugePages pages = query::hugePagesWithin(c.begin, c.bytes);
    EXPECT_EQ(pages.last - pages.first, c.last - c.first)
        << c.begin << " " << c.bytes;
    if (c.last > c.first) {
      EXPECT_EQ(pages.first, c.first);
      EXPECT_GE(pages.first, c.begin);
      EXPECT_LE(pages.last, c.begin + c.bytes);
    }
  }
  // A buffer so advised is written and read whole, whatever the kernel
  // made of the advice; so is one too small for it.
  query::Buffer<uint32_t> small(1000);
  query::adviseHugePages(small.data(), small.size() * sizeof(uint32_t));
  query::Buffer<uint32_t> rows(3 << 20);
  query::adviseHugePages(rows.data(), rows.size() * sizeof(uint32_t));
  for (size_t k = 0; k < small.size(); ++k) small[k] = 7;
  EXPECT_EQ(small[999], 7u);
  for (size_t k = 0; k < rows.size(); ++k) rows[k] = static_cast<uint32_t>(k);
  EXPECT_EQ(rows[rows.size() - 1], (3u << 20) - 1);
}

}  // namespace
}  // namespace dbms::algebra
