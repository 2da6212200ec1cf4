/*
 * Supplies the default print stream as a reference to std::cout itself.
 */
#include "storage/Output.h"

#include <iostream>

namespace dbms {

std::ostream& standardOutput() { return std::cout; }

}  // namespace dbms
