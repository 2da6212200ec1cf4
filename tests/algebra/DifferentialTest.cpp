// Random expressions over random small relations, asked of dbms-algebra's
// session, of SQLite running the plan's own translation to SQL, and of
// SQLite as the oracle (SELECT DISTINCT, UNION, EXCEPT,
// INTERSECT, joins, LEFT, RIGHT and FULL JOIN, GROUP BY, EXISTS and NOT
// EXISTS, division by EXCEPT, ORDER BY and LIMIT): both must give the same
// columns and the same set of rows, and a sorted result the same rows in
// the same order. The relations hold INTEGER, DECIMAL and TEXT columns with
// NULLs; conditions and projections hold arithmetic, ||, like, is null and
// functions; qualified names tell apart the columns of a self-join. Few
// distinct values make selections, duplicates and join matches common.
// SQLite holds the decimals as floating point, so decimal cells are
// compared as numbers rounded to 6 places.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "algebra/Binder.h"
#include "algebra/Executor.h"
#include "algebra/Optimizer.h"
#include "algebra/Session.h"
#include "algebra/Sql.h"
#include "query/Operators.h"
#include "tests/algebra/RandomQueries.h"

namespace dbms {

namespace {

using algebra::Session;
using namespace random_queries;

void load(sqlite3* db, const query::Table& table) {
  for (const std::string& statement : tableSql(table, "REAL")) {
    ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK)
        << statement;
  }
}

// The seeds to run: 1 to 160, or those DBMS_DIFFERENTIAL_SEEDS names as
// FIRST-LAST, for a longer search than every run can afford; nothing
// where what it holds is not such a range.
std::optional<std::pair<uint32_t, uint32_t>> seeds() {
  const char* range = std::getenv("DBMS_DIFFERENTIAL_SEEDS");
  if (range == nullptr) return std::pair<uint32_t, uint32_t>{1, 160};
  unsigned first = 0;
  unsigned last = 0;
  int used = 0;
  if (std::sscanf(range, "%u-%u%n", &first, &last, &used) != 2 ||
      range[used] != '\0' || first < 1 || first > last) {
    return std::nullopt;
  }
  return std::pair<uint32_t, uint32_t>{first, last};
}

// The oracle's answer: its column names, then its rows as text, in order.
std::vector<Row> askSqlite(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db) << "\n"
      << sql;
  std::vector<Row> rows;
  if (statement == nullptr) return rows;
  Row names;
  for (int j = 0; j < sqlite3_column_count(statement); ++j) {
    names.push_back(sqlite3_column_name(statement, j));
  }
  rows.push_back(names);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    Row row;
    for (int j = 0; j < sqlite3_column_count(statement); ++j) {
      const unsigned char* text = sqlite3_column_text(statement, j);
      // As the engine's CSV writes them: NULL empty, an empty text "".
      if (text == nullptr) {
        row.emplace_back();
      } else if (*text == 0 &&
                 sqlite3_column_type(statement, j) == SQLITE_TEXT) {
        row.emplace_back("\"\"");
      } else {
        row.emplace_back(reinterpret_cast<const char*>(text));
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

// With DBMS_SQL_CORPUS naming a file, the test writes into it each seed's
// tables and each query's standard SQL with the engine's rows, for
// tests/algebra/duckdb.py to ask DuckDB the same:
//   @seed, then a statement a line;
//   @query ordered|set, the SQL, @kinds and a letter a column (i, d, t),
//   then the rows, the header first, cells parted by tabs, then @end.
TEST(AlgebraDifferentialTest, RandomExpressionsAgreeWithSqlite) {
  std::ofstream corpus;
  if (const char* path = std::getenv("DBMS_SQL_CORPUS")) corpus.open(path);
  const std::optional<std::pair<uint32_t, uint32_t>> range = seeds();
  ASSERT_TRUE(range) << "DBMS_DIFFERENTIAL_SEEDS is FIRST-LAST, from 1";
  const auto [firstSeed, lastSeed] = *range;
  for (uint64_t next = firstSeed; next <= lastSeed; ++next) {
    const auto seed = static_cast<uint32_t>(next);
    std::mt19937 random(seed);
    std::ostringstream out;
    std::ostringstream err;
    Session session(algebra::OutputMode::kCsv, out, err);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    for (const auto& [name, columns] :
         {std::pair{"R", kColumnsRS}, std::pair{"S", kColumnsRS},
          std::pair{"T", kColumnsT}}) {
      query::Table table = randomTable(random, name, columns);
      load(db, table);
      session.tables().put(table);
      if (corpus.is_open()) {
        corpus << (name[0] == 'R' ? "@seed\n" : "");
        for (const std::string& statement : tableSql(table, "DECIMAL(18, 2)")) {
          corpus << statement << "\n";
        }
      }
    }
    Generator generator(seed * 7919);
    for (int k = 0; k < 14; ++k) {
      const bool ordered = Generator::sortedAt(k);
      Query query = generator.mixed(k);
      SCOPED_TRACE(query.algebra + "\n" + query.sql);
      out.str("");
      ASSERT_TRUE(session.run({query.algebra + ";", {}})) << err.str();
      std::vector<Row> ours = normalized(splitCsv(out.str()), query.columns);
      std::vector<Row> theirs =
          normalized(askSqlite(db, query.sql), query.columns);
      ASSERT_FALSE(ours.empty());
      ASSERT_FALSE(theirs.empty());
      EXPECT_EQ(ours.front(), theirs.front()) << "the columns differ";
      if (ordered) EXPECT_EQ(ours, theirs) << "the order differs";
      std::multiset<Row> ourRows(ours.begin() + 1, ours.end());
      std::multiset<Row> theirRows(theirs.begin() + 1, theirs.end());
      EXPECT_EQ(ourRows, theirRows);
      EXPECT_EQ(std::set<Row>(ourRows.begin(), ourRows.end()).size(),
                ourRows.size())
          << "a result holds a row twice";
      // The plan as bound, before the optimizer's rewrites, gives the same
      // rows in the same order.
      Result<algebra::Statement> parsed =
          algebra::parseStatement(query.algebra + ";");
      ASSERT_TRUE(parsed.ok());
      Result<algebra::Plan> plan =
          algebra::bind(parsed.value().query, session.tables());
      ASSERT_TRUE(plan.ok());
      Result<algebra::Execution> plain =
          algebra::execute(plan.value(), session.tables(), nullptr);
      Result<algebra::Execution> rewritten = algebra::execute(
          algebra::optimize(plan.value()), session.tables(), nullptr);
      ASSERT_TRUE(plain.ok() && rewritten.ok());
      std::ostringstream plainText;
      std::ostringstream rewrittenText;
      algebra::printCsv(plain.value().result, plainText);
      algebra::printCsv(rewritten.value().result, rewrittenText);
      EXPECT_EQ(plainText.str(), rewrittenText.str())
          << "the optimizer changed the result";
      // The plan's own translation to SQL gives the same rows.
      const std::string translated =
          algebra::toSql(plan.value(), algebra::SqlDialect::kStandard)
              .value()
              .sql;
      SCOPED_TRACE(translated);
      std::vector<Row> viaSql =
          normalized(askSqlite(db, translated), query.columns);
      ASSERT_FALSE(viaSql.empty());
      EXPECT_EQ(ours.front(), viaSql.front()) << "the columns differ";
      if (ordered) EXPECT_EQ(ours, viaSql) << "the order differs";
      EXPECT_EQ(std::multiset<Row>(viaSql.begin() + 1, viaSql.end()), ourRows)
          << "the translation differs";
      if (corpus.is_open()) {
        corpus << "@query " << (ordered ? "ordered" : "set") << "\n"
               << translated << "\n@kinds ";
        for (const Column& c : query.columns) {
          corpus << (c.kind == Kind::kInteger   ? 'i'
                     : c.kind == Kind::kDecimal ? 'd'
                                                : 't');
        }
        corpus << "\n";
        for (const Row& row : ours) {
          for (size_t j = 0; j < row.size(); ++j) {
            corpus << (j ? "\t" : "") << row[j];
          }
          corpus << "\n";
        }
        corpus << "@end\n";
      }
    }
    sqlite3_close(db);
  }
}

}  // namespace

}  // namespace dbms
