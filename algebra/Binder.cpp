/*
 * Turns parsed queries and expressions into typed plans: names become positions in a column list,
 * operands are cast to agreed types, and errors carry the offset of the text they concern. bind
 * folds the query from the leaves up, so QueryBinder::one receives a node with its operands'
 * finished plans and derives the node's columns from theirs. Expressions go the same way through
 * ScalarBinder, against the columns their operator reads. commonType and castColumns bring the two
 * sides of set operations, natural joins and divisions to shared types. Because a bound column is
 * just an index, expressions must stay in step with the child's column order.
 */
#include "algebra/Binder.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "algebra/Parser.h"
#include "algebra/Values.h"

namespace dbms::algebra {

using query::Kind;
using query::Type;

namespace {

// Callers return this where a Result is expected, and the Failure converts to it. The code stays
// kInvalid unless the caller names a more telling one.
Failure failAt(size_t offset, std::string message,
               ErrorCode code = ErrorCode::kInvalid) {
  return Failure{std::move(message), offset, code};
}

// A column without a relation, such as one of a literal table or a computed one, is written
// without the dot.
std::string qualified(const ColumnInfo& column) {
  return column.relation.empty()
             ? quoteName(column.name)
             : quoteName(column.relation) + "." + quoteName(column.name);
}

// For messages that compare column lists: two columns give "(id, name)", and no columns give "()".
std::string nameList(const std::vector<ColumnInfo>& columns) {
  std::string list = "(";
  for (size_t j = 0; j < columns.size(); ++j) {
    list += (j == 0 ? "" : ", ") + quoteName(columns[j].name);
  }
  return list + ")";
}

// fill must add exactly one value: the cells stand for a single constant, and call() reads round's
// digits back as numbers[0]. It runs before this returns, so a lambda may capture the caller's
// locals by reference. The finished cells are const and shared, so a copied Scalar points at the
// same ones.
Scalar constantOf(Type type, const std::function<void(query::Cells&)>& fill,
                  size_t offset) {
  query::Cells cells(type);
  fill(cells);
  Scalar scalar;
  scalar.kind = Scalar::kConstant;
  scalar.type = type;
  scalar.constant = std::make_shared<const query::Cells>(std::move(cells));
  scalar.offset = offset;
  return scalar;
}

// Where an expression's text begins: at its leftmost operand, for an
// operator written between or after its operands.
size_t startOf(const Expression& expression) {
  const Expression* node = &expression;
  // For a + b < c the walk goes from < to + to a and gives a's offset. Other kinds, such as a call
  // or a unary operator, end the walk with their own offset.
  while ((node->kind == Expression::kBinary ||
          node->kind == Expression::kLike ||
          node->kind == Expression::kIsNull) &&
         !node->children.empty()) {
    node = &node->children[0];
  }
  return node->offset;
}

// How a bound operand is named in a type error: "the INTEGER column id",
// "the TEXT 'x'", "the DECIMAL(2) price * 2".
std::string what(const Expression& syntax, const Scalar& bound) {
  std::string type = query::typeName(bound.type);
  // This test comes before the one for null, so a column whose type is null is still reported by
  // its name. The words come from syntax and the type from bound, so both must belong to the same
  // node.
  if (syntax.kind == Expression::kColumn) {
    return "the " + type + " column " + describe(syntax);
  }
  if (bound.type.kind == Kind::kNull) return "null";
  return "the " + type + " " + describe(syntax);
}

// What each of aggregateNames() computes, in its order.
constexpr query::Aggregation kAggregations[] = {
    query::Aggregation::kCount, query::Aggregation::kSum,
    query::Aggregation::kAvg, query::Aggregation::kMin,
    query::Aggregation::kMax};

std::optional<query::Aggregation> aggregationOf(const std::string& lowerName) {
  // Names and kAggregations are paired by position, so a new aggregate needs an entry at the same
  // index in both. The assert notices a difference in length, not in order. The comparison is
  // exact, which is why callers lower-case the name first.
  const std::vector<std::string_view>& names = aggregateNames();
  assert(names.size() == std::size(kAggregations));
  for (size_t k = 0; k < names.size(); ++k) {
    if (names[k] == lowerName) return kAggregations[k];
  }
  return std::nullopt;
}

// The scale of avg's result over cells of the type: that of a division.
int32_t averageScale(Type type) {
  // An INTEGER or DECIMAL(2) input gives 6 and a DECIMAL(8) gives 8. The 6 has to agree with the
  // one used for "/" in ScalarBinder::binary.
  return std::max(6, type.kind == Kind::kDecimal ? type.scale : 0);
}

// The name that no column of a user's can have, of the aggregates'
// results while an \aggr's outputs are bound.
std::string internalName(size_t k) {
  return std::string(1, '\0') + std::to_string(k);
}

// Binds the nodes of one expression bottom-up (foldTree).
class ScalarBinder {
 public:
  // The column list is held by reference, so it has to outlive the binder.
  explicit ScalarBinder(const std::vector<ColumnInfo>& columns)
      : columns(columns) {}

  // operands[k] is the bound form of node.children[k]. The handlers rely on this pairing when they
  // pass both to what() for a message.
  Result<Scalar> bind(const Expression& root) {
    return foldTree<Scalar>(
        root, [this](const Expression& node, std::vector<Scalar> operands) {
          return one(node, std::move(operands));
        });
  }

 private:
  Result<Scalar> one(const Expression& node, std::vector<Scalar> operands) {
    switch (node.kind) {
      case Expression::kColumn:
        return column(node);
      case Expression::kInteger: {
        std::optional<int64_t> value = query::parseInteger(node.text);
        if (!value) {
          return failAt(node.offset, "integer out of range: " + node.text);
        }
        return constantOf(
            Type::integer(), [&](query::Cells& c) { c.addNumber(*value); },
            node.offset);
      }
      case Expression::kDecimal: {
        std::optional<query::ParsedDecimal> value =
            query::parseDecimal(node.text);
        if (!value) {
          return failAt(node.offset, "decimal out of range: " + node.text);
        }
        // The value is stored as whole units, which mean nothing without their scale: 150 units at
        // scale 2 are 1.50. So the type must take the scale that came with these units.
        return constantOf(
            Type::decimal(value->scale),
            [&](query::Cells& c) { c.addNumber(value->units); }, node.offset);
      }
      case Expression::kString:
        return constantOf(
            Type::text(), [&](query::Cells& c) { c.addText(node.text); },
            node.offset);
      case Expression::kNull:
        return constantOf(
            Type::null(), [](query::Cells& c) { c.addNull(); }, node.offset);
      case Expression::kBoolean:
        return constantOf(
            Type::boolean(),
            [&](query::Cells& c) { c.addNumber(node.text == "true"); },
            node.offset);
      case Expression::kUnary:
        return unary(node, std::move(operands));
      case Expression::kBinary:
        return binary(node, std::move(operands));
      case Expression::kLike: {
        // Both the text and the pattern are tested. A null passes and is left uncast, so x like
        // null binds.
        for (size_t k = 0; k < 2; ++k) {
          Kind kind = operands[k].type.kind;
          if (kind != Kind::kText && kind != Kind::kNull) {
            return failAt(node.children[k].offset,
                          node.text + " needs text, not " +
                              what(node.children[k], operands[k]));
          }
        }
        Scalar like =
            make(Scalar::kLike, Type::boolean(), node, std::move(operands));
        like.op = node.text;
        return like;
      }
      case Expression::kIsNull:
        return make(Scalar::kIsNull, Type::boolean(), node,
                    std::move(operands));
      case Expression::kCall:
        return call(node, std::move(operands));
      case Expression::kCase:
        return caseOf(node, std::move(operands));
      case Expression::kCast:
        return castOf(node, std::move(operands));
      // The null is a placeholder that lets the fold climb to the enclosing call, which recognizes
      // the star by its syntax node and not by this value.
      case Expression::kStar:
        // Only as an argument, where the call says what is wrong.
        return constantOf(
            Type::null(), [](query::Cells& c) { c.addNull(); }, node.offset);
    }
    return failAt(node.offset, "unknown expression");
  }

