// Where the long-standing interface prints when its caller names no stream:
// standard output. Every object that prints holds a stream, or takes one,
// and falls back on this one only where the interface has no stream to give.

#pragma once

#include <ostream>

namespace dbms {

std::ostream& standardOutput();

}  // namespace dbms
