#include "engine/CommandLog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dbms {

namespace {

TEST(CommandLogTest, KeepsEveryLineAcrossBlocks) {
  // Lines of many lengths, some empty, one far longer than a block, so that
  // lines land at the ends and starts of blocks.
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    lines.push_back(std::string(i % 7 == 0 ? 0 : 997 + i % 13, 'a' + i % 26));
  }
  lines.insert(lines.begin() + 1500, std::string(3 << 20, 'x'));
  lines.push_back("");
  lines.push_back("last\r");

  CommandLog log;
  for (const std::string& line : lines) log.append(line);
  ASSERT_EQ(log.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(log[i], lines[i]) << "line " << i;
  }
  EXPECT_EQ(log.toVector(), lines);
}

TEST(CommandLogTest, StartsEmpty) {
  CommandLog log;
  EXPECT_TRUE(log.empty());
  log.append("");
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "");
}

}  // namespace

}  // namespace dbms
