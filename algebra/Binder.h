// The binder: turns a query's syntax (algebra/Syntax.h) into a plan
// (algebra/Plan.h) against the tables of the catalogue, before anything
// runs. Every table and column name is resolved, every type checked, and
// casts are added where two types meet (an INTEGER with a DECIMAL, say), so
// that a statement's errors are found in time proportional to its text,
// whatever the size of its tables.
//
// Names: a column remembers the relation it came from (a table's name, or
// R of \rename_{R: ...}). R.a finds the column a of R; a plain a must be
// the name of one column only, else the error lists the candidates.
//
// Types: INTEGER and DECIMAL go together (an INTEGER meeting a DECIMAL is
// cast to it); TEXT goes with TEXT, BOOLEAN with BOOLEAN; null goes with
// everything. Arithmetic is on numbers: an INTEGER result when both sides
// are INTEGER (division truncates), else DECIMAL with scale max(s1, s2)
// for + and -, s1 + s2 for * (at most 18), and max(6, s1, s2) for /.

#pragma once

#include <vector>

#include "algebra/Catalog.h"
#include "algebra/Plan.h"
#include "algebra/Syntax.h"
#include "engine/Result.h"

namespace dbms::algebra {

// The plan of the query. A failure's where is the offset of the text at
// fault.
Result<Plan> bind(const Query& query, const Catalog& catalog);

// The scalar expression over the columns given.
Result<Scalar> bindScalar(const Expression& expression,
                          const std::vector<ColumnInfo>& columns);

// The type that a and b both take where they meet; nothing when they do
// not go together.
std::optional<query::Type> commonType(query::Type a, query::Type b);

// The expression as the type to: itself, or a cast of it.
Scalar castTo(Scalar scalar, query::Type to);

}  // namespace dbms::algebra
