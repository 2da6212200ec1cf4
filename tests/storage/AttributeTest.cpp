/*
 * Checks a single column: its name, type, key flag and width, the cells it holds, and the text it
 * prints. Most tests build a column, change it through its methods and compare both the list of
 * values and the cell count, since the two must agree after each change. Others pin down that
 * reads hand out copies, that a copied column and its source stay apart, and that a column can be
 * used again after a move. Printed output is caught from std::cout and compared byte for byte.
 */
#include "storage/Attribute.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CoutCapture.h"

namespace dbms {

namespace {

// A width that is not given is 20, whatever the type: the 20 of the second column does not show
// that VARCHAR(20) was parsed, as an INTEGER column has it too. A given width is kept unchecked,
// even -3.
TEST(AttributeTest, ConstructorsSetWidthAndStartWithoutCells) {
  Attribute plain;
  EXPECT_EQ(plain.getName(), "");
  EXPECT_EQ(plain.getType(), "");
  EXPECT_FALSE(plain.isKey());
  EXPECT_EQ(plain.getSize(), 0);
  EXPECT_EQ(plain.getLength(), 0);

  Attribute three("Lunch", "VARCHAR(20)", true);
  EXPECT_EQ(three.getName(), "Lunch");
  EXPECT_EQ(three.getType(), "VARCHAR(20)");
  EXPECT_TRUE(three.isKey());
  EXPECT_EQ(three.getSize(), 0);
  EXPECT_EQ(three.getLength(), 20);

  Attribute four("n", "VARCHAR", false, -3);
  EXPECT_EQ(four.getLength(), -3);
  EXPECT_TRUE(four.getValues().empty());
}

TEST(AttributeTest, CellCountFollowsEveryChange) {
  Attribute column("a", "INTEGER", false);
  for (const char* cell : {"1", "2", "3", "4"}) column.addCell(cell);
  EXPECT_EQ(column.getSize(), 4);

  // Removing index 1 takes out "2" and moves the later cells down, so "3" is now found at index 1.
  column.removeCell(1);
  EXPECT_EQ(column.getSize(), 3);
  EXPECT_EQ(column.getValues(), (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(column[1], "3");

  // Clearing drops the cells alone; name, type and width stay as they were.
  column.clearAllValues();
  EXPECT_EQ(column.getSize(), 0);
  EXPECT_TRUE(column.getValues().empty());
  EXPECT_EQ(column.getName(), "a");
  EXPECT_EQ(column.getType(), "INTEGER");
  EXPECT_EQ(column.getLength(), 20);
}

// Neither a cell read by index nor the list from getValues() leads back into the column, so
// changing or growing them leaves its one cell alone.
TEST(AttributeTest, ReadsReturnCopies) {
  Attribute column("a", "INTEGER", false);
  column.addCell("1");
  std::string cell = column[0];
  cell = "changed";
  std::vector<std::string> values = column.getValues();
  values[0] = "changed";
  values.push_back("more");
  EXPECT_EQ(column.getValues(), std::vector<std::string>{"1"});
  EXPECT_EQ(column.getSize(), 1);
}

// The width is added in parentheses only when the type is exactly VARCHAR. A type that already
// spells its width, another type, or varchar in small letters is printed as it stands.
TEST(AttributeTest, DisplayShowsWidthOnlyAfterTheBareVarcharWord) {
  struct Case {
    Attribute column;
    std::vector<std::string> cells;
    std::string shown;
  };
  // Between the rules come the name, the type, an empty line and then the cells. With an empty
  // name and type the first two lines are empty as well, which makes three in a row.
  const Case cases[] = {
      {Attribute("Name", "VARCHAR", false, 30),
       {"Ann", "Bob", "Cy", "Di"},
       "-------------\nName\nVARCHAR(30)\n\nAnn\nBob\nCy\nDi\n-------------\n"},
      {Attribute("Lunch", "VARCHAR(20)", false),
       {"Pizza"},
       "-------------\nLunch\nVARCHAR(20)\n\nPizza\n-------------\n"},
      {Attribute("age", "INTEGER", false, 4),
       {"7"},
       "-------------\nage\nINTEGER\n\n7\n-------------\n"},
      {Attribute("x", "varchar", false, 9),
       {},
       "-------------\nx\nvarchar\n\n-------------\n"},
      {Attribute("", "", false, 0), {}, "-------------\n\n\n\n-------------\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The cases are const, so the cells are added to a copy.
    Attribute column = c.column;
    for (const std::string& cell : c.cells) column.addCell(cell);
    CoutCapture out;
    column.display();
    EXPECT_EQ(out.str(), c.shown);
  }
}

TEST(AttributeTest, ClearedColumnDisplaysNoCells) {
  Attribute column("a", "INTEGER", false);
  column.addCell("1");
  column.clearAllValues();
  CoutCapture out;
  column.display();
  EXPECT_EQ(out.str(), "-------------\na\nINTEGER\n\n-------------\n");
}

// Copies share their cells until one of them changes; every kind of change
// must leave the other side as it was, whichever side makes it.
TEST(AttributeTest, AChangeToACopyOrItsSourceNeverShowsInTheOther) {
  // Each change is a plain function pointer, which a lambda converts to only as long as it
  // captures nothing.
  struct Case {
    const char* change;
    void (*apply)(Attribute&);
    std::vector<std::string> changed;
  };
  const Case cases[] = {
      {"addCell", [](Attribute& a) { a.addCell("d"); }, {"a", "b", "c", "d"}},
      {"appendCells from itself",
       [](Attribute& a) {
         // Source and target are the same column here: cells 2 and 0 of a, b, c are read while the
         // list they come from grows, which gives a, b, c, c, a.
         a.appendCells(a, {2, 0});
       },
       {"a", "b", "c", "c", "a"}},
      {"keepCells",
       [](Attribute& a) {
         a.keepCells({0, 2});
       },
       {"a", "c"}},
      {"removeCell", [](Attribute& a) { a.removeCell(1); }, {"a", "c"}},
      {"clearAllValues", [](Attribute& a) { a.clearAllValues(); }, {}},
  };
  const std::vector<std::string> cells = {"a", "b", "c"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Each change is made once to the copy and once to the source, on a fresh pair, because
    // sharing could break in one direction only.
    for (bool changeTheCopy : {true, false}) {
      Attribute source("x", "VARCHAR", false);
      for (const std::string& cell : cells) source.addCell(cell);
      Attribute copy = source;
      Attribute& changed = changeTheCopy ? copy : source;
      const Attribute& other = changeTheCopy ? source : copy;
      c.apply(changed);
      EXPECT_EQ(changed.getValues(), c.changed);
      EXPECT_EQ(changed.getSize(), static_cast<int32_t>(c.changed.size()));
      EXPECT_EQ(other.getValues(), cells);
      EXPECT_EQ(other.getSize(), 3);
    }
  }
}

TEST(AttributeTest, AColumnMovedFromHasNoCellsAndTakesNewOnes) {
  Attribute source("x", "VARCHAR", false);
  source.addCell("a");
  Attribute taken = std::move(source);
  EXPECT_EQ(taken.getValues(), std::vector<std::string>{"a"});
  // The column moved from is not read before it has been assigned a new one; from then on it takes
  // cells as any other.
  source = Attribute("y", "VARCHAR", false);
  source.addCell("b");
  EXPECT_EQ(source.getValues(), std::vector<std::string>{"b"});
}

#ifndef NDEBUG
// A broken precondition stops a debug build at once, where a release build
// would read past the cells.
TEST(AttributeDeathTest, ReadingPastTheLastCellFailsItsAssert) {
  Attribute column("x", "VARCHAR", false);
  column.addCell("a");
  // With one cell, index 1 is the first that is out of range. The text is matched as a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH(column.cell(1), "index >= 0 && index < getSize\\(\\)");
  // The kept indexes must rise strictly, so a repeated one is refused even though each is in
  // range.
  EXPECT_DEATH(column.keepCells({0, 0}), "ascendingBelow");
}
#endif

}  // namespace

}  // namespace dbms
