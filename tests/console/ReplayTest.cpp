// A script replayed from a file must do what the same lines do when run one
// by one, to the byte: what is printed, the command log, every save file,
// every table, and where a run ends. Each case runs a script both ways, each
// in a directory of its own, and compares them; the scripts put lines on
// the edges of the blocks that the replay reads.

#include "console/Replay.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/Console.h"
#include "console/LineReader.h"
#include "engine/DBEngine.h"
#include "tests/support/CoutCapture.h"

namespace dbms {

namespace {

namespace fs = std::filesystem;

constexpr char kPrompt[] = "Enter DBMS Commands: ";

// What a run leaves that can be seen: its output and outcome, its log,
// its tables as SHOW prints them, and the files in its directory.
struct Seen {
  std::string output;
  bool ends = false;
  int status = 0;
  std::vector<std::string> log;
  std::string tables;
  std::map<std::string, std::string> files;
};

void lookAround(DBEngine& engine, Seen& seen) {
  seen.log = engine.getCommands().toVector();
  std::ostringstream tables;
  for (const Relation& table : engine.getRelations()) table.display(tables);
  seen.tables = tables.str();
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    std::ifstream file(entry.path());
    seen.files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(file), {});
  }
}

// The lines of text as a plain reader splits them: at each "\n", a last
// line without one counting.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    lines.emplace_back(text.substr(0, newline));
    text.remove_prefix(newline == std::string_view::npos ? text.size()
                                                         : newline + 1);
  }
  return lines;
}

// The script's lines from offset on, run one by one, the prompt before
// each and once more at the end, as the program does, with a bound on
// lines unless it is negative.
Seen runPlainly(const std::string& script, size_t offset,
                const std::string& extra, long bound) {
  if (!extra.empty()) std::ofstream("f.txt") << extra;
  DBEngine engine;
  std::ostringstream out;
  Seen seen;
  {
    Console console(engine, out);
    if (bound >= 0) console.limitLines(bound);
    Outcome outcome;
    for (const std::string& line : linesOf(script.substr(offset))) {
      out << kPrompt;
      outcome = console.run(line);
      if (outcome.ends) break;
    }
    if (!outcome.ends) out << kPrompt;
    seen.ends = outcome.ends;
    seen.status = outcome.status;
  }
  seen.output = out.str();
  lookAround(engine, seen);
  return seen;
}

// The same from a file, replayed, then read plainly from where the replay
// left the file's offset. Also gives that offset.
Seen runReplayed(const std::string& script, size_t offset,
                 const std::string& extra, long bound, off_t& left) {
  if (!extra.empty()) std::ofstream("f.txt") << extra;
  { std::ofstream("script") << script; }
  const int fd = open("script", O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(lseek(fd, static_cast<off_t>(offset), SEEK_SET),
            static_cast<off_t>(offset));
  DBEngine engine;
  std::ostringstream out;
  Seen seen;
  {
    Console console(engine, out);
    if (bound >= 0) console.limitLines(bound);
    Outcome outcome = console.replay(fd, kPrompt, 0);
    left = lseek(fd, 0, SEEK_CUR);
    FileLines lines(fd);
    std::string line;
    while (!outcome.ends) {
      out << kPrompt;
      if (lines.next(line) != FileLines::kLine) break;
      outcome = console.run(line);
    }
    seen.ends = outcome.ends;
    seen.status = outcome.status;
  }
  close(fd);
  fs::remove("script");
  seen.output = out.str();
  lookAround(engine, seen);
  return seen;
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dbms-replay-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    fs::create_directory(dir + "/plain");
    fs::create_directory(dir + "/replayed");
  }
  void TearDown() override {
    fs::current_path("/");
    fs::remove_all(dir);
  }

  // Runs the script both ways and compares what they leave; returns the
  // offset the replay left.
  off_t expectSame(const std::string& script, size_t offset = 0,
                   const std::string& extra = "", long bound = -1) {
    CoutCapture standardOut;  // the engine's own stream
    fs::current_path(dir + "/plain");
    const Seen plain = runPlainly(script, offset, extra, bound);
    off_t left = 0;
    fs::current_path(dir + "/replayed");
    const Seen replayed = runReplayed(script, offset, extra, bound, left);
    fs::current_path("/");
    EXPECT_EQ(replayed.ends, plain.ends);
    EXPECT_EQ(replayed.status, plain.status);
    // Compared without printing both, which may be large.
    auto same = [](const auto& replayed, const auto& plain, const char* what) {
      EXPECT_TRUE(replayed == plain)
          << what << " differ; sizes " << replayed.size() << " and "
          << plain.size();
    };
    same(replayed.log, plain.log, "logs");
    same(replayed.tables, plain.tables, "tables");
    same(replayed.output, plain.output, "outputs");
    EXPECT_EQ(replayed.files.size(), plain.files.size());
    for (const auto& [name, text] : plain.files) {
      SCOPED_TRACE(name);
      same(replayed.files.count(name) ? replayed.files.at(name) : "", text,
           "files");
    }
    return left;
  }

  std::string dir;
};

