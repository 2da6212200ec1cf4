/*
 * Reads, prints and computes with exact decimals held as 64-bit units beside a scale, 12.34 being
 * 1234 at scale 2. Products and quotients are formed in 128 bits, rounded half away from zero to
 * the scale asked for, and narrowed to 64 bits only after a range check. Text that does not parse
 * and results out of range come back as nothing.
 */
#include "query/Value.h"

#include <charconv>

namespace dbms::query {
namespace {

// GCC's and clang's 128-bit integer, for products and quotients of 64-bit
// units; __extension__ tells -Wpedantic that it is meant.
__extension__ typedef __int128 Wide;

bool inDecimalRange(Wide value) {
  return value < kDecimalLimit && value > -kDecimalLimit;
}

// value / divisor rounded half away from zero; divisor > 0.
Wide divideRounded(Wide value, Wide divisor) {
  // Division truncates toward zero, so the remainder decides the step outward: -25 / 10 gives -2
  // and remainder 5, hence -3. The sign is taken from value because the quotient may be 0, as for
  // -7 / 10, which becomes -1.
  Wide quotient = value / divisor;
  Wide remainder = value % divisor;
  if (remainder < 0) remainder = -remainder;
  if (2 * remainder >= divisor) quotient += value < 0 ? -1 : 1;
  return quotient;
}

Wide wideTen(int32_t n) {
  Wide power = 1;
  for (int32_t i = 0; i < n; ++i) power *= 10;
  return power;
}

}  // namespace

std::string typeName(Type type) {
  switch (type.kind) {
    case Kind::kInteger:
      return "INTEGER";
    case Kind::kDecimal:
      return "DECIMAL(" + std::to_string(type.scale) + ")";
    case Kind::kText:
      return "TEXT";
    case Kind::kBoolean:
      return "BOOLEAN";
    case Kind::kNull:
      return "NULL";
  }
  return "";
}

// n may be at most 18, as 10^19 does not fit in 64 bits.
int64_t powerOfTen(int32_t n) {
  int64_t power = 1;
  for (int32_t i = 0; i < n; ++i) power *= 10;
  return power;
}

std::optional<int64_t> parseInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars takes no "+"; a sign alone is no number.
  size_t start = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  // Checking the digits here also refuses "+-5", which from_chars would read as -5 once the plus
  // is skipped.
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  int64_t value = 0;
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  // With only digits left, what can still fail is a value outside 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "-12.50" gives -1250 at scale 2, trailing zeros counting toward the scale; "5." and ".5" are
// accepted, "." is not.
std::optional<ParsedDecimal> parseDecimal(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  Wide units = 0;
  int32_t scale = 0;
  bool point = false;
  bool digits = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    units = units * 10 + (c - '0');
    if (point) ++scale;
    // Tested after each digit, so units cannot outgrow 128 bits however long the text is.
    if (units >= kDecimalLimit || scale > kMaxScale) return std::nullopt;
  }
  if (!digits) return std::nullopt;
  int64_t value = static_cast<int64_t>(units);
  return ParsedDecimal{negative ? -value : value, scale};
}

std::optional<int64_t> rescale(int64_t units, int32_t from, int32_t to) {
  if (to == from) return units;
  if (to > from) {
    Wide value = static_cast<Wide>(units) * powerOfTen(to - from);
    if (!inDecimalRange(value)) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  // Lowering the scale never increases the magnitude, so no range check is needed: 1255 from scale
  // 3 to 2 becomes 126.
  return static_cast<int64_t>(divideRounded(units, powerOfTen(from - to)));
}

std::string formatDecimal(int64_t units, int32_t scale) {
  bool negative = units < 0;
  // Below 10^18 in magnitude, so the negation cannot overflow.
  std::string digits = std::to_string(negative ? -units : units);
  if (scale > 0) {
    // Pads so that a digit stands before the point: 5 at scale 2 becomes "005", then "0.05".
    if (digits.size() <= static_cast<size_t>(scale)) {
      digits.insert(0, scale + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - scale, 1, '.');
  }
  return negative ? "-" + digits : digits;
}

std::optional<int64_t> multiplyDecimal(int64_t a, int32_t scaleA, int64_t b,
                                       int32_t scaleB, int32_t to) {
  // The product's scale is the sum of both: 1.25 * 0.5 is 625 at scale 3, which rounds to 63 at
  // scale 2.
  Wide product = static_cast<Wide>(a) * b;
  int32_t scale = scaleA + scaleB;
  if (scale > to) {
    product = divideRounded(product, wideTen(scale - to));
  } else {
    product *= wideTen(to - scale);
  }
  if (!inDecimalRange(product)) return std::nullopt;
  return static_cast<int64_t>(product);
}

std::optional<int64_t> divideDecimal(int64_t a, int32_t scaleA, int64_t b,
                                     int32_t scaleB, int32_t to) {
  // a / 10^scaleA / (b / 10^scaleB) at scale to is
  // a * 10^(to + scaleB - scaleA) / b.
  int32_t shift = to + scaleB - scaleA;
  Wide numerator = a;
  Wide denominator = b;
  if (shift >= 0) {
    // Beyond 10^38 the product would leave 128 bits.
    if (shift > 20) return std::nullopt;
    numerator *= wideTen(shift);
  } else {
    // A negative shift scales the divisor instead, so that rounding happens once: 1.2345 / 5 at
    // scale 2 is 12345 / 500, giving 25.
    denominator *= wideTen(-shift);
  }
  // divideRounded needs a positive divisor, so the sign moves to the numerator: 7 / -2 becomes -7
  // / 2 and rounds to -4.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  Wide quotient = divideRounded(numerator, denominator);
  if (!inDecimalRange(quotient)) return std::nullopt;
  return static_cast<int64_t>(quotient);
}

}  // namespace dbms::query
