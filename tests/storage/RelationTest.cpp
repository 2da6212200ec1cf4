/*
 * Checks a table made of columns: how it prints, how rows are inserted, removed and appended from
 * another table, and how columns are found and renamed by name. Operations that are refused print
 * a message to std::cout and must leave the table as it was, so those tests catch the output and
 * then compare the rows with a fresh table of the same content. Printing is also run with its work
 * split over threads and must give the same bytes as the plain way. Further tests tell apart the
 * reads that return copies from the one that gives a pointer into the table.
 */
#include "storage/Relation.h"

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/TextArena.h"
#include "tests/support/CoutCapture.h"
#include "tests/support/Tables.h"

namespace dbms {

namespace {

// The messages end without a newline, and the tests compare the whole output with them, so a
// changed character or a second message fails.
const char kSizes[] = "Failure to insert: the sizes do not match.";
const char kAttributes[] = "Failure to insert: the attributes do not match.";
const char kOutOfBounds[] =
    "Failure to delete: the requested index is out of bounds.";
const char kNoAttribute[] =
    "Failure to return: the requested attribute does not exist.";

// The table's name stands between the longer rules, and each column prints its own block between
// shorter ones. Cells therefore appear column by column, not row by row.
TEST(RelationTest, DisplayListsColumnsOneAfterAnother) {
  Relation relation("T", {Attribute("Name", "VARCHAR", false, 10)});
  relation.insertTuple({"Ann"});
  relation.insertTuple({"Bob"});
  CoutCapture out;
  relation.display();
  EXPECT_EQ(out.str(),
            "--------------------------\n"
            "T\n"
            "-------------\n"
            "Name\n"
            "VARCHAR(10)\n"
            "\n"
            "Ann\n"
            "Bob\n"
            "-------------\n"
            "--------------------------\n");
}

TEST(RelationTest, DisplayWithoutColumnsIsNameBetweenRules) {
  CoutCapture out;
  Relation("Empty").display();
  EXPECT_EQ(out.str(),
            "--------------------------\nEmpty\n--------------------------\n");
}

// A display whose lines are made by tasks on threads of their own, run in
// an order of their own, prints the bytes of the plain one: cells copied
// and cells read from a log, across many windows of lines, and columns
// too small for tasks and empty.
TEST(RelationTest, DisplayByTasksIsThePlainDisplay) {
  // The same arena under two types: lines are appended through the first pointer, while the
  // relation is handed the const one along with the cells.
  auto arena = std::make_shared<TextArena>();
  std::shared_ptr<const TextArena> log = arena;
  Relation big("Big", {Attribute("id", "INTEGER", false),
                       Attribute("name", "VARCHAR", false, 20)});
  // Every fifth row is copied and the other four are logged, so 120,000 copied rows lie scattered
  // among 480,000 that are read from the arena.
  for (int i = 0; i < 600000; ++i) {
    const std::string id = std::to_string(i * 7);
    const std::string name = "n" + std::to_string(i % 977);
    if (i % 5 == 0) {
      big.insertTuple({id, name});  // copied
    } else {
      // Logged as a line, the cells kept as their places in it.
      const uint64_t line = arena->append("V " + id + " \"" + name + "\" ;");
      // The offsets follow the line's layout. In V 7 "n1" ; the id begins at 2, after the V and a
      // space; the name begins past the id, a space and the opening quote, at 4 + 1 = 5.
      const std::string_view row[] = {arena->cellAt(line + 2),
                                      arena->cellAt(line + 4 + id.size())};
      ASSERT_TRUE(big.appendRow(row, log));
    }
  }
  // Cells of 1,500 bytes, whose pieces are the shorter for them.
  Relation wide("Wide", {Attribute("text", "VARCHAR", false, 2000)});
  // 12,000 cells of 1,500 bytes make about 18 MB of text from few rows, so the split into pieces
  // has to follow the bytes and not just the number of cells.
  for (int i = 0; i < 12000; ++i) {
    wide.insertTuple({std::string(1500, static_cast<char>('a' + i % 26))});
  }
  Relation small("Small", {Attribute("x", "INTEGER", false)});
  small.insertTuple({"1"});
  Relation empty("Empty", {Attribute("y", "INTEGER", false)});

  size_t calls = 0;
  // Stands in for a thread pool and shows what display needs of one: every index below count is
  // run exactly once, in any order and on any thread, and all are finished when the call returns.
  auto tasks = [&calls](size_t count, const std::function<void(size_t)>& task) {
    // Counted on the calling thread before any other starts, so a plain integer is enough.
    ++calls;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
      // t is captured by value because the loop changes it while the threads run. The rest is
      // captured by reference, which holds only because the threads are joined before the function
      // returns.
      threads.emplace_back([&, t] {
        // Each thread walks down from the last index and takes those with its own remainder. With
        // a count of 10, thread 1 runs 9, 5 and 1. The test comes before the decrement, so the
        // unsigned index never goes below 0 inside the loop.
        for (size_t k = count; k-- > 0;) {
          if (k % 4 == t) task(k);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  };
  for (const Relation* relation : {&big, &wide, &small, &empty}) {
    std::ostringstream plain;
    std::ostringstream byTasks;
    relation->display(plain);
    relation->display(byTasks, tasks);
    // Compared whole, not by EXPECT_EQ, whose diff of a million lines would
    // take the test's time.
    EXPECT_TRUE(byTasks.str() == plain.str())
        << relation->getTableName() << ": " << byTasks.str().size()
        << " bytes by tasks, " << plain.str().size() << " plain";
  }
  // The large columns' lines came from the tasks, in several windows, and
  // are each cell on a line of its own, in order.
  EXPECT_GE(calls, 4u);
  // The expected text is built from the numbers alone, not from another display, so a mistake
  // shared by the plain way and the tasks would show here.
  std::string ids;
  std::string names;
  for (int i = 0; i < 600000; ++i) {
    ids += std::to_string(i * 7) + "\n";
    names += "n" + std::to_string(i % 977) + "\n";
  }
  std::ostringstream shown;
  big.display(shown, tasks);
  EXPECT_TRUE(shown.str() ==
              "--------------------------\nBig\n"
              "-------------\nid\nINTEGER\n\n" +
                  ids +
                  "-------------\n"
                  "-------------\nname\nVARCHAR(20)\n\n" +
                  names +
                  "-------------\n"
                  "--------------------------\n");
}

TEST(RelationTest, ColumnCountAndRowCount) {
  Relation relation("R");
  EXPECT_EQ(relation.getSize(), 0);
  EXPECT_EQ(relation.getRowCount(), 0);
  relation.insertAttributes(
      {Attribute("a", "INTEGER", false), Attribute("b", "INTEGER", false)});
  EXPECT_EQ(relation.getSize(), 2);
  relation.insertTuple({"1", "2"});
  // Column c arrives without cells after a row has been inserted. The column count grows to 3
  // while the row count stays 1.
  relation.insertAttributes({Attribute("c", "INTEGER", false)});
  EXPECT_EQ(relation.getSize(), 3);
  EXPECT_EQ(relation.getAttributeNames(),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(relation.getRowCount(), 1);
}

TEST(RelationTest, InsertTupleOfWrongLengthChangesNothing) {
  // The table has three columns, so the tuples are one cell short, one too long and empty.
  const Row tuples[] = {{"a", "b"}, {"a", "b", "c", "d"}, {}};
  for (const Row& tuple : tuples) {
    SCOPED_TRACE(tuple.size());
    Relation relation = foodTable();
    CoutCapture out;
    relation.insertTuple(tuple);
    EXPECT_EQ(out.str(), kSizes);
    EXPECT_EQ(rowsOf(relation), rowsOf(foodTable()));
  }
}

// No cells match no columns, so the tuple is accepted without a message. Yet there is no column to
// hold a row, and the row count stays 0.
TEST(RelationTest, EmptyTupleFitsRelationWithoutColumns) {
  Relation relation("R");
  CoutCapture out;
  relation.insertTuple({});
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(relation.getRowCount(), 0);
}

TEST(RelationTest, RemoveTupleTestsItsBound) {
  // With three rows the valid indexes are 0 to 2: -1 and 3 lie just outside on either side, and
  // 100 is far off.
  for (int32_t index : {-1, 3, 100}) {
    SCOPED_TRACE(index);
    Relation relation = foodTable();
    CoutCapture out;
    relation.removeTuple(index);
    EXPECT_EQ(out.str(), kOutOfBounds);
    EXPECT_EQ(rowsOf(relation), rowsOf(foodTable()));
  }
  Relation relation = foodTable();
  relation.removeTuple(0);
  EXPECT_EQ(rowsOf(relation), (Rows{{"Waffles", "Caesar Salad", "Shrimp"},
                                    {"Biscuits", "Pizza", "Ribs"}}));
  // The row has to leave every column, or the cells of later rows would no longer stand side by
  // side.
  for (int32_t j = 0; j < relation.getSize(); ++j) {
    EXPECT_EQ(relation[j].getSize(), 2);
  }
}

TEST(RelationTest, GetAttributeByNameGivesTheFirstStoredColumn) {
  Relation relation = makeRelation("R", {"a", "b", "a"}, {{"1", "2", "3"}});
  Attribute* found = relation.getAttributeByName("a");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ((*found)[0], "1");
  // The pointer leads into the table itself, so renaming through it changes the table's own
  // column. The second column named a, at the end, is untouched.
  found->setName("renamed");
  EXPECT_EQ(relation.getAttributeNames(),
            (std::vector<std::string>{"renamed", "b", "a"}));
}

TEST(RelationTest, MissingAttributeIsReportedAndNotFound) {
  Relation relation = foodTable();
  // Names are matched with their case, so lunch does not find Lunch. The empty name is looked up
  // like any other and is missing too.
  for (const char* name : {"lunch", "Supper", ""}) {
    SCOPED_TRACE(name);
    CoutCapture out;
    EXPECT_EQ(relation.getAttributeByName(name), nullptr);
    EXPECT_EQ(out.str(), kNoAttribute);
  }
}

TEST(RelationTest, RenameAttributeRenamesOnlyTheFirstMatch) {
  Relation relation = makeRelation("R", {"a", "a"}, {});
  // One call renames one column: the second a keeps its name, and a further call would be needed
  // to reach it.
  relation.renameAttribute("a", "b");
  EXPECT_EQ(relation.getAttributeNames(), (std::vector<std::string>{"b", "a"}));

  CoutCapture out;
  relation.renameAttribute("zzz", "c");
  EXPECT_EQ(out.str(), kNoAttribute);
  EXPECT_EQ(relation.getAttributeNames(), (std::vector<std::string>{"b", "a"}));
}

TEST(RelationTest, InsertFromRelationChecksCountThenNames) {
  struct Case {
    std::vector<std::string> columns;
    const char* message;
  };
  // Names are compared position by position: the first case has the right three names in another
  // order and is still refused.
  const Case cases[] = {
      {{"Dinner", "Lunch", "Breakfast"}, kAttributes},
      {{"Breakfast", "Lunch", "Supper"}, kAttributes},
      {{"x", "y"}, kSizes},  // the count is tested before the names
      {{"Breakfast", "Lunch", "Dinner", "Snack"}, kSizes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Relation relation = foodTable();
    // The other table gets one row of its own width, so that a row wrongly taken over would show
    // in the comparison below.
    Rows row(1, Row(c.columns.size(), "v"));
    CoutCapture out;
    relation.insertFromRelation(makeRelation("Other", c.columns, row));
    EXPECT_EQ(out.str(), c.message);
    EXPECT_EQ(rowsOf(relation), rowsOf(foodTable()));
  }
}

TEST(RelationTest, InsertFromRelationAppendsRowsAndAcceptsItsOwnCopy) {
  Relation relation = foodTable();
  // Source and target are the same table. The three rows must be appended once, giving six,
  // although the source grows during the call.
  relation.insertFromRelation(relation);
  Rows expected = rowsOf(foodTable());
  Rows twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  EXPECT_EQ(rowsOf(relation), twice);

  // Types, keys and widths are not compared.
  Relation other("Other", {Attribute("Breakfast", "INTEGER", true, 1),
                           Attribute("Lunch", "INTEGER", false, 2),
                           Attribute("Dinner", "INTEGER", false, 3)});
  other.insertTuple({"1", "2", "3"});
  relation.insertFromRelation(other);
  // Six rows were there before, so the new one has index 6. The column keeps its own type, not the
  // INTEGER of the table the row came from.
  EXPECT_EQ(relation.getTuple(6), (Row{"1", "2", "3"}));
  EXPECT_EQ(relation[0].getType(), "VARCHAR(20)");
}

TEST(RelationTest, ReadsReturnCopiesButGetAttributeByNameDoesNot) {
  Relation relation = foodTable();
  std::vector<Attribute> columns = relation.getAttributes();
  // The changes are made to the list of columns, a tuple and a single column in turn, each
  // obtained by a different read; none may reach the table.
  columns[0].addCell("extra");
  columns[1].setName("changed");
  Row tuple = relation.getTuple(0);
  tuple[0] = "changed";
  Attribute column = relation[2];
  column.clearAllValues();
  EXPECT_EQ(rowsOf(relation), rowsOf(foodTable()));
  EXPECT_EQ(relation.getAttributeNames(), foodTable().getAttributeNames());

  // Through the pointer the added cell does reach the table: Dinner now has 4 cells.
  relation.getAttributeByName("Dinner")->addCell("Soup");
  EXPECT_EQ(relation[2].getSize(), 4);
}

TEST(RelationTest, CopiesShareNothing) {
  Relation original = foodTable();
  Relation copy = original;
  copy.insertTuple({"a", "b", "c"});
  copy.setTableName("Copy");
  EXPECT_EQ(original.getRowCount(), 3);
  EXPECT_EQ(original.getTableName(), "Food");
  // Nor the other way round: the source changes, the copy keeps its rows.
  Relation second = original;
  // Only the source is changed here, once by dropping rows and once through a pointer to a column.
  // Both ways must first part it from cells it may share with the copy.
  original.keepRows({1});
  original.getAttributeByName("Lunch")->addCell("x");
  EXPECT_EQ(second.getRowCount(), 3);
  EXPECT_EQ(second.getTuple(1), foodTable().getTuple(1));
}

#ifndef NDEBUG
TEST(RelationDeathTest, ATupleBeyondTheRowsFailsItsAssert) {
  Relation food = foodTable();
  // Three rows end at index 2, so 3 is the first beyond them. EXPECT_DEATH runs the statement in a
  // child process, so the table is still whole for the next check.
  EXPECT_DEATH(food.getTuple(3), "index < getRowCount");
  EXPECT_DEATH(food.appendRows(food, {7}), "allBelow");
}
#endif

}  // namespace

}  // namespace dbms
