/*
 * Builds a typed table from the flat list of values of a relation written out in braces, one
 * column at a time. valuesTable gathers a column's fields, cellsOf settles one type for them and
 * converts each, and the first value that does not fit ends the whole with a failure at its
 * offset. The type is settled before a cell is stored, since a decimal's scale depends on the
 * whole column. dateParts checks the texts of date columns and can be called by itself.
 */
#include "algebra/Values.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algebra/Parser.h"
#include "query/Value.h"

namespace dbms::algebra {
namespace {

using query::Kind;
using query::Type;

bool isNull(const Field& field) {
  return !field.quoted &&
         (field.text.empty() || lowerCase(field.text) == "null");
}

std::optional<bool> truthOf(std::string_view text) {
  const std::string word = lowerCase(std::string(text));
  if (word == "true") return true;
  if (word == "false") return false;
  return std::nullopt;
}

// The type of a column without one: what every value that is not NULL is.
Type typeOf(const std::vector<const Field*>& fields) {
  bool integers = true;
  bool decimals = true;
  bool booleans = true;
  bool any = false;
  int32_t scale = 0;
  for (const Field* field : fields) {
    if (isNull(*field)) continue;
    any = true;
    // One quoted value settles the column, so 1 beside a quoted 2 makes both TEXT.
    if (field->quoted) return Type::text();
    integers = integers && query::parseInteger(field->text).has_value();
    const std::optional<query::ParsedDecimal> decimal =
        query::parseDecimal(field->text);
    decimals = decimals && decimal.has_value();
    if (decimal) scale = std::max(scale, decimal->scale);
    booleans = booleans && truthOf(field->text).has_value();
  }
  // With NULLs alone the three flags are still true, so without this test the column would become
  // INTEGER.
  if (!any) return Type::text();
  // Integers go first, as whole numbers read as decimals too: 1 and 2 would otherwise make a
  // DECIMAL of scale 0.
  if (integers) return Type::integer();
  if (decimals) return Type::decimal(scale);
  if (booleans) return Type::boolean();
  return Type::text();
}

Failure unreadable(const std::string& column, const char* what,
                   const Field& field) {
  return Failure{"column " + quoteName(column) + " is " + what + ", not " +
                     quoteString(field.text),
                 field.offset};
}

// The column's cells, of its declared type (empty for none).
Result<query::Cells> cellsOf(const std::string& column,
                             const std::string& declared,
                             const std::vector<const Field*>& fields) {
  // TEXT stays for string, date and any other name the branches below do not match.
  Type type = Type::text();
  if (declared.empty()) {
    type = typeOf(fields);
  } else if (declared == "integer") {
    type = Type::integer();
  } else if (declared == "boolean") {
    type = Type::boolean();
  } else if (declared == "number" || declared == "decimal") {
    // Starting at false keeps a decimal column DECIMAL even when its values are all whole.
    bool integers = declared == "number";
    int32_t scale = 0;
    for (const Field* field : fields) {
      if (isNull(*field)) continue;
      const std::optional<query::ParsedDecimal> decimal =
          query::parseDecimal(field->text);
      if (!decimal) return unreadable(column, "a number", *field);
      scale = std::max(scale, decimal->scale);
      integers = integers && query::parseInteger(field->text).has_value();
    }
    type = integers ? Type::integer() : Type::decimal(scale);
  }
  query::Cells cells(type);
  cells.reserve(fields.size());
  for (const Field* field : fields) {
    // Tested before the type, since a bare null would fail to read as a number or boolean.
    if (isNull(*field)) {
      cells.addNull();
      continue;
    }
    switch (type.kind) {
      case Kind::kInteger: {
        const std::optional<int64_t> value = query::parseInteger(field->text);
        if (!value) return unreadable(column, "an integer", *field);
        cells.addNumber(*value);
        break;
      }
      case Kind::kDecimal: {
        const std::optional<query::ParsedDecimal> value =
            query::parseDecimal(field->text);
        // Units are counted at the column's scale and must fit in int64_t: 1.5 beside 2.25 is kept
        // as 150, but 9000000000000000000 beside 0.5 would need ten times its digits' value and
        // fails.
        const std::optional<int64_t> units =
            value ? query::rescale(value->units, value->scale, type.scale)
                  : std::nullopt;
        if (!units) return unreadable(column, "a number", *field);
        cells.addNumber(*units);
        break;
      }
      case Kind::kBoolean: {
        const std::optional<bool> value = truthOf(field->text);
        if (!value) return unreadable(column, "a boolean", *field);
        cells.addNumber(*value ? 1 : 0);
        break;
      }
      default:
        if (declared == "date" && !dateParts(field->text, false)) {
          return unreadable(column, "a date (YYYY-MM-DD)", *field);
        }
        cells.addText(field->text);
        break;
    }
  }
  return cells;
}

}  // namespace

Result<query::Table> valuesTable(const Query& node) {
  const size_t width = node.columns.size();
  // Six values under two columns make three rows; the test for zero keeps the division defined.
  const size_t rows = width == 0 ? 0 : node.values.size() / width;
  query::Table table;
  table.rows = rows;
  for (size_t j = 0; j < width; ++j) {
    std::vector<const Field*> fields;
    fields.reserve(rows);
    for (size_t r = 0; r < rows; ++r) {
      // Values lie row after row, so with two columns, row 2 of column 1 is value 5. The pointers
      // borrow from node.
      fields.push_back(&node.values[r * width + j]);
    }
    Result<query::Cells> cells =
        cellsOf(node.columns[j], node.types[j], fields);
    // Columns are read left to right, so a bad value in the first is reported before one in the
    // second, even from an earlier row.
    if (!cells.ok()) return cells.failure();
    query::Column column;
    column.name = node.columns[j];
    column.cells =
        std::make_shared<const query::Cells>(std::move(cells.value()));
    table.columns.push_back(std::move(column));
  }
  return table;
}

std::optional<DateParts> dateParts(std::string_view text, bool timeToo) {
  // The length is tested first, so that the fixed positions read here and below exist.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (text.size() > 10 && !(timeToo && (text[10] == ' ' || text[10] == 'T'))) {
    return std::nullopt;
  }
  // These are all the places but the two hyphens; digits() below does not check what it reads.
  for (size_t k : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  auto digits = [&](size_t from, size_t count) {
    int value = 0;
    for (size_t k = from; k < from + count; ++k)
      value = value * 10 + text[k] - '0';
    return value;
  };
  DateParts parts{digits(0, 4), digits(5, 2), digits(8, 2)};
  const bool leap =
      (parts.year % 4 == 0 && parts.year % 100 != 0) || parts.year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be in range before it indexes kDays.
  if (parts.month < 1 || parts.month > 12 || parts.day < 1) return std::nullopt;
  // 2024-02-29 passes and 2023-02-29 does not; 1900 has 28 days in February, 2000 has 29.
  const int days = kDays[parts.month - 1] + (parts.month == 2 && leap ? 1 : 0);
  if (parts.day > days) return std::nullopt;
  return parts;
}

}  // namespace dbms::algebra
