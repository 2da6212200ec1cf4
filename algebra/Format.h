// How dbms-algebra shows a table, and how it writes its tables as a save
// file of the dbms console.

#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "query/Table.h"

namespace dbms::algebra {

enum class OutputMode { kAligned, kCsv };

// Aligned, as psql prints a result:
//    id | title
//   ----+-------
//     1 | Dune
//   (1 row)
// followed by an empty line. Each column is as wide as its widest cell or
// name, in the columns of a terminal (displayWidth); names are centred, numbers
// aligned right, everything else left, NULL an empty cell, and no line ends in
// a blank. footer, when given, stands in the last line's parentheses instead of
// the count of rows.
// stop, when given, is asked every 65,536 rows; the print ends there when
// it says so, and gives false.
bool printAligned(const query::Table& table, std::ostream& out,
                  std::string_view footer = {},
                  const std::function<bool()>& stop = {});

// RFC 4180 CSV: a header line of the column names, then one line per row,
// each ended by "\n". A field with a comma, a double quote, a carriage
// return or a line feed stands in double quotes, its quotes doubled; an
// empty text is "" and NULL an empty field, so that loading the file again
// tells them apart. With delimiter, fields are separated by it instead of
// by commas, and a field that holds it stands in quotes.
bool printCsv(const query::Table& table, std::ostream& out,
              const std::function<bool()>& stop = {}, char delimiter = ',');

bool print(const query::Table& table, OutputMode mode, std::ostream& out,
           const std::function<bool()>& stop = {});

// How many columns text takes at a terminal: a character one, a wide East
// Asian one two, a combining mark or a zero-width character none.
size_t displayWidth(std::string_view text);

// Text for a message, every byte of it visible: a control byte, DEL and a
// byte that is no part of UTF-8 as \xHH, and a character that shows as
// nothing or as a blank of another kind (a no-break space, a zero-width
// one, a byte-order mark, a mark of direction) as U+HHHH.
std::string visible(std::string_view text);

// The lines that rebuild the tables in the dbms console: for each table,
// CREATE TABLE with its columns and key, then one INSERT INTO per row.
// INTEGER columns stay INTEGER, DECIMAL ones are DECIMAL(scale), text keeps
// the type its save file declared or is VARCHAR(longest). Fails, naming
// it, on what the console cannot hold or would read back as something
// else: a NULL, a name or value that is empty or holds a blank, and the
// like.
std::optional<std::string> unsavable(const std::vector<query::Table>& tables);
void writeSaveLines(const std::vector<query::Table>& tables,
                    const std::function<void(std::string_view)>& write);

}  // namespace dbms::algebra
