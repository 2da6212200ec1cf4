/*
 * Tests the algebra's functions, which take relations and return a new relation or a Result
 * holding either that or a failure. Small relations are built from literal rows, one operation is
 * applied, and the rows are compared in order, because the order of the output is part of what is
 * promised. Conditions are built as Predicate trees from the small operand helpers. For failures
 * the tests compare the message and often the code and `where`, the position that points back to
 * the offending name.
 */
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Algebra.h"
#include "engine/Predicate.h"
#include "tests/support/CoutCapture.h"
#include "tests/support/Tables.h"

namespace dbms {

namespace {

using Names = std::vector<std::string>;

// Columns named n (INTEGER) and s (text), filled row by row.
Relation ns(const Rows& rows, const Names& names = {"n", "s"}) {
  // The names can be replaced but the types cannot: the first column is INTEGER and the second
  // VARCHAR(10). Tests use this to get two relations that share no column name, or just one.
  Relation relation("R", {Attribute(names[0], "INTEGER", false),
                          Attribute(names[1], "VARCHAR", false, 10)});
  for (const Row& row : rows) relation.insertTuple(row);
  return relation;
}

// `where` is carried along unused by the comparison itself and comes back in a failure, so tests
// give distinctive numbers to the operand they expect to be blamed.
Operand column(std::string name, size_t where = 0) {
  return {Operand::kColumn, std::move(name), 0, where};
}
// Holds the number and its spelling side by side.
Operand integer(int64_t value) {
  return {Operand::kInteger, std::to_string(value), value, 0};
}
Operand text(std::string value) {
  return {Operand::kText, std::move(value), 0, 0};
}

// Two rows occur twice, so an operation that forgets to remove repeats gives five rows where three
// are expected.
const Rows kBag = {{"1", "a"}, {"2", "b"}, {"1", "a"}, {"3", "c"}, {"2", "b"}};

TEST(SetAlgebraTest, EveryResultIsASetInFirstOccurrenceOrder) {
  Relation a = ns(kBag);
  Relation b = ns({{"3", "c"}, {"4", "d"}, {"4", "d"}, {"1", "a"}});
  EXPECT_EQ(rowsOf(distinctRows(a)),
            (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}}));
  EXPECT_EQ(rowsOf(unionOf(a, b).value()),
            (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}}));
  // The row "2", "b" is twice in a and not in b, and it comes out once.
  EXPECT_EQ(rowsOf(differenceOf(a, b).value()), (Rows{{"2", "b"}}));
  // The order is that of a: b has "3", "c" before "1", "a", but the result has them the other way
  // round.
  EXPECT_EQ(rowsOf(intersectionOf(a, b).value()),
            (Rows{{"1", "a"}, {"3", "c"}}));
  EXPECT_EQ(rowsOf(projectDistinct(a, {"s"}).value()),
            (Rows{{"a"}, {"b"}, {"c"}}));
  Relation noRows = ns({});
  // Nothing is taken away here, yet the repeats within a must still go.
  EXPECT_EQ(rowsOf(differenceOf(a, noRows).value()), rowsOf(distinctRows(a)));
  EXPECT_EQ(intersectionOf(a, noRows).value().getRowCount(), 0);
}

