#include "engine/Condition.h"

#include <utility>
#include <vector>

#include "storage/Attribute.h"

namespace dbms {

Relation equality(std::string attributeName, std::string value,
                  Relation relation) {
  Relation result("TEMP", relation.getEmptyAttributes());
  const Attribute* tested = relation.getAttributeByName(attributeName);
  if (tested == nullptr) return result;
  result.appendRows(relation, tested->rowsEqualTo(value));
  return result;
}

}  // namespace dbms
