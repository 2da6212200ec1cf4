/*
 * Selects rows by collecting the indices of matching cells and then copying those rows into the
 * result, with one scan for small inputs or a single thread, and otherwise a scan per block.
 */
#include "engine/Condition.h"

#include <algorithm>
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
                  const Relation& relation, std::ostream& out,
                  Threads threads) {
  Relation result("TEMP", relation.getEmptyAttributes());
  const Attribute* tested = relation.findAttribute(attributeName);
  if (tested == nullptr) {
    out << kNoSuchAttribute;
    return result;
  }
  // Each block's matches apart, then laid end to end in block order.
  constexpr size_t kBlockRows = size_t{1} << 16;
  const auto rows = static_cast<size_t>(relation.getRowCount());
  // Rounds up: 65537 rows make 2 blocks. No rows make 0, which the test below sends to the single
  // scan, so found[0] exists further down.
  const size_t blocks = (rows + kBlockRows - 1) / kBlockRows;
  if (threads.count == 1 || blocks <= 1) {
    result.appendRows(relation, tested->rowsEqualTo(value));
    return result;
  }
  std::vector<std::vector<int32_t>> found(blocks);
  eachBlock(rows, kBlockRows, threads, {}, [&](size_t first, size_t last) {
    // Each block fills only its own slot, so the threads need no lock; a block starting at row
    // 65536 fills slot 1.
    found[first / kBlockRows] = tested->rowsEqualTo(
        value, static_cast<int32_t>(first), static_cast<int32_t>(last));
  });
  std::vector<int32_t> matches = std::move(found[0]);
  for (size_t k = 1; k < blocks; ++k) {
    matches.insert(matches.end(), found[k].begin(), found[k].end());
  }
  result.appendRows(relation, matches, spreadOver(threads));
  return result;
}

}  // namespace dbms
