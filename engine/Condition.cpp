#include "engine/Condition.h"

#include <utility>
#include <vector>

#include "storage/Attribute.h"

Relation equality(std::string attributeName, std::string value,
                  Relation relation) {
  Relation result("TEMP", relation.getEmptyAttributes());
  const Attribute* tested = relation.getAttributeByName(attributeName);
  if (tested == nullptr) return result;
  std::vector<int32_t> matches;
  for (int32_t row = 0; row < tested->getSize(); ++row) {
    if (tested->cell(row) == value) matches.push_back(row);
  }
  result.appendRows(relation, matches);
  return result;
}
