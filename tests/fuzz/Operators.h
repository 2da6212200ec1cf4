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
// An ASCII sign ("-", the difference) is not counted: a difference never
// grows its operand, and "-" stands in arithmetic too.
inline size_t operatorsIn(std::string_view input) {
  size_t count =
      static_cast<size_t>(std::count(input.begin(), input.end(), '\\'));
  for (const algebra::OperatorInfo& info : algebra::operators()) {
    for (std::string_view sign : {info.symbol, info.otherSymbol}) {
      if (sign.empty() || static_cast<unsigned char>(sign[0]) < 128) continue;
      for (size_t at = input.find(sign); at != std::string_view::npos;
           at = input.find(sign, at + 1)) {
        ++count;
      }
    }
  }
  return count;
}

}  // namespace dbms::fuzz
