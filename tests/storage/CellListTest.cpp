#include "storage/CellList.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dbms {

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

TEST(CellListTest, KeepMovesTheKeptCellsDownInOrder) {
  const std::vector<std::string> all = {"a", "bb", "", "dddd", "e", "", "ggg"};
  struct Case {
    std::vector<int32_t> kept;
  };
  const Case cases[] = {
      {{}},                     // none
      {{0, 1, 2, 3, 4, 5, 6}},  // all, nothing moves
      {{0, 1, 2}},              // a prefix stays where it is
      {{3, 4, 5, 6}},           // a suffix moves to the front
      {{1, 3, 6}},              // single cells apart
      {{0, 2, 3, 5, 6}},        // runs and gaps, empty cells among them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.kept));
    CellList cells;
    for (const std::string& cell : all) cells.push_back(cell);
    cells.keep(c.kept);
    std::vector<std::string> expected;
    for (int32_t i : c.kept) expected.push_back(all[i]);
    EXPECT_EQ(cellsOf(cells), expected);
    // The list goes on from where it now ends.
    cells.push_back("new");
    expected.push_back("new");
    EXPECT_EQ(cellsOf(cells), expected);
  }
}

// The cells of INSERT-like lines of an arena, as views of the tokens.
struct LoggedRows {
  std::shared_ptr<TextArena> arena = std::make_shared<TextArena>();
  std::shared_ptr<const TextArena> shared = arena;

  // Appends "V " + token and returns the cell's view in the arena.
  std::string_view log(const std::string& token) {
    uint64_t line = arena->append("V " + token + " ;");
    size_t skip = token.starts_with('"') ? 3 : 2;
    return arena->cellAt(line + skip);
  }
};

TEST(CellListTest, CellsKeptAsPlacesReadLikeCopiedOnes) {
  // Places and copies mixed in one list: a view that is not into the last
  // line, or not what reading its token gives, is copied.
  LoggedRows rows;
  CellList cells;
  cells.push_back("owned first");
  std::vector<std::string> expected = {"owned first"};
  std::string_view earlier;
  for (int i = 0; i < 300; ++i) {
    std::string token =
        i % 3 == 0 ? std::to_string(i) : "\"text" + std::to_string(i) + "\"";
    std::string_view cell = rows.log(token);
    if (i == 1) earlier = cell;
    if (i % 7 == 0) {
      cells.push_back(cell.substr(1), rows.shared);  // not the token's cell
      expected.emplace_back(cell.substr(1));
    } else {
      cells.push_back(cell, rows.shared);
      expected.emplace_back(cell);
    }
    if (i % 50 == 49) {
      cells.push_back(earlier, rows.shared);  // an older line: copied
      expected.emplace_back(earlier);
      cells.push_back("owned");
      expected.emplace_back("owned");
    }
  }
  EXPECT_EQ(cellsOf(cells), expected);

  // A copy outlives every other owner of the arena.
  CellList copy = cells;
  cells.clear();
  rows = LoggedRows();
  EXPECT_EQ(cellsOf(copy), expected);

  // Keeping some places and copies, then erasing others, keeps the rest in
  // order.
  std::vector<int32_t> kept;
  std::vector<std::string> keptCells;
  for (int32_t i = 0; i < static_cast<int32_t>(expected.size()); ++i) {
    if (i % 4 != 1) {
      kept.push_back(i);
      keptCells.push_back(expected[i]);
    }
  }
  copy.keep(kept);
  expected = keptCells;
  EXPECT_EQ(cellsOf(copy), expected);
  for (size_t index : {size_t{0}, size_t{5}, size_t{55}, expected.size() - 4}) {
    copy.erase(index);
    expected.erase(expected.begin() + static_cast<long>(index));
  }
  EXPECT_EQ(cellsOf(copy), expected);
}

TEST(CellListTest, AppendKeepsPlacesBetweenListsOfOneArena) {
  LoggedRows rows;
  CellList logged;
  for (int i = 0; i < 10; ++i) {
    logged.push_back(rows.log("\"v" + std::to_string(i) + "\""), rows.shared);
  }
  CellList owned;
  owned.push_back("o0");
  owned.push_back("o1");
  const std::vector<int32_t> some = {9, 0, 4, 4};
  CellList both = owned;
  both.append(logged, some);  // places into a list of copies
  EXPECT_EQ(cellsOf(both),
            (std::vector<std::string>{"o0", "o1", "v9", "v0", "v4", "v4"}));
  CellList back = logged;
  back.append(owned, {1});  // copies into a list of places
  back.append(back, {0, 10});
  EXPECT_EQ(back.size(), 13u);
  EXPECT_EQ(back[10], "o1");
  EXPECT_EQ(back[11], "v0");
  EXPECT_EQ(back[12], "o1");
  // Another arena's places are copied.
  LoggedRows other;
  CellList foreign;
  foreign.push_back(other.log("\"far\""), other.shared);
  back.append(foreign, {0});
  other = LoggedRows();
  foreign.clear();
  EXPECT_EQ(back[13], "far");
}

// Runs the pieces last first, as threads may take them in any order.
void backwards(size_t count, const std::function<void(size_t)>& task) {
  for (size_t k = count; k-- > 0;) task(k);
}

TEST(CellListTest, PiecesCopiedByTasksGiveTheCellsOfAPlainCopy) {
  // Cells of many lengths, empty ones among them, so that each piece
  // begins at bytes its neighbours' lengths decide.
  CellList source;
  std::vector<std::string> cells;
  for (size_t i = 0; i < 300000; ++i) {
    cells.push_back(std::string(i * 7 % 11, static_cast<char>('a' + i % 26)) +
                    std::to_string(i % 5));
    source.push_back(i % 97 == 0 ? std::string() : cells.back());
    if (i % 97 == 0) cells.back().clear();
  }
  // Runs of neighbours, repeats and scattered rows, past several pieces.
  std::vector<int32_t> rows;
  for (int32_t i = 0; i < 20000; ++i) rows.push_back(i);
  for (int32_t i = 0; i < 30000; ++i) rows.push_back(i * 7919 % 300000);
  for (int32_t i = 0; i < 5000; ++i) rows.push_back(42);
  std::vector<std::string> expected = {"before"};
  for (int32_t row : rows) expected.push_back(cells[row]);

  CellList appended;
  appended.push_back("before");
  appended.append(source, rows, backwards);
  EXPECT_EQ(cellsOf(appended), expected);

  // A copy by pieces reads as the source and is its own.
  CellList copy = CellList::copyOf(source, backwards);
  EXPECT_EQ(cellsOf(copy), cells);
  copy.push_back("after");
  EXPECT_EQ(source.size(), cells.size());
  EXPECT_EQ(copy[cells.size()], "after");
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

}  // namespace dbms
