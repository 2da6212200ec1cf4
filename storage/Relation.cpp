/*
 * Carries out table operations by looping over the columns and handing each its share; the cells
 * themselves are kept by Attribute. Row changes test their input, by a check or an assert, before
 * the first column is touched, because the row count is read from the first column alone and the
 * columns must stay equally long. The stored column count is reset wherever the column list
 * changes. Short overloads forward to the fullest one.
 */
#include "storage/Relation.h"

#include <cassert>
#include <utility>

#include "storage/Output.h"
#include "storage/Requires.h"

namespace dbms {

namespace {

// Row insertion of any kind refuses rows that do not fit the columns.
void reportSizesMismatch() {
  standardOutput() << "Failure to insert: the sizes do not match.";
}

}  // namespace

Relation::Relation(std::string tableName) : tableName(std::move(tableName)) {}

// The count is taken from the member, since the parameter of the same name is already moved from;
// this relies on size being declared after attributes in the class.
Relation::Relation(std::string tableName, std::vector<Attribute> attributes)
    : tableName(std::move(tableName)),
      attributes(std::move(attributes)),
      size(static_cast<int32_t>(this->attributes.size())) {}

void Relation::insertAttributes(std::vector<Attribute> attributes) {
  for (Attribute& attribute : attributes) {
    this->attributes.push_back(std::move(attribute));
  }
  size = static_cast<int32_t>(this->attributes.size());
}

std::string Relation::getTableName() const { return tableName; }

void Relation::setTableName(std::string tableName) {
  this->tableName = std::move(tableName);
}

Attribute Relation::operator[](int32_t index) const {
  assert(index >= 0 && index < size);
  return attributes[index];
}

std::vector<std::string> Relation::getTuple(int32_t index) const {
  assert(index >= 0 && index < getRowCount());
  std::vector<std::string> tuple;
  tuple.reserve(attributes.size());
  for (const Attribute& attribute : attributes) {
    tuple.emplace_back(attribute.cell(index));
  }
  return tuple;
}

std::vector<Attribute> Relation::getAttributes() const { return attributes; }

std::vector<Attribute> Relation::getEmptyAttributes() const {
  std::vector<Attribute> columns;
  columns.reserve(attributes.size());
  for (const Attribute& source : attributes) {
    columns.emplace_back(source.getName(), source.getType(), source.isKey(),
                         source.getLength());
  }
  return columns;
}

std::vector<std::string> Relation::getAttributeNames() const {
  std::vector<std::string> names;
  names.reserve(attributes.size());
  for (const Attribute& attribute : attributes) {
    names.push_back(attribute.getName());
  }
  return names;
}

// The pointer leads into the column vector, so adding or taking columns afterwards may leave it
// dangling.
Attribute* Relation::getAttributeByName(std::string name) {
  for (Attribute& attribute : attributes) {
    if (attribute.getName() == name) return &attribute;
  }
  standardOutput() << kNoSuchAttribute;
  return nullptr;
}

const Attribute* Relation::findAttribute(std::string_view name) const {
  for (const Attribute& attribute : attributes) {
    if (attribute.getName() == name) return &attribute;
  }
  return nullptr;
}

void Relation::renameAttribute(std::string oldName, std::string newName) {
  Attribute* attribute = getAttributeByName(std::move(oldName));
  // A failed lookup has already printed its message, so null needs no second report.
  if (attribute != nullptr) attribute->setName(std::move(newName));
}

void Relation::renameAttributeAt(int32_t index, std::string newName) {
  assert(index >= 0 && index < size);
  attributes[index].setName(std::move(newName));
}

int32_t Relation::getSize() const { return size; }

int32_t Relation::getRowCount() const {
  return attributes.empty() ? 0 : attributes.front().getSize();
}

void Relation::display() const { display(standardOutput()); }

void Relation::display(std::ostream& out) const { display(out, Spread()); }

void Relation::display(std::ostream& out, const Spread& tasks) const {
  out << "--------------------------\n" << tableName << '\n';
  for (const Attribute& attribute : attributes) attribute.display(out, tasks);
  out << "--------------------------\n";
}

void Relation::insertTuple(std::vector<std::string> tuple) {
  // The views point into tuple, which lives until insertCells has returned.
  std::vector<std::string_view> row(tuple.begin(), tuple.end());
  insertCells(row);
}

void Relation::insertCells(std::span<const std::string_view> row) {
  // Tested before the loop: a row of 2 cells for 3 columns would otherwise read past the row after
  // two columns had grown.
  if (row.size() != attributes.size()) {
    reportSizesMismatch();
    return;
  }
  for (size_t j = 0; j < attributes.size(); ++j) attributes[j].addCell(row[j]);
}

bool Relation::appendRow(std::span<const std::string_view> row,
                         const std::shared_ptr<const TextArena>& arena) {
  if (row.size() != attributes.size()) return false;
  for (size_t j = 0; j < attributes.size(); ++j) {
    attributes[j].addCell(row[j], arena);
  }
  return true;
}

void Relation::appendPlaces(uint64_t base, std::span<const uint32_t> places,
                            const std::shared_ptr<const TextArena>& arena) {
  assert(!attributes.empty() && places.size() % attributes.size() == 0);
  for (size_t j = 0; j < attributes.size(); ++j) {
    // Places lie row after row, so column j starts at entry j and steps by the column count: with
    // 3 columns and 6 places, column 1 takes places[1] and places[4].
    attributes[j].addPlaces(base, places.subspan(j), attributes.size(), arena);
  }
}

// Taking other by value lets a relation be inserted into itself: the loop reads the copy, whose
// length stays fixed while this one grows.
void Relation::insertFromRelation(Relation other) {
  if (other.size != size) {
    reportSizesMismatch();
    return;
  }
  // Order counts: columns a, b do not match b, a. Types and keys are not compared.
  if (other.getAttributeNames() != getAttributeNames()) {
    standardOutput() << "Failure to insert: the attributes do not match.";
    return;
  }
  for (size_t j = 0; j < attributes.size(); ++j) {
    const Attribute& source = other.attributes[j];
    for (int32_t i = 0; i < source.getSize(); ++i) {
      attributes[j].addCell(source.cell(i));
    }
  }
}

void Relation::appendRows(const Relation& source,
                          const std::vector<int32_t>& rows) {
  appendRows(source, rows, Spread());
}

void Relation::appendRows(const Relation& source,
                          const std::vector<int32_t>& rows,
                          const Spread& tasks) {
  // Only the counts are compared; columns pair up by position, whatever their names.
  if (source.size != size) {
    reportSizesMismatch();
    return;
  }
  for (size_t j = 0; j < attributes.size(); ++j) {
    attributes[j].appendCells(source.attributes[j], rows, tasks);
  }
}

void Relation::keepRows(const std::vector<int32_t>& rows) {
  keepRows(rows, Spread());
}

void Relation::keepRows(const std::vector<int32_t>& rows, const Spread& tasks) {
  // Strict ascent means that kept row k, counting from 0, had an old index of at least k: for rows
  // 0, 2, 3 the moves are 2 to 1 and 3 to 2, never upward.
  assert(ascendingBelow(rows, getRowCount()));
  for (Attribute& attribute : attributes) attribute.keepCells(rows, tasks);
}

std::vector<Attribute> Relation::takeAttributes() {
  std::vector<Attribute> taken = std::move(attributes);
  // Makes the list surely empty after the move, and size must follow it; the table name stays.
  attributes.clear();
  size = 0;
  return taken;
}

void Relation::removeTuple(int32_t index) {
  // Without columns the row count is 0, so every index is refused here.
  if (index < 0 || index >= getRowCount()) {
    standardOutput()
        << "Failure to delete: the requested index is out of bounds.";
    return;
  }
  for (Attribute& attribute : attributes) attribute.removeCell(index);
}

}  // namespace dbms
