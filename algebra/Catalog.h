// The tables of an algebra session, each under a name of its own, in the
// order they were first stored.

#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "query/Table.h"

namespace dbms::algebra {

class Catalog {
 public:
  // The table of that name, as stored; nullptr with none.
  const query::Table* find(std::string_view name) const {
    for (const query::Table& table : tables) {
      if (table.name == name) return &table;
    }
    return nullptr;
  }

  // Stores the table under its name, in the place of a table of that
  // name, or last. True when it replaced one.
  bool put(query::Table table) {
    for (query::Table& old : tables) {
      if (old.name == table.name) {
        old = std::move(table);
        return true;
      }
    }
    tables.push_back(std::move(table));
    return false;
  }

  // Removes the table of that name; false with none.
  bool drop(std::string_view name) {
    for (size_t k = 0; k < tables.size(); ++k) {
      if (tables[k].name == name) {
        tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(k));
        return true;
      }
    }
    return false;
  }

  const std::vector<query::Table>& all() const { return tables; }

 private:
  std::vector<query::Table> tables;
};

}  // namespace dbms::algebra