  // Offset and negated are copied for whichever kind is built. op is not, so callers whose kind
  // needs one set it on the result.
  static Scalar make(Scalar::Kind kind, Type type, const Expression& node,
                     std::vector<Scalar> operands) {
    Scalar scalar;
    scalar.kind = kind;
    scalar.type = type;
    scalar.offset = node.offset;
    scalar.negated = node.negated;
    scalar.children = std::move(operands);
    return scalar;
  }

  Result<Scalar> column(const Expression& node) {
    // The search goes on after a first match, because a second one is an error: with r.id and s.id
    // in the list, a bare id fails as ambiguous and names both, while r.id matches once. A name
    // that occurs twice within one relation stays ambiguous even when qualified.
    std::vector<size_t> found;
    for (size_t j = 0; j < columns.size(); ++j) {
      if (columns[j].name == node.text &&
          (node.qualifier.empty() || columns[j].relation == node.qualifier)) {
        found.push_back(j);
      }
    }
    if (found.empty()) {
      return failAt(node.offset, "unknown column " + describe(node),
                    ErrorCode::kNotFound);
    }
    if (found.size() > 1) {
      std::string candidates;
      for (size_t j : found) {
        candidates += (candidates.empty() ? "" : ", ") + qualified(columns[j]);
      }
      return failAt(node.offset,
                    "column " + describe(node) + " is ambiguous: " + candidates,
                    ErrorCode::kAmbiguous);
    }
    Scalar scalar;
    scalar.kind = Scalar::kColumn;
    // The index counts within the list given to this binder, so the scalar has meaning only over
    // rows laid out in that same order.
    scalar.column = found[0];
    scalar.type = columns[found[0]].type;
    scalar.offset = node.offset;
    return scalar;
  }

  // A bare null has a kind of its own, so it has to be admitted here explicitly, or "not null" and
  // "x and null" would be type errors.
  static bool truthValue(Type type) {
    return type.kind == Kind::kBoolean || type.kind == Kind::kNull;
  }

  Result<Scalar> unary(const Expression& node, std::vector<Scalar> operands) {
    const Type type = operands[0].type;
    if (node.text == "not") {
      if (!truthValue(type)) {
        return failAt(node.offset,
                      "not needs a truth value, not " +
                          what(node.children[0], operands[0]),
                      ErrorCode::kType);
      }
      return make(Scalar::kNot, Type::boolean(), node, std::move(operands));
    }
    if (!type.numeric() && type.kind != Kind::kNull) {
      return failAt(node.offset,
                    "cannot negate " + what(node.children[0], operands[0]),
                    ErrorCode::kType);
    }
    // A negated null is typed INTEGER so that the operators above it see a number. The operand
    // itself keeps its null type.
    Type result = type.kind == Kind::kNull ? Type::integer() : type;
    return make(Scalar::kNegate, result, node, std::move(operands));
  }

  Result<Scalar> binary(const Expression& node, std::vector<Scalar> operands) {
    const std::string& op = node.text;
    Type left = operands[0].type;
    Type right = operands[1].type;
    // Reads operands through the reference when called, so it has to be used before they are moved
    // into a result. The joining word follows the verb: "cannot compare A with B", but "cannot
    // apply + to A and B".
    auto mismatch = [&](const std::string& verb) {
      return failAt(startOf(node),
                    verb + " " + what(node.children[0], operands[0]) +
                        (verb == "cannot compare" ? " with " : " and ") +
                        what(node.children[1], operands[1]),
                    ErrorCode::kType);
    };
    if (op == "and" || op == "or" || op == "xor") {
      // The error points at the operand that is wrong, not at the start of the whole expression.
      for (size_t k = 0; k < 2; ++k) {
        if (!truthValue(operands[k].type)) {
          return failAt(startOf(node.children[k]),
                        op + " needs truth values, not " +
                            what(node.children[k], operands[k]),
                        ErrorCode::kType);
        }
      }
      return make(op == "and"  ? Scalar::kAnd
                  : op == "or" ? Scalar::kOr
                               : Scalar::kXor,
                  Type::boolean(), node, std::move(operands));
    }
    // Operand types are neither tested nor cast here: "||" accepts whatever its operands are and
    // gives text.
    if (op == "||") {
      return make(Scalar::kConcat, Type::text(), node, std::move(operands));
    }
    if (op == "+" || op == "-" || op == "*" || op == "/" || op == "%") {
      const bool nullLeft = left.kind == Kind::kNull;
      const bool nullRight = right.kind == Kind::kNull;
      if ((!left.numeric() && !nullLeft) || (!right.numeric() && !nullRight)) {
        return mismatch("cannot apply " + op + " to");
      }
      // A null takes the type of the other side. The order matters: left is settled first, so
      // right can copy it, and two nulls both end up as INTEGER. For null * DECIMAL(2) both sides
      // count as scale 2, which makes the result DECIMAL(4).
      if (nullLeft) left = nullRight ? Type::integer() : right;
      if (nullRight) right = left;
      Type result = Type::integer();
      if (left.kind == Kind::kDecimal || right.kind == Kind::kDecimal) {
        int32_t a = left.kind == Kind::kDecimal ? left.scale : 0;
        int32_t b = right.kind == Kind::kDecimal ? right.scale : 0;
        // The larger scale is the rule for +, - and %. A product adds the scales, so DECIMAL(2) *
        // DECIMAL(3) is DECIMAL(5), capped at kMaxScale. A quotient has at least 6 digits:
        // DECIMAL(2) / INTEGER gives DECIMAL(6), and DECIMAL(8) / DECIMAL(2) gives DECIMAL(8).
        int32_t scale = std::max(a, b);
        if (op == "*") scale = std::min(query::kMaxScale, a + b);
        if (op == "/") scale = std::max(6, scale);
        result = Type::decimal(scale);
        // These three work on units of equal size, so both operands are brought to the result's
        // scale: DECIMAL(2) + INTEGER casts the integer to DECIMAL(2). A product or quotient keeps
        // each operand at its own scale, an integer becoming DECIMAL(0).
        if (op == "+" || op == "-" || op == "%") {
          operands[0] = castTo(std::move(operands[0]), result);
          operands[1] = castTo(std::move(operands[1]), result);
        } else {
          operands[0] = castTo(std::move(operands[0]), Type::decimal(a));
          operands[1] = castTo(std::move(operands[1]), Type::decimal(b));
        }
      } else {
        // Both sides are integers or nulls here, so a cast node appears only around a null; castTo
        // returns an operand that already has the type.
        operands[0] = castTo(std::move(operands[0]), result);
        operands[1] = castTo(std::move(operands[1]), result);
      }
      Scalar scalar =
          make(Scalar::kArithmetic, result, node, std::move(operands));
      scalar.op = op;
      return scalar;
    }
    // A comparison.
    std::optional<Type> common = commonType(left, right);
    if (!common) return mismatch("cannot compare");
    operands[0] = castTo(std::move(operands[0]), *common);
    operands[1] = castTo(std::move(operands[1]), *common);
    Scalar scalar =
        make(Scalar::kCompare, Type::boolean(), node, std::move(operands));
    scalar.op = op;
    return scalar;
  }

