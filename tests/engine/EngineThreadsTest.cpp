// The engine's operations on relations large enough to be spread over its
// threads: the rows and their order must be those the operations' rules
// give, worked out here plainly, whatever the number of threads.

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Algebra.h"
#include "engine/Condition.h"
#include "engine/DBEngine.h"
#include "storage/Relation.h"

namespace dbms {
namespace {

using Rows = std::vector<std::vector<std::string>>;
// Each row as one text, its cells ended by a byte no cell holds, so that
// whole results compare quickly.
using Keys = std::vector<std::string>;

// Rows of three columns drawn from few values, so that rows repeat within
// a relation and between two; cells of several lengths.
Rows randomRows(size_t count, unsigned seed, int kinds) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, kinds - 1);
  Rows rows;
  for (size_t i = 0; i < count; ++i) {
    rows.push_back({std::to_string(pick(random)),
                    std::string(static_cast<size_t>(pick(random) % 13), 'n') +
                        std::to_string(pick(random) % 7),
                    "c" + std::to_string(pick(random) % 3)});
  }
  return rows;
}

Relation relationOf(const Rows& rows) {
  Relation relation("R", {Attribute("id", "VARCHAR", false, 20),
                          Attribute("name", "VARCHAR", false, 20),
                          Attribute("city", "VARCHAR", false, 20)});
  for (const std::vector<std::string>& row : rows) relation.insertTuple(row);
  return relation;
}

std::string keyOf(const std::vector<std::string>& row) {
  std::string key;
  for (const std::string& cell : row) key += cell + '\x1f';
  return key;
}

Keys keysOf(const Rows& rows) {
  Keys keys;
  for (const auto& row : rows) keys.push_back(keyOf(row));
  return keys;
}

Keys keysOf(const Relation& relation) {
  Keys keys(relation.getRowCount());
  for (int32_t i = 0; i < relation.getRowCount(); ++i) {
    for (int32_t j = 0; j < relation.getSize(); ++j) {
      keys[i].append(relation.column(j).cell(i)).push_back('\x1f');
    }
  }
  return keys;
}

// All of a, then each row of b equal to no row before it.
Keys expectedUnion(const Keys& a, const Keys& b) {
  Keys rows = a;
  std::unordered_set<std::string> seen(a.begin(), a.end());
  for (const auto& row : b) {
    if (seen.insert(row).second) rows.push_back(row);
  }
  return rows;
}

// The rows of a that b lacks, then those of b that a lacks, repeats kept.
Keys expectedDifference(const Keys& a, const Keys& b) {
  const std::unordered_set<std::string> inA(a.begin(), a.end());
  const std::unordered_set<std::string> inB(b.begin(), b.end());
  Keys rows;
  for (const auto& row : a) {
    if (!inB.count(row)) rows.push_back(row);
  }
  for (const auto& row : b) {
    if (!inA.count(row)) rows.push_back(row);
  }
  return rows;
}

const size_t kThreadCounts[] = {1, 3, 15};

TEST(EngineThreadsTest, SetOperationsGiveTheRowsOfTheirRulesInOrder) {
  struct Case {
    const char* what;
    size_t rowsA;
    size_t rowsB;
    int kinds;  // values a cell draws from
  };
  const Case cases[] = {
      {"many repeats", 90000, 80000, 12},
      {"mostly distinct", 70000, 75000, 200},
      {"a alone", 140000, 0, 40},
      {"b alone", 0, 140000, 40},
      {"below the partitions", 3000, 2000, 10},
  };
  for (const Case& c : cases) {
    const Rows rowsA = randomRows(c.rowsA, 1, c.kinds);
    const Rows rowsB = randomRows(c.rowsB, 2, c.kinds);
    const Relation ra = relationOf(rowsA);
    const Relation rb = relationOf(rowsB);
    const Keys a = keysOf(rowsA);
    const Keys b = keysOf(rowsB);
    const Keys unionRows = expectedUnion(a, b);
    const Keys differenceRows = expectedDifference(a, b);
    for (size_t threads : kThreadCounts) {
      SCOPED_TRACE(std::string(c.what) + ", threads " +
                   std::to_string(threads));
      DBEngine engine;
      engine.setThreads(threads);
      Relation u = engine.setUnion(ra, rb);
      EXPECT_EQ(u.getTableName(), "TEMP");
      EXPECT_EQ(keysOf(u), unionRows);
      EXPECT_EQ(keysOf(engine.setDiff(ra, rb)), differenceRows);
    }
    // The inputs are the caller's and stay as they were.
    EXPECT_EQ(keysOf(ra), a);
    EXPECT_EQ(keysOf(rb), b);
  }
}

