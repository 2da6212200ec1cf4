#include "algebra/Binder.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "algebra/Parser.h"

namespace dbms::algebra {

using query::Kind;
using query::Type;

namespace {

Failure failAt(size_t offset, std::string message,
               ErrorCode code = ErrorCode::kInvalid) {
  return Failure{std::move(message), offset, code};
}

std::string qualified(const ColumnInfo& column) {
  return column.relation.empty()
             ? quoteName(column.name)
             : quoteName(column.relation) + "." + quoteName(column.name);
}

std::string nameList(const std::vector<ColumnInfo>& columns) {
  std::string list = "(";
  for (size_t j = 0; j < columns.size(); ++j) {
    list += (j == 0 ? "" : ", ") + quoteName(columns[j].name);
  }
  return list + ")";
}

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
  if (syntax.kind == Expression::kColumn) {
    return "the " + type + " column " + describe(syntax);
  }
  if (bound.type.kind == Kind::kNull) return "null";
  return "the " + type + " " + describe(syntax);
}

struct Function {
  std::string_view name;
  size_t least;
  size_t most;
};
constexpr Function kFunctions[] = {
    {"lower", 1, 1}, {"upper", 1, 1},  {"length", 1, 1},         {"abs", 1, 1},
    {"round", 1, 2}, {"substr", 2, 3}, {"coalesce", 1, 1000000},
};

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  }
  return text;
}