  Result<Scalar> call(const Expression& node, std::vector<Scalar> operands) {
    std::string name = lowerCase(node.text);
    // In the outputs of \aggr, QueryBinder::aggregate replaces aggregate calls by columns before
    // binding. One that still arrives here stands where none may, such as in a selection's
    // condition or a group.
    if (aggregationOf(name)) {
      return failAt(node.offset, name +
                                     " is an aggregate: only the "
                                     "aggregates of \\aggr may call it");
    }
    if (node.distinct) {
      return failAt(node.offset, "distinct stands only in an aggregate");
    }
    // The syntax has to be examined, because the bound star is an ordinary null and would pass the
    // type checks below.
    for (const Expression& argument : node.children) {
      if (argument.kind == Expression::kStar) {
        return failAt(argument.offset, "* stands only in count(*)");
      }
    }
    const FunctionInfo* function = nullptr;
    for (const FunctionInfo& f : functions()) {
      if (f.name == name) function = &f;
    }
    if (function == nullptr) {
      return failAt(node.offset, "unknown function " + node.text,
                    ErrorCode::kNotFound);
    }
    // The branches below read operands[0], and some operands[1], without testing the size. They
    // depend on this check and on the least count in the function's entry.
    if (operands.size() < function->least || operands.size() > function->most) {
      std::string count =
          function->least == function->most
              ? std::to_string(function->least)
              : std::to_string(function->least) + " to " +
                    (function->most > 100 ? std::string("any number of")
                                          : std::to_string(function->most));
      return failAt(node.offset, name + " takes " + count + " arguments, not " +
                                     std::to_string(operands.size()));
    }
    // Gives nothing when the operand is acceptable, otherwise a failure for the caller to return.
    // A null is accepted whatever kind is wanted, so a branch that derives its result from the
    // operand's type must also handle the null kind.
    auto expect = [&](size_t k, bool good,
                      const char* kind) -> std::optional<Failure> {
      if (good || operands[k].type.kind == Kind::kNull) return std::nullopt;
      return failAt(node.children[k].offset,
                    name + " needs " + kind + ", not " +
                        what(node.children[k], operands[k]),
                    ErrorCode::kType);
    };
    Type result = Type::text();
    // mod(a, b) is a % b, as in PostgreSQL, and RelaX's add, sub, mul and
    // div are + - * and /.
    constexpr std::pair<std::string_view, std::string_view> kArithmetic[] = {
        {"mod", "%"}, {"add", "+"}, {"sub", "-"}, {"mul", "*"}, {"div", "/"}};
    for (const auto& [function, op] : kArithmetic) {
      if (name != function) continue;
      // The call is recast as a binary node with the same children, so mod(a, b) gets the null
      // handling, scales and casts of a % b. The children are copied because binary() names them
      // in its errors.
      Expression applied(Expression::kBinary, std::string(op), node.offset);
      applied.children = node.children;
      return binary(applied, std::move(operands));
    }
    // Synonyms are folded before the branches, so the tests below and the op of the result see a
    // single name for each function. Messages from here on use that name too: a wrong argument to
    // ucase is reported for upper.
    if (name == "substring") name = "substr";
    if (name == "strlen") name = "length";
    if (name == "ucase") name = "upper";
    if (name == "lcase") name = "lower";
    // Without a branch of its own, concat would reach the final else and have its arguments forced
    // to one type.
    if (name == "concat") {
      // Of values of any type, each as its text.
    } else if (name == "floor" || name == "ceil" || name == "ceiling") {
      if (auto f = expect(0, operands[0].type.numeric(), "a number")) return *f;
      result = Type::integer();
    } else if (name == "trim" || name == "ltrim" || name == "rtrim" ||
               name == "replace") {
      for (size_t k = 0; k < operands.size(); ++k) {
        if (auto f = expect(k, operands[k].type.kind == Kind::kText, "text")) {
          return *f;
        }
      }
    } else if (name == "lower" || name == "upper" || name == "length" ||
               name == "year" || name == "month" || name == "day" ||
               name == "date") {
      if (auto f = expect(0, operands[0].type.kind == Kind::kText, "text")) {
        return *f;
      }
      // lower, upper and date keep the text result set above; length, year, month and day give
      // integers.
      if (name != "lower" && name != "upper" && name != "date") {
        result = Type::integer();
      }
    } else if (name == "abs" || name == "round") {
      if (auto f = expect(0, operands[0].type.numeric(), "a number")) return *f;
      result = operands[0].type.kind == Kind::kNull ? Type::integer()
                                                    : operands[0].type;
      // The scale of a rounded decimal is part of its type: round(price) gives DECIMAL(0) and
      // round(price, 1) gives DECIMAL(1), whatever the scale of price. An integer keeps its type,
      // so its digits may be an expression that varies by row.
      if (name == "round" && result.kind == Kind::kDecimal) {
        int32_t digits = 0;
        if (operands.size() == 2) {
          // The digits must be a literal because the result's type is fixed here, before a row is
          // read. A null is refused as well, unlike in the checks made through expect().
          const Scalar& d = operands[1];
          if (d.kind != Scalar::kConstant || d.type.kind != Kind::kInteger ||
              d.constant->numbers[0] < 0 ||
              d.constant->numbers[0] > query::kMaxScale) {
            return failAt(node.children[1].offset,
                          "round's digits must be an integer from 0 to 18");
          }
          digits = static_cast<int32_t>(d.constant->numbers[0]);
        }
        result = Type::decimal(digits);
      } else if (name == "round" && operands.size() == 2) {
        if (auto f = expect(1, operands[1].type.kind == Kind::kInteger,
                            "an integer")) {
          return *f;
        }
      }
    } else if (name == "substr") {
      if (auto f = expect(0, operands[0].type.kind == Kind::kText, "text")) {
        return *f;
      }
      for (size_t k = 1; k < operands.size(); ++k) {
        if (auto f = expect(k, operands[k].type.kind == Kind::kInteger,
                            "an integer")) {
          return *f;
        }
      }
    } else {  // coalesce, ifnull and nullif, over one type
      // Null is the neutral start for commonType: over null, an INTEGER and a DECIMAL(2) the type
      // goes from null to INTEGER to DECIMAL(2). A function listed in functions() without a branch
      // above also lands here.
      Type type = Type::null();
      for (size_t k = 0; k < operands.size(); ++k) {
        std::optional<Type> common = commonType(type, operands[k].type);
        if (!common) {
          return failAt(node.children[k].offset,
                        name + " cannot mix " + query::typeName(type) +
                            " with " + what(node.children[k], operands[k]),
                        ErrorCode::kType);
        }
        type = *common;
      }
      // Casting waits until the type is final, since a later argument can still widen it. With
      // nulls alone the type stays null and nothing is cast.
      for (Scalar& operand : operands) {
        operand = castTo(std::move(operand), type);
      }
      result = type;
    }
    Scalar scalar = make(Scalar::kCall, result, node, std::move(operands));
    // ifnull is SQLite's name for a coalesce of two, ceiling PostgreSQL's
    // for ceil.
    scalar.op = name == "ifnull"    ? "coalesce"
                : name == "ceiling" ? "ceil"
                                    : name;
    return scalar;
  }

