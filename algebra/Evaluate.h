// Runs bound scalar expressions (algebra/Plan.h) over a table, a whole
// column at a time, with SQL's three-valued logic: a comparison with NULL
// is unknown (NULL), and a condition selects only the rows where it is
// true. Errors that only the values show (a division by zero, a result out
// of range) fail with the offset of the operator at fault.

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algebra/Plan.h"
#include "engine/Result.h"
#include "query/Operators.h"
#include "query/Table.h"

namespace dbms::algebra {

// An expression's cells for the rows of its input: one cell per row from
// cells' row first on (a column read as it stands is shared, not copied),
// or a single cell that stands for every row.
struct Evaluated {
  std::shared_ptr<const query::Cells> cells;
  bool constant = false;
  size_t first = 0;
};

Result<Evaluated> evaluate(const Scalar& scalar, const query::Table& input);
// For the input's rows first .. last - 1 alone.
Result<Evaluated> evaluate(const Scalar& scalar, const query::Table& input,
                           size_t first, size_t last);

// The rows of the table where the condition is true, in order.
Result<std::vector<uint32_t>> rowsWhere(const Scalar& condition,
                                        const query::Table& input);

// As rowsWhere, a block of rows at a time on up to threads threads, stop
// asked between blocks ("interrupted" when it said to stop). A failure is
// the one rowsWhere gives: whichever block fails first, the whole input is
// evaluated again as one, so that the same operator is blamed.
Result<std::vector<uint32_t>> rowsWhere(const Scalar& condition,
                                        const query::Table& input,
                                        Threads threads,
                                        const query::Stop& stop);

// The expression's cells as a column of the table's row count.
Result<std::shared_ptr<const query::Cells>> evaluateColumn(
    const Scalar& scalar, const query::Table& input);

// As evaluateColumn, a block of rows at a time on up to threads threads,
// as rowsWhere with threads is.
Result<std::shared_ptr<const query::Cells>> evaluateColumn(
    const Scalar& scalar, const query::Table& input, Threads threads,
    const query::Stop& stop);

}  // namespace dbms::algebra
