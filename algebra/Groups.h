// Tables from a file of groups of tables as RelaX defines them, the form
// in which courses hand out their exercises' data:
//
//   group: Shop
//   description[[ what the group holds,
//   on lines of its own ]]
//
//   -- a comment
//   Item = {
//     id:number, name:string
//     1, pen
//   }
//   Cheap = σ id < 2 (Item)
//
// Each definition NAME = E, without a ";", runs to the line where the next
// begins (a line that begins with a name and "=" outside a relation in
// braces), or to a group's header line (group:, category:, description:
// or description[[ ... ]]). Its E may name the tables defined before it.

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "algebra/Catalog.h"
#include "algebra/Load.h"

namespace dbms::algebra {

// Whether text is a file of groups: its first line that is neither blank
// nor a comment begins with "group:", in any case.
bool isGroupsText(std::string_view text);

// Stores each definition of text, read from the file path, as its table;
// what fails is reported with its line, and the rest still loads: among
// it, a definition whose result would take more than memoryLimit bytes.
// Its lines end with "\n", "\r\n" or "\r". Once interrupted says so,
// what is left fails with "interrupted".
void loadGroups(std::string_view text, const std::string& path,
                Catalog& catalog, std::vector<LoadProblem>& problems,
                const std::function<bool()>& interrupted, uint64_t memoryLimit);

}  // namespace dbms::algebra
