// Selection by equality, the condition behind DBEngine::selection.

#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "parallel/Workers.h"
#include "storage/Relation.h"

namespace dbms {

// The relation "TEMP" with every column of relation (names, types, keys,
// widths) and, in their order, the rows whose cell in the first column named
// attributeName is exactly value; equal rows stay as often as they occur.
// With no such column, prints "Failure to return: the requested attribute
// does not exist." and returns "TEMP" with every column and no rows.
Relation equality(std::string attributeName, std::string value,
                  Relation relation);
// The same with the message on out, without copies of the inputs, and
// the rows tested and copied on up to threads threads (parallel/Workers.h).
Relation equality(std::string_view attributeName, std::string_view value,
                  const Relation& relation, std::ostream& out,
                  Threads threads = 1);

}  // namespace dbms

// Callers written before the namespace name these without it.
using dbms::equality;
