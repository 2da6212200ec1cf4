// How the engine's products and joins build their results, shared by the
// algebra (engine/Algebra.h) and DBEngine's crossProduct. Not installed.

#pragma once

#include <cstdint>
#include <vector>

#include "parallel/Spread.h"
#include "storage/Relation.h"

namespace dbms {

// Every row of a joined with every row of b, a's rows outermost, with a's
// columns then b's, whatever their names.
// The columns' copies are cut into pieces that tasks (storage/Attribute.h)
// may run side by side.
// REQUIRES: the product within a relation's row count (2^31 - 1).
Relation productOf(const Relation& a, const Relation& b,
                   const Spread& tasks = {});

// 0, 1, ... up to the relation's column count, less one.
std::vector<int32_t> columnIndices(const Relation& relation);

// The relation "TEMP" of a's columns then b's listed columns, whose row k
// joins a's row fromA[k] with b's row fromB[k]; its columns' copies made
// by tasks, when given.
// REQUIRES: the lists of equal length, their indices below the row counts.
Relation combineRows(const Relation& a, const std::vector<int32_t>& fromA,
                     const Relation& b, const std::vector<int32_t>& fromB,
                     const std::vector<int32_t>& columnsOfB,
                     const Spread& tasks = {});

}  // namespace dbms
