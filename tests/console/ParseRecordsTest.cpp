/*
 * Checks the small records that carry the pieces of a statement: the text a fresh record holds,
 * what its getters return after the setters ran, and the order in which a comparison takes its
 * parts. The records are built directly, with no engine and no parsing.
 */
#include "console/ParseRecords.h"

#include <vector>

#include <gtest/gtest.h>

namespace dbms {

namespace {

TEST(ParseRecordsTest, TextFieldsStartAsTilde) {
  PAttribute attribute;
  EXPECT_EQ(attribute.getPAttribute(), "~");
  EXPECT_EQ(attribute.getPAttributeType(), "~");
  EXPECT_FALSE(attribute.getPAttributeKey());
  EXPECT_EQ(attribute.getPAttributeSize(), 0);
  EXPECT_EQ(PRelation().getName(), "~");
  EXPECT_EQ(POperand().getPOperand(), "~");
  EXPECT_EQ(POp().getPOp(), "~");
  PComparison comparison;
  EXPECT_EQ(comparison.getLeftOperand(), "~");
  EXPECT_EQ(comparison.getOp(), "~");
  EXPECT_EQ(comparison.getRightOperand(), "~");
}

// The tilde is a starting text but not a reserved one, so a record set to it looks the same as one
// never set.
TEST(ParseRecordsTest, SettersStoreAnyTextIncludingTilde) {
  PRelation relation("Food");
  EXPECT_EQ(relation.getName(), "Food");
  relation.setPRelation("~");
  EXPECT_EQ(relation.getName(), "~");

  PAttribute attribute;
  attribute.setPAttributeName("n");
  attribute.setPAttributeType("VARCHAR");
  // A negative size comes back as given: the setter checks no range.
  attribute.setPAttributeSize(-3);
  attribute.setPAttributeKey();
  // The second call must leave the flag true; a setter that toggled would clear it here.
  attribute.setPAttributeKey();
  EXPECT_TRUE(attribute.getPAttributeKey());

  // Copies, as a growing list makes them, keep all four fields.
  std::vector<PAttribute> list;
  for (int i = 0; i < 100; ++i) list.push_back(attribute);
  EXPECT_EQ(list[0].getPAttribute(), "n");
  EXPECT_EQ(list[0].getPAttributeType(), "VARCHAR");
  EXPECT_EQ(list[0].getPAttributeSize(), -3);
  EXPECT_TRUE(list[0].getPAttributeKey());
}

TEST(ParseRecordsTest, ComparisonTakesItsPartsInReadingOrder) {
  PComparison comparison;
  comparison.setPComparison("a", "=", "1");
  EXPECT_EQ(comparison.getLeftOperand(), "a");
  EXPECT_EQ(comparison.getOp(), "=");
  EXPECT_EQ(comparison.getRightOperand(), "1");
}

}  // namespace

}  // namespace dbms
