// dbms-algebra on a PostgreSQL server: one connection through libpq, and
// the session's backend over it (algebra/Session.h). Each statement is
// translated to SQL (algebra/Sql.h) and run on the server, its rows read
// back in the plan's types, so that they print as the engine's would.
// Names and strings reach the server quoted by libpq's own escaping, and a
// value is never part of a command's text unless quoted so.
//
// Types: bigint, integer and smallint read as INTEGER; numeric(p, s) as
// DECIMAL(s), and numeric without a scale at the largest scale of its
// values; text and varchar as TEXT; boolean as BOOLEAN; every other type,
// char(n) among them, as TEXT, cast to text by the server (which drops
// char's padding), so that it compares as the engine's text does.

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algebra/Plan.h"
#include "algebra/Session.h"
#include "algebra/Sql.h"
#include "engine/Result.h"
#include "query/Table.h"

namespace dbms::server {

class Connection {
 public:
  // Connects by a libpq connection string or postgresql:// URI, with the
  // password given when it is not empty; otherwise libpq finds one itself
  // (PGPASSWORD, ~/.pgpass). needsPassword tells a failure for want of one.
  static Result<Connection> open(const std::string& conninfo,
                                 const std::string& password,
                                 bool& needsPassword);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // The tables and views the server's search_path shows and the user may
  // read, without rows.
  Result<std::vector<query::Table>> tables();

  // The rows of the query, as a table of the columns given. interrupted
  // is asked while the server works; when it says yes, the server is sent
  // a cancel request and the query fails with "interrupted".
  Result<query::Table> fetch(const algebra::SqlText& sql,
                             const std::vector<algebra::ColumnInfo>& columns,
                             const std::function<bool()>& interrupted);

  // Runs commands that return no rows.
  Status execute(const std::string& sql,
                 const std::function<bool()>& interrupted = {});

  // Stores the table as a temporary table of the session on the server,
  // its rows sent by COPY.
  Status copyIn(const query::Table& table);

  // NAME := the plan: a temporary view, or a temporary table when the plan
  // reads a table of that name, which the view would then replace.
  Status define(const std::string& name, const algebra::Plan& plan);

  // The rows of a table; -1 for a view, which is not run to count them.
  Result<int64_t> count(const std::string& table);

  // Drops a temporary view or table of the session; the server's own
  // tables are left alone.
  Status drop(const std::string& name);

  Result<std::vector<std::string>> explain(
      const algebra::Plan& plan, bool analyze,
      const std::function<bool()>& interrupted);

  // The plan as the SQL sent to the server.
  Result<algebra::SqlText> translate(const algebra::Plan& plan) const;

  std::string quoteName(std::string_view name) const;
  std::string quoteText(std::string_view text) const;

  // The session's backend over this connection, which must outlive it.
  algebra::Backend backend();

 private:
  struct State;
  explicit Connection(std::unique_ptr<State> state);
  std::unique_ptr<State> state;
};

}  // namespace dbms::server
