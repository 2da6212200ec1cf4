// Each relational operation of the engine on the demonstration tables Food
// and MoarFood, printed with display().

#include <iostream>
#include <string>
#include <vector>

#include "engine/Condition.h"
#include "engine/DBEngine.h"
#include "storage/Attribute.h"
#include "storage/Demonstration.h"
#include "storage/Relation.h"

namespace {

// Columns differ only in name: each gets the same type and the same last two arguments. Rows are
// inserted in the order given, so the call for More below makes three attributes, then two tuples.
Relation table(const std::string& name, const std::vector<std::string>& columns,
               const std::vector<std::vector<std::string>>& rows) {
  std::vector<Attribute> attributes;
  for (const std::string& column : columns) {
    attributes.emplace_back(column, "VARCHAR", false, 20);
  }
  Relation relation(name, attributes);
  for (const auto& row : rows) relation.insertTuple(row);
  return relation;
}

void heading(const std::string& text) { std::cout << "\n== " << text << "\n"; }

}  // namespace

int main() {
  DBEngine engine;
  Relation food = foodTable();
  Relation moarFood = moarFoodTable();

  heading("selection Lunch = Pizza");
  engine.selection("Lunch", "Pizza", food).display();

  heading("equality Breakfast = Waffles");
  equality("Breakfast", "Waffles", food).display();

  heading("projection onto Dinner, Breakfast");
  // The names are given in the opposite order to the rename below, so the output shows which order
  // the projection follows.
  engine.projection({"Dinner", "Breakfast"}, food).display();

  heading("rename to B, L, D");
  // The rename works on its argument, so it gets a copy: the set operations and the cross product
  // below still need food under its own column names.
  Relation renamed = food;
  engine.rename(renamed, {"Breakfast", "Lunch", "Dinner"}, {"B", "L", "D"});
  renamed.display();

  // Three old names meet one new one. The relation is not displayed afterwards, and nothing later
  // reads it.
  heading("rename with too few names");
  engine.rename(renamed, {"B", "L", "D"}, {"X"});

  // Uses the column names that the rename above looks up in Food, in the same order.
  Relation more =
      table("More", {"Breakfast", "Lunch", "Dinner"},
            {{"Biscuits", "Pizza", "Ribs"}, {"Toast", "Soup", "Fish"}});
  heading("union of Food and More");
  engine.setUnion(food, more).display();

  heading("difference of Food and More");
  engine.setDiff(food, more).display();

  heading("union of Food and MoarFood");
  engine.setUnion(food, moarFood).display();

  heading("cross product of Food and MoarFood");
  engine.crossProduct(food, moarFood).display();
  return 0;
}
