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
#include "query/Table.h"

namespace dbms::algebra {

// An expression's cells for the rows of its input: one cell per row, or a
// single cell that stands for every row.
struct Evaluated {
  std::shared_ptr<const query::Cells> cells;
  bool constant = false;
};

Result<Evaluated> evaluate(const Scalar& scalar, const query::Table& input);

// The rows of the table where the condition is true, in order.
Result<std::vector<uint32_t>> rowsWhere(const Scalar& condition,
                                        const query::Table& input);

// The expression's cells as a column of the table's row count.
Result<std::shared_ptr<const query::Cells>> evaluateColumn(
    const Scalar& scalar, const query::Table& input);

}  // namespace dbms::algebra
