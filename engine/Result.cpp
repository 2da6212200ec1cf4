/*
 * Turns an errno value into a kSystem Failure carrying strerror's text.
 */
#include "engine/Result.h"

#include <cstring>

namespace dbms {

Failure Failure::system(int error) {
  return Failure{std::strerror(error), 0, ErrorCode::kSystem, error};
}

}  // namespace dbms
