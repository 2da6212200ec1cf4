// A plan (algebra/Plan.h) as one SQL query with the algebra's meaning:
// every result a set, NULLs in set operations, grouping and division equal
// to each other, joins matching no NULL, NULLs sorted last unless a key says
// otherwise. The text runs unchanged on PostgreSQL, SQLite and DuckDB.
//
// Each operator becomes a SELECT over its operands as derived tables
// t1, t2, ...; a stored table is read by its name. Columns keep the
// algebra's names where they are told apart, and get a suffix ("a_2")
// where SQL could not tell them apart; the outermost SELECT names them as
// the algebra does. Names and strings are quoted by the caller's quoting,
// so that none of them can change the query.

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "algebra/Plan.h"
#include "engine/Result.h"

namespace dbms::algebra {

enum class SqlDialect {
  // For any of the three engines.
  kStandard,
  // For PostgreSQL alone, with the engine's exact meaning where the
  // standard text would differ: text compared and sorted by bytes
  // (COLLATE "C", whatever the database's collation), LIKE without an
  // escape character, integer division as the server does it.
  kPostgres,
};

struct SqlQuoting {
  // A name: "a""b" by default.
  std::function<std::string(std::string_view)> name;
  // A string: 'it''s' by default.
  std::function<std::string(std::string_view)> text;
  // What reads a stored table in a FROM clause: its quoted name by default.
  std::function<std::string(const std::string& table)> table;
};

struct SqlText {
  std::string sql;
  // Where the text of each operator and expression begins in sql, with
  // the offset of its own text in the statement, in the order of sql.
  std::vector<std::pair<size_t, size_t>> origins;

  // The statement's offset of what stands at byte offset at of sql.
  size_t originOf(size_t at) const;
};

// The longest SQL text made: a division writes its dividend three times,
// so that nested ones grow their text by powers of three.
inline constexpr size_t kMaxSqlBytes = 16 << 20;

// The query that computes the plan, without a final ";"; a failure when
// its text would pass kMaxSqlBytes.
Result<SqlText> toSql(const Plan& plan, SqlDialect dialect,
                      const SqlQuoting& quoting = {});

// The SQL type of the algebra's: BIGINT, DECIMAL(38, s), TEXT, BOOLEAN.
std::string sqlType(query::Type type);

}  // namespace dbms::algebra
