// The two demonstration tables that every dbms run starts with: Food
// (Breakfast, Lunch, Dinner; three rows) and MoarFood (Dessert, Midnight
// Snack; two rows). Their columns have the type text "VARCHAR(20)" and the
// default width, the first column of each is the key, and several names
// and cells hold blanks, which no console command could produce.

//
// A program puts them into its engine with createTable, Food first, so that
// they never enter the command log or a save file.

#pragma once

#include "storage/Relation.h"

namespace dbms {

Relation foodTable();
Relation moarFoodTable();

}  // namespace dbms

// Callers written before the namespace name these without it.
using dbms::foodTable;
using dbms::moarFoodTable;
