// What the fuzz targets of the algebra pass over: products grow with the
// power of their operands, so an input naming many operators could run out
// of memory without finding anything.

#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "algebra/Syntax.h"

namespace dbms::fuzz {

// How many operators and commands the input names, by backslash or sign.
inline size_t operatorsIn(std::string_view input) {
  size_t count =
      static_cast<size_t>(std::count(input.begin(), input.end(), '\\'));
  for (const algebra::OperatorInfo& info : algebra::operators()) {
    if (info.symbol.empty()) continue;
    for (size_t at = input.find(info.symbol); at != std::string_view::npos;
         at = input.find(info.symbol, at + 1)) {
      ++count;
    }
  }
  return count;
}

}  // namespace dbms::fuzz
