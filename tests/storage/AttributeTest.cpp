#include "storage/Attribute.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CoutCapture.h"

namespace dbms {

namespace {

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

  column.removeCell(1);
  EXPECT_EQ(column.getSize(), 3);
  EXPECT_EQ(column.getValues(), (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(column[1], "3");

  column.clearAllValues();
  EXPECT_EQ(column.getSize(), 0);
  EXPECT_TRUE(column.getValues().empty());
  EXPECT_EQ(column.getName(), "a");
  EXPECT_EQ(column.getType(), "INTEGER");
  EXPECT_EQ(column.getLength(), 20);
}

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

TEST(AttributeTest, DisplayShowsWidthOnlyAfterTheBareVarcharWord) {
  struct Case {
    Attribute column;
    std::vector<std::string> cells;
    std::string shown;
  };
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

}  // namespace

}  // namespace dbms