  // cast(x as TYPE), between the kinds that SQL casts between: any to
  // text; integer, decimal, text and boolean to integer; integer, decimal
  // and text to decimal; integer, text and boolean to boolean. A decimal
  // without a scale keeps a decimal's, or an integer's 0.
  Result<Scalar> castOf(const Expression& node, std::vector<Scalar> operands) {
    const Type from = operands[0].type;
    const std::string& name = node.text;
    // Text is what remains when the name is none of those tested below.
    Type to = Type::text();
    if (name == "integer") {
      to = Type::integer();
    } else if (name == "boolean") {
      to = Type::boolean();
    } else if (name.starts_with("decimal")) {
      // The scale stays 0 for a name such as decimal(10), which has a precision but no comma; the
      // two tests for a bare "decimal" do not apply to it.
      std::optional<int64_t> scale = 0;
      const size_t comma = name.find(", ");
      if (comma != std::string::npos) {
        // The scale lies between ", " and the closing parenthesis. In "decimal(10, 2)", 14
        // characters long, the comma is at 10, so one character is taken from position 12: "2".
        // The name must therefore have exactly this spacing.
        scale = query::parseInteger(
            name.substr(comma + 2, name.size() - comma - 3));
      } else if (name == "decimal" && from.kind == Kind::kText) {
        return failAt(node.offset,
                      "a cast of text to decimal needs its scale: "
                      "decimal(p, s)");
      } else if (name == "decimal" && from.kind == Kind::kDecimal) {
        scale = from.scale;
      }
      if (!scale || *scale > query::kMaxScale) {
        return failAt(node.offset, "a decimal's scale must be 0 to 18");
      }
      to = Type::decimal(static_cast<int32_t>(*scale));
    }
    // Among null, boolean, integer, decimal and text, this refuses two pairs: boolean to decimal
    // and decimal to boolean.
    const bool fits =
        from.kind == Kind::kNull || from.kind == Kind::kText ||
        to.kind == Kind::kText || to.kind == Kind::kInteger ||
        (to.kind == Kind::kDecimal && from.kind != Kind::kBoolean) ||
        (to.kind == Kind::kBoolean && from.kind != Kind::kDecimal);
    if (!fits) {
      return failAt(node.offset,
                    "cannot cast " + what(node.children[0], operands[0]) +
                        " to " + query::typeName(to),
                    ErrorCode::kType);
    }
    // The node is built even when the operand already has the type, unlike in castTo. Its op also
    // tells a written cast from the implicit ones, on which castTo sets none.
    Scalar scalar = make(Scalar::kCast, to, node, std::move(operands));
    scalar.op = "cast";
    return scalar;
  }

  // Each when's condition a truth value, and the values of one type, the
  // else NULL where none is written.
  Result<Scalar> caseOf(const Expression& node, std::vector<Scalar> operands) {
    const size_t values = node.children.size();
    Type type = Type::null();
    for (size_t k = 0; k < values; ++k) {
      // Children alternate condition and value, and an odd count ends with the else. With 5
      // children, 0 and 2 are conditions, 1 and 3 values and 4 the else, since 4 + 1 is not below
      // 5. With 4 children there is no else.
      const bool condition = k % 2 == 0 && k + 1 < values;
      if (condition) {
        if (!truthValue(operands[k].type)) {
          return failAt(startOf(node.children[k]),
                        "when needs a truth value, not " +
                            what(node.children[k], operands[k]),
                        ErrorCode::kType);
        }
        continue;
      }
      std::optional<Type> common = commonType(type, operands[k].type);
      if (!common) {
        return failAt(startOf(node.children[k]),
                      "case cannot mix " + query::typeName(type) + " with " +
                          what(node.children[k], operands[k]),
                      ErrorCode::kType);
      }
      type = *common;
    }
    // An even count means no else was written. Appending a null makes the list odd, so the last
    // operand is the else from here on.
    if (values % 2 == 0) {
      operands.push_back(constantOf(
          Type::null(), [](query::Cells& c) { c.addNull(); }, node.offset));
    }
    // The values stand at the odd positions and the else is last, at an even one, so it needs the
    // separate cast below. Conditions are left as they are.
    for (size_t k = 1; k < operands.size(); k += 2) {
      operands[k] = castTo(std::move(operands[k]), type);
    }
    operands.back() = castTo(std::move(operands.back()), type);
    return make(Scalar::kCase, type, node, std::move(operands));
  }

  const std::vector<ColumnInfo>& columns;
};

// The relation is what a qualified name must match: a scan passes the table's name. A literal
// table passes an empty one, so its columns answer to bare names alone until a rename gives them a
// relation.
std::vector<ColumnInfo> columnsOf(const query::Table& table,
                                  const std::string& relation) {
  std::vector<ColumnInfo> columns;
  for (const query::Column& column : table.columns) {
    columns.push_back({column.name, relation, column.type(), column.declared});
  }
  return columns;
}

// A plan that gives the child's columns cast to the types given.
Plan castColumns(Plan child, const std::vector<Type>& types) {
  // types needs one entry for each column of the child, in order. When nothing differs the child
  // is returned as it is, so no needless map enters the plan.
  bool same = true;
  for (size_t j = 0; j < types.size(); ++j) {
    same = same && child.columns[j].type == types[j];
  }
  if (same) return child;
  Plan map;
  map.kind = Plan::kMap;
  map.label = "cast";
  map.offset = child.offset;
  for (size_t j = 0; j < types.size(); ++j) {
    Scalar column;
    column.kind = Scalar::kColumn;
    column.column = j;
    column.type = child.columns[j].type;
    // Columns that already have the type pass through as plain references; the others are wrapped
    // in a cast.
    map.expressions.push_back(castTo(std::move(column), types[j]));
    ColumnInfo info = child.columns[j];
    // The declared type described the column before the cast and no longer fits it. Name and
    // relation are kept, so names resolve as before.
    if (!(info.type == types[j])) info.declared.clear();
    info.type = types[j];
    map.columns.push_back(std::move(info));
  }
  map.children.push_back(std::move(child));
  return map;
}

class QueryBinder {
 public:
  // The catalog is held by reference and has to outlive the binder.
  explicit QueryBinder(const Catalog& catalog) : catalog(catalog) {}

  Result<Plan> bind(const Query& root) {
    return foldTree<Plan>(
        root, [this](const Query& node, std::vector<Plan> operands) {
          return one(node, std::move(operands));
        });
  }