const char kCreate[] =
    "CREATE TABLE T ( id INTEGER , name VARCHAR(20) , n INTEGER ) "
    "PRIMARY KEY ( id ) ;\n";

std::string insert(int id, std::string_view name,
                   std::string_view blank = " ") {
  std::string line;
  for (std::string_view token :
       {std::string_view("INSERT"), std::string_view("INTO"),
        std::string_view("T"), std::string_view("VALUES"),
        std::string_view("FROM"), std::string_view("(")}) {
    line.append(token).append(blank);
  }
  line += std::to_string(id) + " , \"" + std::string(name) + "\" , " +
          std::to_string(id % 7) + " ) ;\n";
  return line;
}

// Rows until the script is at least size bytes long.
void fillTo(std::string& script, size_t size) {
  for (int id = 0; script.size() < size; ++id) {
    script += insert(id, "row" + std::to_string(id));
  }
}

// A line that ends the script at size bytes, whatever its length.
void padTo(std::string& script, size_t size, char fill = 'x') {
  ASSERT_GE(size, script.size() + 8);
  const size_t room = size - script.size() - 8;
  script += "SHOW " + std::string(room, fill) + " ;\n";
  ASSERT_EQ(script.size(), size);
}

constexpr size_t kData = ScriptBlock::kData;
constexpr size_t kHeadroom = ScriptBlock::kHeadroom;

TEST_F(ReplayTest, RowsOfManyBlocksAreThoseOfTheLinesRunOneByOne) {
  // Several blocks of rows, written with other blanks too, with cells that
  // hold quotes, and a table shown in between.
  std::string script = kCreate;
  for (int id = 0; script.size() < 3 * kData + 12345; ++id) {
    const std::string names[] = {"plain", "",        "in\"side",
                                 "\"",    "end\"\"", "x\"y\"z"};
    const std::string blanks[] = {" ", "  ", "\t", " \t "};
    script += insert(id, names[id % 6], blanks[id % 4]);
    if (id % 30000 == 0) script += "SHOW T ;\n";
    if (id % 5000 == 17)
      script += "INSERT INTO T VALUES FROM ( 1 , \"a\" , 2 ) ;\r\n";
  }
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    setenv("DBMS_THREADS", threads, 1);
    expectSame(script);
  }
  unsetenv("DBMS_THREADS");
}

TEST_F(ReplayTest, LinesOnTheEdgesOfBlocksAreRunWhole) {
  // A line whose part in the block before is just what the next block's
  // room takes, and one byte more; a line longer than a block; a script
  // that ends where a block does, with and without a last "\n"; one that
  // ends one byte after; an empty one and one of empty lines.
  auto straddling = [](size_t before) {
    std::string script = kCreate;
    fillTo(script, kData - before - 2000);
    padTo(script, kData - before);
    script += "SHOW " + std::string(before + 100, 'y') + " ;\n";
    fillTo(script, kData + 5000);
    return script;
  };
  std::string longLine = kCreate;
  fillTo(longLine, 1000);
  longLine += "SHOW " + std::string(kData + kHeadroom, 'z') + " ;\n";
  fillTo(longLine, 3 * kData);
  std::string endsAtBlock = kCreate;
  fillTo(endsAtBlock, kData - 2000);
  padTo(endsAtBlock, kData);
  std::string endsAfterBlock = endsAtBlock + "SHOW T ;";
  std::string noLastNewline = endsAtBlock;
  noLastNewline.pop_back();
  const std::string cases[] = {straddling(kHeadroom),
                               straddling(kHeadroom + 1),
                               longLine,
                               endsAtBlock,
                               noLastNewline,
                               endsAfterBlock,
                               "",
                               "\n\n\n",
                               "SHOW T ;"};
  for (const std::string& script : cases) {
    SCOPED_TRACE(script.size());
    const off_t left = expectSame(script);
    EXPECT_EQ(left, static_cast<off_t>(script.size()));
  }
}

TEST_F(ReplayTest, RowsOfLongLinesAreThoseOfTheLinesRunOneByOne) {
  // A run notes where each cell starts in its line in two bytes: rows whose
  // lines are as long as that reaches, one byte longer, and far longer, in
  // the middle of a run and at its start, on one thread and on several.
  std::string script = kCreate;
  fillTo(script, 100000);
  for (size_t length :
       {ScriptBlock::kLongestInRun - 1, ScriptBlock::kLongestInRun,
        ScriptBlock::kLongestInRun + 1, size_t{300000}}) {
    const int id = static_cast<int>(length);
    const size_t rest = insert(id, "").size() - 1;  // without its "\n"
    const std::string line = insert(id, std::string(length - rest, 'w'));
    ASSERT_EQ(line.size() - 1, length);
    script += line;
    fillTo(script, script.size() + 50000);
  }
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    setenv("DBMS_THREADS", threads, 1);
    expectSame(script);
  }
  unsetenv("DBMS_THREADS");
}

