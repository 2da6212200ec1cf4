/*
 * Computes scalar expressions over a table's rows, a column at a time. evaluate folds the
 * expression tree from its leaves: a column hands on the table's own cells with an offset, a
 * constant hands on one cell, and other nodes build new cells through Node. A case stays out of
 * that fold, because evaluateCase must choose the rows before it evaluates a part, and it calls
 * evaluate again for those rows. evaluateColumn makes a full column of the outcome, rowsWhere the
 * numbers of the rows where a condition is true. Their threaded forms work in blocks, put the
 * blocks together in row order, and fall back on the plain form when a block fails.
 */
#include "algebra/Evaluate.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "algebra/Parser.h"
#include "algebra/Values.h"
#include "query/Parallel.h"

namespace dbms::algebra {

using query::Cells;
using query::Kind;
using query::Type;

namespace {

// The text with its ASCII letters in lower case, or in upper case: as
// lower, upper and ilike fold them, other letters as they are.
std::string withCase(std::string_view text, bool upper) {
  // Only the 26 ASCII letters change, one byte for one byte, so the length stays the same and the
  // bytes of longer UTF-8 sequences, which are all 0x80 or more, pass through untouched.
  std::string value(text);
  for (char& c : value) {
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return value;
}

// What one node computes from its operands' cells, row by row.
class Node {
 public:
  // A node over constant operands alone is itself constant: 1 + 2 over 1000 rows is computed once,
  // in one cell. That cell is computed even when rows is 0. A node with no operands does not count
  // as constant and gets a cell for each row.
  Node(const Scalar& scalar, std::vector<Evaluated> operands, size_t rows)
      : scalar(scalar), operands(std::move(operands)) {
    // The parameter operands has been moved from by now and hides the field, hence this-> here and
    // in the loop.
    bool constant = !this->operands.empty();
    for (const Evaluated& operand : this->operands) {
      constant = constant && operand.constant;
    }
    count = constant ? 1 : rows;
    isConstant = constant;
  }

  // Each case below adds exactly one cell to out per row, in row order, or gives a failure, which
  // discards what out holds so far. The result owns fresh cells, so its first row is cell 0,
  // unlike a column's.
  Result<Evaluated> run() {
    Cells out(scalar.type);
    out.reserve(count);
    std::optional<Failure> failure;
    switch (scalar.kind) {
      case Scalar::kNegate:
        failure = negate(out);
        break;
      case Scalar::kNot:
        // The negation of unknown stays unknown, so NULL gives NULL.
        for (size_t i = 0; i < count; ++i) {
          if (null(0, i)) {
            out.addNull();
          } else {
            out.addNumber(!number(0, i));
          }
        }
        break;
      case Scalar::kAnd:
      case Scalar::kOr:
        logic(out, scalar.kind == Scalar::kAnd);
        break;
      case Scalar::kXor:
        for (size_t i = 0; i < count; ++i) {
          if (null(0, i) || null(1, i)) {
            out.addNull();
          } else {
            // Comparing the two numbers is an exclusive or because a boolean is stored as 0 or 1.
            out.addNumber(number(0, i) != number(1, i));
          }
        }
        break;
      case Scalar::kArithmetic:
        failure = arithmetic(out);
        break;
      case Scalar::kCompare:
        compare(out);
        break;
      case Scalar::kConcat:
        for (size_t i = 0; i < count; ++i) {
          if (null(0, i) || null(1, i)) {
            out.addNull();
          } else {
            // show gives the written form of a cell of another type, so the operands need not be
            // TEXT.
            out.addText(cells(0).show(at(0, i)) + cells(1).show(at(1, i)));
          }
        }
        break;
      case Scalar::kLike:
        for (size_t i = 0; i < count; ++i) {
          if (null(0, i) || null(1, i)) {
            out.addNull();
          } else {
            // For ilike both the text and the pattern are folded to lower case; the wildcards %
            // and _ are no letters and survive it.
            const bool match = scalar.op == "ilike"
                                   ? like(withCase(text(0, i), false),
                                          withCase(text(1, i), false))
                                   : like(text(0, i), text(1, i));
            // negated turns the answer round for the not form. Rows with a NULL have been dealt
            // with above, so they stay NULL in both forms.
            out.addNumber(match != scalar.negated);
          }
        }
        break;
      case Scalar::kIsNull:
        for (size_t i = 0; i < count; ++i) {
          // The one test here that answers true or false on a NULL operand instead of passing the
          // NULL on.
          out.addNumber(null(0, i) != scalar.negated);
        }
        break;
      case Scalar::kCast:
        failure = cast(out);
        break;
      case Scalar::kCall:
        failure = call(out);
        break;
      // evaluate answers these three kinds before it would make a Node, so they compute nothing
      // here.
      case Scalar::kColumn:
      case Scalar::kConstant:
      case Scalar::kCase:  // evaluateCase's
        break;
    }
    if (failure) return *failure;
    return Evaluated{std::make_shared<const Cells>(std::move(out)), isConstant};
  }

 private:
  const Cells& cells(size_t k) const { return *operands[k].cells; }
  // The cell of operand k for row i of this run. A constant has one cell, which serves all rows; a
  // column evaluated for rows 2000 and up has first 2000, so its row 3 is cell 2003. Go through
  // this for each access to an operand's cells.
  size_t at(size_t k, size_t i) const {
    return operands[k].constant ? 0 : operands[k].first + i;
  }
  bool null(size_t k, size_t i) const { return cells(k).isNull(at(k, i)); }
  // The stored number as it is: for a decimal its units, so 1.50 at scale 2 is 150. The cell must
  // not be NULL, which callers check first.
  int64_t number(size_t k, size_t i) const {
    return cells(k).numbers[at(k, i)];
  }
  std::string_view text(size_t k, size_t i) const {
    return cells(k).text(at(k, i));
  }
  // Ties the message to the place in the query's text that this node came from.
  Failure fail(const std::string& message) const {
    return Failure{message, scalar.offset};
  }

  // Subtracts from 0 with a check, since INT64_MIN has no positive counterpart in 64 bits and
  // negating it directly is undefined in C++.
  std::optional<Failure> negate(Cells& out) {
    for (size_t i = 0; i < count; ++i) {
      if (null(0, i)) {
        out.addNull();
        continue;
      }
      int64_t value = number(0, i);
      int64_t negated;
      if (__builtin_sub_overflow(int64_t{0}, value, &negated)) {
        return fail("integer out of range");
      }
      out.addNumber(negated);
    }
    return std::nullopt;
  }

  void logic(Cells& out, bool conjunction) {
    // and: false wins over unknown, which wins over true; or the reverse.
    const int64_t decisive = conjunction ? 0 : 1;
    // With and, the decisive value is 0: false and NULL gives false, because the unknown side
    // cannot change it, while true and NULL gives NULL. With or, the decisive value is 1, and true
    // or NULL gives true.
    for (size_t i = 0; i < count; ++i) {
      bool nullA = null(0, i);
      bool nullB = null(1, i);
      if ((!nullA && number(0, i) == decisive) ||
          (!nullB && number(1, i) == decisive)) {
        out.addNumber(decisive);
      } else if (nullA || nullB) {
        out.addNull();
      } else {
        // Neither side is NULL or decisive here, so both hold the other value, and so does the
        // result.
        out.addNumber(1 - decisive);
      }
    }
  }

  // Works on stored units. For +, - and %, two decimals must already be at one scale, as their
  // units are combined directly; * and / take the scales of both sides. The first row that fails
  // ends the whole computation.
  std::optional<Failure> arithmetic(Cells& out) {
    const char op = scalar.op[0];
    const bool decimal = scalar.type.kind == Kind::kDecimal;
    const int32_t scaleA = cells(0).type.scale;
    const int32_t scaleB = cells(1).type.scale;
    for (size_t i = 0; i < count; ++i) {
      if (null(0, i) || null(1, i)) {
        out.addNull();
        continue;
      }
      const int64_t a = number(0, i);
      const int64_t b = number(1, i);
      int64_t result = 0;
      bool overflow = false;
      // Tested before any division, as dividing by 0 is undefined in C++. A decimal zero has 0
      // units at any scale, so one test serves both types.
      if ((op == '/' || op == '%') && b == 0) return fail("division by zero");
      // One path for integers and decimals: -7 % 3 gives -1, and 5.50 % 2.00 at scale 2 is 550 %
      // 200 = 150 units, which is 1.50.
      if (op == '%') {
        // The remainder of the quotient truncated toward zero, with the
        // dividend's sign; both sides are at the result's scale. Only
        // INT64_MIN % -1 overflows in C++, and its remainder is 0.
        out.addNumber(b == -1 ? 0 : a % b);
        continue;
      }
      if (!decimal) {
        if (op == '+') overflow = __builtin_add_overflow(a, b, &result);
        if (op == '-') overflow = __builtin_sub_overflow(a, b, &result);
        if (op == '*') overflow = __builtin_mul_overflow(a, b, &result);
        if (op == '/') {
          // The only quotient of two int64_t values that does not fit, being 2^63. It has to be
          // caught before the division, which would be undefined.
          overflow = a == INT64_MIN && b == -1;
          if (!overflow) result = a / b;
        }
        if (overflow) return fail("integer out of range");
      } else {
        std::optional<int64_t> value;
        if (op == '+' || op == '-') {
          // Below 2 * 10^18 in size, the sum cannot overflow an int64_t, so it can be computed
          // first and held against the limit afterwards. At scale 2, 1.50 + 0.25 is 150 + 25 = 175
          // units.
          int64_t sum = op == '+' ? a + b : a - b;  // both below 10^18
          if (sum < query::kDecimalLimit && sum > -query::kDecimalLimit) {
            value = sum;
          }
        } else if (op == '*') {
          // The two sides may differ in scale here, so both scales go along with the scale wanted.
          // An empty result means that the product does not fit, and is reported below.
          value =
              query::multiplyDecimal(a, scaleA, b, scaleB, scalar.type.scale);
        } else {
          value = query::divideDecimal(a, scaleA, b, scaleB, scalar.type.scale);
        }
        if (!value) return fail("decimal out of range");
        result = *value;
      }
      out.addNumber(result);
    }
    return std::nullopt;
  }

  // Reduces each pair to an order of -1, 0 or 1 and reads the operator from that. Numbers are
  // compared by their units, so both sides must share a scale: 1.5 is 15 units at scale 1 but 150
  // at scale 2.
  void compare(Cells& out) {
    const std::string& op = scalar.op;
    const bool texts = cells(0).type.kind == Kind::kText;
    for (size_t i = 0; i < count; ++i) {
      if (null(0, i) || null(1, i)) {
        out.addNull();
        continue;
      }
      int order;
      if (texts) {
        // Compares byte by byte, which for UTF-8 is the order of code points, not that of a
        // language's alphabet. Only the sign of c has a meaning.
        int c = text(0, i).compare(text(1, i));
        order = c < 0 ? -1 : (c > 0 ? 1 : 0);
      } else {
        int64_t a = number(0, i);
        int64_t b = number(1, i);
        order = a < b ? -1 : (a > b ? 1 : 0);
      }
      // The last branch takes >= and whatever else op may hold, so a new operator needs a branch
      // of its own ahead of it.
      bool holds = op == "="    ? order == 0
                   : op == "<>" ? order != 0
                   : op == "<"  ? order < 0
                   : op == "<=" ? order <= 0
                   : op == ">"  ? order > 0
                                : order >= 0;
      out.addNumber(holds);
    }
  }

  // Whether the text matches the pattern, % any run of characters and _
  // one character (a UTF-8 sequence); case counts.
  static bool like(std::string_view text, std::string_view pattern) {
    // The index after the character at i: one byte on, then past the UTF-8 continuation bytes,
    // which have the form 10xxxxxx. This is what lets _ take a whole character.
    auto step = [](std::string_view s, size_t i) {
      ++i;
      while (i < s.size() &&
             (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        ++i;
      }
      return i;
    };
    size_t t = 0;
    size_t p = 0;
    // starP is the place in the pattern just after the latest %, npos before one is met; starT is
    // where the text resumes once that % has taken its run. Going back to the latest % is enough,
    // as an earlier one gains nothing from a longer run.
    size_t starP = std::string_view::npos;
    size_t starT = 0;
    while (t < text.size()) {
      // The wildcards are tested before the plain comparison, so % and _ in the pattern stay
      // wildcards even where the text holds the same character.
      if (p < pattern.size() && pattern[p] == '%') {
        starP = ++p;
        starT = t;
      } else if (p < pattern.size() && pattern[p] == '_') {
        p = step(pattern, p);
        t = step(text, t);
      } else if (p < pattern.size() && pattern[p] == text[t]) {
        ++p;
        ++t;
      } else if (starP != std::string_view::npos) {
        // A mismatch after a %: let it take one more character and try the rest of the pattern
        // again. For abcbd and a%bd, the first try at bd fails on c, the next starts at c and
        // fails, and the one after matches the final bd.
        p = starP;
        starT = step(text, starT);
        t = starT;
      } else {
        return false;
      }
    }
    while (p < pattern.size() && pattern[p] == '%') ++p;
    // The text is used up, so the match holds only if nothing but % was left of the pattern, each
    // standing for no characters.
    return p == pattern.size();
  }

  // The order of the tests matters: a TEXT target comes first and takes sources of all types, then
  // a TEXT source is parsed, so that the branches after them see only numbers as operands. The
  // first cell that cannot be cast fails the whole cast.
  std::optional<Failure> cast(Cells& out) {
    const Type from = cells(0).type;
    const Type to = scalar.type;
    for (size_t i = 0; i < count; ++i) {
      // An operand of the null type has nothing to convert, so its cells give NULL whatever the
      // target.
      if (null(0, i) || from.kind == Kind::kNull) {
        out.addNull();
        continue;
      }
      if (to.kind == Kind::kText) {
        out.addText(cells(0).show(at(0, i)));
        continue;
      }
      if (from.kind == Kind::kText) {
        std::optional<int64_t> value = fromText(text(0, i), to);
        if (!value) return failedFromText(text(0, i), to);
        out.addNumber(*value);
        continue;
      }
      if (to.kind == Kind::kBoolean) {  // of an integer or a boolean
        out.addNumber(number(0, i) != 0);
        continue;
      }
      if (to.kind == Kind::kInteger) {
        // A decimal rounds half away from zero, as SQL's cast does; a
        // boolean is 1 or 0.
        out.addNumber(from.kind == Kind::kDecimal
                          ? *query::rescale(number(0, i), from.scale, 0)
                          : number(0, i));
        continue;
      }
      // What is left is a cast to DECIMAL. An integer or a boolean counts as scale 0, so 7 cast to
      // scale 2 becomes 700 units.
      int32_t scale = from.kind == Kind::kDecimal ? from.scale : 0;
      int64_t value = number(0, i);
      // An INTEGER can reach about 9.2 * 10^18, beyond the limit for a decimal's units, so it is
      // checked before it is scaled.
      if (from.kind == Kind::kInteger &&
          (value >= query::kDecimalLimit || value <= -query::kDecimalLimit)) {
        return fail("decimal out of range");
      }
      std::optional<int64_t> units = query::rescale(value, scale, to.scale);
      if (!units) return fail("decimal out of range");
      out.addNumber(*units);
    }
    return std::nullopt;
  }

  // The text's value as the type, blanks around it aside: a number as
  // the language writes it, or for a boolean true, t, yes, y, on or 1 and
  // false, f, no, n, off or 0, in any case. Nothing where it is none.
  static std::optional<int64_t> fromText(std::string_view value, Type to) {
    // failedFromText trims the same characters; the two must agree, or the reason given would be
    // for another text than the one parsed.
    value = trimmed(value, " \t\r\n", true, true);
    if (to.kind == Kind::kInteger) return query::parseInteger(value);
    if (to.kind == Kind::kDecimal) {
      // The text is read at the scale it is written in, then brought to the target's: 1.5 is 15
      // units at scale 1 and 150 at scale 2.
      std::optional<query::ParsedDecimal> parsed = query::parseDecimal(value);
      if (!parsed) return std::nullopt;
      return query::rescale(parsed->units, parsed->scale, to.scale);
    }
    const std::string word = lowerCase(std::string(value));
    for (std::string_view yes : kTrueWords) {
      if (word == yes) return 1;
    }
    for (std::string_view no : kFalseWords) {
      if (word == no) return 0;
    }
    return std::nullopt;
  }

  // Why fromText gave nothing: a number too large for the type, or a text
  // that is none of its values.
  Failure failedFromText(std::string_view value, Type to) const {
    // Looks only at the form of the text, since fromText has already refused it: a well formed
    // number can then only have been too large.
    std::string_view bare = trimmed(value, " \t\r\n", true, true);
    // A sign, then digits with at most one point among them (for a
    // decimal): a number, if too large.
    if (!bare.empty() && (bare[0] == '-' || bare[0] == '+')) {
      // Takes off one sign at most, so in --5 a sign is left that is no digit, and the text is
      // reported as no number.
      bare.remove_prefix(1);
    }
    // Counting is enough to know the form: 12.5 has 3 digits and 1 point in 4 bytes, so it is a
    // decimal; 1.2.3 adds up too, but has 2 points.
    size_t digits = 0;
    size_t points = 0;
    for (char c : bare) {
      digits += c >= '0' && c <= '9';
      points += c == '.';
    }
    const bool integral = digits > 0 && digits == bare.size();
    if (to.kind == Kind::kInteger && integral) {
      return fail("integer out of range");
    }
    if (to.kind == Kind::kDecimal && digits > 0 &&
        digits + points == bare.size() && points <= 1) {
      return fail("decimal out of range");
    }
    return fail("cannot cast " + quoteString(value) + " to " +
                query::typeName(to));
  }

  // Counts the bytes that are not UTF-8 continuation bytes, one for each character, so é in its
  // two-byte form counts once.
  static size_t characters(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
  }

  // The byte offset of character index k (from 0) of text, or its size.
  static size_t byteOf(std::string_view text, int64_t k) {
    // A k of 0 or less gives 0 and one past the end gives the size, so the result can go to substr
    // as it is. In né, with é in two bytes, index 1 is byte 1 and index 2 is byte 3, the size.
    size_t i = 0;
    while (k > 0 && i < text.size()) {
      ++i;
      while (i < text.size() &&
             (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        ++i;
      }
      --k;
    }
    return i;
  }

  // Whether the two operands' cells of row i, neither NULL, are equal.
  bool sameValue(size_t i) const {
    // Numbers are compared by their units, so two decimals must be at the same scale for this to
    // mean equal values.
    if (cells(0).type.kind == Kind::kText) return text(0, i) == text(1, i);
    return number(0, i) == number(1, i);
  }

  // value without the characters of set at its start (front) and its end
  // (back); a character is a whole UTF-8 sequence.
  static std::string_view trimmed(std::string_view value, std::string_view set,
                                  bool front, bool back) {
    // Compares whole sequences, not bytes, because two characters may share a byte and trimming by
    // bytes could cut one in half.
    auto inSet = [set](std::string_view character) {
      for (size_t k = 0; k < set.size();) {
        const size_t next = k + byteOf(set.substr(k), 1);
        if (set.substr(k, next - k) == character) return true;
        k = next;
      }
      return false;
    };
    while (front && !value.empty()) {
      const size_t end = byteOf(value, 1);
      if (!inSet(value.substr(0, end))) break;
      value.remove_prefix(end);
    }
    while (back && !value.empty()) {
      // Steps back over continuation bytes to the start of the last character, so that it is
      // tested and removed as a whole.
      size_t start = value.size() - 1;
      while (start > 0 &&
             (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80) {
        --start;
      }
      if (!inSet(value.substr(start))) break;
      value.remove_suffix(value.size() - start);
    }
    return value;
  }

  // value with every from, left to right and not overlapping, made to;
  // an empty from changes nothing.
  static std::string replaced(std::string_view value, std::string_view from,
                              std::string_view to) {
    // Needed for the loop to end: an empty from would be found at the same place again and again
    // without at moving on.
    if (from.empty()) return std::string(value);
    std::string out;
    size_t at = 0;
    for (size_t found = value.find(from); found != std::string_view::npos;
         found = value.find(from, at)) {
      // Copies what lies between the last match and this one, then to. The search goes on in
      // value, not in out, so text put in is not searched again: aaa with aa made b gives ba.
      out.append(value.substr(at, found - at)).append(to);
      at = found + from.size();
    }
    return out.append(value.substr(at));
  }

  // coalesce, concat and nullif come first because they give NULL a meaning of their own; a
  // function placed after the anyNull test gets NULL for any NULL operand without being computed.
  std::optional<Failure> call(Cells& out) {
    const std::string& name = scalar.op;
    for (size_t i = 0; i < count; ++i) {
      if (name == "coalesce") {
        // Finds the first operand that is not NULL in this row. Its cell is appended to out
        // unconverted, so the operands need the result's type.
        size_t k = 0;
        while (k < operands.size() && null(k, i)) ++k;
        if (k == operands.size()) {
          out.addNull();
        } else {
          out.appendOne(cells(k), at(k, i));
        }
        continue;
      }
      if (name == "concat") {
        // NULL as the empty text, as PostgreSQL's concat takes it.
        std::string value;
        for (size_t k = 0; k < operands.size(); ++k) {
          if (!null(k, i)) value += cells(k).show(at(k, i));
        }
        out.addText(value);
        continue;
      }
      if (name == "nullif") {
        // The first, unless the second is there and equal to it.
        if (null(0, i) || (!null(1, i) && sameValue(i))) {
          out.addNull();
        } else {
          out.appendOne(cells(0), at(0, i));
        }
        continue;
      }
      bool anyNull = false;
      for (size_t k = 0; k < operands.size(); ++k)
        anyNull = anyNull || null(k, i);
      if (anyNull) {
        out.addNull();
        continue;
      }
      if (name == "year" || name == "month" || name == "day" ||
          name == "date") {
        const std::string_view value = text(0, i);
        const std::optional<DateParts> parts = dateParts(value, true);
        if (!parts) {
          return fail(name + " needs a date (YYYY-MM-DD), not " +
                      quoteString(value));
        }
        if (name == "date") {
          // Cuts off whatever follows the date: the first ten bytes are the length of YYYY-MM-DD.
          out.addText(value.substr(0, 10));
        } else {
          out.addNumber(name == "year"    ? parts->year
                        : name == "month" ? parts->month
                                          : parts->day);
        }
        continue;
      }
      if (name == "lower" || name == "upper") {
        out.addText(withCase(text(0, i), name == "upper"));
      } else if (name == "length") {
        out.addNumber(static_cast<int64_t>(characters(text(0, i))));
      } else if (name == "abs") {
        int64_t value = number(0, i);
        // Its absolute value, 2^63, does not fit in an int64_t.
        if (value == INT64_MIN) return fail("integer out of range");
        out.addNumber(value < 0 ? -value : value);
      } else if (name == "round") {
        if (cells(0).type.kind != Kind::kDecimal) {
          out.addNumber(number(0, i));
          continue;
        }
        // Brings the units to the scale of the result, rounding halves away from zero: 2.345 to
        // scale 2 goes from 2345 to 235 units.
        std::optional<int64_t> units = query::rescale(
            number(0, i), cells(0).type.scale, scalar.type.scale);
        if (!units) return fail("decimal out of range");
        out.addNumber(*units);
      } else if (name == "floor" || name == "ceil") {
        // The integer at or below (floor) or above (ceil) the value.
        int64_t value = number(0, i);
        if (cells(0).type.kind == Kind::kDecimal) {
          // The units in 1, so at scale 1 it is 10. For -1.5, -15 / 10 gives -1 with a negative
          // remainder, which floor corrects to -2 and ceil leaves; for 1.5, ceil corrects 1 to 2.
          // An exact value has remainder 0 and stays.
          const int64_t unit = query::powerOfTen(cells(0).type.scale);
          int64_t whole = value / unit;  // toward zero
          if (name == "floor" && value % unit < 0) --whole;
          if (name == "ceil" && value % unit > 0) ++whole;
          value = whole;
        }
        out.addNumber(value);
      } else if (name == "trim" || name == "ltrim" || name == "rtrim") {
        // Without a second operand, blanks are trimmed. Each name excludes one side: rtrim leaves
        // the front alone, ltrim the back, and trim does both.
        out.addText(trimmed(text(0, i), operands.size() == 2 ? text(1, i) : " ",
                            name != "rtrim", name != "ltrim"));
      } else if (name == "replace") {
        out.addText(replaced(text(0, i), text(1, i), text(2, i)));
      } else {  // substr: characters start .. start + length - 1, from 1
        std::string_view value = text(0, i);
        int64_t start = number(1, i);
        // end is the index just after the last character wanted; INT64_MAX stands for the end of
        // the text, as when no length is given.
        int64_t end = INT64_MAX;
        if (operands.size() == 3) {
          int64_t length = number(2, i);
          if (length < 0) return fail("substr's length must not be negative");
          // The length is not negative here, so an overflow can only mean an end beyond any text.
          if (__builtin_add_overflow(start, length, &end)) end = INT64_MAX;
        }
        // Characters before the first one count toward the length but give nothing: substr of
        // hello from 0 for 3 has end 3 and first 1, and gives he.
        int64_t first = std::max<int64_t>(start, 1);
        if (end <= first) {
          out.addText("");
          continue;
        }
        // From character indexes to byte offsets. A start past the end makes both offsets the
        // text's size, which gives an empty text.
        size_t from = byteOf(value, first - 1);
        size_t to = end == INT64_MAX ? value.size() : byteOf(value, end - 1);
        out.addText(value.substr(from, to - from));
      }
    }
    return std::nullopt;
  }

  // Held by reference, so the expression must outlive the node; evaluate makes each Node, runs it
  // and drops it in one statement.
  const Scalar& scalar;
  std::vector<Evaluated> operands;
  // The number of cells that run produces: 1 for a constant node, else the number of rows.
  size_t count = 0;
  bool isConstant = false;
};

// The input's rows as a table of their own, of the columns that scalar
// reads alone: the others are left without cells, as it never reads them.
query::Table rowsOf(const query::Table& input,
                    const std::vector<uint32_t>& rows, const Scalar& scalar) {
  query::Table table;
  table.rows = rows.size();
  // Keeps the number of columns, so that a column node's index finds the same column here as in
  // the input.
  table.columns.resize(input.columns.size());
  for (size_t j : columnsRead(scalar)) {
    const Cells& source = *input.columns[j].cells;
    Cells cells(source.type);
    cells.append(source, rows);
    table.columns[j].cells = std::make_shared<const Cells>(std::move(cells));
  }
  return table;
}

// Declared ahead because evaluate and evaluateCase call each other.
Result<Evaluated> evaluateCase(const Scalar& node, const query::Table& input,
                               size_t first, size_t last);

}  // namespace

// The value for the rows first .. last - 1. A column is not copied: its cells are shared, and
// first tells where the block starts in them. The last argument of the fold keeps it from going
// into a case's children, which would otherwise be computed for all rows, those the case rules out
// included.
Result<Evaluated> evaluate(const Scalar& root, const query::Table& input,
                           size_t first, size_t last) {
  return foldTree<Evaluated>(
      root,
      [&](const Scalar& node,
          std::vector<Evaluated> operands) -> Result<Evaluated> {
        if (node.kind == Scalar::kColumn) {
          return Evaluated{input.columns[node.column].cells, false, first};
        }
        if (node.kind == Scalar::kConstant) {
          return Evaluated{node.constant, true};
        }
        if (node.kind == Scalar::kCase) {
          return evaluateCase(node, input, first, last);
        }
        return Node(node, std::move(operands), last - first).run();
      },
      [](const Scalar& node) { return node.kind != Scalar::kCase; });
}

namespace {

// A case's value for the input's rows first .. last - 1: each when's
// condition for the rows that no earlier when took, and each value for
// the rows that take it alone, so that a value that would fail on other
// rows (a division by zero that its when rules out) is not computed on
// them. Each part is computed a column at a time over its rows.
Result<Evaluated> evaluateCase(const Scalar& node, const query::Table& input,
                               size_t first, size_t last) {
  const size_t n = last - first;
  // Row numbers are 32 bits wide here and in the other row lists, which bounds the number of rows
  // of a table.
  std::vector<uint32_t> pending(n);  // rows of the input, in order
  for (size_t i = 0; i < n; ++i) pending[i] = static_cast<uint32_t>(first + i);
  // For each of the block's rows, the value it takes and its place there.
  std::vector<uint32_t> valueOf(n);
  std::vector<uint32_t> placeOf(n);
  std::vector<Evaluated> values;
  // rows is a part of the block in ascending order, so when it has n entries it is the whole
  // block, and can be evaluated in place without copying cells. Otherwise the rows are gathered in
  // a small table. Either way entry k of rows is row k of the result.
  auto over = [&](const Scalar& scalar, const std::vector<uint32_t>& rows) {
    if (rows.size() == n) return evaluate(scalar, input, first, last);
    return evaluate(scalar, rowsOf(input, rows, scalar), 0, rows.size());
  };
  // Computes value for these rows and notes for each where to find it. values.size() is read
  // before the push_back, so it is the index that the new value is about to get.
  auto take = [&](const Scalar& value,
                  const std::vector<uint32_t>& rows) -> std::optional<Failure> {
    Result<Evaluated> computed = over(value, rows);
    if (!computed.ok()) return computed.failure();
    for (size_t k = 0; k < rows.size(); ++k) {
      valueOf[rows[k] - first] = static_cast<uint32_t>(values.size());
      placeOf[rows[k] - first] = static_cast<uint32_t>(k);
    }
    values.push_back(std::move(computed.value()));
    return std::nullopt;
  };
  // The children are pairs of condition and value, then the value of the else: two whens make 5
  // children, and 5 / 2 is 2. The else has to be there, as children.back() is taken for it below.
  const size_t whens = node.children.size() / 2;
  // Stops once all rows are taken, so later conditions are not computed and cannot fail.
  for (size_t w = 0; w < whens && !pending.empty(); ++w) {
    Result<Evaluated> test = over(node.children[2 * w], pending);
    if (!test.ok()) return test.failure();
    const Evaluated& holds = test.value();
    std::vector<uint32_t> taken;
    std::vector<uint32_t> rest;
    for (size_t i = 0; i < pending.size(); ++i) {
      const size_t at = holds.constant ? 0 : holds.first + i;
      // A condition that is NULL does not hold, and the row goes on to the next when.
      const bool yes = !holds.cells->isNull(at) && holds.cells->numbers[at];
      (yes ? taken : rest).push_back(pending[i]);
    }
    if (!taken.empty()) {
      if (auto failure = take(node.children[2 * w + 1], taken)) {
        return *failure;
      }
    }
    pending = std::move(rest);
  }
  if (!pending.empty()) {
    if (auto failure = take(node.children.back(), pending)) return *failure;
  }
  Cells out(node.type);
  out.reserve(n);
  // Puts the values back in row order. With rows 10 to 13, of which the first when takes 11 and 13
  // and the else 10 and 12, valueOf is 1, 0, 1, 0 and placeOf is 0, 0, 1, 1.
  for (size_t i = 0; i < n; ++i) {
    const Evaluated& value = values[valueOf[i]];
    out.appendOne(*value.cells, value.constant ? 0 : value.first + placeOf[i]);
  }
  return Evaluated{std::make_shared<const Cells>(std::move(out)), false};
}

}  // namespace

Result<Evaluated> evaluate(const Scalar& root, const query::Table& input) {
  return evaluate(root, input, 0, input.rows);
}

Result<std::shared_ptr<const query::Cells>> evaluateColumn(
    const Scalar& scalar, const query::Table& input) {
  Result<Evaluated> result = evaluate(scalar, input);
  if (!result.ok()) return result.failure();
  Evaluated& value = result.value();
  // Over the whole table the value starts at cell 0, so its cells are the column already, and for
  // a plain column they are the table's own, shared. Only a constant has to be repeated for each
  // row.
  if (!value.constant) return value.cells;
  Cells column(value.cells->type);
  column.reserve(input.rows);
  for (size_t i = 0; i < input.rows; ++i) column.appendOne(*value.cells, 0);
  return std::shared_ptr<const Cells>(
      std::make_shared<const Cells>(std::move(column)));
}

namespace {

// How evaluating a table a block of rows at a time went.
enum class ByBlocks { kDone, kFailed, kStopped };

// Evaluates scalar over each block of the input's rows on up to threads
// threads, handing each block's value to take(value, first, last); stops
// at the first failure.
ByBlocks eachBlockEvaluated(
    const Scalar& scalar, const query::Table& input, Threads threads,
    const query::Stop& stop,
    const std::function<void(Evaluated&, size_t, size_t)>& take) {
  // Shared by the threads: once a block has failed, blocks not yet begun return at once. The
  // failure itself is dropped, so a caller that needs it evaluates again.
  std::atomic<bool> failed{false};
  const bool whole = query::eachBlock(
      input.rows, threads, stop, [&](size_t first, size_t last) {
        if (failed) return;
        Result<Evaluated> value = evaluate(scalar, input, first, last);
        if (!value.ok()) {
          failed = true;
          return;
        }
        // May run on several threads at once, so take must write only to what belongs to its own
        // block.
        take(value.value(), first, last);
      });
  if (!whole) return ByBlocks::kStopped;
  return failed ? ByBlocks::kFailed : ByBlocks::kDone;
}

}  // namespace

Result<std::shared_ptr<const query::Cells>> evaluateColumn(
    const Scalar& scalar, const query::Table& input, Threads threads,
    const query::Stop& stop) {
  const size_t blocks = query::blocksOf(input.rows);
  // One thread or one block gains nothing from the split, but with a stop the blocks are used
  // anyway so that the work can be interrupted. A plain column must go this way: the code below
  // takes a part's cells without looking at first, and a column's cells are those of the whole
  // table.
  if (((threads <= 1 || blocks < 2) && !stop) ||
      scalar.kind == Scalar::kColumn) {
    return evaluateColumn(scalar, input);
  }
  std::vector<std::shared_ptr<const Cells>> parts(blocks);
  const ByBlocks went = eachBlockEvaluated(
      scalar, input, threads, stop,
      [&](Evaluated& value, size_t first, size_t last) {
        // Each block has a slot of its own, sized beforehand, so the threads need no lock.
        std::shared_ptr<const Cells>& part = parts[first / query::kBlockRows];
        // A constant's single cell is repeated for the block's rows, because the parts are joined
        // end to end and must have a cell for each row.
        if (value.constant) {
          Cells cells(scalar.type);
          cells.reserve(last - first);
          for (size_t i = first; i < last; ++i) {
            cells.appendOne(*value.cells, 0);
          }
          part = std::make_shared<const Cells>(std::move(cells));
        } else {
          part = std::move(value.cells);
        }
      });
  if (went == ByBlocks::kStopped) return Failure{"interrupted", 0};
  // Which block fails first depends on the threads. Evaluating again in one piece gives the same
  // failure as the plain form, whatever the timing.
  if (went == ByBlocks::kFailed) return evaluateColumn(scalar, input);
  return std::shared_ptr<const Cells>(std::make_shared<const Cells>(
      query::joinCells(scalar.type, parts, threads)));
}

namespace {

// Appends to rows, numbered from first, those of the value (for rows
// first .. last - 1) where it is true.
void appendTrue(const Evaluated& value, size_t first, size_t last,
                std::vector<uint32_t>& rows) {
  const Cells& cells = *value.cells;
  // The type is checked before numbers is read, so a value that is NULL or not a boolean counts as
  // not true.
  auto holds = [&cells](size_t i) {
    return !cells.isNull(i) && cells.type.kind == Kind::kBoolean &&
           cells.numbers[i] != 0;
  };
  if (value.constant) {
    if (!holds(0)) return;
    for (size_t i = first; i < last; ++i) {
      rows.push_back(static_cast<uint32_t>(i));
    }
    return;
  }
  // Two numberings meet here: value.first + i is the cell, first + i the row of the table. For a
  // block from row 2000, row 2003 is cell 3 of a computed value but cell 2003 of a plain column.
  for (size_t i = 0; i < last - first; ++i) {
    if (holds(value.first + i))
      rows.push_back(static_cast<uint32_t>(first + i));
  }
}

}  // namespace

// The rows come out in ascending order, and those where the condition is NULL are left out along
// with the false ones.
Result<std::vector<uint32_t>> rowsWhere(const Scalar& condition,
                                        const query::Table& input) {
  Result<Evaluated> result = evaluate(condition, input);
  if (!result.ok()) return result.failure();
  std::vector<uint32_t> rows;
  appendTrue(result.value(), 0, input.rows, rows);
  return rows;
}

Result<std::vector<uint32_t>> rowsWhere(const Scalar& condition,
                                        const query::Table& input,
                                        Threads threads,
                                        const query::Stop& stop) {
  const size_t blocks = query::blocksOf(input.rows);
  // A plain column needs no exception here, as it does in evaluateColumn, because appendTrue takes
  // value.first into account.
  if ((threads <= 1 || blocks < 2) && !stop) {
    return rowsWhere(condition, input);
  }
  std::vector<std::vector<uint32_t>> found(blocks);
  const ByBlocks went = eachBlockEvaluated(
      condition, input, threads, stop,
      [&](Evaluated& value, size_t first, size_t last) {
        appendTrue(value, first, last, found[first / query::kBlockRows]);
      });
  if (went == ByBlocks::kStopped) return Failure{"interrupted", 0};
  if (went == ByBlocks::kFailed) return rowsWhere(condition, input);
  // Adds up the sizes first so that rows is allocated once. Joining in block order keeps the row
  // numbers ascending, the same list as the plain form gives.
  size_t count = 0;
  for (const std::vector<uint32_t>& block : found) count += block.size();
  std::vector<uint32_t> rows;
  rows.reserve(count);
  for (const std::vector<uint32_t>& block : found) {
    rows.insert(rows.end(), block.begin(), block.end());
  }
  return rows;
}

}  // namespace dbms::algebra
