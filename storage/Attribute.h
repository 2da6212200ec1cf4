// One column of a table: a name, a type text, a primary-key flag, a declared
// width and the column's own ordered cells, all held as text. Cell i belongs
// to row i of the table that owns the column.
//
// A copy shares the cells with its source until either of them changes,
// when the one that changes takes a copy of its own first: copying a column
// costs nothing, and a change to a copy never shows in the source.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parallel/Spread.h"

namespace dbms {

class CellList;
class TextArena;

class Attribute {
 public:
  // Empty name and type text, not a key, no cells, declared width 0.
  Attribute();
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
  // Appends the cells the arena reads at base + places[0], base +
  // places[stride], and so on, as TextArena::cellAt reads them, kept as
  // those places where they can be.
  void addPlaces(uint64_t base, std::span<const uint32_t> places, size_t stride,
                 const std::shared_ptr<const TextArena>& arena);
  // Appends the cells of source at the given indices, in that order; source
  // may be this column.
  // REQUIRES: every index is in 0 .. source.getSize() - 1.
  void appendCells(const Attribute& source, const std::vector<int32_t>& rows);
  // Keeps only the cells at the given rows, in place.
  // REQUIRES: the rows ascend, each in 0 .. getSize() - 1.
  void keepCells(const std::vector<int32_t>& rows);
  // Both with their copies cut into pieces that tasks (a Spread) may
  // run side by side; the same cells in the same order.
  void appendCells(const Attribute& source, const std::vector<int32_t>& rows,
                   const Spread& tasks);
  void keepCells(const std::vector<int32_t>& rows, const Spread& tasks);
  // Removes the cell at index; later cells move down by one.
  // REQUIRES: index in 0 .. getSize() - 1.
  void removeCell(int32_t index);
  // A copy of the cell at index.
  // REQUIRES: index in 0 .. getSize() - 1.
  std::string operator[](int32_t index) const;
  // The cell at index as stored, without a copy, valid until the column next
  // changes.
  // REQUIRES: index in 0 .. getSize() - 1.
  std::string_view cell(int32_t index) const;
  // A copy of every cell, in order.
  std::vector<std::string> getValues() const;
  // The index of every cell equal to value, in order; of those at first
  // .. last - 1 only, in the second form.
  // REQUIRES: first <= last <= getSize().
  std::vector<int32_t> rowsEqualTo(std::string_view value) const;
  std::vector<int32_t> rowsEqualTo(std::string_view value, int32_t first,
                                   int32_t last) const;
  // The cells as stored, for the engine's loops over them
  // (storage/CellList.h), valid until the column next changes.
  const CellList& cells() const;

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
  // The same on out, the lines of a large column made by tasks, which
  // may run side by side: the bytes are those display(out) prints.
  void display(std::ostream& out, const Spread& tasks) const;

 private:
  // The cells, shared with copies until one of them changes (see
  // ownCells); null only in a column moved from, which has none.
  std::shared_ptr<CellList> values;
  // The cells, this column's own from now on; copied by tasks, when given.
  CellList& ownCells(const Spread& tasks = {});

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
