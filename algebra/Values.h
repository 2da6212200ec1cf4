// The table that a relation written out in braces stands for
// ({a:number, b ...}, as RelaX writes one): its values typed by the
// column's declared type, or by what they all are.

#pragma once

#include <optional>
#include <string_view>

#include "algebra/Syntax.h"
#include "engine/Result.h"
#include "query/Table.h"

namespace dbms::algebra {

// The table of a node of Op::kValues, its rows as written, repeats among
// them. A value that is not quoted and is empty or null (in any case) is
// NULL. A column of type
//   number   is INTEGER where every value is an integer, else DECIMAL at
//            the largest scale among them;
//   integer, decimal, boolean (true or false, in any case) are that type;
//   string   is TEXT;
//   date     is TEXT, each value a day of the calendar written
//            YYYY-MM-DD (dateParts), so that dates compare as their texts
//            do.
// A column without a type is INTEGER, DECIMAL or BOOLEAN where every value
// that is not NULL is one, not quoted, else TEXT, as is a column of NULLs
// alone. A value its column's type cannot read fails, at the value.
Result<query::Table> valuesTable(const Query& node);

// A date's parts, as dates are kept: as texts written YYYY-MM-DD.
struct DateParts {
  int year = 0;
  int month = 0;
  int day = 0;
};

// The parts of the date that text writes as YYYY-MM-DD, or, where
// timeToo, begins with before a " " or "T" and a time of day (as
// "2020-01-05 10:30:00"); none where it writes no day of the calendar.
std::optional<DateParts> dateParts(std::string_view text, bool timeToo);

}  // namespace dbms::algebra
