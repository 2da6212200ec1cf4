// Selection by equality, the condition behind DBEngine::selection.

#pragma once

#include <string>

#include "storage/Relation.h"

namespace dbms {

// The relation "TEMP" with every column of relation (names, types, keys,
// widths) and, in their order, the rows whose cell in the first column named
// attributeName is exactly value; equal rows stay as often as they occur.
// With no such column, prints "Failure to return: the requested attribute
// does not exist." and returns "TEMP" with every column and no rows.
Relation equality(std::string attributeName, std::string value,
                  Relation relation);

}  // namespace dbms

// Callers written before the namespace name these without it.
using dbms::equality;
