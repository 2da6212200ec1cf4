// The tables of an algebra session, each under a name of its own, in the
// order they were first stored.

#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "storage/Relation.h"

namespace dbms::algebra {

class Catalog {
 public:
  // The table of that name, as stored; nullptr with none.
  const Relation* find(std::string_view name) const {
    for (const Relation& table : tables) {
      if (table.getTableName() == name) return &table;
    }
    return nullptr;
  }
  Relation* find(std::string_view name) {
    return const_cast<Relation*>(std::as_const(*this).find(name));
  }

  // Stores the relation under its table name, in the place of a table of
  // that name, or last. True when it replaced one.
  bool put(Relation relation) {
    if (Relation* old = find(relation.getTableName())) {
      *old = std::move(relation);
      return true;
    }
    tables.push_back(std::move(relation));
    return false;
  }

  const std::vector<Relation>& all() const { return tables; }

 private:
  std::vector<Relation> tables;
};

}  // namespace dbms::algebra
