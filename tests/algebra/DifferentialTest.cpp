// Random expressions over random small relations, asked of dbms-algebra's
// session and of SQLite as the oracle (SELECT DISTINCT, UNION, EXCEPT,
// INTERSECT, joins): both must give the same columns and the same set of
// rows. Few distinct values make selections, duplicates and join matches
// common.

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "algebra/Session.h"
#include "engine/Algebra.h"

namespace dbms {

namespace {

using algebra::Session;
using Row = std::vector<std::string>;

struct Column {
  std::string name;
  bool integer;
};

// An expression written in both languages, and the columns it yields.
struct Query {
  std::string algebra;
  std::string sql;
  std::vector<Column> columns;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random(seed) {}

  int pick(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random);
  }

  Query expression(int depth) {
    if (depth == 0 || pick(4) == 0) return table();
    switch (pick(9)) {
      case 0:
      case 1:
        return select(expression(depth - 1));
      case 2:
        return project(expression(depth - 1));
      case 3:
        return rename(expression(depth - 1));
      case 4:
        return setOperation(expression(depth - 1));
      case 5:
        return naturalJoin(expression(depth - 1), expression(depth - 1));
      case 6:
        return cross(expression(depth - 1), expression(depth - 1), false);
      default:
        return cross(expression(depth - 1), expression(depth - 1), true);
    }
  }

 private:
  Query table() {
    static const Query kTables[] = {
        {"R", "SELECT * FROM R", {{"a", true}, {"b", false}}},
        {"S", "SELECT * FROM S", {{"a", true}, {"b", false}}},
        {"T", "SELECT * FROM T", {{"b", false}, {"c", true}}},
    };
    return kTables[pick(3)];
  }

  std::string literal(bool integer) {
    if (integer) return std::to_string(pick(6) - 1);
    return std::string(1, "wxyz"[pick(4)]);
  }

  // A condition over the columns, in both languages.
  std::pair<std::string, std::string> condition(
      const std::vector<Column>& columns, int depth) {
    if (depth > 0 && pick(3) == 0) {
      auto [a1, s1] = condition(columns, depth - 1);
      if (pick(3) == 0) return {"not (" + a1 + ")", "NOT (" + s1 + ")"};
      auto [a2, s2] = condition(columns, depth - 1);
      bool both = pick(2) == 0;
      return {"(" + a1 + (both ? " and " : " or ") + a2 + ")",
              "(" + s1 + (both ? " AND " : " OR ") + s2 + ")"};
    }
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const char* op = kOps[pick(6)];
    const Column& left = columns[pick(static_cast<int>(columns.size()))];
    std::vector<const Column*> alike;
    for (const Column& c : columns) {
      if (c.integer == left.integer) alike.push_back(&c);
    }
    std::string right;
    std::string rightSql;
    if (pick(3) == 0) {
      const Column* other = alike[pick(static_cast<int>(alike.size()))];
      right = rightSql = other->name;
    } else {
      std::string value = literal(left.integer);
      right = left.integer ? value : "\"" + value + "\"";
      rightSql = left.integer ? value : "'" + value + "'";
    }
    return {left.name + " " + op + " " + right,
            left.name + " " + op + " " + rightSql};
  }

  Query select(Query in) {
    auto [a, s] = condition(in.columns, 2);
    return {"\\select_{" + a + "} (" + in.algebra + ")",
            "SELECT DISTINCT * FROM (" + in.sql + ") WHERE " + s, in.columns};
  }

  Query project(Query in) {
    std::vector<Column> kept = in.columns;
    std::shuffle(kept.begin(), kept.end(), random);
    kept.resize(1 + pick(static_cast<int>(kept.size())));
    std::string names;
    for (const Column& c : kept) names += (names.empty() ? "" : ", ") + c.name;
    return {"\\project_{" + names + "} (" + in.algebra + ")",
            "SELECT DISTINCT " + names + " FROM (" + in.sql + ")", kept};
  }

  Query rename(Query in) {
    std::vector<Column> renamed = in.columns;
    std::string names;
    std::string list;
    for (size_t j = 0; j < renamed.size(); ++j) {
      std::string fresh = "c" + std::to_string(++freshNames);
      list += (j ? ", " : "") + in.columns[j].name + " AS " + fresh;
      names += (j ? ", " : "") + fresh;
      renamed[j].name = fresh;
    }
    return {"\\rename_{" + names + "} (" + in.algebra + ")",
            "SELECT DISTINCT " + list + " FROM (" + in.sql + ")", renamed};
  }

  // Union, difference or intersection of the input with a selection of
  // itself, or with the other table of the same columns.
  Query setOperation(Query left) {
    Query right = select(left);
    if (left.algebra == "R" || left.algebra == "S") {
      if (pick(2) == 0) right = table();
      if (right.algebra == "T") right = select(left);
    }
    static const char* const kAlgebra[] = {"\\union", "\\diff", "\\intersect"};
    static const char* const kSql[] = {"UNION", "EXCEPT", "INTERSECT"};
    int k = pick(3);
    return {
        "(" + left.algebra + ") " + kAlgebra[k] + " (" + right.algebra + ")",
        "SELECT * FROM (" + left.sql + ") " + kSql[k] + " SELECT * FROM (" +
            right.sql + ")",
        left.columns};
  }