TEST(SetAlgebraTest, ProjectionTellsApartCellsThatDifferInTheirLastByte) {
  // One column of short cells is told apart by the bytes packed into a
  // key; cells that differ only in length, in a NUL byte, or in their last
  // byte at the lengths where the packing changes must stay apart, and
  // equal ones must meet, in each of the key widths and past them.
  std::vector<std::string> cells = {"", std::string(1, '\0'),
                                    std::string(2, '\0')};
  // Each length gives the base, two variants with another last byte and one with another first
  // byte. At length 1 both 'j' variants are the same cell, which is why the expected rows are
  // worked out with a set and not simply copied from the list.
  for (size_t length = 1; length <= 17; ++length) {
    std::string base(length, 'k');
    cells.push_back(base);
    cells.push_back(base.substr(0, length - 1) + 'j');
    cells.push_back(base.substr(0, length - 1) + '\0');
    cells.push_back(std::string(1, 'j') + base.substr(1));
  }
  for (size_t longest : {size_t{7}, size_t{15}, size_t{17}}) {
    SCOPED_TRACE(longest);
    Relation r("r", {Attribute("s", "VARCHAR", false, 20)});
    Rows expected;
    std::set<std::string> seen;
    // The second round repeats each cell of the first, so equal cells have to be recognised and
    // not only different ones kept apart.
    for (int round = 0; round < 2; ++round) {
      for (const std::string& cell : cells) {
        // Leaves the longest cell of the column at exactly this length, so each pass tests a
        // different bound.
        if (cell.size() > longest) continue;
        r.insertTuple({cell});
        if (seen.insert(cell).second) expected.push_back({cell});
      }
    }
    EXPECT_EQ(rowsOf(projectDistinct(r, {"s"}).value()), expected);
  }
}

TEST(SetAlgebraTest, SetOperationsNeedTheSameColumnNamesInOrder) {
  Relation a = ns({{"1", "a"}});
  const Names other[] = {{"s", "n"}, {"n", "t"}};
  for (const Names& names : other) {
    // Both relations hold the same row, and the column types agree too, so only the names can
    // cause the refusal: once by their order, once by a different name.
    Relation b = ns({{"1", "a"}}, names);
    for (auto operation : {unionOf, differenceOf, intersectionOf}) {
      Result<Relation> result = operation(a, b);
      ASSERT_FALSE(result.ok());
      EXPECT_NE(result.failure().message.find(
                    "the same column names in the same order, not (n, s) and"),
                std::string::npos)
          << result.failure().message;
    }
  }
}

TEST(SetAlgebraTest, ProjectAndRenameRefuseBadNamesWithTheirIndex) {
  Relation a = ns(kBag);
  struct Case {
    Names names;
    bool rename;
    std::string message;
    // Index in the given list of names. For a repeated name it is the second occurrence, so "n",
    // "n" gives 1; a wrong number of names gives 0.
    size_t where;
  };
  const Case cases[] = {
      {{"s", "x"}, false, "unknown column x", 1},
      {{"n", "n"}, false, "column n is listed twice", 1},
      {{"a"}, true, "rename needs one name per column: 2 for (n, s), not 1", 0},
      {{"a", "b", "c"},
       true,
       "rename needs one name per column: 2 for (n, s), not 3",
       0},
      {{"a", "a"}, true, "column name a is given twice", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Result<Relation> result =
        c.rename ? renameColumns(a, c.names) : projectDistinct(a, c.names);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().message, c.message);
    EXPECT_EQ(result.failure().where, c.where);
  }
  // New names are checked against each other and not against the old ones, otherwise a swap would
  // be refused. The rows equal kBag with its repeats, so renaming does not make a set of them.
  Result<Relation> renamed = renameColumns(a, {"s", "n"});  // a swap
  EXPECT_EQ(renamed.value().getAttributeNames(), (Names{"s", "n"}));
  EXPECT_EQ(rowsOf(renamed.value()), kBag);
}

