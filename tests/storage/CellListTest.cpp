#include "storage/CellList.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> cellsOf(const CellList& cells) {
  std::vector<std::string> copy;
  for (size_t i = 0; i < cells.size(); ++i) copy.emplace_back(cells[i]);
  return copy;
}

TEST(CellListTest, KeepsCellsOfEveryLengthInOrder) {
  std::vector<std::string> expected = {
      "", "a", std::string(100000, 'b'), "", std::string("n\0ul", 4), "last"};
  CellList cells;
  for (const std::string& cell : expected) cells.push_back(cell);
  EXPECT_EQ(cellsOf(cells), expected);
}

TEST(CellListTest, AnEmptyCellIsAStringForCInterfaces) {
  // A column of empty cells holds no bytes at all; a C interface given
  // the cell's data must still see a string, not a null pointer.
  CellList cells;
  cells.push_back("");
  cells.push_back("");
  EXPECT_NE(cells[1].data(), nullptr);
  EXPECT_EQ(cells[1], "");
}

TEST(CellListTest, EraseMovesLaterCellsDown) {
  struct Case {
    size_t index;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {0, {"bb", "", "dddd"}},
      {1, {"a", "", "dddd"}},
      {2, {"a", "bb", "dddd"}},
      {3, {"a", "bb", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    CellList cells;
    for (const char* cell : {"a", "bb", "", "dddd"}) cells.push_back(cell);
    cells.erase(c.index);
    EXPECT_EQ(cellsOf(cells), c.left);
    cells.push_back("new");
    EXPECT_EQ(cells[cells.size() - 1], "new");
  }
}

TEST(CellListTest, AppendingACellOfItselfIsSafe) {
  CellList cells;
  cells.push_back(std::string(64, 'z'));
  for (int i = 0; i < 20; ++i) cells.push_back(cells[0]);
  EXPECT_EQ(cells.size(), 21u);
  EXPECT_EQ(cells[20], std::string(64, 'z'));
  cells.clear();
  EXPECT_TRUE(cells.empty());
}

}  // namespace
