// Rewrites of a bound plan that keep its result and make it cheaper to
// run:
//
// - a selection's condition is split at its "and"s, and each part moves as
//   far down as it can: below a rename, into both sides of a union,
//   difference or intersection, and to the side of a join or product whose
//   columns it names alone;
// - what remains over a join or a product becomes the join's own
//   condition, so that no product is built to be filtered;
// - of a join's condition, each equality of a column of the left side with
//   a column of the right becomes a key of the hash join, and the rest is
//   tested on the pairs the keys find, a block at a time.
//
// - columns that no operator above reads are dropped as early as they can
//   be: a scan reads only the columns used above it, and a join gathers
//   only those, so that \project_{a} (R \join S) copies no other column.
//
// So `k \join_{k = 0} \rename_{j} k` tests k = 0 on one side first and
// builds only the rows of its answer.

#pragma once

#include "algebra/Plan.h"

namespace dbms::algebra {

Plan optimize(Plan plan);

// The conjuncts of a condition: its parts joined by "and", in order.
std::vector<Scalar> conjuncts(Scalar condition);

}  // namespace dbms::algebra
