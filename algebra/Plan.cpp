/*
 * Walks over a scalar expression that keep pending nodes on a heap-allocated stack, so deep
 * nesting cannot exhaust the call stack.
 */
#include "algebra/Plan.h"

namespace dbms::algebra {

// A column read twice is listed twice, and the last child comes first: a + b gives b's index, then
// a's.
std::vector<size_t> columnsRead(const Scalar& scalar) {
  std::vector<size_t> columns;
  std::vector<const Scalar*> stack{&scalar};
  while (!stack.empty()) {
    const Scalar* node = stack.back();
    stack.pop_back();
    if (node->kind == Scalar::kColumn) columns.push_back(node->column);
    for (const Scalar& child : node->children) stack.push_back(&child);
  }
  return columns;
}

void remapColumns(Scalar& scalar, const std::function<size_t(size_t)>& to) {
  std::vector<Scalar*> stack{&scalar};
  while (!stack.empty()) {
    Scalar* node = stack.back();
    stack.pop_back();
    if (node->kind == Scalar::kColumn) node->column = to(node->column);
    for (Scalar& child : node->children) stack.push_back(&child);
  }
}

}  // namespace dbms::algebra
