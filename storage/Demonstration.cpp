/*
 * Builds two fixed tables by column, passing literal cells through one helper; each call makes a
 * new Relation.
 */
#include "storage/Demonstration.h"

#include <string>
#include <utility>
#include <vector>

#include "storage/Attribute.h"

namespace dbms {

namespace {

Attribute demoColumn(std::string name, bool key,
                     std::vector<std::string> cells) {
  // displayType shows this text unchanged, since it appends the width only to exactly "VARCHAR".
  Attribute column(std::move(name), "VARCHAR(20)", key);
  for (std::string& cell : cells) column.addCell(std::move(cell));
  return column;
}

}  // namespace

Relation foodTable() {
  // Cells line up by position, so the lists must stay equally long: row 0 is Pancakes, Turkey
  // Sandwich, Steak.
  return Relation(
      "Food",
      {demoColumn("Breakfast", true, {"Pancakes", "Waffles", "Biscuits"}),
       demoColumn("Lunch", false, {"Turkey Sandwich", "Caesar Salad", "Pizza"}),
       demoColumn("Dinner", false, {"Steak", "Shrimp", "Ribs"})});
}

Relation moarFoodTable() {
  return Relation(
      "MoarFood",
      {demoColumn("Dessert", true, {"Ice Cream Sundae", "Chocolate Bar"}),
       demoColumn("Midnight Snack", false,
                  {"Hummus and Carrots", "Potato Chips"})});
}

}  // namespace dbms
