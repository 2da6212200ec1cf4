// How dbms-algebra shows a relation, and how it writes one as a save file
// of the dbms console.

#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Relation.h"

namespace dbms::algebra {

enum class OutputMode { kAligned, kCsv };

// Aligned, as psql prints a result:
//    id | title
//   ----+-------
//     1 | Dune
//   (1 row)
// followed by an empty line. Each column is as wide as its widest cell or
// name, counted in UTF-8 characters; names are centred, integers (and
// DECIMAL columns) aligned right, text left, and no line ends in a blank.
void printAligned(const Relation& relation, std::ostream& out);

// RFC 4180 CSV: a header line of the column names, then one line per row,
// each ended by "\n". A field with a comma, a double quote, a carriage
// return or a line feed stands in double quotes, its quotes doubled.
void printCsv(const Relation& relation, std::ostream& out);

void print(const Relation& relation, OutputMode mode, std::ostream& out);

// The lines that rebuild the tables in the dbms console: for each table,
// CREATE TABLE with its columns and key, then one INSERT INTO per row.
// Fails, naming it, on a name or value that the console would read back as
// something else: empty, or with a blank inside, and the like.
std::optional<std::string> unsavable(const std::vector<Relation>& tables);
void writeSaveLines(const std::vector<Relation>& tables,
                    const std::function<void(std::string_view)>& write);

}  // namespace dbms::algebra