TEST(EngineThreadsTest, TheAlgebrasUnionOfLargeRelationsIsASet) {
  // Past the size where the rows are cut into partitions: each row of a
  // that is the first of its kind, then each new row of b.
  const Rows rowsA = randomRows(90000, 5, 9);
  const Rows rowsB = randomRows(60000, 6, 10);
  Keys expected;
  std::unordered_set<std::string> seen;
  for (const Keys& side : {keysOf(rowsA), keysOf(rowsB)}) {
    for (const std::string& row : side) {
      if (seen.insert(row).second) expected.push_back(row);
    }
  }
  Result<Relation> result = unionOf(relationOf(rowsA), relationOf(rowsB));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(keysOf(result.value()), expected);
}

TEST(EngineThreadsTest, SelectionAndProductKeepTheirOrder) {
  const Rows a = randomRows(200000, 3, 30);
  const Relation ra = relationOf(a);
  Keys selected;
  for (const auto& row : a) {
    if (row[2] == "c1") selected.push_back(keyOf(row));
  }
  const Rows small = randomRows(3, 4, 30);
  Relation rs = relationOf(small);
  for (int32_t j = 0; j < rs.getSize(); ++j) {
    rs.renameAttributeAt(j, "other" + std::to_string(j));
  }
  Keys product;
  for (size_t i = 0; i < 30000; ++i) {
    for (const auto& row : small) product.push_back(keyOf(a[i]) + keyOf(row));
  }
  Rows firstRows(a.begin(), a.begin() + 30000);
  const Relation front = relationOf(firstRows);
  for (size_t threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    DBEngine engine;
    engine.setThreads(threads);
    EXPECT_EQ(keysOf(engine.selection("city", "c1", ra)), selected);
    EXPECT_EQ(keysOf(engine.crossProduct(front, rs)), product);
  }
}

TEST(EngineThreadsTest, ASelectionOnThreadsTakesRelationsOfAnySize) {
  // equality may be given threads whatever the rows: none, fewer than a
  // block, and a block and one row.
  Workers pool;
  for (size_t count : {size_t{0}, size_t{5}, size_t{65537}}) {
    SCOPED_TRACE(count);
    const Rows rows = randomRows(count, 9, 30);
    Keys selected;
    for (const auto& row : rows) {
      if (row[2] == "c2") selected.push_back(keyOf(row));
    }
    std::ostringstream out;
    EXPECT_EQ(keysOf(equality("city", "c2", relationOf(rows), out,
                              Threads(4, &pool))),
              selected);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(EngineThreadsTest, CallsAtOnceFromTwoThreadsEachGetTheirRows) {
  // The second call finds the engine's pool busy and makes threads of
  // its own.
  const Rows rowsA = randomRows(80000, 7, 15);
  const Rows rowsB = randomRows(70000, 8, 15);
  const Relation ra = relationOf(rowsA);
  const Relation rb = relationOf(rowsB);
  const Keys expected = expectedUnion(keysOf(rowsA), keysOf(rowsB));
  DBEngine engine;
  engine.setThreads(4);
  Keys first, second;
  std::thread other([&] { first = keysOf(engine.setUnion(ra, rb)); });
  second = keysOf(engine.setUnion(ra, rb));
  other.join();
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}

TEST(EngineThreadsTest, ThreadCountsAreKeptWithinBounds) {
  DBEngine engine;
  EXPECT_GE(engine.threads(), 1u);
  engine.setThreads(0);
  EXPECT_EQ(engine.threads(), 1u);
  engine.setThreads(kMaxThreads + 5);
  EXPECT_EQ(engine.threads(), kMaxThreads);
  // A copy keeps the count and has threads of its own.
  engine.setThreads(3);
  DBEngine copy = engine;
  EXPECT_EQ(copy.threads(), 3u);
  EXPECT_NE(&copy.workers(), &engine.workers());
}

}  // namespace
}  // namespace dbms
