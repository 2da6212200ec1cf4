#include "engine/Condition.h"

#include <utility>
#include <vector>

#include "storage/Attribute.h"
#include "storage/Output.h"

namespace dbms {

Relation equality(std::string attributeName, std::string value,
                  Relation relation) {
  return equality(attributeName, value, relation, standardOutput());
}

Relation equality(std::string_view attributeName, std::string_view value,
                  const Relation& relation, std::ostream& out) {
  Relation result("TEMP", relation.getEmptyAttributes());
  const Attribute* tested = relation.findAttribute(attributeName);
  if (tested == nullptr) {
    out << kNoSuchAttribute;
    return result;
  }
  result.appendRows(relation, tested->rowsEqualTo(value));
  return result;
}

}  // namespace dbms