TEST(SetAlgebraTest, ConditionsCompareIntegersAsNumbersAndTextAsBytes) {
  // The values tell the two orders apart: as text "9" comes after "10", as numbers before it. In
  // bytes 'B' is less than 'b', and "ab" is less than "b". The INTEGER column also takes the cell
  // "x".
  Relation r = ns({{"9", "b"}, {"10", "B"}, {"-3", "ab"}, {"x", "a"}});
  struct Case {
    Predicate condition;
    Rows rows;
  };
  const Case cases[] = {
      {Predicate::compare(column("n"), CompareOp::kLt, integer(10)),
       {{"9", "b"}, {"-3", "ab"}}},
      // A cell that is no integer orders after every number.
      {Predicate::compare(column("n"), CompareOp::kGe, integer(10)),
       {{"10", "B"}, {"x", "a"}}},
      {Predicate::compare(integer(0), CompareOp::kGt, column("n")),
       {{"-3", "ab"}}},
      {Predicate::compare(column("s"), CompareOp::kLt, text("b")),
       {{"10", "B"}, {"-3", "ab"}, {"x", "a"}}},
      {Predicate::compare(column("s"), CompareOp::kNe, text("b")),
       {{"10", "B"}, {"-3", "ab"}, {"x", "a"}}},
      {Predicate::negate(Predicate::either(
           Predicate::compare(column("s"), CompareOp::kEq, text("a")),
           Predicate::both(
               Predicate::compare(column("n"), CompareOp::kGt, integer(0)),
               Predicate::compare(column("n"), CompareOp::kLe, integer(9))))),
       {{"10", "B"}, {"-3", "ab"}}},
      {Predicate::compare(integer(1), CompareOp::kEq, integer(1)),
       {{"9", "b"}, {"10", "B"}, {"-3", "ab"}, {"x", "a"}}},
      {Predicate::compare(text("a"), CompareOp::kEq, text("b")), {}},
  };
  // In the negated case, "9" is dropped because it lies in 1 to 9, and "x" because its s is "a".
  // "10" and "-3" satisfy neither side, so they remain. A condition without columns selects all
  // the rows or none.
  for (const Case& c : cases) {
    Result<Relation> result = selectRows(r, c.condition);
    ASSERT_TRUE(result.ok()) << result.failure().message;
    EXPECT_EQ(rowsOf(result.value()), c.rows);
  }
}

TEST(SetAlgebraTest, ConditionsFailOnUnknownColumnsAndMixedTypes) {
  Relation r = ns({{"1", "a"}});
  struct Case {
    Predicate condition;
    std::string message;
    // The position given to the operand that is blamed. When the types do not fit, that is the
    // left one: 4 and 7 here, while the right operand has 0.
    size_t where;
    ErrorCode code;
  };
  const Case cases[] = {
      {Predicate::compare(column("n", 4), CompareOp::kEq, text("1")),
       "cannot compare the INTEGER column n with the text \"1\"", 4,
       ErrorCode::kType},
      {Predicate::compare(column("s", 7), CompareOp::kEq, column("n")),
       "cannot compare the VARCHAR(10) column s with the INTEGER column n", 7,
       ErrorCode::kType},
      {Predicate::both(
           Predicate::compare(column("n"), CompareOp::kEq, integer(1)),
           Predicate::compare(column("zz", 9), CompareOp::kEq, integer(1))),
       "unknown column zz", 9, ErrorCode::kNotFound},
  };
  for (const Case& c : cases) {
    Result<Relation> result = selectRows(r, c.condition);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().message, c.message);
    EXPECT_EQ(result.failure().where, c.where);
    EXPECT_EQ(result.failure().code, c.code);
  }
}

TEST(SetAlgebraTest, NaturalJoinMatchesEqualNamesInRowOrder) {
  // Only id is shared. It appears once in the result, in its place on the left side, and pet
  // follows the left columns.
  Relation people = makeRelation("P", {"id", "name"},
                                 {{"1", "ann"}, {"2", "bob"}, {"3", "cy"}});
  Relation pets = makeRelation("Q", {"pet", "id"},
                               {{"rex", "2"}, {"tom", "1"}, {"kit", "2"}});
  Result<Relation> joined = naturalJoin(people, pets);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined.value().getAttributeNames(), (Names{"id", "name", "pet"}));
  // The order follows the left rows and, within one of them, the right rows: bob has id 2 and gets
  // rex before kit, while cy has no pet and disappears.
  EXPECT_EQ(
      rowsOf(joined.value()),
      (Rows{{"1", "ann", "tom"}, {"2", "bob", "rex"}, {"2", "bob", "kit"}}));
  // No shared name: the product.
  Relation colours = makeRelation("C", {"colour"}, {{"red"}, {"tan"}});
  // Three pets times two colours give 6 rows.
  EXPECT_EQ(naturalJoin(pets, colours).value().getRowCount(), 6);
  // It has no rows, so the join is refused for its column names alone.
  Relation twice = makeRelation("T", {"id", "id"}, {});
  EXPECT_EQ(naturalJoin(people, twice).failure().message,
            "column id appears twice on one side of the join");
}