// Binds the nodes of one expression bottom-up (foldTree).
class ScalarBinder {
 public:
  explicit ScalarBinder(const std::vector<ColumnInfo>& columns)
      : columns(columns) {}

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
        for (size_t k = 0; k < 2; ++k) {
          Kind kind = operands[k].type.kind;
          if (kind != Kind::kText && kind != Kind::kNull) {
            return failAt(
                node.children[k].offset,
                "like needs text, not " + what(node.children[k], operands[k]));
          }
        }
        return make(Scalar::kLike, Type::boolean(), node, std::move(operands));
      }
      case Expression::kIsNull:
        return make(Scalar::kIsNull, Type::boolean(), node,
                    std::move(operands));
      case Expression::kCall:
        return call(node, std::move(operands));
    }
    return failAt(node.offset, "unknown expression");
  }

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
    scalar.column = found[0];
    scalar.type = columns[found[0]].type;
    scalar.offset = node.offset;
    return scalar;
  }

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
    Type result = type.kind == Kind::kNull ? Type::integer() : type;
    return make(Scalar::kNegate, result, node, std::move(operands));
  }

  Result<Scalar> binary(const Expression& node, std::vector<Scalar> operands) {
    const std::string& op = node.text;
    Type left = operands[0].type;
    Type right = operands[1].type;
    auto mismatch = [&](const std::string& verb) {
      return failAt(startOf(node),
                    verb + " " + what(node.children[0], operands[0]) +
                        (verb == "cannot compare" ? " with " : " and ") +
                        what(node.children[1], operands[1]),
                    ErrorCode::kType);
    };
    if (op == "and" || op == "or") {
      for (size_t k = 0; k < 2; ++k) {
        if (!truthValue(operands[k].type)) {
          return failAt(startOf(node.children[k]),
                        op + " needs truth values, not " +
                            what(node.children[k], operands[k]),
                        ErrorCode::kType);
        }
      }
      return make(op == "and" ? Scalar::kAnd : Scalar::kOr, Type::boolean(),
                  node, std::move(operands));
    }
    if (op == "||") {
      return make(Scalar::kConcat, Type::text(), node, std::move(operands));
    }
    if (op == "+" || op == "-" || op == "*" || op == "/") {
      const bool nullLeft = left.kind == Kind::kNull;
      const bool nullRight = right.kind == Kind::kNull;
      if ((!left.numeric() && !nullLeft) || (!right.numeric() && !nullRight)) {
        return mismatch("cannot apply " + op + " to");
      }
      if (nullLeft) left = nullRight ? Type::integer() : right;
      if (nullRight) right = left;
      Type result = Type::integer();
      if (left.kind == Kind::kDecimal || right.kind == Kind::kDecimal) {
        int32_t a = left.kind == Kind::kDecimal ? left.scale : 0;
        int32_t b = right.kind == Kind::kDecimal ? right.scale : 0;
        int32_t scale = std::max(a, b);
        if (op == "*") scale = std::min(query::kMaxScale, a + b);
        if (op == "/") scale = std::max(6, scale);
        result = Type::decimal(scale);
        if (op == "+" || op == "-") {
          operands[0] = castTo(std::move(operands[0]), result);
          operands[1] = castTo(std::move(operands[1]), result);
        } else {
          operands[0] = castTo(std::move(operands[0]), Type::decimal(a));
          operands[1] = castTo(std::move(operands[1]), Type::decimal(b));
        }
      } else {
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
    const std::string name = lowerCase(node.text);
    const Function* function = nullptr;
    for (const Function& f : kFunctions) {
      if (f.name == name) function = &f;
    }
    if (function == nullptr) {
      return failAt(node.offset, "unknown function " + node.text,
                    ErrorCode::kNotFound);
    }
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
    auto expect = [&](size_t k, bool good,
                      const char* kind) -> std::optional<Failure> {
      if (good || operands[k].type.kind == Kind::kNull) return std::nullopt;
      return failAt(node.children[k].offset,
                    name + " needs " + kind + ", not " +
                        what(node.children[k], operands[k]),
                    ErrorCode::kType);
    };
    Type result = Type::text();
    if (name == "lower" || name == "upper" || name == "length") {
      if (auto f = expect(0, operands[0].type.kind == Kind::kText, "text")) {
        return *f;
      }
      if (name == "length") result = Type::integer();
    } else if (name == "abs" || name == "round") {
      if (auto f = expect(0, operands[0].type.numeric(), "a number")) return *f;
      result = operands[0].type.kind == Kind::kNull ? Type::integer()
                                                    : operands[0].type;
      if (name == "round" && result.kind == Kind::kDecimal) {
        int32_t digits = 0;
        if (operands.size() == 2) {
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
    } else {  // coalesce
      Type type = Type::null();
      for (size_t k = 0; k < operands.size(); ++k) {
        std::optional<Type> common = commonType(type, operands[k].type);
        if (!common) {
          return failAt(node.children[k].offset,
                        "coalesce cannot mix " + query::typeName(type) +
                            " with " + what(node.children[k], operands[k]),
                        ErrorCode::kType);
        }
        type = *common;
      }
      for (Scalar& operand : operands) {
        operand = castTo(std::move(operand), type);
      }
      result = type;
    }
    Scalar scalar = make(Scalar::kCall, result, node, std::move(operands));
    scalar.op = name;
    return scalar;
  }

  const std::vector<ColumnInfo>& columns;
};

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
    map.expressions.push_back(castTo(std::move(column), types[j]));
    ColumnInfo info = child.columns[j];
    if (!(info.type == types[j])) info.declared.clear();
    info.type = types[j];
    map.columns.push_back(std::move(info));
  }
  map.children.push_back(std::move(child));
  return map;
}

class QueryBinder {
 public:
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
    if (node.op != Op::kTable) {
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
      case Op::kSelect: {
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
        if (!node.columns.empty()) {
          if (node.columns.size() != plan.columns.size()) {
            return failAt(node.columnOffsets[0],
                          "rename needs one name per column: " +
                              std::to_string(plan.columns.size()) + " for " +
                              nameList(plan.columns) + ", not " +
                              std::to_string(node.columns.size()));
          }
          for (size_t k = 0; k < node.columns.size(); ++k) {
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
        plan.kind = Plan::kJoin;
        plan.columns = operands[0].columns;
        for (size_t j = 0; j < operands[1].columns.size(); ++j) {
          plan.columns.push_back(operands[1].columns[j]);
          plan.rightColumns.push_back(j);
        }
        break;
      case Op::kJoin:
        return join(node, std::move(plan), std::move(operands));
    }
    plan.children = std::move(operands);
    return plan;
  }

  Result<Scalar> bindCondition(const Query& node,
                               const std::vector<ColumnInfo>& columns) {
    Result<Scalar> bound = bindScalar(node.condition, columns);
    if (!bound.ok()) return bound;
    Kind kind = bound.value().type.kind;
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
    plan.columns = operands[0].columns;
    plan.children = std::move(operands);
    return plan;
  }

  Result<Plan> join(const Query& node, Plan plan, std::vector<Plan> operands) {
    plan.kind = Plan::kJoin;
    const std::vector<ColumnInfo>& left = operands[0].columns;
    const std::vector<ColumnInfo>& right = operands[1].columns;
    if (node.hasCondition) {
      std::vector<ColumnInfo> both = left;
      both.insert(both.end(), right.begin(), right.end());
      Result<Scalar> condition = bindCondition(node, both);
      if (!condition.ok()) return condition.failure();
      plan.hasCondition = true;
      plan.condition = std::move(condition.value());
      plan.columns = std::move(both);
      for (size_t j = 0; j < right.size(); ++j) plan.rightColumns.push_back(j);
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
    plan.columns = left;
    for (size_t k = 0; k < right.size(); ++k) {
      size_t inLeft = left.size();
      for (size_t j = 0; j < left.size(); ++j) {
        if (left[j].name == right[k].name) inLeft = j;
      }
      if (inLeft == left.size()) {
        plan.rightColumns.push_back(k);
        plan.columns.push_back(right[k]);
        continue;
      }
      const std::string& name = right[k].name;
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
      Scalar leftKey;
      leftKey.kind = Scalar::kColumn;
      leftKey.column = inLeft;
      leftKey.type = *common;
      Scalar rightKey = leftKey;
      rightKey.column = k;
      plan.keys.push_back({std::move(leftKey), std::move(rightKey)});
    }
    operands[0] = castColumns(std::move(operands[0]), leftTypes);
    operands[1] = castColumns(std::move(operands[1]), rightTypes);
    for (size_t j = 0; j < left.size(); ++j) {
      plan.columns[j].type = operands[0].columns[j].type;
    }
    plan.children = std::move(operands);
    return plan;
  }

  const Catalog& catalog;
};

}  // namespace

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

Scalar castTo(Scalar scalar, Type to) {
  if (scalar.type == to) return scalar;
  Scalar cast;
  cast.kind = Scalar::kCast;
  cast.type = to;
  cast.offset = scalar.offset;
  cast.children.push_back(std::move(scalar));
  return cast;
}

Result<Scalar> bindScalar(const Expression& expression,
                          const std::vector<ColumnInfo>& columns) {
  return ScalarBinder(columns).bind(expression);
}

Result<Plan> bind(const Query& query, const Catalog& catalog) {
  return QueryBinder(catalog).bind(query);
}

}  // namespace dbms::algebra
