// Tests of the preconditions that headers state as "REQUIRES:", for the
// asserts of debug and sanitizer builds; release builds never call them.

#pragma once

#include <cstdint>
#include <vector>

namespace dbms {

// Whether every index is in 0 .. count - 1.
inline bool allBelow(const std::vector<int32_t>& indices, int64_t count) {
  for (int32_t i : indices) {
    if (i < 0 || i >= count) return false;
  }
  return true;
}

// The same, and each index above the one before it.
inline bool ascendingBelow(const std::vector<int32_t>& indices, int64_t count) {
  for (size_t k = 0; k < indices.size(); ++k) {
    if (indices[k] < 0 || indices[k] >= count) return false;
    if (k > 0 && indices[k] <= indices[k - 1]) return false;
  }
  return true;
}

}  // namespace dbms
