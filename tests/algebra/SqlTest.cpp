// What the SQL of a plan remembers of the algebra: each operator's place
// in the statement, so that a server's error at a position of the SQL is
// shown at the operator it came from.

#include "algebra/Sql.h"

#include <gtest/gtest.h>

#include "algebra/Binder.h"
#include "algebra/Parser.h"
#include "query/Table.h"

namespace dbms::algebra {
namespace {

query::Table table(const std::string& name) {
  query::Column a;
  a.name = "a";
  a.cells = std::make_shared<const query::Cells>(query::Type::integer());
  query::Column b;
  b.name = "b";
  b.cells = std::make_shared<const query::Cells>(query::Type::text());
  return query::Table(name, {a, b}, 0);
}

TEST(SqlTest, PositionsInTheSqlLeadBackToTheirOperators) {
  Catalog catalog;
  catalog.put(table("R"));
  catalog.put(table("S"));
  struct Case {
    std::string statement;
    std::string inSql;      // text of the SQL ...
    std::string inAlgebra;  // ... that the operator at this text made
  };
  const Case cases[] = {
      {"R \\union \\select_{a > 1} S;", "WHERE", "\\select_"},
      {"R \\union \\select_{a > 1} S;", "UNION", "\\union"},
      {"\\project_{R.b} (R \\join_{R.a = S.a} S);", "JOIN", "\\join_"},
      {"\\project_{R.b} (R \\join_{R.a = S.a} S);", "DISTINCT", "\\project_"},
      {"\\sort_{a} \\aggr_{a: count(*)} R;", "GROUP BY", "\\aggr_"},
  };
  for (const Case& c : cases) {
    Result<Statement> parsed = parseStatement(c.statement);
    ASSERT_TRUE(parsed.ok()) << c.statement;
    Result<Plan> plan = bind(parsed.value().query, catalog);
    ASSERT_TRUE(plan.ok()) << c.statement;
    Result<SqlText> sql = toSql(plan.value(), SqlDialect::kPostgres);
    ASSERT_TRUE(sql.ok());
    const size_t at = sql.value().sql.find(c.inSql);
    ASSERT_NE(at, std::string::npos) << sql.value().sql;
    EXPECT_EQ(sql.value().originOf(at), c.statement.find(c.inAlgebra))
        << c.statement << "\n"
        << sql.value().sql;
  }
}

}  // namespace
}  // namespace dbms::algebra
