// The relational algebra with set semantics, as textbooks define it: every
// result is a set, so no result holds two equal rows (rows are equal when
// every cell is the same text). Each operation takes its relations by const
// reference, returns a new relation named "TEMP", prints nothing and
// reports a failure as a value. Each costs time linear in its inputs and
// its output: set operations hash whole rows, and joins on equal columns
// are hash joins.
//
// These sit beside DBEngine's operations, which keep their own duplicate
// rules and messages for the callers that rely on them.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Predicate.h"
#include "engine/Result.h"
#include "storage/Relation.h"

namespace dbms {

// The rows of the relation without repeats, each where it first occurs.
Relation distinctRows(const Relation& relation);

// Union, difference (rows of a not in b) and intersection. They need the
// same column names in the same order in a and b, else they fail; the
// result has a's columns. Rows keep a's order, then (for the union) b's.
Result<Relation> unionOf(const Relation& a, const Relation& b);
Result<Relation> differenceOf(const Relation& a, const Relation& b);
Result<Relation> intersectionOf(const Relation& a, const Relation& b);

// The named columns, in the order given, without repeated rows. Fails on a
// name that no column or more than one column has, or that is given twice;
// Failure::where is the name's index in names.
Result<Relation> projectDistinct(const Relation& relation,
                                 const std::vector<std::string>& names);

// The relation with its columns renamed by position: one new name per
// column, none given twice (else Failure::where is the second one's index).
Result<Relation> renameColumns(const Relation& relation,
                               const std::vector<std::string>& names);

// The rows where the condition holds, in their order. Fails where evaluate
// (engine/Predicate.h) does.
Result<Relation> selectRows(const Relation& relation,
                            const Predicate& condition);

// a's columns then b's, and every row of a joined with every row of b, a's
// rows outermost. Fails when a and b share a column name, and when the
// product has more rows than a relation can hold.
Result<Relation> crossJoin(const Relation& a, const Relation& b);

// Joins the rows of a and b that agree on every column of equal name (as
// text); the result has a's columns, then b's other columns, in a's row
// order and b's within it. Without a shared name it is crossJoin. Fails
// on a name that one side has twice, and on a result that is too large.
Result<Relation> naturalJoin(const Relation& a, const Relation& b);

// The rows of a's and b's product where the condition holds, found by a
// hash join on the condition's column = column comparisons between the two
// sides (when it has any at its top, among and). Fails where crossJoin
// and evaluate do.
Result<Relation> thetaJoin(const Relation& a, const Relation& b,
                           const Predicate& condition);

}  // namespace dbms
