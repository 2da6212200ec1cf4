// One column of a table: a name, a type text, a primary-key flag, a declared
// width and the column's own ordered cells, all held as text. Cell i belongs
// to row i of the table that owns the column.

#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "storage/CellList.h"

namespace dbms {

class Attribute {
 public:
  // Empty name and type text, not a key, no cells, declared width 0.
  Attribute() = default;
  // No cells; declared width 20.
  Attribute(std::string name, std::string type, bool key);
  // No cells.
  Attribute(std::string name, std::string type, bool key, int32_t length);

  // Appends a copy of the value after the last cell.
  void addCell(std::string_view value);
  // The same for a value read from the arena's last line, which the column
  // may keep as its place there (see CellList).
  void addCell(std::string_view value,
               const std::shared_ptr<const TextArena>& arena);
  // Appends the cells of source at the given indices, in that order; source
  // may be this column. The caller keeps the indices below source's cell
  // count.
  void appendCells(const Attribute& source, const std::vector<int32_t>& rows);
  // Keeps only the cells at the given rows, which ascend, in place. The
  // caller keeps the rows below getSize().
  void keepCells(const std::vector<int32_t>& rows);
  // Removes the cell at index; later cells move down by one. The caller keeps
  // index in 0 .. getSize() - 1; it is not tested here.
  void removeCell(int32_t index);
  // A copy of the cell at index; the caller keeps index in 0 .. getSize() - 1.
  std::string operator[](int32_t index) const;
  // The cell at index as stored, without a copy, valid until the column next
  // changes; the same bound as above.
  std::string_view cell(int32_t index) const { return values[index]; }
  // A copy of every cell, in order.
  std::vector<std::string> getValues() const;
  // The index of every cell equal to value, in order.
  std::vector<int32_t> rowsEqualTo(std::string_view value) const {
    return values.indicesOf(value);
  }

  std::string getName() const;
  void setName(std::string name);
  std::string getType() const;
  // Whether the type text is exactly "INTEGER".
  bool isIntegerType() const { return integer; }
  bool isKey() const;
  int32_t getSize() const;    // the cell count
  int32_t getLength() const;  // the declared width

  // Removes every cell; name, type text, key flag and width stay.
  void clearAllValues();

  // The type as shown to users: the type text, and for the exact text
  // "VARCHAR" the declared width in parentheses after it.
  std::string displayType() const;

  // Prints the column, its cells listed downwards under its name and type:
  //   -------------
  //   NAME
  //   TYPE            (see displayType)
  //                   (one empty line)
  //   CELL            (one line per cell)
  //   -------------
  // on standard output, or on out.
  void display() const;
  void display(std::ostream& out) const;

 private:
  CellList values;
  std::string name;
  std::string type;
  bool key = false;
  bool integer = false;  // type == "INTEGER", asked once per inserted cell
  int32_t size = 0;      // always values.size()
  int32_t length = 0;
};

}  // namespace dbms

// Callers written before the namespace name these without it.
using dbms::Attribute;