TEST(SetAlgebraTest, ThetaJoinHashesEqualitiesAndFiltersTheRest) {
  Relation a = ns({{"7", "x"}, {"8", "y"}, {"9", "z"}});
  Relation b = ns({{"07", "p"}, {"8", "q"}, {"10", "r"}}, {"m", "t"});
  // Integers match by value: 7 and 07 are one number.
  Predicate equal =
      Predicate::compare(column("m"), CompareOp::kEq, column("n"));
  // The condition names the right side's column first, but the left columns still lead in the
  // result. Both join columns are kept with their own spelling, "7" beside "07".
  EXPECT_EQ(rowsOf(thetaJoin(a, b, equal).value()),
            (Rows{{"7", "x", "07", "p"}, {"8", "y", "8", "q"}}));
  Predicate less = Predicate::both(
      Predicate::compare(column("n"), CompareOp::kLt, column("m")),
      Predicate::compare(column("t"), CompareOp::kNe, text("q")));
  // For the left row 7, 07 is not greater, 8 is greater but has t equal to "q", and 10 passes.
  // Rows 8 and 9 likewise match only 10.
  EXPECT_EQ(rowsOf(thetaJoin(a, b, less).value()),
            (Rows{{"7", "x", "10", "r"},
                  {"8", "y", "10", "r"},
                  {"9", "z", "10", "r"}}));
  Predicate unknown =
      Predicate::compare(column("q", 5), CompareOp::kEq, integer(1));
  EXPECT_EQ(thetaJoin(a, b, unknown).failure().where, 5u);
  // The first relation shares both n and s, and the message names n, the earlier one. The second
  // shares only s. Both are empty, so the failure does not depend on any row.
  for (const auto& [other, shared] :
       {std::pair{ns({}), "n"}, std::pair{ns({}, {"m", "s"}), "s"}}) {
    EXPECT_EQ(crossJoin(a, other).failure().message,
              std::string("both sides have a column named ") + shared +
                  "; rename one of them first");
    EXPECT_FALSE(thetaJoin(a, other, equal).ok());
  }
}

TEST(SetAlgebraTest, ResultsPastTheRowIndexFailBeforeAnyWork) {
  Relation a = makeRelation("A", {"a"}, {});
  Relation b = makeRelation("B", {"b"}, {});
  // 50000 times 50000 is 2500000000, above 2147483647, the largest value of the 32-bit row count.
  for (int i = 0; i < 50000; ++i) {
    a.insertTuple({std::to_string(i)});
    b.insertTuple({std::to_string(i)});
  }
  const std::string message =
      "the result would have 2500000000 rows, more than a relation can hold";
  EXPECT_EQ(crossJoin(a, b).failure().message, message);
  EXPECT_EQ(crossJoin(a, b).failure().code, ErrorCode::kTooLarge);
  // With no shared column name the natural join is the full product, so the same limit applies.
  EXPECT_EQ(naturalJoin(a, b).failure().message, message);
  // The condition would drop the 50000 pairs of equal numbers, but the message gives the full
  // product: the check counts candidate pairs, not matches.
  EXPECT_EQ(
      thetaJoin(a, b,
                Predicate::compare(column("a"), CompareOp::kNe, column("b")))
          .failure()
          .message,
      message);
}

TEST(SetAlgebraTest, NothingIsPrintedAndInputsStay) {
  Relation a = ns(kBag);
  Relation b = ns({{"1", "a"}});
  CoutCapture out;
  // The results are dropped on purpose. The first two calls succeed, while the last two fail, on
  // the unknown column zz and on the shared names, so silence is checked for both outcomes.
  unionOf(a, b);
  differenceOf(a, b);
  projectDistinct(a, {"zz"});
  crossJoin(a, b);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(rowsOf(a), kBag);
}

}  // namespace

}  // namespace dbms