TEST_F(ReplayTest, RunsEndAndReplaysNestWhereLinesRunOneByOneDo) {
  // Lines that change what later rows go into, or end the run, in the
  // middle of a block: a SAVE whose file holds the block's lines so far,
  // an OPEN of a file of rows, a second table of the same name, a row for
  // no table, a table closed and made again with other types, into which
  // the replay of the first save's rows ends the run; EXIT; and rows of
  // the form of a run that INSERT refuses.
  const std::string insertU = "INSERT INTO U VALUES FROM ( \"u\" ) ;\n";
  std::string changes = kCreate;
  fillTo(changes, 100000);
  changes += "SAVE early ;\nOPEN f ;\n";
  fillTo(changes, 200000);
  // Rows of U go to both tables of the name.
  const std::string u = "CREATE TABLE U ( a VARCHAR(5) ) PRIMARY KEY ( a ) ;\n";
  changes += u + insertU + u;
  for (int k = 0; k < 1000; ++k) changes += insertU;
  changes +=
      "CLOSE T ;\nINSERT INTO T VALUES FROM ( 1 , \"x\" , 2 ) ;\n"
      "CREATE TABLE T ( id VARCHAR(5) , name VARCHAR(20) , n INTEGER ) "
      "PRIMARY KEY ( id ) ;\n"
      "INSERT INTO T VALUES FROM ( \"k\" , \"x\" , 2 ) ;\nSAVE late ;\n"
      "OPEN early ;\n";
  const std::string extra = insert(99, "fromf") + insert(98, "too");
  const size_t exitAt = 150000;
  std::string exits = changes.substr(0, changes.find('\n', exitAt) + 1);
  const size_t afterExit = exits.size() + 7;
  exits += "EXIT ;\n" + changes.substr(exits.size());
  expectSame(changes, 0, extra);
  EXPECT_EQ(expectSame(exits, 0, extra), static_cast<off_t>(afterExit));
  // The same before more blocks, read ahead while the first one's lines
  // run, then left unread.
  for (std::string script : {changes, exits}) {
    fillTo(script, 3 * kData);
    expectSame(script, 0, extra);
  }
  std::string rows = kCreate;
  fillTo(rows, 100000);
  for (const char* refused :
       {"( 1 , \"x\" , \"2\" )", "( \"1\" , \"x\" , 2 )", "( 1 , x , 2 )",
        "( 1 , \"x\" )", "( 1 , \"x\" , 2 , 3 )"}) {
    SCOPED_TRACE(refused);
    const std::string script = rows + "INSERT INTO T VALUES FROM " + refused +
                               " ;\n" + rows.substr(rows.find('\n'));
    expectSame(script);
  }
  // From the middle of the file, where a reader before left its offset.
  expectSame(changes, changes.find('\n', 120000) + 1, extra);
  // A bound on lines that ends the run inside a run of rows, and inside
  // the replayed file.
  const long beforeOpen = std::count(
      changes.begin(), changes.begin() + changes.find("OPEN f"), '\n');
  for (long bound : {0L, 1L, 1234L, beforeOpen, beforeOpen + 1, beforeOpen + 2,
                     beforeOpen + 3}) {
    SCOPED_TRACE(bound);
    expectSame(changes, 0, extra, bound);
  }
}

TEST_F(ReplayTest, AnythingButALargeReadableFileIsLeftToThePlainReader) {
  DBEngine engine;
  std::ostringstream out;
  Console console(engine, out);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(write(pipeEnds[1], "SHOW T ;\n", 9), 9);
  fs::current_path(dir);
  { std::ofstream("script") << "CREATE TABLE a ( ) ;\n"; }
  const int writeOnly = open("script", O_WRONLY);
  ASSERT_GE(writeOnly, 0);
  for (int fd : {pipeEnds[0], writeOnly, -1}) {
    EXPECT_FALSE(console.replay(fd, kPrompt, 0).ends);
  }
  // Nor a file smaller than a replay reads in blocks, unless told to.
  const int small = open("script", O_RDONLY);
  ASSERT_GE(small, 0);
  EXPECT_FALSE(console.replay(small, kPrompt).ends);
  // The pipe still holds its line, and the files' offsets are where they
  // were.
  char line[16];
  EXPECT_EQ(read(pipeEnds[0], line, sizeof line), 9);
  EXPECT_EQ(lseek(writeOnly, 0, SEEK_CUR), 0);
  EXPECT_EQ(lseek(small, 0, SEEK_CUR), 0);
  close(small);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(engine.getCommands().size(), 0u);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  close(writeOnly);
}

}  // namespace

}  // namespace dbms
