// dbms-algebra against a real PostgreSQL server, the one tests/server/run.py
// starts and names in DBMS_TEST_CONNINFO: random expressions with every
// operator run natively and on the server give the same rows, and so does
// the standard SQL that \sql prints; names and strings that try to leave
// their quotes arrive as data; a cancel request stops a query.

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algebra/Binder.h"
#include "algebra/Format.h"
#include "algebra/Session.h"
#include "algebra/Sql.h"
#include "server/Postgres.h"
#include "tests/algebra/RandomQueries.h"

namespace dbms {
namespace {

using namespace random_queries;

// Gives the tests their connection, or nullopt once the reason is recorded. ADD_FAILURE marks the
// test as failed but does not leave it, and the fatal ASSERT macros need a function that returns
// void, so each caller must end itself with ASSERT_TRUE on the result.
std::optional<server::Connection> connect() {
  const char* conninfo = std::getenv("DBMS_TEST_CONNINFO");
  if (conninfo == nullptr) {
    ADD_FAILURE() << "DBMS_TEST_CONNINFO names no server: run the tests "
                     "through tests/server/run.py";
    return std::nullopt;
  }
  bool needsPassword = false;
  Result<server::Connection> opened =
      server::Connection::open(conninfo, "", needsPassword);
  if (!opened.ok()) {
    ADD_FAILURE() << opened.failure().message;
    return std::nullopt;
  }
  return std::move(opened.value());
}

// The rows without the header, which is the first element, so the table must not be empty: begin()
// + 1 would pass its end. A multiset forgets the order but counts duplicates, so a row that one
// side gives twice and the other once still differs.
std::multiset<Row> rowsOf(const std::vector<Row>& table) {
  return std::multiset<Row>(table.begin() + 1, table.end());
}

TEST(ServerTest, RandomExpressionsAgreeNativelyAndOnTheServer) {
  std::optional<server::Connection> connection = connect();
  ASSERT_TRUE(connection);
  // The seed decides both the tables and the expressions, so a failing round can be run again by
  // its seed alone. Each of the 80 rounds asks 14 queries, 1,120 in all.
  for (uint32_t seed = 1; seed <= 80; ++seed) {
    std::mt19937 random(seed);
    std::ostringstream out;
    std::ostringstream err;
    algebra::Session native(algebra::OutputMode::kCsv, out, err);
    std::ostringstream remoteOut;
    std::ostringstream remoteErr;
    algebra::Session remote(algebra::OutputMode::kCsv, remoteOut, remoteErr);
    // One connection serves every seed, so the temporary tables of the round before are still
    // there and would clash with the new ones. IF EXISTS lets the first round pass, when there are
    // none.
    ASSERT_TRUE(connection
                    ->execute("DROP TABLE IF EXISTS pg_temp.\"R\", "
                              "pg_temp.\"S\", pg_temp.\"T\"")
                    .ok());
    for (const auto& [name, columns] :
         {std::pair{"R", kColumnsRS}, std::pair{"S", kColumnsRS},
          std::pair{"T", kColumnsT}}) {
      // The three tables are drawn one after another from the same random stream, so changing
      // their order or columns changes the data of every seed. Each table goes to the server and
      // into the native catalog alike.
      query::Table table = randomTable(random, name, columns);
      Status copied = connection->copyIn(table);
      ASSERT_TRUE(copied.ok()) << copied.failure().message;
      native.tables().put(table);
    }
    // Only this session is given the server as its backend. The native one answers from the tables
    // put into its own catalog.
    remote.setBackend(connection->backend());
    Generator generator(seed * 7919);
    for (int k = 0; k < 14; ++k) {
      const bool ordered = Generator::sortedAt(k);
      Query query = generator.mixed(k);
      SCOPED_TRACE(query.algebra);
      // Both streams gather output over the whole round, so they are emptied before each query.
      // Otherwise the rows of earlier queries would be compared again.
      out.str("");
      remoteOut.str("");
      ASSERT_TRUE(native.run({query.algebra + ";", {}})) << err.str();
      ASSERT_TRUE(remote.run({query.algebra + ";", {}})) << remoteErr.str();
      std::vector<Row> ours = normalized(splitCsv(out.str()), query.columns);
      std::vector<Row> theirs =
          normalized(splitCsv(remoteOut.str()), query.columns);
      // front() and rowsOf() both need at least the header line, so an empty output has to stop
      // the test here.
      ASSERT_FALSE(ours.empty());
      ASSERT_FALSE(theirs.empty());
      EXPECT_EQ(ours.front(), theirs.front()) << "the columns differ";
      // SQL promises no order of rows without a sort at the top, so the lists are compared in
      // order only where the generator sorted. The multisets are compared in either case.
      if (ordered) EXPECT_EQ(ours, theirs) << "the order differs";
      EXPECT_EQ(rowsOf(ours), rowsOf(theirs)) << "the server's rows differ";
      // The standard SQL of \sql, on the same server.
      Result<algebra::Statement> parsed =
          algebra::parseStatement(query.algebra + ";");
      ASSERT_TRUE(parsed.ok());
      // The statement is bound against the native catalog, which holds the same tables as the
      // server. The plan then serves twice: it is turned into SQL, and its columns tell fetch what
      // to read back.
      Result<algebra::Plan> plan =
          algebra::bind(parsed.value().query, native.tables());
      ASSERT_TRUE(plan.ok());
      algebra::SqlText standard =
          algebra::toSql(plan.value(), algebra::SqlDialect::kStandard).value();
      SCOPED_TRACE(standard.sql);
      Result<query::Table> fetched =
          connection->fetch(standard, plan.value().columns, {});
      ASSERT_TRUE(fetched.ok()) << fetched.failure().message;
      // The fetched table is printed as CSV and split again, so that it passes through the same
      // steps as the other two results before it is compared.
      std::ostringstream text;
      algebra::printCsv(fetched.value(), text);
      std::vector<Row> viaStandard =
          normalized(splitCsv(text.str()), query.columns);
      if (ordered) EXPECT_EQ(ours, viaStandard) << "the order differs";
      EXPECT_EQ(rowsOf(ours), rowsOf(viaStandard))
          << "the standard SQL's rows differ";
    }
  }
}

// A table and a column whose names hold quotes, and strings made to end a
// literal and start a command, go to the server and back as data.
TEST(ServerTest, NamesAndStringsStayInTheirQuotes) {
  std::optional<server::Connection> connection = connect();
  ASSERT_TRUE(connection);
  const std::string hostile = "'; DROP TABLE x; --";
  // In memory this is a\'b\\, six characters, which is the length that the last \project case
  // expects.
  const std::string backslashes = "a\\'b\\\\";
  query::Cells cells(query::Type::text());
  cells.addText(hostile);
  cells.addText(backslashes);
  cells.addText("tab\there");
  query::Column column;
  column.name = "it's \"it\"";
  column.cells = std::make_shared<const query::Cells>(std::move(cells));
  query::Table table("we\"ird`; DROP TABLE x; --", {column}, 3);
  // Table x is the bait: the DROP TABLE x in the names and strings would remove it if it ever ran
  // as a command. The last case reads x and expects its bare header, so a lost table fails there.
  ASSERT_TRUE(connection->execute("CREATE TEMPORARY TABLE x (a integer)").ok());
  Status copied = connection->copyIn(table);
  ASSERT_TRUE(copied.ok()) << copied.failure().message;
  std::ostringstream out;
  std::ostringstream err;
  algebra::Session session(algebra::OutputMode::kCsv, out, err);
  session.setBackend(connection->backend());
  const std::string name = algebra::quoteName(table.name);
  const std::string col = algebra::quoteName(column.name);
  struct Case {
    std::string statement;
    std::string output;
  };
  // In the expected CSV the column name it's "it" is wrapped in quotes with its inner quotes
  // doubled. The pattern 'tab%' finds the string with a real tab in it: three letters, the tab and
  // four letters make 8.
  const Case cases[] = {
      {"\\select_{" + col + " = " + algebra::quoteString(hostile) + "} " +
           name + ";",
       "\"it's \"\"it\"\"\"\n'; DROP TABLE x; --\n"},
      {"\\select_{" + col + " = " + algebra::quoteString(backslashes) + "} " +
           name + ";",
       "\"it's \"\"it\"\"\"\na\\'b\\\\\n"},
      {"\\project_{length(" + col + ") as n} \\select_{" + col +
           " like 'tab%'} " + name + ";",
       "n\n8\n"},
      // A backslash in a pattern is a character, as the engine reads it,
      // not PostgreSQL's escape.
      {"\\project_{length(" + col + ") as n} \\select_{" + col +
           " like 'a\\%'} " + name + ";",
       "n\n6\n"},
      {"x;", "a\n"},
  };
  for (const Case& c : cases) {
    out.str("");
    EXPECT_TRUE(session.run({c.statement, {}})) << err.str();
    EXPECT_EQ(out.str(), c.output) << c.statement;
  }
}

TEST(ServerTest, ACancelRequestStopsALongQuery) {
  std::optional<server::Connection> connection = connect();
  ASSERT_TRUE(connection);
  int asked = 0;
  algebra::SqlText sleep{"SELECT pg_catalog.pg_sleep(60)", {}};
  algebra::ColumnInfo column{"slept", "", query::Type::text(), ""};
  // fetch asks this function again and again while it waits. It answers true on the third call
  // only, so the query is already under way when it is stopped, long before its 60 seconds are
  // over.
  Result<query::Table> slept =
      connection->fetch(sleep, {column}, [&asked] { return ++asked == 3; });
  ASSERT_FALSE(slept.ok());
  EXPECT_EQ(slept.failure().message, "interrupted");
  // The connection goes on.
  algebra::SqlText one{"SELECT 1", {}};
  algebra::ColumnInfo number{"one", "", query::Type::integer(), ""};
  Result<query::Table> again = connection->fetch(one, {number}, {});
  ASSERT_TRUE(again.ok()) << again.failure().message;
  EXPECT_EQ(again.value().rows, 1u);
}

}  // namespace
}  // namespace dbms