 private:
  Result<Plan> one(const Query& node, std::vector<Plan> operands) {
    Plan plan;
    plan.offset = node.offset;
    // Tables and literal tables make their own labels below. The others show the operator's
    // keyword, followed by its subscript in "_{...}" when there is one.
    if (node.op != Op::kTable && node.op != Op::kValues) {
      plan.label = "\\" + std::string(infoOf(node.op).keyword);
      if (!node.subscriptText.empty()) {
        plan.label += "_{" + node.subscriptText + "}";
      }
    }
    switch (node.op) {
      case Op::kTable: {
        const query::Table* table = catalog.find(node.name);
        if (table == nullptr) {
          return failAt(node.offset, "unknown table " + quoteName(node.name),
                        ErrorCode::kNotFound);
        }
        plan.kind = Plan::kScan;
        plan.table = node.name;
        plan.label = quoteName(node.name);
        plan.columns = columnsOf(*table, node.name);
        return plan;
      }
      case Op::kValues: {
        Result<query::Table> table = valuesTable(node);
        if (!table.ok()) return table.failure();
        plan.kind = Plan::kValues;
        plan.columns = columnsOf(table.value(), "");
        // The columns and the row count are read first, because the table is moved into the plan's
        // shared values just after.
        const size_t rows = table.value().rows;
        plan.label =
            "{" + std::to_string(rows) + (rows == 1 ? " row}" : " rows}");
        plan.values =
            std::make_shared<const query::Table>(std::move(table.value()));
        return plan;
      }
      case Op::kSelect: {
        // The condition is bound over the child's columns, and a selection passes those columns on
        // unchanged, so the same indexes fit its input and its output.
        Result<Scalar> condition = bindCondition(node, operands[0].columns);
        if (!condition.ok()) return condition.failure();
        plan.kind = Plan::kSelect;
        plan.hasCondition = true;
        plan.condition = std::move(condition.value());
        plan.columns = operands[0].columns;
        break;
      }
      case Op::kProject: {
        plan.kind = Plan::kProject;
        for (const Item& item : node.items) {
          Result<Scalar> bound =
              bindScalar(item.expression, operands[0].columns);
          if (!bound.ok()) return bound.failure();
          ColumnInfo info;
          const Scalar& scalar = bound.value();
          // A plain column keeps its relation and declared type. An expression gets no relation
          // and is named after its text, so operators above find it by a bare name.
          if (scalar.kind == Scalar::kColumn) {
            info = operands[0].columns[scalar.column];
          } else {
            info.name = describe(item.expression);
            info.type = scalar.type;
          }
          if (!item.name.empty()) info.name = item.name;
          if (info.type.kind == Kind::kNull) {
            // A column of nulls alone: text, as loading makes one.
            info.type = Type::text();
            plan.expressions.push_back(
                castTo(std::move(bound.value()), info.type));
          } else {
            plan.expressions.push_back(std::move(bound.value()));
          }
          plan.columns.push_back(std::move(info));
        }
        break;
      }
      case Op::kRename: {
        plan.kind = Plan::kRename;
        plan.columns = operands[0].columns;
        // Renaming by name is tested first because it fills node.columns as well: renameByName
        // reads the new names from there. The other form gives new names by position and needs one
        // for every column.
        if (!node.renamed.empty()) {
          Result<bool> named = renameByName(node, plan.columns);
          if (!named.ok()) return named.failure();
        } else if (!node.columns.empty()) {
          if (node.columns.size() != plan.columns.size()) {
            return failAt(node.columnOffsets[0],
                          "rename needs one name per column: " +
                              std::to_string(plan.columns.size()) + " for " +
                              nameList(plan.columns) + ", not " +
                              std::to_string(node.columns.size()));
          }
          for (size_t k = 0; k < node.columns.size(); ++k) {
            // Since the list replaces all the names, comparing its entries with one another is
            // enough to find a duplicate. The error points at the later one.
            for (size_t earlier = 0; earlier < k; ++earlier) {
              if (node.columns[earlier] == node.columns[k]) {
                return failAt(node.columnOffsets[k],
                              "column name " + quoteName(node.columns[k]) +
                                  " is given twice");
              }
            }
            plan.columns[k].name = node.columns[k];
          }
        }
        // Independent of the column names: a new relation can be given alone or with them, and it
        // replaces the relation of every column, even where a join had mixed several.
        if (!node.relation.empty()) {
          for (ColumnInfo& column : plan.columns) {
            column.relation = node.relation;
          }
        }
        break;
      }
      case Op::kUnion:
      case Op::kDiff:
      case Op::kIntersect:
        return setOperation(node, std::move(plan), std::move(operands));
      case Op::kCross:
        // A product is a join with neither a condition nor keys. rightColumns lists the right
        // columns that follow the left ones in the output, here all of them.
        plan.kind = Plan::kJoin;
        plan.columns = operands[0].columns;
        for (size_t j = 0; j < operands[1].columns.size(); ++j) {
          plan.columns.push_back(operands[1].columns[j]);
          plan.rightColumns.push_back(j);
        }
        break;
      case Op::kJoin:
      case Op::kLeftJoin:
      case Op::kRightJoin:
      case Op::kFullJoin:
      case Op::kSemijoin:
      case Op::kAntijoin:
        return join(node, std::move(plan), std::move(operands));
      // The swap comes before binding, so the condition's indexes and the output columns are
      // counted with E2 as the left side. joinKind then gives this operator the same kind as a
      // plain semijoin.
      case Op::kRightSemijoin:
        // E1 ⋊ E2 is E2 ⋉ E1.
        std::swap(operands[0], operands[1]);
        return join(node, std::move(plan), std::move(operands));
      case Op::kDivide:
        return divide(node, std::move(plan), std::move(operands));
      case Op::kAggregate:
        return aggregate(node, std::move(plan), std::move(operands));
      case Op::kSort:
        plan.kind = Plan::kSort;
        plan.columns = operands[0].columns;
        // Keys are bound over the child's columns, so sorting by an expression adds no column to
        // the output.
        for (const SortKey& key : node.sortKeys) {
          Result<Scalar> bound =
              bindScalar(key.expression, operands[0].columns);
          if (!bound.ok()) return bound.failure();
          plan.sortKeys.push_back(
              {std::move(bound.value()), key.descending, key.nullsFirst});
        }
        break;
      case Op::kLimit:
        plan.kind = Plan::kLimit;
        plan.columns = operands[0].columns;
        plan.limit = node.limit;
        plan.skip = node.skip;
        break;
    }
    // Moving the operands has to come last, as the cases above read their columns. The leaves have
    // returned already, and joins, set operations, divisions and aggregates attach their children
    // themselves.
    plan.children = std::move(operands);
    return plan;
  }

  // A column of a projection or a grouping: a plain column keeps its name
  // and relation; an expression is named after its text, or as asks.
  static ColumnInfo itemColumn(const Item& item, const Scalar& bound,
                               const std::vector<ColumnInfo>& input) {
    ColumnInfo info;
    if (bound.kind == Scalar::kColumn) {
      info = input[bound.column];
    } else {
      info.name = describe(item.expression);
      info.type = bound.type;
    }
    // Only the name is replaced, so a column r.id given the name k can still be reached as r.k.
    if (!item.name.empty()) info.name = item.name;
    return info;
  }

