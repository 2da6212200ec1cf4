/*
 * Tests selection, projection and renaming by calling the engine directly on small tables and
 * comparing the outcome with rows and names written out by hand. Selection and projection hand
 * back a new relation, whereas rename changes the one it is given, so the rename tests look at
 * their argument afterwards. Failures are reported only as text on standard output. A CoutCapture
 * is therefore set up before the call, and its text is compared exactly, with an empty string
 * standing for success.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Condition.h"
#include "engine/DBEngine.h"
#include "tests/support/CoutCapture.h"
#include "tests/support/Tables.h"

namespace dbms {

namespace {

using Names = std::vector<std::string>;

// Unlike the two rename messages below, this one ends without a newline, and the comparisons are
// exact.
const char kNoAttribute[] =
    "Failure to return: the requested attribute does not exist.";
const char kRenameCount[] =
    "FAILURE TO RENAME: number of attributes do not match.\n";
const char kRenameNames[] =
    "FAILURE TO RENAME: the attributes to be renamed do not exist in the "
    "relation.\n";

TEST(SelectionTest, KeepsMatchingRowsInOrderWithAllColumns) {
  struct Case {
    std::string column, value;
    Rows rows;
  };
  // Matching is exact and confined to the named column: "pizza" and "Pancakes " with a trailing
  // blank find nothing, and neither does "Pizza" when looked for under Dinner. Finding no row is
  // not an error, so nothing is printed.
  const Case cases[] = {
      {"Lunch", "Pizza", {{"Biscuits", "Pizza", "Ribs"}}},
      {"Lunch", "pizza", {}},
      {"Dinner", "Pizza", {}},
      {"Breakfast", "Pancakes", {{"Pancakes", "Turkey Sandwich", "Steak"}}},
      {"Breakfast", "Pancakes ", {}},
  };
  DBEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + "=" + c.value);
    CoutCapture out;
    Relation result = engine.selection(c.column, c.value, foodTable());
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(result.getTableName(), "TEMP");
    EXPECT_EQ(result.getAttributeNames(), foodTable().getAttributeNames());
    EXPECT_EQ(rowsOf(result), c.rows);
    for (int32_t j = 0; j < result.getSize(); ++j) {
      EXPECT_EQ(result[j].getSize(), static_cast<int32_t>(c.rows.size()));
    }
  }
}

// Two columns are named k. The row 2, y, 1 has its "1" only in the second of them and is dropped,
// while 1, z, 1 stays because of the first. The two equal rows both stay, as selection does not
// remove duplicates.
TEST(SelectionTest, KeepsEqualRowsAndTestsOnlyTheLeftmostColumnOfAName) {
  Relation relation = makeRelation(
      "R", {"k", "v", "k"},
      {{"1", "x", "2"}, {"2", "y", "1"}, {"1", "x", "2"}, {"1", "z", "1"}});
  Relation result = equality("k", "1", relation);
  EXPECT_EQ(rowsOf(result),
            (Rows{{"1", "x", "2"}, {"1", "x", "2"}, {"1", "z", "1"}}));
}

TEST(SelectionTest, MissingColumnGivesEveryColumnAndNoRows) {
  Relation relation("R", {Attribute("n", "INTEGER", true, 4),
                          Attribute("s", "VARCHAR", false, 9)});
  relation.insertTuple({"1", "a"});
  DBEngine engine;
  CoutCapture out;
  Relation result = engine.selection("missing", "1", relation);
  EXPECT_EQ(out.take(), kNoAttribute);
  EXPECT_EQ(result.getTableName(), "TEMP");
  ASSERT_EQ(result.getSize(), 2);
  EXPECT_EQ(result[0].getType(), "INTEGER");
  EXPECT_TRUE(result[0].isKey());
  EXPECT_EQ(result[1].getLength(), 9);
  EXPECT_EQ(result.getRowCount(), 0);

  // A relation without columns lacks every name, so it takes the same path. The message is
  // expected just once here, which relies on the earlier take() having emptied the capture.
  result = engine.selection("n", "1", Relation("Empty"));
  EXPECT_EQ(out.take(), kNoAttribute);
  EXPECT_EQ(result.getSize(), 0);
}

TEST(ProjectionTest, TakesColumnsInTheOrderOfTheList) {
  struct Case {
    Names names;
    Names columns;
  };
  // A name asked for twice gives its column twice. Unknown names, including "lunch" in the wrong
  // case, are skipped without a message, even if that leaves no columns.
  const Case cases[] = {
      {{"Dinner", "Breakfast"}, {"Dinner", "Breakfast"}},
      {{"Lunch", "Lunch"}, {"Lunch", "Lunch"}},
      {{"Supper"}, {}},
      {{}, {}},
      {{"Supper", "Lunch", "lunch"}, {"Lunch"}},
  };
  DBEngine engine;
  const Relation food = foodTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.names));
    CoutCapture out;
    Relation result = engine.projection(c.names, food);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(result.getTableName(), "Food Projection");
    EXPECT_EQ(result.getAttributeNames(), c.columns);
    for (int32_t j = 0; j < result.getSize(); ++j) {
      Relation source = food;
      // Looked up through c.columns rather than c.names, because skipped names shift positions: in
      // the last case result column 0 is "Lunch", which stands second in the list.
      EXPECT_EQ(result[j].getValues(),
                source.getAttributeByName(c.columns[j])->getValues());
    }
  }
}

// One name takes all columns that bear it, in the relation's order, so two names give three
// columns here.
TEST(ProjectionTest, KeepsEveryRowAndEveryColumnOfTheName) {
  Relation relation =
      makeRelation("R", {"a", "b", "a"}, {{"1", "x", "2"}, {"1", "x", "3"}});
  DBEngine engine;
  Relation result = engine.projection({"b", "a"}, relation);
  EXPECT_EQ(result.getAttributeNames(), (Names{"b", "a", "a"}));
  EXPECT_EQ(rowsOf(result), (Rows{{"x", "1", "2"}, {"x", "1", "3"}}));
}

TEST(RenameTest, RenamesEveryColumnByPosition) {
  struct Case {
    Names columns, oldNames, newNames, renamed;
  };
  // The swapped and shifted cases fail if columns are renamed one at a time by looking up the old
  // name: a to b turns a, b into b, b, and the next lookup of b then finds the wrong column.
  const Case cases[] = {
      {{"Breakfast", "Lunch", "Dinner"},
       {"Breakfast", "Lunch", "Dinner"},
       {"B", "L", "D"},
       {"B", "L", "D"}},
      {{"a", "b"}, {"a", "b"}, {"b", "a"}, {"b", "a"}},  // swapped
      {{"a", "b"}, {"a", "b"}, {"b", "c"}, {"b", "c"}},  // shifted
      {{"a", "a"}, {"a", "a"}, {"x", "y"}, {"x", "y"}},
      {{"a", "b"}, {"a", "b"}, {"", "a"}, {"", "a"}},  // not validated
      {{}, {}, {}, {}},
  };
  DBEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.newNames));
    Relation relation =
        makeRelation("R", c.columns, {Row(c.columns.size(), "v")});
    CoutCapture out;
    engine.rename(relation, c.oldNames, c.newNames);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(relation.getAttributeNames(), c.renamed);
    EXPECT_EQ(relation.getTableName(), "R");
    if (!c.columns.empty()) {
      EXPECT_EQ(rowsOf(relation), (Rows{Row(c.columns.size(), "v")}));
    }
  }
}

TEST(RenameTest, RefusalsChangeNothingAndTestTheCountFirst) {
  struct Case {
    Names oldNames, newNames;
    const char* message;
  };
  // The count compares the two lists with each other, not with the table: two names against two
  // passes it and fails on the names instead. The old names must be all the columns, in order and
  // in the same case. Where both tests would fail, as with x, y, z against B, L, the count message
  // wins.
  const Case cases[] = {
      {{"Breakfast", "Lunch"}, {"B", "L"}, kRenameNames},
      {{"Lunch", "Breakfast", "Dinner"}, {"L", "B", "D"}, kRenameNames},
      {{"breakfast", "Lunch", "Dinner"}, {"B", "L", "D"}, kRenameNames},
      {{"Breakfast", "Lunch", "Dinner"}, {"B", "L"}, kRenameCount},
      {{"x", "y", "z"}, {"B", "L"}, kRenameCount},
      {{}, {"B"}, kRenameCount},
  };
  DBEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.oldNames));
    Relation relation = foodTable();
    CoutCapture out;
    engine.rename(relation, c.oldNames, c.newNames);
    EXPECT_EQ(out.str(), c.message);
    EXPECT_EQ(relation.getAttributeNames(), foodTable().getAttributeNames());
  }
}

TEST(AlgebraTest, InputsAndCatalogueAreLeftUnchanged) {
  DBEngine engine;
  engine.createTable(foodTable());
  Relation food = foodTable();
  engine.selection("Lunch", "Pizza", food);
  engine.projection({"Lunch"}, food);
  EXPECT_EQ(rowsOf(food), rowsOf(foodTable()));
  EXPECT_EQ(food.getAttributeNames(), foodTable().getAttributeNames());
  // Still one table: results are returned to the caller and not added to the catalogue. Direct
  // calls like these also leave the command log empty.
  EXPECT_EQ(engine.getRelations().size(), 1u);
  EXPECT_TRUE(engine.getCommands().empty());
}

}  // namespace

}  // namespace dbms
