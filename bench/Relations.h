// The relations of the engine benchmarks: three columns (id, name, city)
// filled with values of few distinct kinds, so that matches and duplicates
// are common. The same rows and seed give the same relation.

#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "storage/Attribute.h"
#include "storage/Relation.h"

namespace dbms {

inline Relation benchRelation(int64_t rows, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, 999);
  Relation relation("R", {Attribute("id", "INTEGER", true),
                          Attribute("name", "VARCHAR", false, 40),
                          Attribute("city", "VARCHAR", false, 40)});
  for (int64_t i = 0; i < rows; ++i) {
    relation.insertTuple({std::to_string(pick(random)),
                          "name number " + std::to_string(pick(random)),
                          "city " + std::to_string(pick(random) % 50)});
  }
  return relation;
}

}  // namespace dbms