  // The aggregate that a call of an aggregate function asks for, its
  // argument bound against the input's columns.
  static Result<Plan::Aggregate> aggregateCall(
      const Expression& call, query::Aggregation function,
      const std::vector<ColumnInfo>& input) {
    const std::string name = lowerCase(call.text);
    if (call.children.size() != 1) {
      return failAt(call.offset, name + " takes 1 argument, not " +
                                     std::to_string(call.children.size()));
    }
    Plan::Aggregate aggregate;
    aggregate.function = function;
    aggregate.distinct = call.distinct;
    const Expression& argument = call.children[0];
    // count(*) returns without an argument and without setting hasArgument, which is how it
    // differs from count(x).
    if (argument.kind == Expression::kStar) {
      if (function != query::Aggregation::kCount) {
        return failAt(argument.offset, "* stands only in count(*)");
      }
      aggregate.type = Type::integer();
      return aggregate;
    }
    // This has to run before the argument is bound: ScalarBinder refuses aggregate calls too, but
    // with a message that does not fit one nested in another.
    for (const Expression* node : nodesOf(argument)) {
      if (node->kind == Expression::kCall &&
          aggregationOf(lowerCase(node->text))) {
        return failAt(node->offset,
                      "an aggregate cannot stand inside " + name + "()");
      }
    }
    Result<Scalar> bound = bindScalar(argument, input);
    if (!bound.ok()) return bound.failure();
    Scalar value = std::move(bound.value());
    Type type = value.type;
    switch (function) {
      case query::Aggregation::kCount:
        aggregate.type = Type::integer();
        break;
      case query::Aggregation::kSum:
      case query::Aggregation::kAvg:
        // sum keeps the type of its argument, so a DECIMAL(2) column sums to DECIMAL(2), while avg
        // takes the scale from averageScale. A bare null counts as INTEGER for both.
        if (type.kind == Kind::kNull) type = Type::integer();
        if (!type.numeric()) {
          return failAt(argument.offset,
                        name + " needs a number, not " + what(argument, value),
                        ErrorCode::kType);
        }
        aggregate.type = function == query::Aggregation::kSum
                             ? type
                             : Type::decimal(averageScale(type));
        break;
      case query::Aggregation::kMin:
      case query::Aggregation::kMax:
        if (type.kind == Kind::kNull) type = Type::text();
        aggregate.type = type;
        break;
    }
    aggregate.hasArgument = true;
    // The cast has an effect only where a null was given a type above. For count the type is
    // unchanged, so its argument passes as bound.
    aggregate.argument = castTo(std::move(value), type);
    return aggregate;
  }

  // Every node of an expression, by a walk with a stack of its own.
  static std::vector<const Expression*> nodesOf(const Expression& root) {
    // The pointers lead into root, so they hold only while that tree is neither changed nor
    // destroyed. A node comes before its children, and the last child before the first.
    std::vector<const Expression*> nodes;
    std::vector<const Expression*> stack{&root};
    while (!stack.empty()) {
      const Expression* node = stack.back();
      stack.pop_back();
      nodes.push_back(node);
      for (const Expression& child : node->children) stack.push_back(&child);
    }
    return nodes;
  }

  // \aggr: the groups' expressions over the input, each call of an
  // aggregate function in the aggregates computed once per group, and the
  // outputs over the groups' values and those results.
  Result<Plan> aggregate(const Query& node, Plan plan,
                         std::vector<Plan> operands) {
    plan.kind = Plan::kAggregate;
    const std::vector<ColumnInfo>& input = operands[0].columns;
    // Without "GROUPS:", an item that reads columns and calls no aggregate
    // is a group, its value shown in its place, as textbooks write
    // γ_{dept, count(*)→n}; such an item failed before, so no meaning
    // changes, and a constant stays an output of the one row.
    const bool listed = !node.groups.empty();
    // For γ_{dept, count(*)→n}, dept becomes group 0 and groupOfItem is {0, none}. With listed
    // groups, groupOfItem stays empty throughout and every item is bound as an output.
    std::vector<const Item*> groupItems;
    std::vector<std::optional<size_t>> groupOfItem(node.items.size());
    for (const Item& item : node.groups) groupItems.push_back(&item);
    for (size_t k = 0; k < node.items.size() && !listed; ++k) {
      bool readsColumns = false;
      bool callsAggregate = false;
      for (const Expression* e : nodesOf(node.items[k].expression)) {
        readsColumns = readsColumns || e->kind == Expression::kColumn;
        callsAggregate = callsAggregate || (e->kind == Expression::kCall &&
                                            aggregationOf(lowerCase(e->text)));
      }
      if (readsColumns && !callsAggregate) {
        groupOfItem[k] = groupItems.size();
        groupItems.push_back(&node.items[k]);
      }
    }
    // What the outputs read: the groups' values, then the aggregates'.
    std::vector<ColumnInfo> inner;
    // Adds a group to the output unchanged, as a reference to its place in inner. inner[g] must
    // exist by then, so this is called after the group has been bound.
    auto showGroup = [&](size_t g) {
      Scalar output;
      output.kind = Scalar::kColumn;
      output.column = g;
      output.type = inner[g].type;
      plan.outputs.push_back(std::move(output));
      plan.columns.push_back(inner[g]);
    };
    for (const Item* group : groupItems) {
      const Item& item = *group;
      Result<Scalar> bound = bindScalar(item.expression, input);
      if (!bound.ok()) return bound.failure();
      ColumnInfo info = itemColumn(item, bound.value(), input);
      Scalar value = std::move(bound.value());
      // A group of nulls alone becomes text, as in a projection. The expression is cast along with
      // it, so value and column agree.
      if (info.type.kind == Kind::kNull) info.type = Type::text();
      plan.expressions.push_back(castTo(std::move(value), info.type));
      inner.push_back(std::move(info));
      // Listed groups lead the output in their own order, before the items. Unlisted ones wait for
      // the loop below, which shows them where they were written.
      if (listed) showGroup(inner.size() - 1);
    }
    // The boundary within inner: positions below it are groups, and position groups + i holds the
    // result of plan.aggregates[i]. Both lists grow together below, which keeps this true.
    const size_t groups = inner.size();
    for (size_t k = 0; k < node.items.size(); ++k) {
      const Item& item = node.items[k];
      if (groupOfItem[k]) {
        showGroup(*groupOfItem[k]);
        continue;
      }
      // The item with each aggregate call replaced by a column of its
      // result.
      Expression rewritten = item.expression;
      std::vector<Expression*> stack{&rewritten};
      while (!stack.empty()) {
        Expression* e = stack.back();
        stack.pop_back();
        std::optional<query::Aggregation> function;
        if (e->kind == Expression::kCall) {
          function = aggregationOf(lowerCase(e->text));
        }
        if (!function) {
          // Children are visited last first, so in sum(a) / count(*) the count becomes aggregate 0
          // and the sum aggregate 1. The order does not matter to the result, because each call is
          // replaced by a column of its own name.
          for (Expression& child : e->children) stack.push_back(&child);
          continue;
        }
        // The argument is bound over the input's rows, whereas the expression around the call is
        // bound over inner. The found call's children are not pushed, as the node is about to be
        // replaced.
        Result<Plan::Aggregate> call = aggregateCall(*e, *function, input);
        if (!call.ok()) return call.failure();
        const std::string name = internalName(plan.aggregates.size());
        // The internal name serves as both name and relation, and the replacing column is
        // qualified with it, so it resolves to this entry alone.
        inner.push_back({name, name, call.value().type, ""});
        plan.aggregates.push_back(std::move(call.value()));
        Expression column(Expression::kColumn, name, e->offset);
        column.qualifier = name;
        *e = std::move(column);
      }
      // Any other column must be one of the groups'.
      for (const Expression* e : nodesOf(rewritten)) {
        // A column that fails over the groups but binds over the input exists and is merely not
        // grouped, which earns a clearer message. One unknown to both is left for bindScalar below
        // to report, and the internal names, also in neither, pass.
        if (e->kind != Expression::kColumn) continue;
        std::vector<ColumnInfo> grouped(inner.begin(), inner.begin() + groups);
        if (!bindScalar(*e, grouped).ok() && bindScalar(*e, input).ok()) {
          return failAt(e->offset, "column " + describe(*e) +
                                       " is neither grouped nor in an "
                                       "aggregate");
        }
      }
      Result<Scalar> bound = bindScalar(rewritten, inner);
      if (!bound.ok()) return bound.failure();
      ColumnInfo info;
      info.name = item.name.empty() ? describe(item.expression) : item.name;
      info.type = bound.value().type;
      // An item that is just a group column keeps that group's relation and declared type. The
      // bound on the index leaves out aggregate results, whose entries in inner carry internal
      // names that must not reach the output.
      if (bound.value().kind == Scalar::kColumn &&
          bound.value().column < groups) {
        info = inner[bound.value().column];
        if (!item.name.empty()) info.name = item.name;
      }
      if (info.type.kind == Kind::kNull) info.type = Type::text();
      plan.outputs.push_back(castTo(std::move(bound.value()), info.type));
      plan.columns.push_back(std::move(info));
    }
    plan.children = std::move(operands);
    return plan;
  }

