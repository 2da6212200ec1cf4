// The values of dbms-algebra's typed tables: 64-bit integers, exact
// decimals, text and booleans, any of which may be NULL; how they are read
// from text and written as text, and the arithmetic of decimals.
//
// A DECIMAL is an integer count of units of 10^-scale, scale 0 to 18, whose
// magnitude stays below 10^18: 2.75 is 275 units at scale 2. A column holds
// its decimals at one scale, so that equal values have equal units and
// compare as machine words.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbms::query {

enum class Kind : uint8_t { kInteger, kDecimal, kText, kBoolean, kNull };

// A column's type: its kind and, for a DECIMAL, its scale. kNull is the
// type of the literal null alone, which goes with every other.
struct Type {
  Kind kind = Kind::kText;
  int32_t scale = 0;  // digits after the point, of a DECIMAL

  static Type integer() { return {Kind::kInteger, 0}; }
  static Type decimal(int32_t scale) { return {Kind::kDecimal, scale}; }
  static Type text() { return {Kind::kText, 0}; }
  static Type boolean() { return {Kind::kBoolean, 0}; }
  static Type null() { return {Kind::kNull, 0}; }

  bool numeric() const {
    return kind == Kind::kInteger || kind == Kind::kDecimal;
  }
  bool operator==(const Type&) const = default;
};

inline constexpr int32_t kMaxScale = 18;
inline constexpr int64_t kDecimalLimit = 1000000000000000000;  // 10^18

// "INTEGER", "DECIMAL(2)", "TEXT", "BOOLEAN", "NULL".
std::string typeName(Type type);

// 10^n for n in 0 .. 18.
int64_t powerOfTen(int32_t n);

// A decimal integer in 64 bits: an optional sign, then digits, nothing
// else; leading zeros allowed.
std::optional<int64_t> parseInteger(std::string_view text);

// A decimal number: an optional sign, digits with at most one point among
// or after them (at least one digit), nothing else; its digits after the
// point say its scale. Nothing when it has more than 18 digits after the
// point or its magnitude reaches 10^18.
struct ParsedDecimal {
  int64_t units = 0;
  int32_t scale = 0;
};
std::optional<ParsedDecimal> parseDecimal(std::string_view text);

// The units at another scale: exact when the scale grows (nothing when that
// overflows), rounded half away from zero when it shrinks.
std::optional<int64_t> rescale(int64_t units, int32_t from, int32_t to);

// The text of a decimal: "-2.50" for -250 at scale 2, "0.05", "7".
std::string formatDecimal(int64_t units, int32_t scale);

// The product and the quotient of two decimals at scale to, rounded half
// away from zero; nothing when the result leaves the range. The quotient's
// divisor is not 0.
std::optional<int64_t> multiplyDecimal(int64_t a, int32_t scaleA, int64_t b,
                                       int32_t scaleB, int32_t to);
std::optional<int64_t> divideDecimal(int64_t a, int32_t scaleA, int64_t b,
                                     int32_t scaleB, int32_t to);

}  // namespace dbms::query
