/*
 * Pins down union, difference and cross product on DBEngine: which rows come out, in what order,
 * under which table name and column attributes, and what is printed. Tests build small relations
 * by hand, run them through a local engine and compare name, columns and rows with literals. Where
 * console text matters, a CoutCapture is set up before the call. Results carry the name TEMP,
 * except that a refused union or difference hands back its first operand, name included.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "tests/support/CoutCapture.h"
#include "tests/support/Tables.h"

namespace dbms {

namespace {

const char kUnionRefused[] =
    "Failure to union: the relations are not union-compatible.\n"
    "returning the first relation.\n";
const char kDiffRefused[] =
    "Failure to diff: the relations are not union-compatible.\n"
    "returning the first relation.\n";

const Row r1 = {"1", "a"}, r2 = {"2", "b"}, r3 = {"3", "c"};

// Gives both operands the same name and columns, so they are union-compatible and a test varies
// nothing but rows.
Relation ab(const Rows& rows) { return makeRelation("AB", {"x", "y"}, rows); }

TEST(SetOperationsTest, IncompatibleRelationsReturnTheFirstUnchanged) {
  // Against columns x, y these differ by order, by an extra column, by a missing one, by letter
  // case and by having none, so compatibility needs the same names in the same order and case.
  const std::vector<std::vector<std::string>> others = {
      {"y", "x"}, {"x", "y", "z"}, {"x"}, {"X", "y"}, {}};
  for (const auto& columns : others) {
    SCOPED_TRACE(columns.size());
    // The repeated row tells an untouched first relation from one that went through duplicate
    // removal.
    Relation a = ab({r1, r1});
    Relation b = makeRelation("B", columns, {});
    DBEngine engine;
    CoutCapture out;
    Relation united = engine.setUnion(a, b);
    EXPECT_EQ(out.take(), kUnionRefused);
    Relation diffed = engine.setDiff(a, b);
    // This matches the difference's message alone, so the take after the union must also have
    // emptied the capture.
    EXPECT_EQ(out.take(), kDiffRefused);
    for (const Relation& result : {united, diffed}) {
      EXPECT_EQ(result.getTableName(), "AB");
      EXPECT_EQ(result.getAttributeNames(), a.getAttributeNames());
      EXPECT_EQ(rowsOf(result), (Rows{r1, r1}));
    }
  }
}

TEST(SetOperationsTest, UnionKeepsAllOfATheNewRowsOfBInOrder) {
  struct Case {
    Rows a, b, united;
  };
  // A's rows pass through as they are, and a row of B is added only if neither A nor an earlier
  // row of B has it. For A = r1 and B = r3, r2, r3, r2 that gives r1, r3, r2.
  const Case cases[] = {
      {{r1, r2}, {r2, r3}, {r1, r2, r3}},
      {{r1, r1}, {r1, r1}, {r1, r1}},  // with itself: A, duplicates kept
      {{r1}, {r3, r2, r3, r2}, {r1, r3, r2}},  // first occurrence in B
      {{}, {r2, r2, r1}, {r2, r1}},
      {{r2, r1, r2}, {}, {r2, r1, r2}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.united));
    DBEngine engine;
    CoutCapture out;
    Relation result = engine.setUnion(ab(c.a), ab(c.b));
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(result.getTableName(), "TEMP");
    EXPECT_EQ(rowsOf(result), c.united);
  }
}

TEST(SetOperationsTest, DifferenceTakesBothDirectionsAndKeepsDuplicates) {
  struct Case {
    Rows a, b, diffed;
  };
  // The difference is symmetric: A's rows missing from B come first, then B's rows missing from A,
  // repeats included. In the last case r1 is on both sides and drops out, leaving r2, r2, r3, r3.
  const Case cases[] = {
      {{r1, r2}, {r2, r3}, {r1, r3}},
      {{r1, r2}, {r1, r2}, {}},
      {{r1, r1}, {}, {r1, r1}},
      {{}, {r3, r3}, {r3, r3}},
      {{r2, r1, r2}, {r3, r1, r3}, {r2, r2, r3, r3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.diffed));
    DBEngine engine;
    Relation result = engine.setDiff(ab(c.a), ab(c.b));
    EXPECT_EQ(result.getTableName(), "TEMP");
    EXPECT_EQ(result.getAttributeNames(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(rowsOf(result), c.diffed);
  }
}

TEST(SetOperationsTest, RowsAreEqualOnlyWhenEveryCellIsTheSameText) {
  DBEngine engine;
  // Near misses that must stay distinct: a leading zero, letter case, a trailing blank, and cells
  // that read "ab" only when run together. With no match, both operations keep 3 + 4 = 7 rows.
  Relation a = ab({{"7", "a"}, {"x", "Pizza"}, {"ab", ""}});
  Relation b = ab({{"07", "a"}, {"x", "pizza"}, {"a", "b"}, {"x", "Pizza "}});
  EXPECT_EQ(engine.setDiff(a, b).getRowCount(), 7);
  EXPECT_EQ(engine.setUnion(a, b).getRowCount(), 7);
}

TEST(SetOperationsTest, ResultsKeepTheFirstRelationsColumnTypes) {
  Relation a("A", {Attribute("x", "INTEGER", true, 4)});
  // Type, key flag and length all differ from A's, yet the operands are compatible because the
  // column name is the same.
  Relation b("B", {Attribute("x", "VARCHAR", false, 9)});
  a.insertTuple({"1"});
  b.insertTuple({"2"});
  DBEngine engine;
  for (const Relation& result : {engine.setUnion(a, b), engine.setDiff(a, b)}) {
    EXPECT_EQ(result[0].getType(), "INTEGER");
    EXPECT_TRUE(result[0].isKey());
    EXPECT_EQ(result[0].getLength(), 4);
    EXPECT_EQ(rowsOf(result), (Rows{{"1"}, {"2"}}));
  }
}

TEST(SetOperationsTest, RelationsWithoutColumnsGiveTempWithoutColumns) {
  DBEngine engine;
  // Two relations without columns count as compatible, so the result is named TEMP and not None,
  // as a refusal would give.
  Relation none("None");
  for (const Relation& result :
       {engine.setUnion(none, none), engine.setDiff(none, none)}) {
    EXPECT_EQ(result.getTableName(), "TEMP");
    EXPECT_EQ(result.getSize(), 0);
  }
  Relation product = engine.crossProduct(none, foodTable());
  EXPECT_EQ(product.getAttributeNames(), foodTable().getAttributeNames());
  EXPECT_EQ(product.getRowCount(), 0);
  product = engine.crossProduct(foodTable(), none);
  EXPECT_EQ(product.getAttributeNames(), foodTable().getAttributeNames());
  EXPECT_EQ(product.getRowCount(), 0);
}

TEST(SetOperationsTest, CrossProductJoinsEveryRowInAMajorOrder) {
  Relation a = makeRelation(
      "A", {"p", "q", "r"},
      {{"a1", "a1", "a1"}, {"a2", "a2", "a2"}, {"a3", "a3", "a3"}});
  // The name p is in both operands on purpose: the product keeps both columns, with B's p at index
  // 3 after A's three.
  Relation b("B", {Attribute("p", "INTEGER", true, 3),
                   Attribute("s", "VARCHAR", false, 8)});
  b.insertTuple({"b1", "x"});
  b.insertTuple({"b2", "y"});
  DBEngine engine;
  CoutCapture out;
  Relation product = engine.crossProduct(a, b);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(product.getTableName(), "TEMP");
  EXPECT_EQ(product.getAttributeNames(),
            (std::vector<std::string>{"p", "q", "r", "p", "s"}));
  EXPECT_EQ(product[3].getType(), "INTEGER");
  EXPECT_TRUE(product[3].isKey());
  EXPECT_EQ(product[4].getLength(), 8);
  // A is the outer loop, so the order is a1 with b1, a1 with b2, then a2 with b1, and so on.
  Rows expected;
  for (const Row& ra : rowsOf(a)) {
    for (const Row& rb : rowsOf(b)) {
      Row joined = ra;
      joined.insert(joined.end(), rb.begin(), rb.end());
      expected.push_back(joined);
    }
  }
  EXPECT_EQ(rowsOf(product), expected);
  // Cells are held per column, so each of the five must have 3 x 2 = 6 of them.
  for (int32_t j = 0; j < product.getSize(); ++j) {
    EXPECT_EQ(product[j].getSize(), 6);
  }
}

TEST(SetOperationsTest, CrossProductWithoutRowsOnEitherSideHasNoRows) {
  DBEngine engine;
  Relation empty = makeRelation("E", {"e"}, {});
  Relation product = engine.crossProduct(foodTable(), empty);
  EXPECT_EQ(product.getSize(), 4);
  EXPECT_EQ(product.getRowCount(), 0);
  product = engine.crossProduct(empty, foodTable());
  EXPECT_EQ(product.getAttributeNames(),
            (std::vector<std::string>{"e", "Breakfast", "Lunch", "Dinner"}));
  for (int32_t j = 0; j < product.getSize(); ++j) {
    EXPECT_EQ(product[j].getSize(), 0);
  }
}

TEST(SetOperationsTest, CrossProductBeyondTheRowIndexIsRefused) {
  // 50,000 x 50,000 rows is past 2^31 - 1; the inputs stay small.
  Relation a = makeRelation("A", {"a"}, {});
  Relation b = makeRelation("B", {"b"}, {});
  // A signed 32-bit product would wrap to -1794967296, so the count has to be worked out in a
  // wider type before any row is built.
  for (int i = 0; i < 50000; ++i) {
    a.insertTuple({std::to_string(i)});
    b.insertTuple({std::to_string(i)});
  }
  DBEngine engine;
  CoutCapture out;
  Relation product = engine.crossProduct(a, b);
  EXPECT_EQ(out.str(),
            "Failure to cross: 2500000000 rows are more than a relation can "
            "hold.\n");
  EXPECT_EQ(product.getTableName(), "TEMP");
  // Unlike a refused union, a refused product still has the columns of both operands, just no
  // rows.
  EXPECT_EQ(product.getAttributeNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(product.getRowCount(), 0);
}

TEST(SetOperationsTest, InputsAreLeftUnchanged) {
  Relation a = ab({r1, r2});
  Relation b = ab({r2, r3});
  DBEngine engine;
  engine.setUnion(a, b);
  engine.setDiff(a, b);
  engine.crossProduct(a, b);
  EXPECT_EQ(a.getTableName(), "AB");
  EXPECT_EQ(rowsOf(a), (Rows{r1, r2}));
  EXPECT_EQ(rowsOf(b), (Rows{r2, r3}));
  // Results are handed to the caller and not added to the engine's own relations.
  EXPECT_TRUE(engine.getRelations().empty());
}

}  // namespace

}  // namespace dbms
