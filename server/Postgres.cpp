/*
 * Turns algebra plans into commands for one libpq connection and turns the server's text answers
 * back into typed columns. tables() reads the catalog and leaves in State::sources a subquery for
 * each table with columns to be cast; translate() puts these in place of the table names, so it
 * works from what the last successful tables() call saw. Plans and other SQL go through
 * State::run(), which can be interrupted and can place an error in the SQL, while catalog lookups
 * by name go through State::parameters(). Both first call ready(), and both read a command's
 * results to their end, except that a started COPY stays open until copyIn() has sent its rows.
 */
#include "server/Postgres.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include <libpq-fe.h>
#include <poll.h>

#include "algebra/Parser.h"

namespace dbms::server {
namespace {

using query::Kind;
using query::Type;

// A result that frees itself.
struct ResultOf {
  PGresult* result = nullptr;
  explicit ResultOf(PGresult* r = nullptr) : result(r) {}
  ResultOf(const ResultOf&) = delete;
  ResultOf& operator=(const ResultOf&) = delete;
  ResultOf(ResultOf&& other) noexcept
      : result(std::exchange(other.result, nullptr)) {}
  // The swap leaves the old result with other, whose destructor clears it. In run() this frees the
  // result of an earlier command when a later one takes its place in last.
  ResultOf& operator=(ResultOf&& other) noexcept {
    std::swap(result, other.result);
    return *this;
  }
  ~ResultOf() {
    if (result != nullptr) PQclear(result);
  }
};

// The first line of libpq's text, which may run on over several.
std::string firstLine(const char* text) {
  std::string line = text == nullptr ? "" : text;
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

// The byte offset of character position (from 1) in the UTF-8 text.
size_t byteOfCharacter(std::string_view text, long position) {
  // Steps over one character at a time: a lead byte, then its continuation bytes (10xxxxxx). In
  // "éa", position 2 gives offset 2, since é takes two bytes. A position past the end gives the
  // text's size, and one below 1 gives 0.
  size_t i = 0;
  for (long k = 1; k < position && i < text.size(); ++k) {
    ++i;
    while (i < text.size() &&
           (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
      ++i;
    }
  }
  return i;
}

// Walks the plan with a stack of its own instead of recursion and stops at the first scan whose
// table has exactly this name. define() chooses between a view and a table by it.
bool readsTable(const algebra::Plan& plan, const std::string& name) {
  std::vector<const algebra::Plan*> stack{&plan};
  while (!stack.empty()) {
    const algebra::Plan* node = stack.back();
    stack.pop_back();
    if (node->kind == algebra::Plan::kScan && node->table == name) return true;
    for (const algebra::Plan& child : node->children) stack.push_back(&child);
  }
  return false;
}

// One cell of the server's text as the type's value, added to cells.
bool addCell(query::Cells& cells, std::string_view text) {
  // False means that the text is no value of the column's type; nothing has been added then, and
  // fetch() gives up the whole result.
  switch (cells.type.kind) {
    case Kind::kInteger: {
      std::optional<int64_t> value = query::parseInteger(text);
      if (!value) return false;
      cells.addNumber(*value);
      return true;
    }
    case Kind::kDecimal: {
      std::optional<query::ParsedDecimal> value = query::parseDecimal(text);
      if (!value) return false;
      // Brings the value to the column's one scale. In a column of scale 2, "2.5" is parsed as 25
      // units at scale 1 and becomes 250, while "2.345" is rounded to 235. A numeric that
      // parseDecimal refuses, such as NaN or one of 10^18 and more, has already failed above.
      std::optional<int64_t> units =
          query::rescale(value->units, value->scale, cells.type.scale);
      if (!units) return false;
      cells.addNumber(*units);
      return true;
    }
    case Kind::kBoolean:
      // The server writes booleans in text results as t and f, so another spelling is refused
      // rather than taken for false.
      if (text != "t" && text != "f") return false;
      cells.addNumber(text == "t");
      return true;
    default:
      cells.addText(text);
      return true;
  }
}

}  // namespace

// Lives on the heap behind Connection's pointer, so its address stays the same when the Connection
// is moved; the functions made by quoting() hold that address.
struct Connection::State {
  PGconn* connection = nullptr;
  // Tables whose columns of other types are read cast to text, by name.
  std::map<std::string, std::string> sources;

  // libpq wants PQfinish for a connection that failed to open too, so open() can simply return its
  // failure and let this release it.
  ~State() {
    if (connection != nullptr) PQfinish(connection);
  }

  // A failure of the connection's last command, in one line.
  Failure lost() const {
    return Failure{"the connection to the server was lost: " +
                   firstLine(PQerrorMessage(connection))};
  }

  // Before each command: a connection that was lost is made again, once.
  Status ready() {
    // PQstatus tells what libpq last noticed and does not ask the server, so a connection that
    // dropped while idle may still look good here and fail in the command itself. After PQreset
    // the server sees a new session: temporary tables and views of the old one are gone.
    if (PQstatus(connection) == CONNECTION_OK) return {};
    PQreset(connection);
    if (PQstatus(connection) == CONNECTION_OK) return {};
    return Failure{"no connection to the server: " +
                   firstLine(PQerrorMessage(connection))};
  }

  // Sends the command and waits for its results, sending the server a
  // cancel request when interrupted says so. The last result, or the
  // first that failed, whose message says where in sql it points at.
  Result<ResultOf> run(const std::string& sql,
                       const std::function<bool()>& interrupted,
                       const algebra::SqlText* origin = nullptr) {
    Status up = ready();
    if (!up.ok()) return up.failure();
    // The simple query protocol takes several commands in one string, which define() relies on;
    // PQexecParams, used by parameters(), takes just one.
    if (PQsendQuery(connection, sql.c_str()) == 0) return lost();
    bool cancelled = false;
    // Waits until a result can be fetched without blocking. The poll ends after at most 100 ms
    // even when nothing arrives, so that interrupted is asked about ten times a second during a
    // long query.
    while (true) {
      if (PQconsumeInput(connection) == 0) return lost();
      if (PQisBusy(connection) == 0) break;
      pollfd wait{PQsocket(connection), POLLIN, 0};
      poll(&wait, 1, 100);
      if (!cancelled && interrupted && interrupted()) {
        if (PGcancel* cancel = PQgetCancel(connection)) {
          char why[256];
          PQcancel(cancel, why, sizeof why);
          PQfreeCancel(cancel);
        }
        // Set even if no request could be made, so that the server is asked at most once. The loop
        // then goes on waiting, because a cancelled command still ends with a result that has to
        // be read.
        cancelled = true;
      }
    }
    ResultOf last;
    std::optional<Failure> failed;
    // libpq accepts the next command only after PQgetResult has returned null, so the loop reads
    // on after a failure and keeps just the first one.
    while (PGresult* next = PQgetResult(connection)) {
      ResultOf got(next);
      const ExecStatusType status = PQresultStatus(next);
      if (status == PGRES_FATAL_ERROR && !failed) {
        // The primary message comes without the "ERROR:" in front. Errors that libpq makes itself
        // may lack this field, and then the first line of the full text serves.
        const char* primary = PQresultErrorField(next, PG_DIAG_MESSAGE_PRIMARY);
        Failure failure{primary != nullptr
                            ? std::string(primary)
                            : firstLine(PQresultErrorMessage(next))};
        const char* state = PQresultErrorField(next, PG_DIAG_SQLSTATE);
        // SQLSTATE 57014 is query_canceled, which a statement timeout raises as well; without a
        // cancel of our own the server's message stands. A query that finishes before the cancel
        // reaches it returns its rows as usual.
        if (cancelled && state != nullptr &&
            std::string_view(state) == "57014") {
          failure.message = "interrupted";
        }
        const char* position =
            PQresultErrorField(next, PG_DIAG_STATEMENT_POSITION);
        // The server counts the position in characters from 1, while originOf is given a byte
        // offset into the same SQL text.
        if (origin != nullptr && position != nullptr) {
          failure.where = origin->originOf(
              byteOfCharacter(origin->sql, std::atol(position)));
        }
        failed = std::move(failure);
      } else if (status != PGRES_FATAL_ERROR) {
        last = std::move(got);
        // COPY waits for its rows, with no result after it until then.
        if (status == PGRES_COPY_IN) break;
      }
    }
    // Checked before the connection's state, so that an error with which the server ended the
    // session is reported in its own words.
    if (failed) return *failed;
    if (PQstatus(connection) != CONNECTION_OK) return lost();
    if (last.result == nullptr) return Failure{"the server sent no result"};
    return last;
  }

  // Runs a single command with its values sent beside the text as $1, $2 and so on, so they need
  // no quoting. The server infers their types and answers in text. The call blocks and cannot be
  // interrupted, which suits short catalog lookups.
  Result<ResultOf> parameters(const std::string& sql,
                              const std::vector<std::string>& values) {
    Status up = ready();
    if (!up.ok()) return up.failure();
    std::vector<const char*> pointers;
    for (const std::string& value : values) pointers.push_back(value.c_str());
    ResultOf got(PQexecParams(connection, sql.c_str(),
                              static_cast<int>(values.size()), nullptr,
                              pointers.data(), nullptr, nullptr, 0));
    // PQexecParams may return null, when memory runs out for one; PQresultStatus reads null as a
    // fatal error, so that case takes the failure path too.
    const ExecStatusType status = PQresultStatus(got.result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      if (PQstatus(connection) != CONNECTION_OK) return lost();
      return Failure{firstLine(PQresultErrorMessage(got.result))};
    }
    return got;
  }

  std::string quoteName(std::string_view name) const {
    return escaped(PQescapeIdentifier, name, "\"\"");
  }

  std::string quoteText(std::string_view text) const {
    return escaped(PQescapeLiteral, text, "''");
  }

  // The text as libpq's escape makes it, or instead, where libpq cannot
  // (text that is no UTF-8, say), the empty name or string.
  std::string escaped(char* (*escape)(PGconn*, const char*, size_t),
                      std::string_view text, const char* instead) const {
    // Both escapes need the connection, since they follow its encoding, and both allocate their
    // answer, which is copied and then released with PQfreemem.
    char* quoted = escape(connection, text.data(), text.size());
    if (quoted == nullptr) return instead;
    std::string result = quoted;
    PQfreemem(quoted);
    return result;
  }

  algebra::SqlQuoting quoting() const {
    algebra::SqlQuoting q;
    q.name = [this](std::string_view n) { return quoteName(n); };
    q.text = [this](std::string_view t) { return quoteText(t); };
    // Looks in sources at the time of the call, so a later tables() is taken into account. The
    // functions must not outlive this State.
    q.table = [this](const std::string& table) {
      auto found = sources.find(table);
      return found != sources.end() ? found->second : quoteName(table);
    };
    return q;
  }

  // The relkind of the session's own temporary relation of that name,
  // or nothing.
  Result<std::string> temporaryKind(const std::string& name) {
    // The name is compared as it stands, without case folding, and only in the session's temporary
    // schema, so a permanent table of the same name is not found. Before the session has made
    // anything temporary there is no such schema and the answer is empty.
    Result<ResultOf> got = parameters(
        "SELECT c.relkind FROM pg_catalog.pg_class c "
        "WHERE c.relnamespace = pg_catalog.pg_my_temp_schema() "
        "AND c.relname = $1",
        {name});
    if (!got.ok()) return got.failure();
    if (PQntuples(got.value().result) == 0) return std::string();
    return std::string(PQgetvalue(got.value().result, 0, 0));
  }
};

Connection::Connection(std::unique_ptr<State> state)
    : state(std::move(state)) {}
// These are defaulted here rather than in the header because unique_ptr needs the complete State
// to destroy it.
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

Result<Connection> Connection::open(const std::string& conninfo,
                                    const std::string& password,
                                    bool& needsPassword) {
  // The string is handed to libpq whole, which reads it as a connection
  // string or URI; a password given goes beside it, never into its text.
  std::vector<const char*> keys{"fallback_application_name", "dbname"};
  std::vector<const char*> values{"dbms-algebra", conninfo.c_str()};
  // Among repeated keywords libpq takes the last, so a password placed after dbname overrides one
  // inside the connection string. The 1 passed to PQconnectdbParams is what makes it expand dbname
  // as a connection string or URI.
  if (!password.empty()) {
    keys.push_back("password");
    values.push_back(password.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  auto state = std::make_unique<State>();
  state->connection = PQconnectdbParams(keys.data(), values.data(), 1);
  needsPassword = false;
  if (state->connection == nullptr) return Failure{"out of memory"};
  if (PQstatus(state->connection) != CONNECTION_OK) {
    needsPassword = PQconnectionNeedsPassword(state->connection) != 0;
    return Failure{"cannot connect to the server: " +
                   firstLine(PQerrorMessage(state->connection))};
  }
  // Notices (a view replaced, say) are the server's business, not output.
  PQsetNoticeProcessor(
      state->connection, [](void*, const char*) {}, nullptr);
  return Connection(std::move(state));
}

// One catalog row comes back per column. Sorting by table name puts a table's rows together, and
// the visibility test lets at most one relation of a name through, so a change of name is enough
// to tell where the next table starts. Tables without columns do not appear.
Result<std::vector<query::Table>> Connection::tables() {
  Result<ResultOf> got = state->run(
      "SELECT c.relname, a.attname, t.typname, a.atttypmod, "
      "pg_catalog.format_type(a.atttypid, a.atttypmod) "
      "FROM pg_catalog.pg_class c "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
      "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
      "WHERE c.relkind IN ('r', 'v', 'm', 'p', 'f') AND a.attnum > 0 "
      "AND NOT a.attisdropped AND pg_catalog.pg_table_is_visible(c.oid) "
      "AND pg_catalog.has_table_privilege(c.oid, 'SELECT') "
      "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
      "ORDER BY c.relname, a.attnum",
      {});
  if (!got.ok()) return got.failure();
  const PGresult* rows = got.value().result;
  std::vector<query::Table> tables;
  std::map<std::string, std::string> sources;
  // Positions rather than pointers, because both vectors still grow while the rows are read.
  std::vector<std::pair<size_t, size_t>> unscaled;  // numeric without scale
  // Runs parallel to the columns of the table being read; finish() needs it, so it is cleared only
  // after finish() has dealt with the table before.
  std::vector<bool> cast;
  // Called once a table's columns are complete. A table t with an integer a and a date d gets the
  // source (SELECT "a", CAST("d" AS TEXT) AS "d" FROM "t"); a table that needs no cast gets none
  // and is read by its name.
  auto finish = [&](query::Table& table) {
    bool anyCast = false;
    std::string list;
    for (size_t j = 0; j < table.columns.size(); ++j) {
      const std::string column = state->quoteName(table.columns[j].name);
      list += j == 0 ? "" : ", ";
      if (cast[j]) {
        anyCast = true;
        list += "CAST(" + column + " AS TEXT) AS " + column;
      } else {
        list += column;
      }
    }
    if (anyCast) {
      sources[table.name] =
          "(SELECT " + list + " FROM " + state->quoteName(table.name) + ")";
    }
  };
  for (int i = 0; i < PQntuples(rows); ++i) {
    const std::string table = PQgetvalue(rows, i, 0);
    if (tables.empty() || tables.back().name != table) {
      if (!tables.empty()) finish(tables.back());
      tables.emplace_back(table, std::vector<query::Column>{}, 0);
      cast.clear();
    }
    const std::string type = PQgetvalue(rows, i, 2);
    const int modifier = std::atoi(PQgetvalue(rows, i, 3));
    Type mapped = Type::text();
    bool other = false;
    if (type == "int2" || type == "int4" || type == "int8") {
      mapped = Type::integer();
    } else if (type == "numeric") {
      // PostgreSQL packs precision and scale as (precision << 16 | scale) + 4, and gives -1 when
      // neither is declared. For numeric(10,2) the modifier is 655366; less 4 and masked, it
      // leaves 2. A scale above 18, as in numeric(30,20), does not fit a DECIMAL, so that column
      // is read as text.
      const int scale = modifier >= 4 ? ((modifier - 4) & 0xFFFF) : -1;
      if (scale > query::kMaxScale) {
        other = true;
      } else {
        mapped = Type::decimal(scale < 0 ? 0 : scale);
        if (scale < 0) {
          // The column is pushed further down, so the present size is the index it will have.
          unscaled.emplace_back(tables.size() - 1,
                                tables.back().columns.size());
        }
      }
    } else if (type == "bool") {
      mapped = Type::boolean();
    } else if (type != "text" && type != "varchar" && type != "name") {
      other = true;
    }
    query::Column column;
    column.name = PQgetvalue(rows, i, 1);
    column.declared = PQgetvalue(rows, i, 4);
    // No rows are loaded; the empty cells are there to carry the column's type.
    column.cells = std::make_shared<const query::Cells>(mapped);
    tables.back().columns.push_back(std::move(column));
    cast.push_back(other);
  }
  if (!tables.empty()) finish(tables.back());
  // A numeric without a declared scale is read at the largest of its
  // values', so that none is rounded.
  for (auto [t, j] : unscaled) {
    query::Table& table = tables[t];
    query::Column& column = table.columns[j];
    // This reads the whole table, or runs the view, once for each such column. A table with no
    // rows, or with NULLs alone, gives scale 0.
    Result<ResultOf> scale =
        state->run("SELECT COALESCE(MAX(pg_catalog.scale(" +
                       state->quoteName(column.name) + ")), 0) FROM " +
                       state->quoteName(table.name),
                   {});
    if (!scale.ok()) return scale.failure();
    const int digits = std::atoi(PQgetvalue(scale.value().result, 0, 0));
    column.cells = std::make_shared<const query::Cells>(
        Type::decimal(std::min(digits, query::kMaxScale)));
  }
  // Replaced only now, so that a failure above leaves the earlier sources in use.
  state->sources = std::move(sources);
  return tables;
}

Result<algebra::SqlText> Connection::translate(
    const algebra::Plan& plan) const {
  return algebra::toSql(plan, algebra::SqlDialect::kPostgres, state->quoting());
}

Result<query::Table> Connection::fetch(
    const algebra::SqlText& sql,
    const std::vector<algebra::ColumnInfo>& columns,
    const std::function<bool()>& interrupted) {
  Result<ResultOf> got = state->run(sql.sql, interrupted, &sql);
  if (!got.ok()) return got.failure();
  const PGresult* rows = got.value().result;
  // Columns are matched by position and their names are not compared. A command that returns no
  // rows at all fails here too, as its status is not PGRES_TUPLES_OK.
  if (PQresultStatus(rows) != PGRES_TUPLES_OK ||
      static_cast<size_t>(PQnfields(rows)) != columns.size()) {
    return Failure{"the server answered with other columns than asked"};
  }
  const int count = PQntuples(rows);
  std::vector<query::Column> out;
  for (size_t j = 0; j < columns.size(); ++j) {
    // Cells of the null literal's type can hold nothing but NULL, so the column becomes TEXT.
    const Type type =
        columns[j].type.kind == Kind::kNull ? Type::text() : columns[j].type;
    query::Cells cells(type);
    cells.reserve(static_cast<size_t>(count));
    const int field = static_cast<int>(j);
    for (int i = 0; i < count; ++i) {
      // Has to come before the value is read: PQgetvalue gives an empty string for NULL, which
      // could not be told from an empty text.
      if (PQgetisnull(rows, i, field) != 0) {
        cells.addNull();
        continue;
      }
      std::string_view text(PQgetvalue(rows, i, field),
                            static_cast<size_t>(PQgetlength(rows, i, field)));
      if (!addCell(cells, text)) {
        return Failure{"the server sent " + std::string(text) + " for a " +
                       query::typeName(type) + " column"};
      }
    }
    query::Column column;
    column.name = columns[j].name;
    column.relation = columns[j].relation;
    column.cells = std::make_shared<const query::Cells>(std::move(cells));
    out.push_back(std::move(column));
  }
  // The number of rows is passed on its own, since a result without columns could not show it.
  return query::Table("result", std::move(out), static_cast<size_t>(count));
}

Status Connection::execute(const std::string& sql,
                           const std::function<bool()>& interrupted) {
  Result<ResultOf> got = state->run(sql, interrupted);
  if (!got.ok()) return got.failure();
  return {};
}

// Creates the table, starts COPY, sends the rows in blocks, ends the COPY and reads its outcome.
// If the session already has a temporary relation of that name, CREATE fails before a row is sent.
Status Connection::copyIn(const query::Table& table) {
  std::string create = "CREATE TEMPORARY TABLE " + quoteName(table.name) + " (";
  for (size_t j = 0; j < table.columns.size(); ++j) {
    create += (j == 0 ? "" : ", ") + quoteName(table.columns[j].name) + " " +
              algebra::sqlType(table.columns[j].type());
  }
  create += ")";
  Status made = execute(create);
  if (!made.ok()) return made;
  Result<ResultOf> started =
      state->run("COPY " + quoteName(table.name) + " FROM STDIN", {});
  if (!started.ok()) return started.failure();
  if (PQresultStatus(started.value().result) != PGRES_COPY_IN) {
    return Failure{"the server did not take the rows"};
  }
  // COPY's text format: a row a line, tabs between cells, \N for NULL,
  // backslash escapes for what would end a cell.
  std::string buffer;
  auto flush = [&]() {
    const bool sent = PQputCopyData(state->connection, buffer.data(),
                                    static_cast<int>(buffer.size())) == 1;
    buffer.clear();
    return sent;
  };
  bool ok = true;
  for (size_t i = 0; i < table.rows && ok; ++i) {
    for (size_t j = 0; j < table.columns.size(); ++j) {
      if (j > 0) buffer += '\t';
      const query::Cells& cells = *table.columns[j].cells;
      if (cells.isNull(i)) {
        // A text cell that itself reads \N goes out as \\N, because its backslash is doubled
        // below, and so stays distinct from NULL.
        buffer += "\\N";
        continue;
      }
      const std::string shown = cells.show(i);
      for (char c : shown) {
        switch (c) {
          case '\\':
            buffer += "\\\\";
            break;
          case '\t':
            buffer += "\\t";
            break;
          case '\n':
            buffer += "\\n";
            break;
          case '\r':
            buffer += "\\r";
            break;
          default:
            buffer += c;
        }
      }
    }
    buffer += '\n';
    // Sent at the end of a row once 1 MiB has gathered, so the buffer holds little more than that
    // plus one row, however large the table is.
    if (buffer.size() >= (1 << 20)) ok = flush();
  }
  if (ok && !buffer.empty()) ok = flush();
  // Needed after a failed send as well, to take the connection out of its COPY state. The message
  // makes the server fail the COPY, so that the rows sent so far are not kept.
  if (PQputCopyEnd(state->connection, ok ? nullptr : "not sent") != 1) {
    return state->lost();
  }
  // Errors in the rows, and in storing them, are reported here rather than while sending. Reading
  // to null also frees the connection for the next command.
  std::optional<Failure> failed;
  while (PGresult* next = PQgetResult(state->connection)) {
    ResultOf got(next);
    if (PQresultStatus(next) == PGRES_FATAL_ERROR && !failed) {
      failed = Failure{firstLine(PQresultErrorMessage(next))};
    }
  }
  if (failed) return *failed;
  return {};
}

// Gives each column of the plan its declared type around the translated query, then puts the
// result in place of the session's earlier relation of that name. A permanent table of that name
// is never dropped, since the kind is looked up, and the drop addressed, in the temporary schema.
Status Connection::define(const std::string& name, const algebra::Plan& plan) {
  Result<std::string> kind = state->temporaryKind(name);
  if (!kind.ok()) return kind.failure();
  const std::string target = "pg_temp." + quoteName(name);
  // The columns at their exact types, so that the view reads back as the
  // plan's result.
  Result<algebra::SqlText> translated = translate(plan);
  if (!translated.ok()) return translated.failure();
  const algebra::SqlText& sql = translated.value();
  std::string select = "SELECT ";
  for (size_t j = 0; j < plan.columns.size(); ++j) {
    const std::string column = quoteName(plan.columns[j].name);
    select += (j == 0 ? "" : ", ") + std::string("CAST(d.") + column + " AS " +
              algebra::sqlType(plan.columns[j].type.kind == Kind::kNull
                                   ? Type::text()
                                   : plan.columns[j].type) +
              ") AS " + column;
  }
  const std::string prefix = select + " FROM (";
  const std::string body = prefix + sql.sql + ") AS d";
  std::string drop;
  // Without CASCADE the server refuses to drop a relation that another view reads; the whole
  // command then fails and the old definition stays.
  if (kind.value() == "v") drop = "DROP VIEW " + target + "; ";
  if (kind.value() == "r") drop = "DROP TABLE " + target + "; ";
  std::string command;
  if (readsTable(plan, name)) {
    // The new rows first, from the old ones, then in their place.
    const std::string fresh = quoteName(name + "_new");
    // For a temporary table r defined from itself: create "r_new" from the old r, drop
    // pg_temp."r", rename "r_new" to "r". Dropping first would take away the rows the query reads,
    // and a view could not read the relation it replaces.
    command = "CREATE TEMPORARY TABLE " + fresh + " AS " + body + "; " + drop +
              "ALTER TABLE pg_temp." + fresh + " RENAME TO " + quoteName(name);
  } else {
    command = drop + "CREATE TEMPORARY VIEW " + quoteName(name) + " AS " + body;
  }
  // One string of commands is one transaction: all of them or none.
  Result<ResultOf> got = state->run(command, {});
  if (!got.ok()) return got.failure();
  return {};
}

Result<int64_t> Connection::count(const std::string& table) {
  // A view is counted only by running it, which may take long.
  Result<ResultOf> kind = state->parameters(
      "SELECT c.relkind FROM pg_catalog.pg_class c "
      "WHERE c.oid = pg_catalog.to_regclass($1)",
      {quoteName(table)});
  if (!kind.ok()) return kind.failure();
  // Only ordinary and partitioned tables are counted; materialized views and foreign tables give
  // -1 just as views do. An unknown name makes to_regclass return NULL and so yields no row here,
  // and the count below then fails with the server's own message.
  if (PQntuples(kind.value().result) == 1 &&
      std::string_view(PQgetvalue(kind.value().result, 0, 0)) != "r" &&
      std::string_view(PQgetvalue(kind.value().result, 0, 0)) != "p") {
    return int64_t{-1};
  }
  Result<ResultOf> got =
      state->run("SELECT count(*) FROM " + quoteName(table), {});
  if (!got.ok()) return got.failure();
  return std::atoll(PQgetvalue(got.value().result, 0, 0));
}

Status Connection::drop(const std::string& name) {
  Result<std::string> kind = state->temporaryKind(name);
  if (!kind.ok()) return kind.failure();
  if (kind.value().empty()) {
    return Failure{"\\drop removes the session's own tables, and " +
                   algebra::quoteName(name) + " is the server's"};
  }
  // The pg_temp prefix keeps the command to the session's own schema, even when a permanent table
  // has the same name.
  return execute(
      std::string(kind.value() == "v" ? "DROP VIEW " : "DROP TABLE ") +
      "pg_temp." + quoteName(name));
}

Result<std::vector<std::string>> Connection::explain(
    const algebra::Plan& plan, bool analyze,
    const std::function<bool()>& interrupted) {
  Result<algebra::SqlText> translated = translate(plan);
  if (!translated.ok()) return translated.failure();
  const algebra::SqlText& sql = translated.value();
  // EXPLAIN ANALYZE really executes the query, so it can take as long as the query does, and
  // interrupted matters here as in fetch().
  const std::string prefix = analyze ? "EXPLAIN ANALYZE " : "EXPLAIN ";
  algebra::SqlText shifted = sql;
  shifted.sql = prefix + sql.sql;
  // The origins are byte offsets into the SQL and must move with it: behind "EXPLAIN ", 8 bytes
  // long, what stood at 7 stands at 15. Otherwise an error would point at the wrong place in the
  // plan's source.
  for (auto& origin : shifted.origins) origin.first += prefix.size();
  Result<ResultOf> got = state->run(shifted.sql, interrupted, &shifted);
  if (!got.ok()) return got.failure();
  std::vector<std::string> lines;
  for (int i = 0; i < PQntuples(got.value().result); ++i) {
    lines.emplace_back(PQgetvalue(got.value().result, i, 0));
  }
  return lines;
}

std::string Connection::quoteName(std::string_view name) const {
  return state->quoteName(name);
}

std::string Connection::quoteText(std::string_view text) const {
  return state->quoteText(text);
}

// The functions hold the address of this Connection, not of its State, so it must stay where it
// is, neither moved nor destroyed, while the backend is in use.
algebra::Backend Connection::backend() {
  algebra::Backend b;
  b.tables = [this] { return tables(); };
  b.run = [this](const algebra::Plan& plan,
                 const std::function<bool()>& interrupted) {
    Result<algebra::SqlText> sql = translate(plan);
    // Spelled out as a Result because both returns of the lambda must have the same type for it to
    // be deduced.
    if (!sql.ok()) return Result<query::Table>(sql.failure());
    return fetch(sql.value(), plan.columns, interrupted);
  };
  b.define = [this](const std::string& name, const algebra::Plan& plan) {
    return define(name, plan);
  };
  b.explain = [this](const algebra::Plan& plan, bool analyze,
                     const std::function<bool()>& interrupted) {
    return explain(plan, analyze, interrupted);
  };
  b.count = [this](const std::string& table) { return count(table); };
  b.drop = [this](const std::string& name) { return drop(name); };
  b.store = [this](const query::Table& table) { return copyIn(table); };
  return b;
}

}  // namespace dbms::server
