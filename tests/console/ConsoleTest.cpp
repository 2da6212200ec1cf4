#include "console/Console.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/CoutCapture.h"
#include "tests/support/Tables.h"

namespace dbms {

namespace {

const char kEcho[] =
    "\nPassing the following arguments to dbEngine: \nCommand: ";

// Runs in a scratch directory of its own, removed afterwards.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dbms-console-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir("/"), 0);
    std::string remove = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(remove.c_str()), 0);
  }
  std::string dir;
};

TEST_F(ConsoleTest, SaveKeepsTheLinesOfEveryCommandButThoseThatShowOrReplay) {
  // SHOW, OPEN and SAVE only show or replay; CLOSE is left out so that a
  // replay brings a closed table back.
  const std::vector<std::string> leftOut = {"SHOW", "OPEN", "SAVE", "CLOSE"};
  DBEngine engine;
  std::vector<std::string> lines;
  for (const Command& command : Console::commands()) {
    lines.push_back(std::string(command.keyword) + " x ;");
    engine.storeCommands(lines.back());
  }
  engine.storeCommands("SAVE s ;");
  engine.save("s");
  std::ifstream file("s.txt");
  std::vector<std::string> saved;
  for (std::string line; std::getline(file, line);) saved.push_back(line);
  for (size_t k = 0; k < Console::commands().size(); ++k) {
    std::string keyword(Console::commands()[k].keyword);
    SCOPED_TRACE(keyword);
    bool kept = std::find(saved.begin(), saved.end(), lines[k]) != saved.end();
    bool left =
        std::find(leftOut.begin(), leftOut.end(), keyword) != leftOut.end();
    EXPECT_EQ(kept, !left);
  }
}

TEST_F(ConsoleTest, TheFuzzDictionaryHoldsEveryKeyword) {
  std::ifstream file(DBMS_SOURCE_DIR "/tests/fuzz/console.dict");
  std::string dictionary{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(dictionary.empty());
  for (const Command& command : Console::commands()) {
    EXPECT_NE(dictionary.find("\"" + std::string(command.keyword) + "\""),
              std::string::npos)
        << command.keyword;
  }
}

TEST_F(ConsoleTest, ARunEndsByReturningItsStatusNotByEndingTheProcess) {
  struct Case {
    std::vector<std::string> lines;
    Outcome last;
    std::string output;  // after the demonstration tables were added
  };
  const Case cases[] = {
      {{"EXIT now ;"}, {true, 0}, std::string(kEcho) + "EXIT\n"},
      // The chain stops at EXIT: CLOSE never runs.
      {{"SHOW EXIT CLOSE ;"},
       {true, 0},
       std::string(kEcho) +
           "SHOW\nFAILURE TO FIND: could not locate a "
           "Relation with this name." +
           "--------------------------\nFood\n"},
      {{"CREATE TABLE t ( n INTEGER ) ;",
        "INSERT INTO t VALUES FROM ( \"x\" ) ;"},
       {true, 1},
       std::string(kEcho) + "CREATE\n" + kEcho +
           "INSERT\nIncorrect type matching. Tried to insert string.\n"
           "The values should be: INTEGER\n"},
      {{"CLOSE Food ;"}, {false, 0}, std::string(kEcho) + "CLOSE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    DBEngine engine;
    engine.createTable(foodTable());
    // The engine's own messages join the console's on its stream, in
    // order, and nothing goes to standard output.
    CoutCapture standardOut;
    std::ostringstream out;
    Console console(engine, out);
    Outcome outcome;
    for (const std::string& line : c.lines) outcome = console.run(line);
    EXPECT_EQ(outcome.ends, c.last.ends);
    EXPECT_EQ(outcome.status, c.last.status);
    EXPECT_EQ(out.str().substr(0, c.output.size()), c.output);
    EXPECT_EQ(standardOut.str(), "");
  }
}

TEST_F(ConsoleTest, AnExitInAReplayedFileEndsTheRunThere) {
  std::ofstream("f.txt")
      << "CREATE TABLE a ( ) ;\nEXIT ;\nCREATE TABLE b ( ) ;\n";
  DBEngine engine;
  CoutCapture out;
  Console console(engine, std::cout);
  Outcome outcome = console.run("OPEN f ;");
  EXPECT_TRUE(outcome.ends);
  EXPECT_EQ(engine.getTableNames(), (std::vector<std::string>{"a"}));
  // The outer OPEN, then the two replayed lines that ran.
  EXPECT_EQ(engine.getCommands().size(), 3u);
}

TEST_F(ConsoleTest,
       ALineBoundEndsTheRunAfterThatManyLinesReplayedOnesIncluded) {
  std::ofstream("f.txt") << "CREATE TABLE a ( ) ;\nCREATE TABLE b ( ) ;\n";
  DBEngine engine;
  CoutCapture out;
  Console console(engine, std::cout);
  console.limitLines(2);
  // The OPEN line and the first replayed one run; the second ends the run.
  EXPECT_TRUE(console.run("OPEN f ;").ends);
  EXPECT_EQ(engine.getTableNames(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(console.run("CREATE TABLE c ( ) ;").ends);
}

}  // namespace

}  // namespace dbms
