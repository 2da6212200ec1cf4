#include "engine/Condition.h"

#include <utility>
#include <vector>

#include "storage/Attribute.h"

Relation equality(std::string attributeName, std::string value,
                  Relation relation) {
  std::vector<Attribute> columns = relation.getEmptyAttributes();
  const Attribute* tested = relation.getAttributeByName(attributeName);
  if (tested != nullptr) {
    for (int32_t row = 0; row < tested->getSize(); ++row) {
      if (tested->cell(row) != value) continue;
      for (int32_t j = 0; j < relation.getSize(); ++j) {
        columns[j].addCell(relation.column(j).cell(row));
      }
    }
  }
  return Relation("TEMP", std::move(columns));
}
