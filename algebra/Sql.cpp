/*
 * Turns a plan into one SQL query that gives the plan's rows on a server, in PostgreSQL's dialect
 * or in one that SQLite and DuckDB read. Each operator becomes a SELECT whose operands stand in
 * its FROM clause under numbered aliases, and writeTree expands the tree piece by piece, for
 * relations and for scalar expressions alike. Columns go by names that are unique within their
 * operator, and an outermost SELECT restores the plan's own names where the two differ. While the
 * text grows, the position where each operator's SQL begins is noted with its offset in the
 * statement, so that a position in the SQL can be led back to its source.
 */
#include "algebra/Sql.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

namespace dbms::algebra {
namespace {

using query::Kind;
using query::Type;

// Writes text between quotes and doubles each quote inside it, as SQL escapes them: O'Brien with a
// single quote becomes 'O''Brien'.
std::string doubled(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

// Lowers the letters A to Z alone; bytes of other characters pass unchanged, whatever the locale.
// It serves to compare names, and the SQL keeps the name's own case.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// PostgreSQL keeps 63 bytes of a name; longer ones would meet after it cut
// them.
constexpr size_t kLongestName = 60;

// Holds the state of one translation: the alias counter, the names given so far and the origins
// found so far all build up during run, so each query takes a Translator of its own.
class Translator {
 public:
  Translator(SqlDialect dialect, const SqlQuoting& quoting)
      : dialect(dialect), quoting(quoting) {}

  // Writes the whole query. Where the inner names equal the plan's, the body stands alone; else it
  // is wrapped. Two columns both named a are a and a_2 inside, and the wrapper reads SELECT t1."a"
  // AS "a", t1."a_2" AS "a" FROM (...) AS t1.
  Result<SqlText> run(const Plan& plan) {
    SqlText result;
    const std::vector<std::string>& inner = namesOf(plan);
    bool same = true;
    for (size_t j = 0; j < inner.size(); ++j) {
      same = same && inner[j] == plan.columns[j].name;
    }
    // Two columns of one name are told apart inside, and named alike only
    // by the outermost SELECT.
    std::string prefix;
    std::string suffix;
    if (!same) {
      const std::string t = alias();
      prefix = "SELECT ";
      for (size_t j = 0; j < inner.size(); ++j) {
        prefix += (j == 0 ? "" : ", ") + t + "." + name(inner[j]) + " AS " +
                  name(plan.columns[j].name);
      }
      prefix += " FROM (";
      suffix = ") AS " + t;
    }
    // The callback runs once for each node as its text begins, so out.size() is the position of
    // that node's SQL in the body.
    std::string body =
        writeTree(plan, [this](const Plan& node, std::string& out) {
          // Some operators write an operand more than once: a division writes its dividend three
          // times, so four divisions nested in the dividend write the innermost one 81 times. The
          // check before each node stops that growth, since a node that returns no pieces has no
          // operands written.
          if (out.size() > kMaxSqlBytes) {
            tooLong = true;
            return Pieces{};
          }
          origins.emplace_back(out.size(), node.offset);
          return write(node, out);
        });
    if (tooLong) {
      return Failure{"the query's SQL would be longer than " +
                     std::to_string(kMaxSqlBytes >> 20) + " MiB"};
    }
    result.sql = prefix + body + suffix;
    // The positions were taken within the body, so each moves by the length of the wrapper's
    // prefix, which is 0 without one.
    for (auto& [at, offset] : origins) {
      result.origins.emplace_back(at + prefix.size(), offset);
    }
    // The wrapper's own text belongs to the plan's root. Its entry goes first because originOf
    // needs the positions in rising order.
    if (!same) result.origins.insert(result.origins.begin(), {0, plan.offset});
    return result;
  }

 private:
  using Pieces = std::vector<TextPiece<Plan>>;
  using Columns = std::function<std::string(size_t)>;

  // The caller's quoting is used where it gives a function, else the standard's double quotes;
  // literal and source choose in the same way.
  std::string name(std::string_view text) const {
    return quoting.name ? quoting.name(text) : doubled(text, '"');
  }
  std::string literal(std::string_view text) const {
    return quoting.text ? quoting.text(text) : doubled(text, '\'');
  }
  std::string source(const std::string& table) const {
    return quoting.table ? quoting.table(table) : name(table);
  }
  // Numbers run through the whole query, t1, t2 and so on, so an inner SELECT does not hide an
  // alias that an outer one draws for itself.
  std::string alias() { return "t" + std::to_string(++aliases); }
  bool postgres() const { return dialect == SqlDialect::kPostgres; }

  // The names of a node's columns inside the query: a stored table's own,
  // else the algebra's, told apart regardless of case.
  const std::vector<std::string>& namesOf(const Plan& plan) {
    // The names are worked out once for each node and kept. An operand's SQL and the operators
    // that refer to its columns must agree on them, also where the operand is written several
    // times.
    auto found = names.find(&plan);
    if (found != names.end()) return found->second;
    std::vector<std::string> list;
    std::set<std::string> used;
    for (size_t j = 0; j < plan.columns.size(); ++j) {
      std::string base = plan.columns[j].name;
      if (plan.kind == Plan::kScan) {
        // A stored table's columns keep their names as they are, since the server knows them by no
        // other.
        list.push_back(base);
        continue;
      }
      // A name of 60 bytes leaves room for a suffix up to _99 within PostgreSQL's 63. An empty or
      // longer name gives way to its place: the third column becomes column3.
      if (base.empty() || base.size() > kLongestName) {
        base = "column" + std::to_string(j + 1);
      }
      std::string unique = base;
      // The first free number is taken, compared without case: a, A gives a and A_2, and a, a, a_2
      // gives a, a_2 and a_2_2.
      for (int k = 2; used.count(folded(unique)) != 0; ++k) {
        unique = base + "_" + std::to_string(k);
      }
      used.insert(folded(unique));
      list.push_back(unique);
    }
    // The reference returned stays valid while other nodes are added, because an unordered_map
    // does not move its elements when it grows. Callers hold several of them at once and rely on
    // this.
    return names.emplace(&plan, std::move(list)).first->second;
  }

  // An operand in a FROM clause under the alias: a stored table by its
  // name, else its query in parentheses.
  void from(Pieces& pieces, const Plan& operand, const std::string& as) {
    // A stored table is named in place, without a SELECT of its own, so it gets no entry in
    // origins; its text counts as that of the operator around it.
    if (operand.kind == Plan::kScan) {
      pieces.push_back({nullptr, source(operand.table) + " AS " + as});
      return;
    }
    pieces.push_back({nullptr, "("});
    pieces.push_back({&operand, ""});
    pieces.push_back({nullptr, ") AS " + as});
  }

  // Gives a function from a column's number to its SQL, such as t3."price". It keeps a reference
  // to the name list and a copy of the alias, so it may be used as long as the Translator lives.
  Columns columnsOf(const Plan& operand, const std::string& as) {
    const std::vector<std::string>& list = namesOf(operand);
    return [this, &list, as](size_t j) { return as + "." + name(list[j]); };
  }

  // "expression AS name" where the name is not the expression's own.
  std::string item(const std::string& expression, const std::string& own,
                   const std::string& as) {
    // Callers pass an empty own for a computed expression. A name from namesOf is not empty for
    // such a node, so the AS is then written.
    return own == as ? expression : expression + " AS " + name(as);
  }

  // The operand's columns as the node's, or "*" when they already are.
  std::string passed(const Plan& node, const Plan& operand,
                     const std::string& as) {
    const std::vector<std::string>& mine = namesOf(node);
    const std::vector<std::string>& its = namesOf(operand);
    // The lists are compared exactly, so a change of case alone is written out. A rename of b to c
    // over columns a and b gives t1."a", t1."b" AS "c".
    if (mine == its) return "*";
    std::string list;
    for (size_t j = 0; j < mine.size(); ++j) {
      list +=
          (j == 0 ? "" : ", ") + item(as + "." + name(its[j]), its[j], mine[j]);
    }
    return list;
  }

  std::string constant(const query::Cells& cells, Type type,
                       size_t row = 0) const {
    // A NULL of a known type carries that type in a CAST, so that the server need not infer one
    // from the place where it stands.
    if (cells.isNull(row)) {
      return type.kind == Kind::kNull ? "NULL"
                                      : "CAST(NULL AS " + sqlType(type) + ")";
    }
    switch (type.kind) {
      case Kind::kInteger: {
        const int64_t value = cells.numbers[row];
        // SQL reads a negative number as a minus before a positive one, and 9223372036854775808
        // does not fit in 64 bits. The smallest integer is therefore computed from its neighbour.
        if (value == std::numeric_limits<int64_t>::min()) {
          return "(-9223372036854775807 - 1)";
        }
        // The parentheses keep the sign with its number, whatever operator is written before or
        // after it.
        return value < 0 ? "(" + std::to_string(value) + ")"
                         : std::to_string(value);
      }
      case Kind::kDecimal: {
        std::string text = query::formatDecimal(cells.numbers[row], type.scale);
        return text[0] == '-' ? "(" + text + ")" : text;
      }
      case Kind::kBoolean:
        return cells.numbers[row] != 0 ? "TRUE" : "FALSE";
      default:
        return literal(cells.text(row));
    }
  }

  // The expression over the columns given; a bare constant, which GROUP BY
  // and ORDER BY would take for a column's number, cast when asked.
  std::string scalar(const Scalar& root, const Columns& column,
                     bool castConstant = false) {
    using ScalarPieces = std::vector<TextPiece<Scalar>>;
    std::string text =
        writeTree(root, [&](const Scalar& s, std::string& out) -> ScalarPieces {
          // Text put straight into out comes before all the pieces of p. Only the start of an
          // expression may go there; once a piece has been added, further text must go through
          // add, or it would land ahead of the operands.
          ScalarPieces p;
          auto add = [&p](std::string t) {
            p.push_back({nullptr, std::move(t)});
          };
          auto child = [&p, &s](size_t k) {
            p.push_back({&s.children[k], ""});
          };
          auto textOf = [&](size_t k) { engineText(s, k, p); };
          const bool textual =
              !s.children.empty() && s.children[0].type.kind == Kind::kText;
          // PostgreSQL would compare texts by the rules of the database's locale; the collation
          // "C" compares their bytes. Written after one operand, it governs the whole comparison.
          const std::string collate =
              postgres() && textual ? " COLLATE \"C\"" : "";
          // The operand, or the two, between the texts given.
          auto unary = [&](const std::string& before,
                           const std::string& after) {
            out += before;
            child(0);
            add(after);
          };
          // Writes before, the first operand, middle, the second operand and after, in that order;
          // unary does the first three.
          auto binary = [&](const std::string& before,
                            const std::string& middle,
                            const std::string& after) {
            unary(before, middle);
            child(1);
            add(after);
          };
          switch (s.kind) {
            case Scalar::kColumn:
              out += column(s.column);
              break;
            case Scalar::kConstant:
              out += constant(*s.constant, s.type);
              break;
            case Scalar::kNegate:
              unary("(- ", ")");
              break;
            case Scalar::kNot:
              unary("(NOT ", ")");
              break;
            case Scalar::kArithmetic:
              if (s.op == "/" && s.type.kind == Kind::kDecimal) {
                // Exact on PostgreSQL; 1.0 keeps SQLite from dividing
                // integers.
                binary("ROUND(1.0 * ", " / ",
                       ", " + std::to_string(s.type.scale) + ")");
              } else if (s.op == "/" && !postgres()) {
                // Truncated toward zero everywhere, DuckDB's / giving a
                // fraction.
                out += "CAST((";
                // Taking the remainder away first makes the division exact, so it no longer
                // matters whether / truncates. For 7 / 2 it is (7 - 1) / 2 = 3, and for -7 / 2 it
                // is (-7 - -1) / 2 = -3, rounded toward zero.
                child(0);
                add(" - ");
                child(0);
                add(" % ");
                child(1);
                add(") / ");
                child(1);
                add(" AS BIGINT)");
              } else if (s.op == "%" && s.type.kind == Kind::kDecimal &&
                         !postgres()) {
                // Exact on PostgreSQL; SQLite's % takes integers, so the
                // remainder is written out, at the result's scale.
                out += "ROUND((";
                child(0);
                add(") - (");
                child(1);
                add(") * CAST((");
                child(0);
                add(") / (");
                child(1);
                add(") AS BIGINT), " + std::to_string(s.type.scale) + ")");
              } else {
                binary("(", " " + s.op + " ", ")");
              }
              break;
            case Scalar::kCompare:
              binary("(", " " + s.op + " ", collate + ")");
              break;
            case Scalar::kAnd:
            case Scalar::kOr:
              binary("(", s.kind == Scalar::kAnd ? " AND " : " OR ", ")");
              break;
            case Scalar::kXor:
              // Of two truth values, unknown where either is.
              binary("(", " <> ", ")");
              break;
            case Scalar::kConcat:
              out += "(";
              textOf(0);
              add(" || ");
              textOf(1);
              add(")");
              break;
            case Scalar::kLike: {
              // PostgreSQL's LIKE takes a backslash as its escape unless told otherwise, and the
              // empty ESCAPE turns that off, so a backslash in a pattern matches itself.
              const std::string like = s.negated ? " NOT LIKE " : " LIKE ";
              const std::string escape = postgres() ? " ESCAPE '')" : ")";
              if (s.op == "ilike") {
                // Letters of ASCII alone folded, as the engine folds them.
                const std::string lower = postgres() ? " COLLATE \"C\")" : ")";
                // On PostgreSQL this gives (LOWER(x COLLATE "C") LIKE LOWER(y COLLATE "C") ESCAPE
                // ''): each closing text ends the LOWER that was opened before its operand.
                binary("(LOWER(", lower + like + "LOWER(", lower + escape);
              } else {
                binary("(", like, escape);
              }
              break;
            }
            case Scalar::kIsNull:
              unary("(", s.negated ? " IS NOT NULL)" : " IS NULL)");
              break;
            case Scalar::kCast:
              // Only the op cast gets the engine's rules of rounding and of words; a conversion
              // under another op is left to the server's own CAST.
              if (s.op == "cast") {
                cast(s, out, p);
              } else {
                unary("CAST(", " AS " + sqlType(s.type) + ")");
              }
              break;
            case Scalar::kCall:
              call(s, out, p);
              break;
            case Scalar::kCase:
              out += "CASE";
              // The children are pairs of a condition and a value, then the value of ELSE, so
              // their number is odd. With five, the loop takes 0 and 1, then 2 and 3, and child 4
              // is the ELSE.
              for (size_t k = 0; k + 1 < s.children.size(); k += 2) {
                add(" WHEN ");
                child(k);
                add(" THEN ");
                child(k + 1);
              }
              add(" ELSE ");
              child(s.children.size() - 1);
              add(" END");
              break;
          }
          return p;
        });
    // Only a constant standing alone needs this: GROUP BY 1 would mean the first column, while an
    // expression such as 1 + 1 is not read as a column's number. An untyped NULL is cast as text,
    // for it has no type to name.
    if (castConstant && root.kind == Scalar::kConstant) {
      const Type type =
          root.type.kind == Kind::kNull ? Type::text() : root.type;
      return "CAST(" + text + " AS " + sqlType(type) + ")";
    }
    return text;
  }

  // Child k of s as the engine writes it as text, NULL staying NULL: a
  // decimal with all the digits of its scale, which SQLite's CAST drops,
  // and a boolean as true or false, which SQLite holds as 1 or 0.
  void engineText(const Scalar& s, size_t k,
                  std::vector<TextPiece<Scalar>>& p) {
    auto add = [&p](std::string t) { p.push_back({nullptr, std::move(t)}); };
    auto child = [&p, &s, k] { p.push_back({&s.children[k], ""}); };
    // Writes through pieces alone, never into out, so it can follow other operands within an
    // expression, as the second side of || needs. A decimal 1.5 of scale 2 comes out as 1.50.
    const query::Type type = s.children[k].type;
    if (type.kind == Kind::kText) {
      child();
    } else if (type.kind == Kind::kDecimal && !postgres()) {
      // SQLite's printf writes NULL as 0.
      add("CASE WHEN ");
      child();
      add(" IS NOT NULL THEN printf('%." + std::to_string(type.scale) + "f', ");
      child();
      add(") END");
    } else if (type.kind == Kind::kBoolean && !postgres()) {
      byTruth(s, k, "'true'", "'false'", p);
    } else {
      add("CAST(");
      child();
      add(" AS TEXT)");
    }
  }

  // Child k of s, a truth value, as yes where it is true and no where it
  // is false, NULL staying NULL.
  static void byTruth(const Scalar& s, size_t k, const std::string& yes,
                      const std::string& no,
                      std::vector<TextPiece<Scalar>>& p) {
    // The second WHEN asks NOT instead of using ELSE, because an ELSE would also catch NULL. A
    // NULL meets neither condition, and a CASE without ELSE then gives NULL. The operand is
    // written twice.
    p.push_back({nullptr, "CASE WHEN "});
    p.push_back({&s.children[k], ""});
    p.push_back({nullptr, " THEN " + yes + " WHEN NOT "});
    p.push_back({&s.children[k], ""});
    p.push_back({nullptr, " THEN " + no + " END"});
  }

  // The words as an SQL list of strings: ('true', 't', ...).
  template <size_t N>
  static std::string wordList(const std::string_view (&words)[N]) {
    std::string list;
    for (std::string_view word : words) {
      list += (list.empty() ? "('" : ", '") + std::string(word) + "'";
    }
    return list + ")";
  }

  // cast(x as TYPE) as the engine computes it: a decimal rounds half away
  // from zero to an integer or a smaller scale, a boolean is 1 or 0 and
  // true or false, and text reads as a boolean in its words; SQLite and
  // DuckDB are told each, PostgreSQL's CAST doing most alone. A text that
  // is no number fails here, where SQLite's CAST gives 0.
  void cast(const Scalar& s, std::string& out,
            std::vector<TextPiece<Scalar>>& p) {
    auto add = [&p](std::string t) { p.push_back({nullptr, std::move(t)}); };
    auto child = [&p, &s] { p.push_back({&s.children[0], ""}); };
    // The branches run from special to general, and their order matters: a target of text must be
    // met before the branches that look only at the source, and the plain CAST at the end takes
    // what the others leave.
    const Kind from = s.children[0].type.kind;
    const Kind to = s.type.kind;
    const std::string scale = std::to_string(s.type.scale);
    if (to == Kind::kBoolean && from != Kind::kText && from != Kind::kBoolean) {
      out += "(";
      child();
      add(" <> 0)");
    } else if (to == Kind::kBoolean && from == Kind::kText && !postgres()) {
      // Trimming and lowering first lets a word match in any case and with spaces around it. A
      // NULL is in neither list and stays NULL, there being no ELSE.
      out += "CASE WHEN lower(trim(";
      child();
      add(")) IN " + wordList(kTrueWords) + " THEN 1 WHEN lower(trim(");
      child();
      add(")) IN " + wordList(kFalseWords) + " THEN 0 END");
    } else if (to == Kind::kText) {
      engineText(s, 0, p);
    } else if (from == Kind::kBoolean && to == Kind::kInteger) {
      // Both dialects take this form; PostgreSQL has no cast from a boolean to BIGINT, which is
      // what sqlType names for an integer.
      byTruth(s, 0, "1", "0", p);
    } else if (to == Kind::kInteger && from == Kind::kDecimal && !postgres()) {
      // SQLite's CAST to an integer drops the fraction, so 2.5 would give 2; rounded first, it
      // gives 3.
      out += "CAST(ROUND(";
      child();
      add(") AS BIGINT)");
    } else if (to == Kind::kDecimal && from != Kind::kInteger && !postgres()) {
      // SQLite takes DECIMAL(38, 2) as a hint of the kind of number and does not cut the digits to
      // that scale. The ROUND around it does: 1.239 becomes 1.24. An integer has no digits to
      // round and goes to the plain CAST.
      out += "ROUND(CAST(";
      child();
      add(" AS DECIMAL(38, " + scale + ")), " + scale + ")");
    } else {
      out += "CAST(";
      child();
      add(" AS " + sqlType(s.type) + ")");
    }
  }

  // Writes a function call. The functions that differ between the servers, or from the engine,
  // return early with a form of their own; the rest share the name and argument list at the end.
  void call(const Scalar& s, std::string& out,
            std::vector<TextPiece<Scalar>>& p) {
    auto add = [&p](std::string t) { p.push_back({nullptr, std::move(t)}); };
    auto child = [&p, &s](size_t k) { p.push_back({&s.children[k], ""}); };
    // PostgreSQL's substr takes 32-bit positions.
    auto position = [&](size_t k) {
      // A computed position is a BIGINT, which PostgreSQL does not narrow by itself when it looks
      // for a function. A constant is written as a bare number, which it reads as an INTEGER when
      // it fits.
      if (postgres() && s.children[k].kind != Scalar::kConstant) {
        add("CAST(");
        child(k);
        add(" AS INTEGER)");
      } else {
        child(k);
      }
    };
    if (s.op == "round" && s.children[0].type.kind != Kind::kDecimal) {
      child(0);  // an integer is its own rounding
      return;
    }
    if (s.op == "round") {
      // The number of digits comes from the scale of the result's type; an argument after the
      // first is not written.
      out += "ROUND(";
      child(0);
      add(", " + std::to_string(s.type.scale) + ")");
      return;
    }
    if (s.op == "concat") {
      // NULL as the empty text, as the engine and PostgreSQL's concat
      // take it; the operands written as the engine writes them.
      out += "(";
      // Without the COALESCE one NULL operand would make the whole text NULL, since || gives NULL
      // when either side is.
      for (size_t k = 0; k < s.children.size(); ++k) {
        add(k == 0 ? "COALESCE(" : " || COALESCE(");
        engineText(s, k, p);
        add(", '')");
      }
      add(")");
      return;
    }
    if (s.op == "year" || s.op == "month" || s.op == "day") {
      // A date is a text, YYYY-MM-DD; its parts stand where they do.
      const char* place = s.op == "year"    ? ", 1, 4)"
                          : s.op == "month" ? ", 6, 2)"
                                            : ", 9, 2)";
      // The cast to an integer also drops the leading zero: a month of 03 gives 3.
      out += "CAST(SUBSTR(";
      child(0);
      add(place + std::string(" AS INTEGER)"));
      return;
    }
    if (s.op == "date") {
      // The first ten characters are the date itself; a time of day written after it falls away.
      out += "SUBSTR(";
      child(0);
      add(", 1, 10)");
      return;
    }
    if (s.op == "floor" || s.op == "ceil") {
      // FLOOR and CEIL may give a decimal or a floating number, depending on the server, so the
      // CAST makes the result an integer again.
      out += "CAST(" + std::string(s.op == "floor" ? "FLOOR(" : "CEIL(");
      child(0);
      add(") AS BIGINT)");
      return;
    }
    if ((s.op == "lower" || s.op == "upper") && postgres()) {
      // Letters of ASCII alone, as the engine folds them.
      out += s.op + "(";
      child(0);
      add(" COLLATE \"C\")");
      return;
    }
    // PostgreSQL's trim is a form of its own; btrim is the function.
    out += s.op == "coalesce"             ? "COALESCE("
           : s.op == "nullif"             ? "NULLIF("
           : s.op == "trim" && postgres() ? "btrim("
                                          : s.op + "(";
    // A function without a branch above is called by its own op, so that name must be one the
    // server knows. The positions of substr, the arguments after its first, go through position.
    for (size_t k = 0; k < s.children.size(); ++k) {
      if (k > 0) add(", ");
      if (s.op == "substr" && k > 0) {
        position(k);
      } else {
        child(k);
      }
    }
    add(")");
  }

  // Writes one aggregate call over the operand's columns. Without an argument it counts rows; with
  // one, DISTINCT goes inside the parentheses, before the argument.
  std::string aggregate(const Plan::Aggregate& a, const Columns& column) {
    if (!a.hasArgument) return "COUNT(*)";
    std::string argument =
        (a.distinct ? "DISTINCT " : "") + scalar(a.argument, column);
    switch (a.function) {
      case query::Aggregation::kCount:
        return "COUNT(" + argument + ")";
      case query::Aggregation::kSum:
        return "SUM(" + argument + ")";
      // The average is rounded to the scale of its result type, because servers give it with
      // differing numbers of digits.
      case query::Aggregation::kAvg:
        return "ROUND(AVG(" + argument + "), " + std::to_string(a.type.scale) +
               ")";
      case query::Aggregation::kMin:
      case query::Aggregation::kMax: {
        // The least and greatest text depend on the collation as an order does, so PostgreSQL is
        // told to compare bytes here too.
        const bool textual = postgres() && a.argument.type.kind == Kind::kText;
        return std::string(a.function == query::Aggregation::kMin ? "MIN("
                                                                  : "MAX(") +
               argument + (textual ? " COLLATE \"C\")" : ")");
      }
    }
    return "COUNT(*)";
  }

  // Gives the ORDER BY clause with a space before it, or an empty text when there are no keys.
  // Constants are cast, so that a number is not read as a column's place.
  std::string sortKeys(const Plan& node, const Columns& column) {
    std::string keys;
    for (const Plan::SortKey& key : node.sortKeys) {
      keys += keys.empty() ? " ORDER BY " : ", ";
      keys += scalar(key.key, column, true);
      if (postgres() && key.key.type.kind == Kind::kText)
        keys += " COLLATE \"C\"";
      keys += key.descending ? " DESC" : " ASC";
      // The place of NULLs is always written, since the defaults differ: in ascending order
      // PostgreSQL puts them last and SQLite first.
      keys += key.nullsFirst ? " NULLS FIRST" : " NULLS LAST";
    }
    return keys;
  }

  // A relation written out: a SELECT a row, each value cast to its
  // column's type, joined by UNION, which drops the repeats; none at all
  // where there are no rows.
  void values(const Plan& node, std::string& out) {
    const query::Table& table = *node.values;
    const std::vector<std::string>& mine = namesOf(node);
    auto row = [&](size_t r) {
      std::string text = "SELECT ";
      for (size_t j = 0; j < table.columns.size(); ++j) {
        const query::Cells& cells = *table.columns[j].cells;
        // The test of r comes first because row(0) is also written for a table without rows, where
        // there is no cell to read; each value is then NULL.
        const std::string value = r < table.rows && !cells.isNull(r)
                                      ? constant(cells, cells.type, r)
                                      : "NULL";
        text += (j == 0 ? "" : ", ") + std::string("CAST(") + value + " AS " +
                sqlType(cells.type) + ")";
        // A UNION takes its column names from its first SELECT, so only row 0 needs them.
        if (r == 0) text += " AS " + name(mine[j]);
      }
      return text;
    };
    // The condition that is never true gives no rows, while the casts still tell the server the
    // names and types of the columns.
    if (table.rows == 0) {
      out += row(0) + " WHERE 1 = 0";
      return;
    }
    for (size_t r = 0; r < table.rows; ++r) {
      out += (r == 0 ? "" : " UNION ") + row(r);
    }
  }

  // Writes one operator: the start of its SELECT goes into out, and its operands and what follows
  // them into pieces that writeTree writes afterwards, in order. Aliases are drawn on each call,
  // so an operand written twice gets fresh ones each time.
  Pieces write(const Plan& node, std::string& out) {
    Pieces p;
    auto add = [&p](std::string t) { p.push_back({nullptr, std::move(t)}); };
    const std::vector<std::string>& mine = namesOf(node);
    switch (node.kind) {
      case Plan::kScan: {
        // Reached only when the scan is the whole plan; as an operand, a stored table is named by
        // from.
        out += "SELECT ";
        if (!node.scanColumns) {
          out += "*";
        } else {
          for (size_t j = 0; j < node.columns.size(); ++j) {
            out += (j == 0 ? "" : ", ") + name(node.columns[j].name);
          }
        }
        out += " FROM " + source(node.table) + " AS " + alias();
        break;
      }
      case Plan::kValues:
        values(node, out);
        break;
      case Plan::kSelect: {
        const Plan& in = node.children[0];
        const std::string t = alias();
        out += "SELECT " + passed(node, in, t) + " FROM ";
        from(p, in, t);
        add(" WHERE " + scalar(node.condition, columnsOf(in, t)));
        break;
      }
      case Plan::kProject:
      case Plan::kMap: {
        const Plan& in = node.children[0];
        const std::string t = alias();
        const Columns column = columnsOf(in, t);
        // A projection gives a set, so repeated rows are dropped; a map keeps a row for each row
        // of its operand.
        out += node.kind == Plan::kProject ? "SELECT DISTINCT " : "SELECT ";
        for (size_t j = 0; j < node.expressions.size(); ++j) {
          const Scalar& e = node.expressions[j];
          // A bare column brings the operand's name with it, so it needs an AS only where the node
          // calls it something else.
          const std::string own =
              e.kind == Scalar::kColumn ? namesOf(in)[e.column] : "";
          out += (j == 0 ? "" : ", ") + item(scalar(e, column), own, mine[j]);
        }
        out += " FROM ";
        from(p, in, t);
        break;
      }
      case Plan::kRename: {
        const Plan& in = node.children[0];
        const std::string t = alias();
        out += "SELECT " + passed(node, in, t) + " FROM ";
        from(p, in, t);
        break;
      }
      case Plan::kUnion:
      case Plan::kDiff:
      case Plan::kIntersect: {
        // Each operand stands in the FROM of a SELECT of its own, so nested set operations are
        // grouped by the plan and not by SQL's precedence, in which INTERSECT binds before UNION.
        const std::string left = alias();
        const std::string right = alias();
        out += "SELECT " + passed(node, node.children[0], left) + " FROM ";
        from(p, node.children[0], left);
        add(node.kind == Plan::kUnion  ? " UNION SELECT "
            : node.kind == Plan::kDiff ? " EXCEPT SELECT "
                                       : " INTERSECT SELECT ");
        add(passed(node, node.children[1], right) + " FROM ");
        from(p, node.children[1], right);
        break;
      }
      case Plan::kJoin:
        join(node, out, p);
        break;
      case Plan::kDivide:
        divide(node, out, p);
        break;
      case Plan::kAggregate: {
        const Plan& in = node.children[0];
        const std::string t = alias();
        const Columns column = columnsOf(in, t);
        // First the group expressions, then the aggregates, each as finished SQL. The outputs
        // refer to them by number: with two groups and one aggregate, column 1 is the second group
        // and column 2 the aggregate.
        std::vector<std::string> values;
        for (const Scalar& group : node.expressions) {
          values.push_back(scalar(group, column));
        }
        const size_t groups = values.size();
        for (const Plan::Aggregate& a : node.aggregates) {
          values.push_back(aggregate(a, column));
        }
        out += "SELECT ";
        for (size_t j = 0; j < node.outputs.size(); ++j) {
          out += (j == 0 ? "" : ", ") +
                 item(scalar(node.outputs[j],
                             [&values](size_t k) { return values[k]; }),
                      "", mine[j]);
        }
        out += " FROM ";
        from(p, in, t);
        // Without groups no clause is written, and SQL then gives one row for the whole operand,
        // even when that is empty.
        std::string by;
        for (size_t k = 0; k < groups; ++k) {
          by += (k == 0 ? " GROUP BY " : ", ") +
                scalar(node.expressions[k], column, true);
        }
        add(by);
        break;
      }
      case Plan::kSort: {
        const Plan& in = node.children[0];
        const std::string t = alias();
        out += "SELECT " + passed(node, in, t) + " FROM ";
        from(p, in, t);
        add(sortKeys(node, columnsOf(in, t)));
        break;
      }
      case Plan::kLimit: {
        const Plan& in = node.children[0];
        // LIMIT takes a signed 64-bit number on the servers, while the plan's limit is unsigned,
        // so a larger one is brought down to the greatest they accept.
        const uint64_t most =
            std::min<uint64_t>(node.limit, std::numeric_limits<int64_t>::max());
        const std::string clause = " LIMIT " + std::to_string(most) +
                                   " OFFSET " + std::to_string(node.skip);
        // SQL promises no order for the rows of a subquery, so LIMIT is added to the very SELECT
        // that has the ORDER BY. That SELECT names its columns as the sort does, hence the test
        // that the limit's names are the same.
        if (in.kind == Plan::kSort && namesOf(in) == mine) {
          // One SELECT, so that the limit takes the sorted rows.
          p.push_back({&in, ""});
        } else {
          const std::string t = alias();
          out += "SELECT " + passed(node, in, t) + " FROM ";
          from(p, in, t);
        }
        add(clause);
        break;
      }
    }
    return p;
  }

  void join(const Plan& node, std::string& out, Pieces& p) {
    auto add = [&p](std::string t) { p.push_back({nullptr, std::move(t)}); };
    const Plan& left = node.children[0];
    const Plan& right = node.children[1];
    const std::string l = alias();
    const std::string r = alias();
    const Columns leftColumn = columnsOf(left, l);
    const Columns rightColumn = columnsOf(right, r);
    const size_t leftSize = left.columns.size();
    // The whole condition: each key pair as (left = right), then the further condition, joined by
    // AND. It stays empty for a join without any, and each kind of join below deals with that
    // case. Because = is not true of NULL, a NULL key matches nothing.
    std::string on;
    for (const Plan::Key& key : node.keys) {
      if (!on.empty()) on += " AND ";
      on += '(';
      on += scalar(key.left, leftColumn);
      on += " = ";
      on += scalar(key.right, rightColumn);
      on += ')';
    }
    if (node.hasCondition) {
      // The condition numbers the columns of both sides in one row. With three on the left, column
      // 2 is the left's last and column 4 is the right's column 1.
      on += (on.empty() ? "" : " AND ") + scalar(node.condition, [&](size_t j) {
              return j < leftSize ? leftColumn(j) : rightColumn(j - leftSize);
            });
    }
    const std::vector<std::string>& mine = namesOf(node);
    const std::vector<std::string>& leftNames = namesOf(left);
    const std::vector<std::string>& rightNames = namesOf(right);
    // The columns of a row with a match, or, padded, of a right row alone.
    auto list = [&](bool rightAlone) {
      std::string text;
      for (size_t j = 0; j < leftSize; ++j) {
        std::string value = leftColumn(j);
        // A pair in fill names a left column and the right column that completes it. In a joined
        // row the left value counts unless it is NULL; in a right row alone there is no left
        // value, so the right one stands by itself.
        auto fill = std::find_if(node.fill.begin(), node.fill.end(),
                                 [j](const auto& f) { return f.first == j; });
        if (fill != node.fill.end()) {
          value = rightAlone ? rightColumn(fill->second)
                             : "COALESCE(" + value + ", " +
                                   rightColumn(fill->second) + ")";
        } else if (rightAlone) {
          // The missing left side is written as typed NULLs, so that both SELECTs of the UNION
          // have columns of the same types.
          value = "CAST(NULL AS " + sqlType(left.columns[j].type) + ")";
        }
        text += (j == 0 ? "" : ", ") +
                item(value,
                     fill == node.fill.end() && !rightAlone ? leftNames[j] : "",
                     mine[j]);
      }
      // The output has the left columns first, then those of the right that the join keeps, so the
      // kept column k takes the node's name at leftSize + k.
      for (size_t k = 0; k < node.rightColumns.size(); ++k) {
        const size_t c = node.rightColumns[k];
        text += (text.empty() ? "" : ", ") +
                item(rightColumn(c), rightNames[c], mine[leftSize + k]);
      }
      return text;
    };
    switch (node.join) {
      case Plan::JoinKind::kSemi:
      case Plan::JoinKind::kAnti:
        // The left rows are filtered and not multiplied, however many matches they have. The
        // condition inside the subquery refers to the outer alias of the left side. With no
        // condition the question is only whether the right side has rows.
        out += "SELECT " + passed(node, left, l) + " FROM ";
        from(p, left, l);
        add(node.join == Plan::JoinKind::kSemi
                ? " WHERE EXISTS (SELECT 1 FROM "
                : " WHERE NOT EXISTS (SELECT 1 FROM ");
        from(p, right, r);
        add((on.empty() ? "" : " WHERE " + on) + ")");
        return;
      case Plan::JoinKind::kInner:
        out += "SELECT " + list(false) + " FROM ";
        from(p, left, l);
        add(on.empty() ? " CROSS JOIN " : " JOIN ");
        from(p, right, r);
        if (!on.empty()) add(" ON " + on);
        return;
      case Plan::JoinKind::kLeft:
      case Plan::JoinKind::kRight:
        out += "SELECT " + list(false) + " FROM ";
        from(p, left, l);
        add(node.join == Plan::JoinKind::kLeft ? " LEFT JOIN "
                                               : " RIGHT JOIN ");
        from(p, right, r);
        // An outer join must have an ON clause, so one without a condition gets TRUE, which pairs
        // every row with every other.
        add(" ON " + (on.empty() ? std::string("TRUE") : on));
        return;
      case Plan::JoinKind::kFull:
        break;
    }
    // A full join: of one SELECT where its condition is of keys alone, as
    // PostgreSQL requires, else the left join and the right's rows without
    // a match. Rows of NULLs alone can come from both sides: once each.
    if (!node.keys.empty() && !node.hasCondition) {
      out += "SELECT DISTINCT " + list(false) + " FROM ";
      from(p, left, l);
      add(" FULL JOIN ");
      from(p, right, r);
      add(" ON " + on);
      return;
    }
    // The second SELECT uses the aliases of the first again, which works because each side of a
    // UNION has its own scope, and the condition text then fits both. With no condition, a right
    // row stands alone only when the left side is empty.
    out += "SELECT " + list(false) + " FROM ";
    from(p, left, l);
    add(" LEFT JOIN ");
    from(p, right, r);
    add(" ON " + (on.empty() ? std::string("TRUE") : on) + " UNION SELECT " +
        list(true) + " FROM ");
    from(p, right, r);
    add(" WHERE NOT EXISTS (SELECT 1 FROM ");
    from(p, left, l);
    add((on.empty() ? "" : " WHERE " + on) + ")");
  }

  // The textbook's pi_Q(E1) - pi_Q((pi_Q(E1) x E2) - E1): EXCEPT treats
  // NULLs as equal, as division does, and every engine hashes it, where a
  // NOT EXISTS form would need IS NOT DISTINCT FROM, which PostgreSQL runs
  // as a nested loop.
  void divide(const Plan& node, std::string& out, Pieces& p) {
    // With rows (1, x), (1, y), (2, x) divided by x, y: the pairs wanted are (1, x), (1, y), (2,
    // x), (2, y); taking away those held leaves (2, y), so 2 is missing and the answer is 1. An
    // empty divisor makes no pairs, so nothing is missing and every quotient value stays.
    auto add = [&p](std::string t) { p.push_back({nullptr, std::move(t)}); };
    const Plan& dividend = node.children[0];
    const Plan& divisor = node.children[1];
    const std::vector<std::string>& mine = namesOf(node);
    const std::vector<std::string>& its = namesOf(dividend);
    const std::vector<std::string>& theirs = namesOf(divisor);
    const std::string all = alias();
    const std::string missing = alias();
    const std::string values = alias();
    const std::string each = alias();
    const std::string had = alias();
    const std::string distinct = alias();
    // The quotient's columns under an alias. Only the outermost SELECT gives them the node's
    // names; the inner ones keep the dividend's, by which the levels around them refer to them.
    auto quotient = [&](const std::string& t, bool named) {
      std::string list;
      for (size_t k = 0; k < node.quotient.size(); ++k) {
        const std::string& q = its[node.quotient[k]];
        list +=
            (k == 0 ? "" : ", ") +
            (named ? item(t + "." + name(q), q, mine[k]) : t + "." + name(q));
      }
      return list;
    };
    std::string pairs = quotient(values, false);
    std::string held = quotient(had, false);
    // The divisor's column k is matched with the dividend's column node.divisor[k]. Both lists
    // grow in the same order because EXCEPT compares columns by place, and the pairs take the
    // dividend's names, which differ from those of the quotient.
    for (size_t k = 0; k < node.divisor.size(); ++k) {
      const std::string& d = its[node.divisor[k]];
      pairs += ", " + item(each + "." + name(theirs[k]), theirs[k], d);
      held += ", " + had + "." + name(d);
    }
    out += "SELECT " + quotient(all, true) + " FROM ";
    from(p, dividend, all);
    add(" EXCEPT SELECT " + quotient(missing, false) + " FROM (SELECT " +
        pairs + " FROM (SELECT DISTINCT " + quotient(distinct, false) +
        " FROM ");
    from(p, dividend, distinct);
    add(") AS " + values + " CROSS JOIN ");
    from(p, divisor, each);
    add(" EXCEPT SELECT " + held + " FROM ");
    from(p, dividend, had);
    add(") AS " + missing);
  }

  SqlDialect dialect;
  // Held by reference, so the caller's quoting must outlive the Translator.
  const SqlQuoting& quoting;
  int aliases = 0;
  bool tooLong = false;
  // Keyed by the node's address, so the plan must stay in place, unchanged, while it is
  // translated.
  std::unordered_map<const Plan*, std::vector<std::string>> names;
  // Pairs of a position in the body and the offset of the operator in the statement; the positions
  // rise, because the text only grows.
  std::vector<std::pair<size_t, size_t>> origins;
};

}  // namespace

// The type's name in a CAST, the same for each dialect. Text and the type of an untyped NULL both
// give TEXT.
std::string sqlType(query::Type type) {
  switch (type.kind) {
    case Kind::kInteger:
      return "BIGINT";
    case Kind::kDecimal:
      return "DECIMAL(38, " + std::to_string(type.scale) + ")";
    case Kind::kBoolean:
      return "BOOLEAN";
    default:
      return "TEXT";
  }
}

// Finds the last entry that begins at or before the position; the rising order lets the search
// stop early. With entries (0, 5) and (40, 12), position 39 gives 5 and position 40 gives 12.
// Without entries the answer is 0.
size_t SqlText::originOf(size_t at) const {
  size_t offset = 0;
  for (const auto& [where, origin] : origins) {
    if (where > at) break;
    offset = origin;
  }
  return offset;
}

Result<SqlText> toSql(const Plan& plan, SqlDialect dialect,
                      const SqlQuoting& quoting) {
  // The Translator lives for this call alone, and its result owns its text and origins, so nothing
  // in it refers to the plan or the quoting afterwards.
  return Translator(dialect, quoting).run(plan);
}

}  // namespace dbms::algebra
