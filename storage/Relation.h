// A table stored by column: a name and an ordered list of columns, each with
// its own cells. Row i is the cell at index i of every column, in column
// order. A copy shares its columns' cells with its source until either
// changes (storage/Attribute.h), so copying costs a few words per column,
// and a change to a copy never shows in the source.
//
// Failures print one message on standard output (storage/Output.h) without
// a newline, so that whatever is printed next continues the line, and
// change nothing. The forms that print nothing say so.

#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Attribute.h"

namespace dbms {

// What a lookup of a column prints when it finds none.
inline constexpr char kNoSuchAttribute[] =
    "Failure to return: the requested attribute does not exist.";

class Relation {
 public:
  // No columns.
  explicit Relation(std::string tableName);
  // The columns are copies of the entries, cells included, in list order.
  Relation(std::string tableName, std::vector<Attribute> attributes);

  // Appends the columns after the last one, in list order.
  void insertAttributes(std::vector<Attribute> attributes);

  std::string getTableName() const;
  // The same, without a copy.
  const std::string& name() const { return tableName; }
  void setTableName(std::string tableName);

  // A copy of the column at index.
  // REQUIRES: index in 0 .. getSize() - 1.
  Attribute operator[](int32_t index) const;
  // The column at index as stored, without a copy.
  // REQUIRES: index in 0 .. getSize() - 1.
  const Attribute& column(int32_t index) const {
    assert(index >= 0 && index < size);
    return attributes[index];
  }
  // The cell of every column at row index, in column order.
  // REQUIRES: index in 0 .. getRowCount() - 1.
  std::vector<std::string> getTuple(int32_t index) const;
  // A copy of every column with its cells.
  std::vector<Attribute> getAttributes() const;
  // Every column with its name, type text, key flag and width but no cells.
  std::vector<Attribute> getEmptyAttributes() const;
  // The column names, in column order.
  std::vector<std::string> getAttributeNames() const;

  // The first column with that name, as stored here: changes made through the
  // result change this relation. With no such column, prints
  // "Failure to return: the requested attribute does not exist." and returns
  // nullptr.
  Attribute* getAttributeByName(std::string name);
  // The same without a message: nullptr with no such column.
  const Attribute* findAttribute(std::string_view name) const;
  // Renames the first column named oldName; with none, prints the message of
  // getAttributeByName and changes nothing.
  void renameAttribute(std::string oldName, std::string newName);
  // Renames the column at index.
  // REQUIRES: index in 0 .. getSize() - 1.
  void renameAttributeAt(int32_t index, std::string newName);

  int32_t getSize() const;  // the column count
  // The cell count of the first column, 0 without columns.
  int32_t getRowCount() const;

  // Prints a line of 26 hyphens, the table name, every column's display in
  // order and again 26 hyphens, on standard output or on out.
  void display() const;
  void display(std::ostream& out) const;
  // The same, each column's lines made by tasks (see Attribute::display).
  void display(std::ostream& out, const Spread& tasks) const;

  // Appends one row, entry j to column j. A list whose length is not the
  // column count prints "Failure to insert: the sizes do not match.".
  void insertTuple(std::vector<std::string> tuple);
  // The same for a row of views, copied in.
  void insertCells(std::span<const std::string_view> row);
  // The same for views into the arena's last line, which the columns may
  // keep as their places there (see CellList), printing nothing: false,
  // and nothing changed, when the row's length is not the column count.
  bool appendRow(std::span<const std::string_view> row,
                 const std::shared_ptr<const TextArena>& arena);
  // Appends the rows whose cells the arena reads at places, as
  // TextArena::cellAt reads them, row after row: cell (r, j) at base +
  // places[r * columns + j]. The columns keep them as places where they can.
  // REQUIRES: places holds a whole number of rows.
  void appendPlaces(uint64_t base, std::span<const uint32_t> places,
                    const std::shared_ptr<const TextArena>& arena);
  // Appends every row of other when both have the same column count
  // (otherwise the sizes message above) and the same column names in the same
  // order (otherwise "Failure to insert: the attributes do not match.").
  void insertFromRelation(Relation other);
  // Appends the rows of source at the given indices, in that order, column
  // by column; source may be this relation. A source with another column
  // count prints the sizes message above.
  // REQUIRES: every index in 0 .. source.getRowCount() - 1.
  void appendRows(const Relation& source, const std::vector<int32_t>& rows);
  // The same, each column's copies cut into pieces that tasks
  // (a Spread) may run side by side.
  void appendRows(const Relation& source, const std::vector<int32_t>& rows,
                  const Spread& tasks);
  // Keeps only the rows at the given indices, in place, column by column;
  // in the second form, a column shared with a copy has its kept cells
  // copied by tasks.
  // REQUIRES: the indices ascend, each in 0 .. getRowCount() - 1.
  void keepRows(const std::vector<int32_t>& rows);
  void keepRows(const std::vector<int32_t>& rows, const Spread& tasks);
  // Moves every column out, leaving this relation without columns.
  std::vector<Attribute> takeAttributes();
  // Removes the row from every column; an index outside 0 .. rows - 1 prints
  // "Failure to delete: the requested index is out of bounds.".
  void removeTuple(int32_t index);

 private:
  std::string tableName;
  std::vector<Attribute> attributes;
  int32_t size = 0;  // always attributes.size()
};

}  // namespace dbms

// Callers written before the namespace name these without it.
using dbms::Relation;