  Query naturalJoin(Query left, Query right) {
    std::vector<Column> columns = left.columns;
    std::string on;
    std::string select;
    for (const Column& c : left.columns) {
      select += (select.empty() ? "l." : ", l.") + c.name;
    }
    for (const Column& c : right.columns) {
      auto shared =
          std::find_if(columns.begin(), columns.end(),
                       [&](const Column& l) { return l.name == c.name; });
      if (shared == columns.end()) {
        columns.push_back(c);
        select += ", r." + c.name;
      } else if (shared->integer != c.integer) {
        return cross(left, right, false);  // text meets integers: no join
      } else {
        on += (on.empty() ? "" : " AND ") + ("l." + c.name + " = r." + c.name);
      }
    }
    return {"(" + left.algebra + ") \\join (" + right.algebra + ")",
            "SELECT DISTINCT " + select + " FROM (" + left.sql +
                ") AS l JOIN (" + right.sql + ") AS r" +
                (on.empty() ? "" : " ON " + on),
            columns};
  }

  // A cross product or theta join, the right side renamed apart.
  Query cross(Query left, Query right, bool theta) {
    right = rename(right);
    std::vector<Column> columns = left.columns;
    columns.insert(columns.end(), right.columns.begin(), right.columns.end());
    std::string from = "SELECT DISTINCT * FROM (" + left.sql + ") AS l, (" +
                       right.sql + ") AS r";
    if (!theta) {
      return {"(" + left.algebra + ") \\cross (" + right.algebra + ")", from,
              columns};
    }
    auto [a, s] = condition(columns, 2);
    // Mostly an equality between the sides, which the engine hash-joins.
    if (pick(3) != 0) {
      for (const Column& l : left.columns) {
        for (const Column& r : right.columns) {
          if (l.integer == r.integer && pick(2) == 0) {
            a = l.name + " = " + r.name + " and " + a;
            s = l.name + " = " + r.name + " AND " + s;
          }
        }
      }
    }
    return {"(" + left.algebra + ") \\join_{" + a + "} (" + right.algebra + ")",
            from + " WHERE " + s, columns};
  }

  std::mt19937 random;
  int freshNames = 0;
};

Relation randomTable(std::mt19937& random, const std::string& name,
                     const std::vector<Column>& columns) {
  std::vector<Attribute> attributes;
  for (const Column& c : columns) {
    attributes.emplace_back(c.name, c.integer ? "INTEGER" : "VARCHAR", false,
                            1);
  }
  Relation table(name, attributes);
  int rows = std::uniform_int_distribution<int>(0, 8)(random);
  for (int i = 0; i < rows; ++i) {
    Row row;
    for (const Column& c : columns) {
      int v = std::uniform_int_distribution<int>(0, 3)(random);
      row.push_back(c.integer ? std::to_string(v - 1)
                              : std::string(1, "wxyz"[v]));
    }
    table.insertTuple(row);
  }
  Relation set = distinctRows(table);
  set.setTableName(name);
  return set;
}

void load(sqlite3* db, const Relation& table) {
  std::string create = "CREATE TABLE " + table.getTableName() + " (";
  for (int32_t j = 0; j < table.getSize(); ++j) {
    create += std::string(j ? ", " : "") + table.column(j).getName() +
              (table.column(j).getType() == "INTEGER" ? " INTEGER" : " TEXT");
  }
  ASSERT_EQ(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (int32_t i = 0; i < table.getRowCount(); ++i) {
    std::string insert = "INSERT INTO " + table.getTableName() + " VALUES (";
    for (int32_t j = 0; j < table.getSize(); ++j) {
      std::string cell(table.column(j).cell(i));
      bool integer = table.column(j).getType() == "INTEGER";
      insert +=
          std::string(j ? ", " : "") + (integer ? cell : "'" + cell + "'");
    }
    ASSERT_EQ(
        sqlite3_exec(db, (insert + ")").c_str(), nullptr, nullptr, nullptr),
        SQLITE_OK);
  }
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
      row.push_back(
          reinterpret_cast<const char*>(sqlite3_column_text(statement, j)));
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

// The session's CSV answer, split into header and rows (the values hold no
// commas or quotes).
std::vector<Row> splitCsv(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Row row;
    size_t start = 0;
    while (true) {
      size_t comma = line.find(',', start);
      row.push_back(line.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(AlgebraDifferentialTest, RandomExpressionsAgreeWithSqlite) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 random(seed);
    std::ostringstream out;
    std::ostringstream err;
    Session session(algebra::OutputMode::kCsv, out, err);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const auto& [name, columns] :
         {std::pair{"R", std::vector<Column>{{"a", true}, {"b", false}}},
          std::pair{"S", std::vector<Column>{{"a", true}, {"b", false}}},
          std::pair{"T", std::vector<Column>{{"b", false}, {"c", true}}}}) {
      Relation table = randomTable(random, name, columns);
      load(db, table);
      session.tables().put(table);
    }
    Generator generator(seed * 7919);
    for (int k = 0; k < 12; ++k) {
      Query query = generator.expression(3);
      SCOPED_TRACE(query.algebra + "\n" + query.sql);
      out.str("");
      ASSERT_TRUE(session.run({query.algebra + ";", {}})) << err.str();
      std::vector<Row> ours = splitCsv(out.str());
      std::vector<Row> theirs = askSqlite(db, query.sql);
      ASSERT_FALSE(ours.empty());
      ASSERT_FALSE(theirs.empty());
      EXPECT_EQ(ours.front(), theirs.front()) << "the columns differ";
      std::multiset<Row> ourRows(ours.begin() + 1, ours.end());
      std::multiset<Row> theirRows(theirs.begin() + 1, theirs.end());
      EXPECT_EQ(ourRows, theirRows);
      EXPECT_EQ(std::set<Row>(ourRows.begin(), ourRows.end()).size(),
                ourRows.size())
          << "a result holds a row twice";
    }
    sqlite3_close(db);
  }
}

}  // namespace

}  // namespace dbms
