// Small builders and readers of relations for tests.

#pragma once

#include <string>
#include <vector>

#include "storage/Attribute.h"
#include "storage/Demonstration.h"  // foodTable(), moarFoodTable()
#include "storage/Relation.h"

namespace dbms {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// A relation whose columns all have the type text "VARCHAR(20)", filled
// row by row.
inline Relation makeRelation(const std::string& name,
                             const std::vector<std::string>& columns,
                             const Rows& rows) {
  std::vector<Attribute> attributes;
  for (const std::string& column : columns) {
    attributes.emplace_back(column, "VARCHAR(20)", false);
  }
  Relation relation(name, attributes);
  for (const Row& row : rows) relation.insertTuple(row);
  return relation;
}

// Every row, in order.
inline Rows rowsOf(const Relation& relation) {
  Rows rows;
  for (int32_t i = 0; i < relation.getRowCount(); ++i) {
    rows.push_back(relation.getTuple(i));
  }
  return rows;
}

}  // namespace dbms
