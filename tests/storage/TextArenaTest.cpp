#include "storage/TextArena.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "storage/CellList.h"

namespace dbms {

namespace {

std::string_view lineAt(const TextArena& arena, uint64_t position,
                        size_t size) {
  return std::string_view(arena.at(position), size + 1);
}

TEST(TextArenaTest, LinesStayWhereTheyWereWrittenAcrossBlocks) {
  // A line that fills its block to the last byte, one longer than two
  // blocks, and short ones around them.
  const std::vector<std::string> lines = {
      "first",
      std::string(TextArena::kBlock - 7, 'f'),
      "after a full block",
      std::string(2 * TextArena::kBlock + 5, 'L'),
      "",
      "last"};
  TextArena arena;
  std::vector<uint64_t> positions;
  std::vector<const char*> pointers;
  for (const std::string& line : lines) {
    positions.push_back(arena.append(line));
    pointers.push_back(arena.at(positions.back()));
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lineAt(arena, positions[i], lines[i].size()), lines[i] + "\n");
    EXPECT_EQ(arena.at(positions[i]), pointers[i]);  // never moved
  }
  // The full block ends with its line; the long line ends where it does,
  // whichever of its blocks is asked.
  EXPECT_EQ(arena.endOfBlock(positions[1]), positions[1] + lines[1].size() + 1);
  EXPECT_EQ(positions[2] % TextArena::kBlock, 0u);
  EXPECT_EQ(arena.endOfBlock(positions[3] + TextArena::kBlock + 3),
            positions[3] + lines[3].size() + 1);
}

TEST(TextArenaTest, ACellIsReadFromItsTokenAsTheConsoleUnquotesIt) {
  struct Case {
    std::string line;  // the value token starts at offset 6
    size_t offset;     // where the cell starts: after an opening quote
    std::string cell;
  };
  const Case cases[] = {
      {"INSERT 12 ;", 7, "12"},
      {"INSERT 7\" ;", 7, "7\""},  // no opening quote: the token as it is
      {"INSERT \"abc\" ;", 8, "abc"},
      {"INSERT \"\" ;", 8, ""},
      {"INSERT \" ;", 8, ""},              // a lone opening quote
      {"INSERT \"ab\"c\" ;", 8, "ab\"c"},  // up to the last quote
      {"INSERT \"ab\"cd ;", 8, "ab"},      // what follows it is dropped
      {"INSERT \"tab\"\t;", 8, "tab"},
      {"INSERT \"end\"", 8, "end"},  // the line's newline ends the token
      // Tokens longer than the sixteen bytes looked at in one step.
      {"INSERT " + std::string(33, '9') + " ;", 7, std::string(33, '9')},
      {"INSERT \"" + std::string(40, 'w') + "\"\f;", 8, std::string(40, 'w')},
      {"INSERT \"" + std::string(15, 'w') + "\"", 8, std::string(15, 'w')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TextArena arena;
    uint64_t line = arena.append(c.line);
    EXPECT_EQ(arena.cellAt(line + c.offset), c.cell);
    EXPECT_EQ(arena.insideLastLine(arena.at(line) + c.offset), line + c.offset);
  }
}

TEST(TextArenaTest, OnlyTheLastLineAfterItsFirstByteIsFound) {
  TextArena arena;
  uint64_t first = arena.append("one two");
  uint64_t second = arena.append("three");
  EXPECT_EQ(arena.insideLastLine(arena.at(first) + 4), std::nullopt);
  EXPECT_EQ(arena.insideLastLine(arena.at(second)), std::nullopt);
  EXPECT_EQ(arena.insideLastLine(arena.at(second) + 2), second + 2);
  const std::string elsewhere = "three";
  EXPECT_EQ(arena.insideLastLine(elsewhere.data() + 2), std::nullopt);
}

}  // namespace

}  // namespace dbms
