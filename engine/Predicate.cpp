/*
 * Evaluates a condition tree against a relation, giving one 0/1 mark per row. evaluate walks the
 * tree recursively: a comparison leaf goes to compareRows, which binds both operands to a column
 * or literal, rejects mixed kinds and reduces each row to an order of -1, 0 or 1 that the operator
 * then tests. Inner nodes combine their children's marks in place. Failures travel up as Results,
 * so the first one met, left before right, is what the caller gets.
 */
#include "engine/Predicate.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

namespace dbms {

namespace {

// Compares rather than subtracts, since a difference of two int64_t values can overflow.
int sign(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

bool holds(CompareOp op, int order) {
  switch (op) {
    case CompareOp::kEq:
      return order == 0;
    case CompareOp::kNe:
      return order != 0;
    case CompareOp::kLt:
      return order < 0;
    case CompareOp::kLe:
      return order <= 0;
    case CompareOp::kGt:
      return order > 0;
    case CompareOp::kGe:
      return order >= 0;
  }
  // Reached only by a value outside the enumerators.
  return false;
}

// Marks every row whose order holds for op; the operator is chosen once,
// outside the loop over the rows.
template <typename Order>
void fill(std::vector<uint8_t>& marks, CompareOp op, Order order) {
  const int32_t rows = static_cast<int32_t>(marks.size());
  switch (op) {
    case CompareOp::kEq:
      for (int32_t i = 0; i < rows; ++i) marks[i] = order(i) == 0;
      break;
    case CompareOp::kNe:
      for (int32_t i = 0; i < rows; ++i) marks[i] = order(i) != 0;
      break;
    case CompareOp::kLt:
      for (int32_t i = 0; i < rows; ++i) marks[i] = order(i) < 0;
      break;
    case CompareOp::kLe:
      for (int32_t i = 0; i < rows; ++i) marks[i] = order(i) <= 0;
      break;
    case CompareOp::kGt:
      for (int32_t i = 0; i < rows; ++i) marks[i] = order(i) > 0;
      break;
    case CompareOp::kGe:
      for (int32_t i = 0; i < rows; ++i) marks[i] = order(i) >= 0;
      break;
  }
}

// An operand bound to the relation: a column index, or a literal.
struct Bound {
  // Points into the relation; null means the operand is a literal.
  const Attribute* column = nullptr;
  bool integer = false;
  // A view of the operand's own string, so the operand must outlive the Bound. Set for literals
  // only.
  std::string_view text;
  int64_t value = 0;
};

std::string describe(const Operand& operand, const Bound& bound) {
  if (bound.column != nullptr) {
    return "the " + bound.column->displayType() + " column " + operand.text;
  }
  if (operand.kind == Operand::kInteger) return "the integer " + operand.text;
  return "the text \"" + operand.text + "\"";
}

Result<Bound> bind(const Relation& relation, const Operand& operand) {
  Bound bound;
  if (operand.kind != Operand::kColumn) {
    bound.integer = operand.kind == Operand::kInteger;
    bound.text = operand.text;
    bound.value = operand.integer;
    return bound;
  }
  // The scan goes on after a match, because only a second column of the same name reveals the
  // ambiguity.
  for (int32_t j = 0; j < relation.getSize(); ++j) {
    if (relation.column(j).getName() != operand.text) continue;
    if (bound.column != nullptr) {
      return Failure{"column " + operand.text + " is ambiguous", operand.where,
                     ErrorCode::kAmbiguous};
    }
    bound.column = &relation.column(j);
  }
  if (bound.column == nullptr) {
    return Failure{"unknown column " + operand.text, operand.where,
                   ErrorCode::kNotFound};
  }
  bound.integer = bound.column->isIntegerType();
  return bound;
}

// How a cell of an integer column compares with an integer literal.
int compareWithInteger(std::string_view cell, int64_t value) {
  std::optional<int64_t> number = parseInteger(cell);
  // A cell that is no integer counts as greater than any literal: "abc" against 5 gives 1, so >
  // and <> hold while < and = do not.
  return number ? sign(*number, value) : 1;
}

// The order of the two operands at row i: below 0, 0, above 0.
int orderAt(const Bound& left, const Bound& right, int32_t i) {
  if (left.integer) {
    if (left.column != nullptr && right.column != nullptr) {
      return compareIntegerCells(left.column->cell(i), right.column->cell(i));
    }
    if (left.column != nullptr) {
      return compareWithInteger(left.column->cell(i), right.value);
    }
    if (right.column != nullptr) {
      // The helper puts the cell first, so the sign is turned round: literal 5 against cell "7"
      // gives 1 there and -1 here.
      return -compareWithInteger(right.column->cell(i), left.value);
    }
    return sign(left.value, right.value);
  }
  std::string_view a = left.column ? left.column->cell(i) : left.text;
  std::string_view b = right.column ? right.column->cell(i) : right.text;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

Result<std::vector<uint8_t>> compareRows(const Relation& relation,
                                         const Predicate& p) {
  Result<Bound> left = bind(relation, p.left);
  if (!left.ok()) return left.failure();
  Result<Bound> right = bind(relation, p.right);
  if (!right.ok()) return right.failure();
  const Bound& a = left.value();
  const Bound& b = right.value();
  // Checked before any row is read, so a mismatch fails even on an empty relation.
  if (a.integer != b.integer) {
    return Failure{"cannot compare " + describe(p.left, a) + " with " +
                       describe(p.right, b),
                   p.left.where, ErrorCode::kType};
  }
  const int32_t rows = relation.getRowCount();
  std::vector<uint8_t> marks(rows);
  if (a.column == nullptr && b.column == nullptr) {
    // A constant: the same for every row.
    std::fill(marks.begin(), marks.end(),
              rows > 0 && holds(p.op, orderAt(a, b, 0)));
    return marks;
  }
  if (a.integer && b.column == nullptr) {
    // The common case, an integer column against a literal, on its own.
    const Attribute& column = *a.column;
    const int64_t value = b.value;
    fill(marks, p.op,
         [&](int32_t i) { return compareWithInteger(column.cell(i), value); });
    return marks;
  }
  fill(marks, p.op, [&](int32_t i) { return orderAt(a, b, i); });
  return marks;
}

}  // namespace

const char* compareOpText(CompareOp op) {
  // Indexed by the enumerator's value, so the order must match CompareOp's declaration.
  static constexpr const char* kTexts[] = {"=", "<>", "<", "<=", ">", ">="};
  return kTexts[static_cast<int>(op)];
}

Predicate Predicate::compare(Operand left, CompareOp op, Operand right) {
  Predicate p;
  p.kind = kCompare;
  p.op = op;
  p.left = std::move(left);
  p.right = std::move(right);
  return p;
}

Predicate Predicate::both(Predicate a, Predicate b) {
  Predicate p;
  p.kind = kAnd;
  p.children.push_back(std::move(a));
  p.children.push_back(std::move(b));
  return p;
}

Predicate Predicate::either(Predicate a, Predicate b) {
  // Borrows the building of the two children and changes only the kind.
  Predicate p = both(std::move(a), std::move(b));
  p.kind = kOr;
  return p;
}

Predicate Predicate::negate(Predicate a) {
  Predicate p;
  p.kind = kNot;
  p.children.push_back(std::move(a));
  return p;
}

std::optional<int64_t> parseInteger(std::string_view text) {
  // Up to 18 digits cannot overflow: the common case, without from_chars.
  if (!text.empty() && text.size() <= 18) {
    size_t i = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits.
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
      // Characters below '0' wrap round to huge unsigned values, so the single test against 9
      // rejects them too, "+" included.
      unsigned digit = static_cast<unsigned char>(text[i]) - '0';
      if (digit > 9) return std::nullopt;
      value = value * 10 + digit;
    }
    // For "-42" the loop starts at index 1, builds 4, then 42, and the sign is applied here.
    return text[0] == '-' ? -value : value;
  }
  int64_t value = 0;
  // Takes empty text and text over 18 characters. A value beyond 64 bits sets error, and trailing
  // characters leave end short of the text's end; both give nullopt.
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() ||
      text.empty()) {
    return std::nullopt;
  }
  return value;
}

int compareIntegerCells(std::string_view a, std::string_view b) {
  std::optional<int64_t> x = parseInteger(a);
  std::optional<int64_t> y = parseInteger(b);
  if (x && y) return sign(*x, *y);
  // Exactly one is a number, and it comes first. Equality is by value, so "007" and "7" were
  // already equal above.
  if (x || y) return x ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

Result<std::vector<uint8_t>> evaluate(const Relation& relation,
                                      const Predicate& predicate) {
  if (predicate.kind == Predicate::kCompare) {
    return compareRows(relation, predicate);
  }
  Result<std::vector<uint8_t>> first =
      evaluate(relation, predicate.children[0]);
  if (!first.ok() || predicate.kind == Predicate::kNot) {
    if (first.ok()) {
      // Marks are exactly 0 or 1, which this keeps, as do the bitwise operators below.
      for (uint8_t& mark : first.value()) mark = !mark;
    }
    return first;
  }
  // Evaluated even if the first marks already settle every row, so a bad operand on this side is
  // still reported.
  Result<std::vector<uint8_t>> second =
      evaluate(relation, predicate.children[1]);
  if (!second.ok()) return second;
  std::vector<uint8_t>& marks = first.value();
  const std::vector<uint8_t>& other = second.value();
  if (predicate.kind == Predicate::kAnd) {
    // Both vectors have one mark per row of the same relation, so one index serves both.
    for (size_t i = 0; i < marks.size(); ++i) marks[i] &= other[i];
  } else {
    for (size_t i = 0; i < marks.size(); ++i) marks[i] |= other[i];
  }
  return first;
}

}  // namespace dbms