  // E1 \divide E2: E2's columns must all be E1's, and E1 must have others.
  Result<Plan> divide(const Query& node, Plan plan,
                      std::vector<Plan> operands) {
    plan.kind = Plan::kDivide;
    const std::vector<ColumnInfo>& dividend = operands[0].columns;
    const std::vector<ColumnInfo>& divisor = operands[1].columns;
    std::vector<Type> dividendTypes;
    std::vector<Type> divisorTypes;
    for (const ColumnInfo& column : dividend) {
      dividendTypes.push_back(column.type);
    }
    // Marks the dividend columns already matched. Dividing (a, b, c) by (c, a) leaves plan.divisor
    // as {2, 0}, plan.quotient as {1} and b as the one output column.
    std::vector<bool> inDivisor(dividend.size(), false);
    for (const ColumnInfo& column : divisor) {
      // Columns are matched by name, and the relation is ignored.
      std::vector<size_t> found;
      for (size_t j = 0; j < dividend.size(); ++j) {
        if (dividend[j].name == column.name) found.push_back(j);
      }
      if (found.empty()) {
        return failAt(node.offset,
                      "division needs every column of the divisor in the "
                      "dividend, and " +
                          nameList(dividend) + " lacks " +
                          quoteName(column.name),
                      ErrorCode::kNotFound);
      }
      // The first test finds a name repeated in the dividend, the second one repeated in the
      // divisor, whose dividend column has been taken by then.
      if (found.size() > 1 || inDivisor[found[0]]) {
        return failAt(node.offset,
                      "column " + quoteName(column.name) +
                          " appears twice on one side of the division",
                      ErrorCode::kAmbiguous);
      }
      std::optional<Type> common =
          commonType(dividend[found[0]].type, column.type);
      if (!common) {
        return failAt(node.offset,
                      "division cannot match the " +
                          query::typeName(dividend[found[0]].type) +
                          " column " + quoteName(column.name) + " with the " +
                          query::typeName(column.type) + " one",
                      ErrorCode::kType);
      }
      inDivisor[found[0]] = true;
      // The common type goes to both sides: an INTEGER matched with a DECIMAL(2) has both cast to
      // DECIMAL(2). Dividend columns outside the divisor keep their own types.
      dividendTypes[found[0]] = *common;
      divisorTypes.push_back(*common);
      plan.divisor.push_back(found[0]);
    }
    for (size_t j = 0; j < dividend.size(); ++j) {
      if (inDivisor[j]) continue;
      plan.quotient.push_back(j);
      plan.columns.push_back(dividend[j]);
    }
    if (plan.quotient.empty()) {
      return failAt(node.offset,
                    "division needs a column of the dividend that the "
                    "divisor lacks: both have " +
                        nameList(dividend));
    }
    // dividend and divisor refer to these operands, so the casts wait until the checks and the
    // output columns are done. They keep the column order, so the positions already recorded stay
    // right.
    operands[0] = castColumns(std::move(operands[0]), dividendTypes);
    operands[1] = castColumns(std::move(operands[1]), divisorTypes);
    plan.children = std::move(operands);
    return plan;
  }

  Result<Scalar> bindCondition(const Query& node,
                               const std::vector<ColumnInfo>& columns) {
    Result<Scalar> bound = bindScalar(node.condition, columns);
    if (!bound.ok()) return bound;
    Kind kind = bound.value().type.kind;
    // A bare null is let through, although it has no boolean type. Both selections and joins come
    // through here.
    if (kind != Kind::kBoolean && kind != Kind::kNull) {
      return failAt(startOf(node.condition),
                    "a condition must be true or false, not " +
                        what(node.condition, bound.value()),
                    ErrorCode::kType);
    }
    return bound;
  }

  Result<Plan> setOperation(const Query& node, Plan plan,
                            std::vector<Plan> operands) {
    static const char* kNames[] = {"union", "difference", "intersection"};
    const char* name = kNames[node.op == Op::kUnion  ? 0
                              : node.op == Op::kDiff ? 1
                                                     : 2];
    const std::vector<ColumnInfo>& left = operands[0].columns;
    const std::vector<ColumnInfo>& right = operands[1].columns;
    if (left.size() != right.size()) {
      return failAt(node.offset,
                    std::string(name) +
                        " needs the same number of columns on both sides, "
                        "not " +
                        std::to_string(left.size()) + " " + nameList(left) +
                        " and " + std::to_string(right.size()) + " " +
                        nameList(right));
    }
    std::vector<Type> types;
    for (size_t j = 0; j < left.size(); ++j) {
      // Columns are paired by position and their names need not agree. One common type is chosen
      // per position and then applied to both sides.
      std::optional<Type> common = commonType(left[j].type, right[j].type);
      if (!common) {
        return failAt(node.offset,
                      std::string(name) + " cannot match the " +
                          query::typeName(left[j].type) + " column " +
                          quoteName(left[j].name) + " with the " +
                          query::typeName(right[j].type) + " column " +
                          quoteName(right[j].name),
                      ErrorCode::kType);
      }
      types.push_back(*common);
    }
    plan.kind = node.op == Op::kUnion  ? Plan::kUnion
                : node.op == Op::kDiff ? Plan::kDiff
                                       : Plan::kIntersect;
    operands[0] = castColumns(std::move(operands[0]), types);
    operands[1] = castColumns(std::move(operands[1]), types);
    // Taken after the cast, so the result has the left side's names and relations with the common
    // types.
    plan.columns = operands[0].columns;
    plan.children = std::move(operands);
    return plan;
  }

  // Gives the columns that node.renamed names their new names: each
  // found once, none renamed twice, and no new name another column's.
  static Result<bool> renameByName(const Query& node,
                                   std::vector<ColumnInfo>& columns) {
    // Old names are looked up in this copy, not in the list being changed, so swapping works: with
    // a→b and b→a, the second b still finds the original b.
    const std::vector<ColumnInfo> before = columns;
    std::vector<uint8_t> renamed(columns.size(), 0);
    for (size_t k = 0; k < node.renamed.size(); ++k) {
      Result<Scalar> old = ScalarBinder(before).bind(node.renamed[k]);
      if (!old.ok()) return old.failure();
      const size_t j = old.value().column;
      if (renamed[j]) {
        return failAt(
            node.renamed[k].offset,
            "column " + describe(node.renamed[k]) + " is renamed twice");
      }
      renamed[j] = 1;
      columns[j].name = node.columns[k];
    }
    // Checked after all the renames, on the final names, so a name may be reused once its former
    // holder has been renamed. Relations are ignored: a new name clashes with the same name in
    // another relation.
    for (size_t k = 0; k < node.columns.size(); ++k) {
      const auto same = std::count_if(
          columns.begin(), columns.end(),
          [&](const ColumnInfo& c) { return c.name == node.columns[k]; });
      if (same > 1) {
        return failAt(
            node.columnOffsets[k],
            "column name " + quoteName(node.columns[k]) + " is given twice");
      }
    }
    return true;
  }

