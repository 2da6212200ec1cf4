// Conditions on the rows of a relation, for selections and theta joins:
// comparisons between columns and literals, combined with and, or and not.
//
// A column whose type text is exactly "INTEGER" holds integers
// (Attribute::isIntegerType), any other column text. Integers compare as
// numbers and text as bytes; comparing one with the other is a type error. An
// INTEGER cell that is not a decimal integer (the console accepts any unquoted
// token there) orders after every number, and such cells order among themselves
// by their bytes.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Result.h"
#include "storage/Relation.h"

namespace dbms {

enum class CompareOp { kEq, kNe, kLt, kLe, kGt, kGe };

// The operator's text: "=", "<>", "<", "<=", ">", ">=".
const char* compareOpText(CompareOp op);

struct Operand {
  enum Kind { kColumn, kInteger, kText };
  Kind kind = kColumn;
  // The column's name, or the literal: an integer's digits, a text's bytes.
  std::string text;
  int64_t integer = 0;  // the value of an integer literal
  // The caller's position of the operand, returned in a failure about it.
  size_t where = 0;
};

// A tree: a comparison, or and / or of two conditions, or not of one.
struct Predicate {
  enum Kind { kCompare, kAnd, kOr, kNot };
  Kind kind = kCompare;
  CompareOp op = CompareOp::kEq;  // of a comparison
  Operand left;
  Operand right;
  std::vector<Predicate> children;  // two for and / or, one for not

  static Predicate compare(Operand left, CompareOp op, Operand right);
  static Predicate both(Predicate a, Predicate b);    // and
  static Predicate either(Predicate a, Predicate b);  // or
  static Predicate negate(Predicate a);               // not
};

// The cell's value when it is a decimal integer in 64 bits: an optional
// "-", then digits, nothing else.
std::optional<int64_t> parseInteger(std::string_view text);

// A mark for every row of the relation, 1 where the condition holds. Fails,
// with the operand's position, on a column the relation lacks or has twice,
// and on a comparison of an integer with text.
Result<std::vector<uint8_t>> evaluate(const Relation& relation,
                                      const Predicate& predicate);

// How two cells of integer columns compare, by the rule above: below 0, 0 or
// above 0. Also used where a join matches integers.
int compareIntegerCells(std::string_view a, std::string_view b);

}  // namespace dbms
