// Differential test: every relational operation is compared, rows in order,
// with a query that computes the same result in SQLite. Random relations
// with few distinct values make duplicates and matches common, which is
// where ordering and duplicate faults hide.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/Algebra.h"
#include "engine/DBEngine.h"
#include "tests/support/Tables.h"

namespace dbms {

namespace {

using Names = std::vector<std::string>;

// An in-memory SQLite database holding the relations as tables with an
// explicit row number rn and text columns c0, c1, ...
class Oracle {
 public:
  Oracle() { sqlite3_open(":memory:", &db); }
  ~Oracle() { sqlite3_close(db); }
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  void load(const std::string& table, const Relation& relation) {
    std::string columns = "rn INTEGER";
    std::string marks = "?";
    for (int32_t j = 0; j < relation.getSize(); ++j) {
      columns += ", c" + std::to_string(j) + " TEXT";
      marks += ", ?";
    }
    exec("DROP TABLE IF EXISTS " + table);
    exec("CREATE TABLE " + table + " (" + columns + ")");
    // Equal rows are looked up by their cells, which large tables need.
    std::string cells;
    for (int32_t j = 0; j < relation.getSize(); ++j) {
      cells += "c" + std::to_string(j) + ", ";
    }
    exec("CREATE INDEX " + table + "_cells ON " + table + " (" + cells + "rn)");
    exec("BEGIN");
    sqlite3_stmt* insert =
        prepare("INSERT INTO " + table + " VALUES (" + marks + ")");
    for (int32_t i = 0; i < relation.getRowCount(); ++i) {
      sqlite3_bind_int(insert, 1, i);
      for (int32_t j = 0; j < relation.getSize(); ++j) {
        std::string_view cell = relation.column(j).cell(i);
        sqlite3_bind_text(insert, j + 2, cell.data(),
                          static_cast<int>(cell.size()), SQLITE_TRANSIENT);
      }
      EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
  }

  // The rows of a query whose parameters are bound as text, in order.
  Rows query(const std::string& sql, const Names& parameters = {}) {
    sqlite3_stmt* statement = prepare(sql);
    for (size_t i = 0; i < parameters.size(); ++i) {
      sqlite3_bind_text(statement, static_cast<int>(i + 1),
                        parameters[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    Rows rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      Row row;
      for (int j = 0; j < sqlite3_column_count(statement); ++j) {
        const unsigned char* text = sqlite3_column_text(statement, j);
        row.emplace_back(reinterpret_cast<const char*>(text),
                         sqlite3_column_bytes(statement, j));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  void exec(const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
  }

  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr),
              SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
    return statement;
  }

  sqlite3* db = nullptr;
};

// "t.c0, t.c1, ..." for a relation of that many columns.
std::string columnList(const std::string& table, int32_t columns) {
  std::string list;
  for (int32_t j = 0; j < columns; ++j) {
    if (j > 0) list += ", ";
    list += table + ".c" + std::to_string(j);
  }
  return list;
}

// "x.c0 = y.c0 AND ..." : rows x and y are equal.
std::string rowsEqual(const std::string& x, const std::string& y,
                      int32_t columns) {
  std::string condition;
  for (int32_t j = 0; j < columns; ++j) {
    if (j > 0) condition += " AND ";
    std::string c = ".c" + std::to_string(j);
    condition += x + c + " = " + y + c;
  }
  return condition;
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : random(seed) {}

  int pick(int below) {
    return std::uniform_int_distribution<int>(0, below - 1)(random);
  }
  bool chance(int percent) { return pick(100) < percent; }

  // Few distinct values, some differing only in case or a trailing blank.
  std::string value() {
    static const char* const kValues[] = {"a",  "b", "a", "A",
                                          "a ", "",  "7", "07"};
    return kValues[pick(distinct)];
  }

  Relation relation(const std::string& name, const Names& columns) {
    Relation relation = makeRelation(name, columns, {});
    int rows = pick(9);
    for (int i = 0; i < rows; ++i) {
      Row row;
      for (size_t j = 0; j < columns.size(); ++j) row.push_back(value());
      relation.insertTuple(row);
    }
    return relation;
  }

  // Many rows of cells of `kinds` values each, so that equal rows are
  // common within and across relations but far apart.
  Relation large(const std::string& name, const Names& columns, int rows,
                 int kinds) {
    Relation relation = makeRelation(name, columns, {});
    for (int i = 0; i < rows; ++i) {
      Row row;
      for (size_t j = 0; j < columns.size(); ++j) {
        row.push_back("v" + std::to_string(pick(kinds)));
      }
      relation.insertTuple(row);
    }
    return relation;
  }

  Names columns() {
    static const Names kNames = {"x", "y", "z"};
    return Names(kNames.begin(), kNames.begin() + 1 + pick(3));
  }

  int distinct = 3;

 private:
  std::mt19937 random;
};

// The set operations of the engine and of the algebra on relations of the
// same columns, already loaded into the oracle as A and B.
void expectSetOperationsMatch(Oracle& oracle, DBEngine& engine,
                              const Relation& a, const Relation& b) {
  const int32_t width = a.getSize();
  const std::string colsA = columnList("a", width);
  // The rows of A that pass whereA, then those of B that pass whereB,
  // each in its own order.
  auto bothSides = [&](const std::string& whereA, const std::string& whereB) {
    return "SELECT " + columnList("r", width) +
           " FROM (SELECT 0 AS src, a.rn AS rn, " + colsA + " FROM A AS a" +
           whereA + " UNION ALL SELECT 1, b.rn, " + columnList("b", width) +
           " FROM B AS b" + whereB + ") AS r ORDER BY r.src, r.rn";
  };
  const std::string aMatchesB = rowsEqual("a", "b", width);
  const std::string inB =
      "EXISTS (SELECT 1 FROM B AS b WHERE " + aMatchesB + ")";
  const std::string inA =
      "EXISTS (SELECT 1 FROM A AS a WHERE " + aMatchesB + ")";
  const std::string firstInA =
      "NOT EXISTS (SELECT 1 FROM A AS e WHERE e.rn < a.rn AND " +
      rowsEqual("e", "a", width) + ")";
  const std::string firstInB =
      "NOT EXISTS (SELECT 1 FROM B AS e WHERE e.rn < b.rn AND " +
      rowsEqual("e", "b", width) + ")";
  const std::string none = " WHERE 0";
  // Union: all of A, then each row of B found neither in A nor earlier in
  // B.
  EXPECT_EQ(
      rowsOf(engine.setUnion(a, b)),
      oracle.query(bothSides("", " WHERE NOT " + inA + " AND " + firstInB)))
      << "union";
  // Difference: rows of A missing from B, then rows of B missing from A.
  EXPECT_EQ(rowsOf(engine.setDiff(a, b)),
            oracle.query(bothSides(" WHERE NOT " + inB, " WHERE NOT " + inA)))
      << "difference";
  // The algebra's results are sets, each row where its kind first stands.
  Result<Relation> united = unionOf(a, b);
  ASSERT_TRUE(united.ok());
  EXPECT_EQ(rowsOf(united.value()),
            oracle.query(bothSides(" WHERE " + firstInA,
                                   " WHERE NOT " + inA + " AND " + firstInB)))
      << "algebra union";
  Result<Relation> only = differenceOf(a, b);
  ASSERT_TRUE(only.ok());
  EXPECT_EQ(
      rowsOf(only.value()),
      oracle.query(bothSides(" WHERE " + firstInA + " AND NOT " + inB, none)))
      << "algebra difference";
  Result<Relation> both = intersectionOf(a, b);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(rowsOf(both.value()),
            oracle.query(bothSides(" WHERE " + firstInA + " AND " + inB, none)))
      << "algebra intersection";
  EXPECT_EQ(rowsOf(distinctRows(a)),
            oracle.query(bothSides(" WHERE " + firstInA, none)))
      << "distinct rows";
}

TEST(AlgebraOracleTest, EveryOperationMatchesSQLite) {
  Oracle oracle;
  DBEngine engine;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator generate(seed);
    generate.distinct = 2 + generate.pick(7);
    Names columns = generate.columns();
    Relation a = generate.relation("A", columns);
    Relation b = generate.relation(
        "B", generate.chance(85) ? columns : generate.columns());
    int32_t width = a.getSize();
    oracle.load("A", a);
    oracle.load("B", b);
    std::string colsA = columnList("a", width);

    int32_t tested = generate.pick(width);
    std::string value = generate.value();
    EXPECT_EQ(rowsOf(engine.selection(columns[tested], value, a)),
              oracle.query("SELECT " + colsA + " FROM A AS a WHERE a.c" +
                               std::to_string(tested) + " = ?1 ORDER BY a.rn",
                           {value}))
        << "selection of " << columns[tested] << " = '" << value << "'";

    Names wanted;
    std::string projected;
    for (int n = generate.pick(5); n > 0; --n) {
      static const Names kAsked = {"x", "y", "z", "w"};
      wanted.push_back(kAsked[generate.pick(4)]);
      for (int32_t j = 0; j < width; ++j) {
        if (columns[j] != wanted.back()) continue;
        projected += (projected.empty() ? "" : ", ") + std::string("a.c") +
                     std::to_string(j);
      }
    }
    Relation projection = engine.projection(wanted, a);
    EXPECT_EQ(rowsOf(projection),
              projected.empty() ? Rows{}
                                : oracle.query("SELECT " + projected +
                                               " FROM A AS a ORDER BY a.rn"))
        << "projection onto " << testing::PrintToString(wanted);

    EXPECT_EQ(
        rowsOf(engine.crossProduct(a, b)),
        oracle.query("SELECT " + colsA + ", " + columnList("b", b.getSize()) +
                     " FROM A AS a CROSS JOIN B AS b"
                     " ORDER BY a.rn, b.rn"))
        << "cross product";

    if (a.getAttributeNames() != b.getAttributeNames()) continue;
    expectSetOperationsMatch(oracle, engine, a, b);
  }
}

TEST(AlgebraOracleTest, LargeSetOperationsMatchSQLite) {
  // Tens of thousands of rows with many duplicates: large hash tables,
  // long runs of probes, and equal rows far apart that must still meet, in
  // the order the results keep.
  Oracle oracle;
  DBEngine engine;
  Generator generate(7);
  const Names columns = {"x", "y"};
  const Relation a = generate.large("A", columns, 40000, 200);
  const Relation b = generate.large("B", columns, 30000, 200);
  oracle.load("A", a);
  oracle.load("B", b);
  expectSetOperationsMatch(oracle, engine, a, b);
}

}  // namespace

}  // namespace dbms