  static Plan::JoinKind joinKind(Op op) {
    switch (op) {
      case Op::kLeftJoin:
        return Plan::JoinKind::kLeft;
      case Op::kRightJoin:
        return Plan::JoinKind::kRight;
      case Op::kFullJoin:
        return Plan::JoinKind::kFull;
      case Op::kSemijoin:
      case Op::kRightSemijoin:
        return Plan::JoinKind::kSemi;
      case Op::kAntijoin:
        return Plan::JoinKind::kAnti;
      default:
        // A plain join comes here.
        return Plan::JoinKind::kInner;
    }
  }

  Result<Plan> join(const Query& node, Plan plan, std::vector<Plan> operands) {
    plan.kind = Plan::kJoin;
    plan.join = joinKind(node.op);
    // A semijoin and an antijoin give the left's columns alone.
    const bool leftOnly = plan.join == Plan::JoinKind::kSemi ||
                          plan.join == Plan::JoinKind::kAnti;
    const std::vector<ColumnInfo>& left = operands[0].columns;
    const std::vector<ColumnInfo>& right = operands[1].columns;
    if (node.hasCondition) {
      // The condition sees the left columns followed by the right ones: with 3 on the left, the
      // right side's column 1 has index 4. A semijoin needs both too, though it gives the left
      // columns alone.
      std::vector<ColumnInfo> both = left;
      both.insert(both.end(), right.begin(), right.end());
      Result<Scalar> condition = bindCondition(node, both);
      if (!condition.ok()) return condition.failure();
      plan.hasCondition = true;
      plan.condition = std::move(condition.value());
      plan.columns = leftOnly ? left : std::move(both);
      for (size_t j = 0; j < right.size() && !leftOnly; ++j) {
        plan.rightColumns.push_back(j);
      }
      plan.children = std::move(operands);
      return plan;
    }
    // Natural: on every name the two sides share.
    auto count = [](const std::vector<ColumnInfo>& columns,
                    const std::string& name) {
      return std::count_if(columns.begin(), columns.end(),
                           [&](const ColumnInfo& c) { return c.name == name; });
    };
    std::vector<Type> leftTypes;
    std::vector<Type> rightTypes;
    for (const ColumnInfo& column : left) leftTypes.push_back(column.type);
    for (const ColumnInfo& column : right) rightTypes.push_back(column.type);
    // The output starts with the left columns, and right columns without a namesake follow. For
    // (id, name) joined with (id, city) there is one key pair, rightColumns is {1} and the output
    // is (id, name, city). If no name is shared, no keys are added.
    plan.columns = left;
    for (size_t k = 0; k < right.size(); ++k) {
      // The left side's size stands for "not found".
      size_t inLeft = left.size();
      for (size_t j = 0; j < left.size(); ++j) {
        if (left[j].name == right[k].name) inLeft = j;
      }
      if (inLeft == left.size()) {
        if (leftOnly) continue;
        plan.rightColumns.push_back(k);
        plan.columns.push_back(right[k]);
        continue;
      }
      const std::string& name = right[k].name;
      // Duplicates matter only for a shared name, since it would not be clear which column to
      // match. A name repeated on one side and absent from the other passes.
      if (count(left, name) > 1 || count(right, name) > 1) {
        return failAt(node.offset,
                      "column " + quoteName(name) +
                          " appears twice on one side of the "
                          "natural join",
                      ErrorCode::kAmbiguous);
      }
      std::optional<Type> common = commonType(left[inLeft].type, right[k].type);
      if (!common) {
        return failAt(node.offset,
                      "the natural join cannot match the " +
                          query::typeName(left[inLeft].type) + " column " +
                          quoteName(name) + " with the " +
                          query::typeName(right[k].type) + " one",
                      ErrorCode::kType);
      }
      leftTypes[inLeft] = *common;
      rightTypes[k] = *common;
      // Unlike the indexes of a written condition, the right key's index counts within the right
      // side alone. Both keys already have the common type, which the casts after the loop give to
      // the children.
      Scalar leftKey;
      leftKey.kind = Scalar::kColumn;
      leftKey.column = inLeft;
      leftKey.type = *common;
      Scalar rightKey = leftKey;
      rightKey.column = k;
      plan.keys.push_back({std::move(leftKey), std::move(rightKey)});
      // A right row without a match brings its own value of the name.
      if (plan.join == Plan::JoinKind::kRight ||
          plan.join == Plan::JoinKind::kFull) {
        plan.fill.emplace_back(inLeft, k);
      }
    }
    operands[0] = castColumns(std::move(operands[0]), leftTypes);
    operands[1] = castColumns(std::move(operands[1]), rightTypes);
    // The output columns were copied before the casts, so the left ones take their final types
    // here. The right ones in the output are not shared and were not cast.
    for (size_t j = 0; j < left.size(); ++j) {
      plan.columns[j].type = operands[0].columns[j].type;
    }
    plan.children = std::move(operands);
    return plan;
  }

  const Catalog& catalog;
};

}  // namespace

// Null yields to the other type, and two nulls stay null. INTEGER with DECIMAL(2) gives
// DECIMAL(2), and DECIMAL(2) with DECIMAL(4) gives DECIMAL(4). Kinds that differ otherwise, such
// as text and integer, have no common type, which callers report as an error.
std::optional<Type> commonType(Type a, Type b) {
  if (a.kind == Kind::kNull) return b;
  if (b.kind == Kind::kNull) return a;
  if (a.numeric() && b.numeric()) {
    if (a.kind == Kind::kInteger && b.kind == Kind::kInteger) return a;
    int32_t scaleA = a.kind == Kind::kDecimal ? a.scale : 0;
    int32_t scaleB = b.kind == Kind::kDecimal ? b.scale : 0;
    return Type::decimal(std::max(scaleA, scaleB));
  }
  if (a.kind == b.kind) return a;
  return std::nullopt;
}

// Adds no node when the type already matches, scale included, so callers can apply it freely. It
// does not check whether the cast makes sense: callers pass a type they have derived from the
// operand or agreed on through commonType.
Scalar castTo(Scalar scalar, Type to) {
  if (scalar.type == to) return scalar;
  Scalar cast;
  cast.kind = Scalar::kCast;
  cast.type = to;
  cast.offset = scalar.offset;
  cast.children.push_back(std::move(scalar));
  return cast;
}

// The indexes in the result refer to columns, so it must be evaluated over rows with that layout.
Result<Scalar> bindScalar(const Expression& expression,
                          const std::vector<ColumnInfo>& columns) {
  return ScalarBinder(columns).bind(expression);
}

// The catalog is needed for looking up tables while binding; expressions in the query see just the
// columns of the operands below them.
Result<Plan> bind(const Query& query, const Catalog& catalog) {
  return QueryBinder(catalog).bind(query);
}

}  // namespace dbms::algebra
