// Random relational algebra expressions beside the same question in SQL,
// over random small relations of INTEGER, DECIMAL and TEXT columns with
// NULLs, for the differential tests: the engine, SQLite, and a PostgreSQL
// server must give each the same rows. Few distinct values make
// selections, duplicates and join matches common.

#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "query/Operators.h"
#include "query/Table.h"

namespace dbms::random_queries {

using Row = std::vector<std::string>;

enum class Kind { kInteger, kDecimal, kText };

struct Column {
  std::string name;
  Kind kind;
};

inline const std::vector<Column> kColumnsRS = {
    {"a", Kind::kInteger}, {"b", Kind::kText}, {"d", Kind::kDecimal}};
inline const std::vector<Column> kColumnsT = {{"b", Kind::kText},
                                              {"c", Kind::kInteger}};
// Decimals whose float and exact forms agree to far more than 6 places.
inline const std::string kDecimals[] = {"0.50", "1.25", "-2.00", "3.10"};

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
    switch (pick(16)) {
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
      case 7:
      case 8:
        return cross(expression(depth - 1), expression(depth - 1), true);
      case 9:
        return aggregate(expression(depth - 1));
      case 10:
        return outerJoin(expression(depth - 1), expression(depth - 1));
      case 11:
        return semijoin(expression(depth - 1), expression(depth - 1));
      case 12:
        return divide(expression(depth - 1));
      case 13:
        return sorted(expression(depth - 1), false);
      case 14:
        return sorted(expression(depth - 1), true);
      default:
        return naturalJoin(expression(depth - 1), expression(depth - 1));
    }
  }

  // A sort of the whole rows, each column in a random direction with its
  // NULLs at a random end, so that the order is total; with limit, a few
  // of its rows.
  Query sorted(Query in, bool limit) {
    std::string keys;
    std::string order;
    for (const Column& c : in.columns) {
      bool descending = pick(2) == 0;
      bool nullsFirst = pick(2) == 0;
      keys += (keys.empty() ? "" : ", ") + c.name +
              (descending ? " desc" : "") + (nullsFirst ? " nulls first" : "");
      order += (order.empty() ? "" : ", ") + c.name +
               (descending ? " DESC" : " ASC") +
               (nullsFirst ? " NULLS FIRST" : " NULLS LAST");
    }
    std::string algebra = "\\sort_{" + keys + "} (" + in.algebra + ")";
    std::string sql = "SELECT * FROM (" + in.sql + ") ORDER BY " + order;
    if (limit) {
      int n = pick(5);
      int skip = pick(3);
      algebra = "\\limit_{" + std::to_string(n) +
                (skip > 0 ? " offset " + std::to_string(skip) : "") + "} " +
                algebra;
      sql += " LIMIT " + std::to_string(n) + " OFFSET " + std::to_string(skip);
    }
    return {"(" + algebra + ")", sql, in.columns};
  }

  // Grouping by a few of the input's columns, with aggregates of every
  // kind; at the top, some named after their text, which no expression
  // above could name.
  Query aggregate(Query in, bool top = false) {
    std::vector<Column> groups = in.columns;
    std::shuffle(groups.begin(), groups.end(), random);
    groups.resize(
        pick(static_cast<int>(std::min<size_t>(groups.size(), 2)) + 1));
    std::vector<Column> columns = groups;
    std::string byAlgebra;
    std::string bySql;
    for (const Column& c : groups) {
      byAlgebra += (byAlgebra.empty() ? "" : ", ") + c.name;
      bySql += (bySql.empty() ? "" : ", ") + c.name;
    }
    std::string algebra;
    std::string sql;
    const int count = 1 + pick(3);
    for (int k = 0; k < count; ++k) {
      const Column& argument = any(in.columns);
      const bool number = argument.kind != Kind::kText;
      static const char* const kFunctions[] = {"count", "sum", "avg", "min",
                                               "max"};
      std::string function = kFunctions[pick(number ? 5 : 3) == 0 ? 0
                                        : number                  ? pick(5)
                                                 : (pick(2) == 0 ? 3 : 4)];
      bool distinct = pick(4) == 0;
      std::string call =
          function + "(" + (distinct ? "distinct " : "") + argument.name + ")";
      Kind kind = function == "count" ? Kind::kInteger
                  : function == "avg" ? Kind::kDecimal
                                      : argument.kind;
      if (pick(5) == 0) call = "count(*)", kind = Kind::kInteger;
      std::string name = call;
      std::string as;
      if (!top || pick(2) == 0) {
        name = "e" + std::to_string(++freshNames);
        as = " as " + name;
      }
      algebra += (algebra.empty() ? "" : ", ") + call + as;
      sql += (sql.empty() ? "" : ", ") + call + " AS \"" + name + "\"";
      columns.push_back({name, kind});
    }
    if (!groups.empty() && pick(4) == 0) {
      // The groups listed after the aggregates without "GROUPS:", as
      // textbooks write γ, in their place in the result.
      columns.erase(columns.begin(), columns.begin() + groups.size());
      columns.insert(columns.end(), groups.begin(), groups.end());
      return {
          "(\\aggr_{" + algebra + ", " + byAlgebra + "} " + in.algebra + ")",
          "SELECT " + sql + ", " + bySql + " FROM (" + in.sql + ") GROUP BY " +
              bySql,
          columns};
    }
    return {"(\\aggr_{" + (groups.empty() ? "" : byAlgebra + ": ") + algebra +
                "} " + in.algebra + ")",
            "SELECT " + (groups.empty() ? "" : bySql + ", ") + sql + " FROM (" +
                in.sql + ")" + (groups.empty() ? "" : " GROUP BY " + bySql),
            columns};
  }

  // The names the two sides share, if each is of one kind on both; sets
  // ok to false when text meets numbers.
  static std::vector<std::string> shared(const Query& left, const Query& right,
                                         bool& ok) {
    std::vector<std::string> names;
    ok = true;
    for (const Column& r : right.columns) {
      for (const Column& l : left.columns) {
        if (l.name != r.name) continue;
        if ((l.kind == Kind::kText) != (r.kind == Kind::kText)) ok = false;
        names.push_back(l.name);
      }
    }
    return names;
  }

  // A left, right or full join, natural or with a condition over the two
  // sides renamed apart.
  Query outerJoin(Query left, Query right) {
    static const char* const kAlgebra[] = {"\\leftjoin", "\\rightjoin",
                                           "\\fulljoin"};
    static const char* const kSql[] = {"LEFT", "RIGHT", "FULL"};
    const int k = pick(3);
    bool ok = true;
    std::vector<std::string> names = shared(left, right, ok);
    if (pick(2) == 0 && ok) {
      std::string select;
      std::string on;
      std::vector<Column> columns;
      for (const Column& c : left.columns) {
        bool isShared =
            std::find(names.begin(), names.end(), c.name) != names.end();
        select += (select.empty() ? "" : ", ") +
                  (isShared ? "COALESCE(l." + c.name + ", r." + c.name +
                                  ") AS " + c.name
                            : "l." + c.name);
        if (isShared) {
          on +=
              (on.empty() ? "" : " AND ") + ("l." + c.name + " = r." + c.name);
        }
        columns.push_back(c);
      }
      for (const Column& c : right.columns) {
        if (std::find(names.begin(), names.end(), c.name) != names.end()) {
          continue;
        }
        select += ", r." + c.name;
        columns.push_back(c);
      }
      return {
          "(" + left.algebra + ") " + kAlgebra[k] + " (" + right.algebra + ")",
          "SELECT DISTINCT " + select + " FROM (" + left.sql + ") AS l " +
              kSql[k] + " JOIN (" + right.sql + ") AS r ON " +
              (on.empty() ? "1" : on),
          columns};
    }
    right = rename(right);
    std::vector<Column> columns = left.columns;
    columns.insert(columns.end(), right.columns.begin(), right.columns.end());
    auto [a, s] = joinCondition(left, right);
    return {"(" + left.algebra + ") " + kAlgebra[k] + "_{" + a + "} (" +
                right.algebra + ")",
            "SELECT DISTINCT * FROM (" + left.sql + ") AS l " + kSql[k] +
                " JOIN (" + right.sql + ") AS r ON " + s,
            columns};
  }

  // A condition over both sides, whose columns the rename has told apart,
  // mostly led by an equality of a column of each, which the engine
  // hash-joins. The SQL qualifies that equality, since a semijoin's stands
  // in a subquery of its own.
  std::pair<std::string, std::string> joinCondition(const Query& left,
                                                    const Query& right) {
    std::vector<Column> columns = left.columns;
    columns.insert(columns.end(), right.columns.begin(), right.columns.end());
    auto [a, s] = condition(columns, 1);
    if (pick(3) != 0) {
      const Column& l = any(left.columns);
      for (const Column& r : right.columns) {
        if (r.kind == l.kind) {
          a = l.name + " = " + r.name + " and " + a;
          s = "l." + l.name + " = r." + r.name + " AND " + s;
          break;
        }
      }
    }
    return {a, s};
  }

  // A semijoin, antijoin or right semijoin, natural or with a condition.
  // The right semijoin keeps the rows of its right side, so its SQL asks
  // of r what the others ask of l.
  Query semijoin(Query left, Query right) {
    const int kind = pick(3);
    const bool anti = kind == 0;
    const bool keepsRight = kind == 2;
    const std::string keyword = anti         ? "\\antijoin"
                                : keepsRight ? "\\rightsemijoin"
                                             : "\\semijoin";
    const std::string exists = anti ? " WHERE NOT EXISTS " : " WHERE EXISTS ";
    auto sql = [&](const std::string& where) {
      const Query& kept = keepsRight ? right : left;
      const Query& other = keepsRight ? left : right;
      return "SELECT * FROM (" + kept.sql + ") AS " + (keepsRight ? "r" : "l") +
             exists + "(SELECT 1 FROM (" + other.sql + ") AS " +
             (keepsRight ? "l" : "r") +
             (where.empty() ? "" : " WHERE " + where) + ")";
    };
    bool ok = true;
    std::vector<std::string> names = shared(left, right, ok);
    if (pick(2) == 0 && ok) {
      std::string on;
      for (const std::string& name : names) {
        on += (on.empty() ? "" : " AND ") + ("l." + name + " = r." + name);
      }
      return {"(" + left.algebra + ") " + keyword + " (" + right.algebra + ")",
              sql(on), keepsRight ? right.columns : left.columns};
    }
    right = rename(right);
    auto [a, s] = joinCondition(left, right);
    return {"(" + left.algebra + ") " + keyword + "_{" + a + "} (" +
                right.algebra + ")",
            sql(s), keepsRight ? right.columns : left.columns};
  }

  // The input divided by a projection of a selection of itself onto some
  // of its columns; SQLite answers by the textbook's
  // pi_Q(E1) - pi_Q((pi_Q(E1) x E2) - E1).
  Query divide(Query in) {
    if (in.columns.size() < 2) return in;
    std::vector<Column> divisor = in.columns;
    std::shuffle(divisor.begin(), divisor.end(), random);
    divisor.resize(1 + pick(static_cast<int>(in.columns.size()) - 1));
    std::vector<Column> quotient;
    for (const Column& c : in.columns) {
      bool inDivisor =
          std::any_of(divisor.begin(), divisor.end(),
                      [&](const Column& d) { return d.name == c.name; });
      if (!inDivisor) quotient.push_back(c);
    }
    std::string d;
    std::string q;
    for (const Column& c : divisor) d += (d.empty() ? "" : ", ") + c.name;
    for (const Column& c : quotient) q += (q.empty() ? "" : ", ") + c.name;
    Query right = pick(3) == 0 ? in : select(in);
    return {"((" + in.algebra + ") \\divide \\project_{" + d + "} (" +
                right.algebra + "))",
            "SELECT " + q + " FROM (" + in.sql + ") EXCEPT SELECT " + q +
                " FROM (SELECT * FROM (SELECT DISTINCT " + q + " FROM (" +
                in.sql + ")) CROSS JOIN (SELECT DISTINCT " + d + " FROM (" +
                right.sql + ")) EXCEPT SELECT " + q + ", " + d + " FROM (" +
                in.sql + "))",
            quotient};
  }

 private:
  // A stored table, or now and then a relation written out.
  Query table() {
    if (pick(8) == 0) return writtenOut(pick(2) == 0 ? kColumnsRS : kColumnsT);
    return storedTable();
  }

  Query storedTable() {
    static const Query kTables[] = {
        {"R", "SELECT * FROM R", kColumnsRS},
        {"S", "SELECT * FROM S", kColumnsRS},
        {"T", "SELECT * FROM T", kColumnsT},
    };
    return kTables[pick(3)];
  }

  // A relation written out in braces, of up to four rows, repeats and
  // NULLs among them, each column with its type or without: without, a
  // column of numbers is INTEGER or DECIMAL only where a value is not
  // NULL, and one of texts is TEXT anyway, as its values are quoted.
  Query writtenOut(const std::vector<Column>& columns) {
    const int rows = pick(5);
    std::vector<std::vector<std::string>> values(static_cast<size_t>(rows));
    std::vector<bool> typed(columns.size());
    for (size_t j = 0; j < columns.size(); ++j) {
      bool any = false;
      for (std::vector<std::string>& row : values) {
        row.push_back(pick(5) > 0 ? literal(columns[j].kind) : "null");
        any = any || row.back() != "null";
      }
      typed[j] = !any || pick(2) == 0;
    }
    auto sqlType = [](Kind kind) {
      return kind == Kind::kInteger   ? std::string("INTEGER")
             : kind == Kind::kDecimal ? std::string("DECIMAL(18, 2)")
                                      : std::string("TEXT");
    };
    std::string algebra = "{";
    for (size_t j = 0; j < columns.size(); ++j) {
      algebra += (j == 0 ? "" : ", ") + columns[j].name;
      if (typed[j]) {
        algebra += columns[j].kind == Kind::kInteger   ? ":integer"
                   : columns[j].kind == Kind::kDecimal ? ":decimal"
                                                       : ":string";
      }
    }
    std::string sql;
    for (int r = 0; r < std::max(rows, 1); ++r) {
      sql += r == 0 ? "SELECT " : " UNION SELECT ";
      if (r < rows) algebra += "\n";
      for (size_t j = 0; j < columns.size(); ++j) {
        const std::string value =
            r < rows ? values[static_cast<size_t>(r)][j] : "null";
        if (r < rows) algebra += (j == 0 ? "" : ", ") + value;
        sql += (j == 0 ? "" : ", ") + std::string("CAST(") +
               (value == "null" ? "NULL" : value) + " AS " +
               sqlType(columns[j].kind) + ")" +
               (r == 0 ? " AS " + columns[j].name : "");
      }
    }
    if (rows == 0) sql += " WHERE 1 = 0";
    return {algebra + "\n}", sql, columns};
  }

  std::string literal(Kind kind) {
    if (kind == Kind::kInteger) return std::to_string(pick(6) - 1);
    if (kind == Kind::kDecimal) return kDecimals[pick(4)];
    return std::string("'") + "wxyz"[pick(4)] + "'";
  }

  const Column& any(const std::vector<Column>& columns) {
    return columns[pick(static_cast<int>(columns.size()))];
  }

  // A value of the kind, in both languages: a column, a literal, or an
  // expression over them.
  std::pair<std::string, std::string> value(const std::vector<Column>& columns,
                                            Kind kind, int depth) {
    std::vector<const Column*> alike;
    for (const Column& c : columns) {
      bool fits = c.kind == kind ||
                  (kind == Kind::kDecimal && c.kind == Kind::kInteger);
      if (fits) alike.push_back(&c);
    }
    if (depth >= 2 && pick(6) == 0) return caseOf(columns, kind, depth - 1);
    if (depth > 0 && pick(8) == 0) return fromAnother(columns, kind, depth - 1);
    int choice = pick(depth > 0 ? 5 : 2);
    if (choice == 0 || alike.empty()) {
      std::string v = literal(kind);
      return {v, v};
    }
    if (choice == 1) {
      const std::string& name =
          alike[pick(static_cast<int>(alike.size()))]->name;
      return {name, name};
    }
    auto [a1, s1] = value(columns, kind, depth - 1);
    if (kind == Kind::kText) {
      if (choice == 2) {
        auto [a2, s2] = value(columns, Kind::kText, depth - 1);
        return {"(" + a1 + " || " + a2 + ")", "(" + s1 + " || " + s2 + ")"};
      }
      // A function of one text and constants: case, replace, trim.
      static const char* const kText[] = {"lower(", "upper(", "replace(",
                                          "trim("};
      static const char* const kRest[] = {")", ")", ", 'x', 'yz')", ", 'wz')"};
      const int f = choice == 3 ? pick(2) : 2 + pick(2);
      return {kText[f] + a1 + kRest[f], kText[f] + s1 + kRest[f]};
    }
    if (choice == 4) {
      std::string zero = kind == Kind::kInteger ? "0" : "0.00";
      const char* f = pick(3) == 0 ? "nullif(" : "coalesce(";
      return {f + a1 + ", " + zero + ")", f + s1 + ", " + zero + ")"};
    }
    auto [a2, s2] = value(columns, kind, depth - 1);
    static const char* const kArithmetic[] = {"+", "-", "*"};
    const char* op = kArithmetic[pick(3)];
    return {"(" + a1 + " " + op + " " + a2 + ")",
            "(" + s1 + " " + op + " " + s2 + ")"};
  }

  // A value of the kind made from another: a decimal cast to an integer
  // (rounded half away from zero as SQLite's ROUND does), its floor or
  // ceiling, an integer's mod; an integer cast to a decimal or to text, or
  // concatenated with a text.
  std::pair<std::string, std::string> fromAnother(
      const std::vector<Column>& columns, Kind kind, int depth) {
    if (kind == Kind::kInteger) {
      auto [v, vSql] = value(columns, Kind::kDecimal, depth);
      switch (pick(4)) {
        case 0:
          return {"floor(" + v + ")", "CAST(FLOOR(" + vSql + ") AS INTEGER)"};
        case 1:
          return {"ceil(" + v + ")", "CAST(CEIL(" + vSql + ") AS INTEGER)"};
        case 2: {
          auto [i, iSql] = value(columns, Kind::kInteger, depth);
          return {"mod(" + i + ", 3)", "(" + iSql + " % 3)"};
        }
        default:
          return {"cast(" + v + " as integer)",
                  "CAST(ROUND(" + vSql + ") AS INTEGER)"};
      }
    }
    auto [v, vSql] = value(columns, Kind::kInteger, depth);
    if (kind == Kind::kDecimal) {
      return {"cast(" + v + " as decimal(10, 2))",
              "CAST(" + vSql + " AS REAL)"};
    }
    if (pick(2) == 0) {
      // concat takes NULL as the empty text.
      auto [t, tSql] = value(columns, Kind::kText, depth);
      return {"concat(" + v + ", " + t + ")",
              "(COALESCE(CAST(" + vSql + " AS TEXT), '') || COALESCE(" + tSql +
                  ", ''))"};
    }
    return {"cast(" + v + " as text)", "CAST(" + vSql + " AS TEXT)"};
  }

  // A case of one or two whens, perhaps without an else, its values of
  // the kind and of depth: SQL's CASE is the oracle.
  std::pair<std::string, std::string> caseOf(const std::vector<Column>& columns,
                                             Kind kind, int depth) {
    std::string algebra = "case";
    std::string sql = "CASE";
    for (int k = 0, whens = 1 + pick(2); k < whens; ++k) {
      auto [c, cSql] = condition(columns, 0);
      auto [v, vSql] = value(columns, kind, depth);
      algebra += " when " + c + " then " + v;
      sql += " WHEN " + cSql + " THEN " + vSql;
    }
    if (pick(3) != 0) {
      auto [v, vSql] = value(columns, kind, depth);
      algebra += " else " + v;
      sql += " ELSE " + vSql;
    }
    return {algebra + " end", sql + " END"};
  }

  // A condition over the columns, in both languages.
  std::pair<std::string, std::string> condition(
      const std::vector<Column>& columns, int depth) {
    if (depth > 0 && pick(3) == 0) {
      auto [a1, s1] = condition(columns, depth - 1);
      if (pick(3) == 0) return {"not (" + a1 + ")", "NOT (" + s1 + ")"};
      auto [a2, s2] = condition(columns, depth - 1);
      const int which = pick(5);
      if (which == 0) {
        // SQL has no xor: one but not the other, unknown where either is.
        return {"(" + a1 + " xor " + a2 + ")", "(((" + s1 + ") AND NOT (" + s2 +
                                                   ")) OR (NOT (" + s1 +
                                                   ") AND (" + s2 + ")))"};
      }
      bool both = which % 2 == 0;
      return {"(" + a1 + (both ? " and " : " or ") + a2 + ")",
              "(" + s1 + (both ? " AND " : " OR ") + s2 + ")"};
    }
    const Column& left = any(columns);
    if (pick(6) == 0) {
      bool negated = pick(2) == 0;
      return {left.name + (negated ? " is not null" : " is null"),
              left.name + (negated ? " IS NOT NULL" : " IS NULL")};
    }
    if (left.kind == Kind::kText && pick(4) == 0) {
      static const char* const kPatterns[] = {"'w%'", "'%x'", "'_'", "'%'",
                                              "'x_%'"};
      const char* pattern = kPatterns[pick(5)];
      bool negated = pick(3) == 0;
      if (pick(3) == 0) {
        // ilike folds case: upper-case cells and patterns meet lower ones.
        auto [t, tSql] = value(columns, Kind::kText, 1);
        std::string upper = pattern;
        for (char& c : upper) c = static_cast<char>(std::toupper(c));
        return {t + (negated ? " not ilike " : " ilike ") + upper,
                "(LOWER(" + tSql + ")" + (negated ? " NOT LIKE " : " LIKE ") +
                    "LOWER(" + upper + "))"};
      }
      return {left.name + (negated ? " not like " : " like ") + pattern,
              left.name + (negated ? " NOT LIKE " : " LIKE ") + pattern};
    }
    if (pick(8) == 0) {
      // between and in, each perhaps negated, over values of the column's
      // kind; SQL's BETWEEN and IN are the oracle.
      const bool negated = pick(3) == 0;
      const std::string no = negated ? " not" : "";
      const std::string noSql = negated ? " NOT" : "";
      if (pick(2) == 0) {
        auto [low, lowSql] = value(columns, left.kind, 1);
        auto [high, highSql] = value(columns, left.kind, 1);
        return {left.name + no + " between " + low + " and " + high,
                left.name + noSql + " BETWEEN " + lowSql + " AND " + highSql};
      }
      std::string list;
      std::string listSql;
      for (int k = 0, n = 1 + pick(3); k < n; ++k) {
        auto [v, vSql] = value(columns, left.kind, 1);
        list += (k == 0 ? "" : ", ") + v;
        listSql += (k == 0 ? "" : ", ") + vSql;
      }
      return {left.name + no + " in (" + list + ")",
              left.name + noSql + " IN (" + listSql + ")"};
    }
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const char* op = kOps[pick(6)];
    Kind kind = left.kind == Kind::kInteger && pick(3) == 0 ? Kind::kDecimal
                                                            : left.kind;
    auto [a, s] = value(columns, kind, 1);
    return {left.name + " " + op + " " + a, left.name + " " + op + " " + s};
  }

  Query select(Query in) {
    auto [a, s] = condition(in.columns, 2);
    return {"\\select_{" + a + "} (" + in.algebra + ")",
            "SELECT DISTINCT * FROM (" + in.sql + ") WHERE " + s, in.columns};
  }

  // Columns of the input and, now and then, an expression named by as.
  Query project(Query in) {
    std::vector<Column> kept = in.columns;
    std::shuffle(kept.begin(), kept.end(), random);
    kept.resize(1 + pick(static_cast<int>(kept.size())));
    std::string names;
    std::string sql;
    for (const Column& c : kept) {
      names += (names.empty() ? "" : ", ") + c.name;
      sql += (sql.empty() ? "" : ", ") + c.name;
    }
    if (pick(3) == 0) {
      Kind kind = static_cast<Kind>(pick(3));
      auto [a, s] = value(in.columns, kind, 2);
      std::string fresh = "e" + std::to_string(++freshNames);
      names += ", " + a + " as " + fresh;
      sql += ", " + s + " AS " + fresh;
      kept.push_back({fresh, kind});
    }
    return {"\\project_{" + names + "} (" + in.algebra + ")",
            "SELECT DISTINCT " + sql + " FROM (" + in.sql + ")", kept};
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
      if (pick(2) == 0) right = storedTable();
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
      } else if ((shared->kind == Kind::kText) != (c.kind == Kind::kText)) {
        return cross(left, right, false);  // text meets numbers: no join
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
          if (l.kind == r.kind && pick(2) == 0) {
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

 public:
  Query topAggregate(int depth) { return aggregate(expression(depth), true); }

  // An expression sorted on its whole rows, perhaps limited.
  Query sortedExpression(int depth) {
    return sorted(expression(depth), pick(2) == 0);
  }

  // The kth query of a seed's fourteen: expressions of every operator,
  // with a qualified join, a sorted one and a grouping at the top among
  // every seven.
  static bool sortedAt(int k) { return k % 7 == 3; }
  Query mixed(int k) {
    return k % 7 == 6    ? qualifiedJoin()
           : sortedAt(k) ? sortedExpression(3)
           : k % 7 == 5  ? topAggregate(2)
                         : expression(3);
  }

  // A join of two stored tables, perhaps one with itself, told apart by
  // qualified names: R.a, or x.a after \rename_{x: *}.
  Query qualifiedJoin() {
    Query left = storedTable();
    Query right = storedTable();
    std::string leftName = left.algebra;
    std::string rightName = right.algebra;
    std::string leftAlgebra = left.algebra;
    std::string rightAlgebra = right.algebra;
    if (leftName == rightName) {
      leftName = "x";
      rightName = "y";
      leftAlgebra = "\\rename_{x: *} " + left.algebra;
      rightAlgebra = "\\rename_{y: *} " + right.algebra;
    }
    std::vector<Column> columns;
    for (const Column& c : left.columns)
      columns.push_back({leftName + "." + c.name, c.kind});
    for (const Column& c : right.columns)
      columns.push_back({rightName + "." + c.name, c.kind});
    auto [a, s] = condition(columns, 2);
    std::vector<Column> named = left.columns;
    named.insert(named.end(), right.columns.begin(), right.columns.end());
    return {leftAlgebra + " \\join_{" + a + "} " + rightAlgebra,
            "SELECT DISTINCT * FROM (" + left.sql + ") AS " + leftName + ", (" +
                right.sql + ") AS " + rightName + " WHERE " + s,
            named};
  }
};

// The table as SQL statements, CREATE TABLE and then one INSERT a row,
// its decimals declared as decimalType.
inline std::vector<std::string> tableSql(const query::Table& table,
                                         const std::string& decimalType) {
  std::string create = "CREATE TABLE " + table.name + " (";
  for (size_t j = 0; j < table.columns.size(); ++j) {
    query::Kind kind = table.columns[j].type().kind;
    create += std::string(j ? ", " : "") + table.columns[j].name +
              (kind == query::Kind::kInteger   ? " BIGINT"
               : kind == query::Kind::kDecimal ? " " + decimalType
                                               : " TEXT");
  }
  std::vector<std::string> statements{create + ")"};
  for (size_t i = 0; i < table.rows; ++i) {
    std::string insert = "INSERT INTO " + table.name + " VALUES (";
    for (size_t j = 0; j < table.columns.size(); ++j) {
      const query::Cells& cells = *table.columns[j].cells;
      std::string cell = cells.show(i);
      if (cells.isNull(i)) {
        cell = "NULL";
      } else if (cells.type.kind == query::Kind::kText) {
        cell = "'" + cell + "'";
      }
      insert += std::string(j ? ", " : "") + cell;
    }
    statements.push_back(insert + ")");
  }
  return statements;
}

inline query::Table randomTable(std::mt19937& random, const std::string& name,
                                const std::vector<Column>& columns) {
  auto draw = [&random](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random);
  };
  query::Table table;
  table.name = name;
  table.rows = static_cast<size_t>(draw(9));
  for (const Column& c : columns) {
    query::Type type = c.kind == Kind::kInteger   ? query::Type::integer()
                       : c.kind == Kind::kDecimal ? query::Type::decimal(2)
                                                  : query::Type::text();
    query::Cells cells(type);
    for (size_t i = 0; i < table.rows; ++i) {
      int v = draw(5);
      if (v == 4) {
        cells.addNull();
      } else if (c.kind == Kind::kInteger) {
        cells.addNumber(v - 1);
      } else if (c.kind == Kind::kDecimal) {
        cells.addNumber(query::parseDecimal(kDecimals[v])->units);
      } else {
        cells.addText(std::string(1, "wxyz"[v]));
      }
    }
    query::Column column;
    column.name = c.name;
    column.cells = std::make_shared<const query::Cells>(std::move(cells));
    table.columns.push_back(std::move(column));
  }
  query::Table set = query::distinct(table);
  set.name = name;
  return set;
}

inline std::vector<Row> splitCsv(const std::string& text) {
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

// Decimal cells as numbers rounded to 6 places, as both engines agree on
// them; other cells as they are.
inline std::vector<Row> normalized(std::vector<Row> rows,
                                   const std::vector<Column>& columns) {
  for (size_t r = 1; r < rows.size(); ++r) {
    for (size_t j = 0; j < rows[r].size() && j < columns.size(); ++j) {
      if (columns[j].kind != Kind::kDecimal || rows[r][j].empty()) continue;
      char text[64];
      std::snprintf(text, sizeof text, "%.6f", std::stod(rows[r][j]) + 0.0);
      rows[r][j] = text;
      if (rows[r][j] == "-0.000000") rows[r][j] = "0.000000";
    }
  }
  return rows;
}

}  // namespace dbms::random_queries
