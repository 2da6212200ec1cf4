/*
 * Exercises the engine's catalogue of relations, its command log and its saves through the public
 * interface. The catalogue tests create relations, some with repeated names, then look them up,
 * insert and delete, and compare names and rows with literal lists. Messages that the engine
 * prints are caught by a CoutCapture made just before the calls of interest. The save tests fill
 * the log with storeCommands, call save, and read back both the file's bytes and the directory's
 * listing, so that a wrong file name or a leftover file shows as well as wrong contents.
 */
#include "engine/DBEngine.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CoutCapture.h"
#include "tests/support/Tables.h"

namespace dbms {

namespace {

namespace fs = std::filesystem;

// Compared with the whole captured output, so the message has to come exactly once and with no
// line break after it.
const char kNotFound[] =
    "FAILURE TO FIND: could not locate a Relation with this name.";

// Names come back in catalogue order with repeats kept, so one comparison checks order, count and
// duplicates together.
std::vector<std::string> tableNames(const DBEngine& engine) {
  std::vector<std::string> names;
  for (const Relation& relation : engine.getRelations()) {
    names.push_back(relation.getTableName());
  }
  return names;
}

// The form that takes only a name gives a relation with no columns: getSize counts columns, while
// getRowCount counts rows.
TEST(DBEngineTest, CreateTableAppendsInEachForm) {
  DBEngine engine;
  engine.createTable("A");
  engine.createTable("B", {Attribute("x", "INTEGER", false)});
  engine.createTable(foodTable());
  EXPECT_EQ(tableNames(engine), (std::vector<std::string>{"A", "B", "Food"}));
  EXPECT_EQ(engine.getTableFromName("A").getSize(), 0);
  EXPECT_EQ(engine.getTableFromName("B").getAttributeNames(),
            std::vector<std::string>{"x"});
  EXPECT_EQ(rowsOf(engine.getTableFromName("Food")), rowsOf(foodTable()));
}

// A name may stand for several relations. Lookup stops at the first one created, but an insert or
// a delete reaches each relation of that name, so both hold the row "1" and both are gone after
// one deleteRelation.
TEST(DBEngineTest, DuplicateNamesLookUpFirstAndChangeAll) {
  DBEngine engine;
  engine.createTable("R", {Attribute("first", "INTEGER", false)});
  engine.createTable("R", {Attribute("second", "INTEGER", false)});
  EXPECT_EQ(engine.getTableFromName("R").getAttributeNames(),
            std::vector<std::string>{"first"});

  engine.insertValues("R", {"1"});
  for (const Relation& relation : engine.getRelations()) {
    EXPECT_EQ(rowsOf(relation), Rows{{"1"}});
  }
  engine.deleteRelation("R");
  EXPECT_TRUE(engine.getRelations().empty());
}

// Two of the three A's are neighbours and the third stands after B, so a removal that skips the
// element following an erased one would leave an A behind. Deleting a name that is not there
// changes nothing and prints nothing.
TEST(DBEngineTest, DeleteRelationKeepsTheOthersInOrder) {
  DBEngine engine;
  for (const char* name : {"A", "A", "B", "A", "C"}) engine.createTable(name);
  CoutCapture out;
  engine.deleteRelation("A");
  engine.deleteRelation("nothing");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(tableNames(engine), (std::vector<std::string>{"B", "C"}));
}

TEST(DBEngineTest, InsertValuesLetsEachRelationTestItsSize) {
  DBEngine engine;
  engine.createTable("R", {Attribute("a", "INTEGER", false)});
  engine.createTable("R", {Attribute("a", "INTEGER", false),
                           Attribute("b", "INTEGER", false)});
  CoutCapture out;
  // One value fits the relation with one column and not the one with two. The mismatch is reported
  // once, and it does not undo or prevent the insert into the other relation.
  engine.insertValues("R", {"1"});
  EXPECT_EQ(out.take(), "Failure to insert: the sizes do not match.");
  std::vector<Relation> relations = engine.getRelations();
  EXPECT_EQ(rowsOf(relations[0]), Rows{{"1"}});
  EXPECT_EQ(relations[1].getRowCount(), 0);

  // An insert into an unknown name is silent, unlike a lookup of one.
  engine.insertValues("Nope", {"1"});
  EXPECT_EQ(out.str(), "");
}

TEST(DBEngineTest, RowsFromTheLoggedLineOutliveTheEngine) {
  // The console's way: log the line, then insert views of its tokens. The
  // cells keep their places in the log's text, which a copy of the
  // relation keeps alive after the engine is gone.
  Relation copy("none");
  {
    DBEngine engine;
    engine.createTable("T", {Attribute("n", "INTEGER", false),
                             Attribute("s", "VARCHAR", false, 8)});
    for (int i = 0; i < 3; ++i) {
      std::string line = "INSERT INTO T VALUES FROM ( " + std::to_string(i) +
                         " , \"v" + std::to_string(i) + "\" ) ;";
      engine.logCommand(line);
      // The views must point into the log's own text and not into line, which is destroyed at the
      // end of each pass.
      std::string_view logged = engine.getCommands()[i];
      std::string_view number = logged.substr(logged.find('(') + 2, 1);
      std::string_view text = logged.substr(logged.find('"') + 1, 2);
      const std::vector<std::string_view> row = {number, text};
      engine.insertRow("T", row);
    }
    // A view that is not of the last line is copied.
    const std::vector<std::string_view> stale = {
        engine.getCommands()[0].substr(28, 1), "x"};
    // In the first logged line the parenthesis is at offset 26 and the digit at 28, so this row is
    // "0", "x". By now the last line is the third one, and the literal "x" is in no logged line at
    // all.
    engine.insertRow("T", stale);
    copy = engine.getTableFromName("T");
  }
  // The engine and its log object are destroyed by now, so these cells are readable only if the
  // copied relation itself holds on to their text.
  EXPECT_EQ(rowsOf(copy),
            (Rows{{"0", "v0"}, {"1", "v1"}, {"2", "v2"}, {"0", "x"}}));
}

TEST(DBEngineTest, LookupFallsBackToTheFirstRelation) {
  DBEngine engine;
  engine.createTable(foodTable());
  engine.createTable("Other");
  CoutCapture out;
  // Names are matched with their case: "food" misses "Food", the message is printed, and the first
  // relation of the catalogue is returned although the name differs.
  Relation& found = engine.getTableFromName("food");
  EXPECT_EQ(out.str(), kNotFound);
  EXPECT_EQ(found.getTableName(), "Food");
  EXPECT_EQ(engine.getRelations().size(), 2u);
}

TEST(DBEngineTest, LookupInEmptyCatalogueGivesEmptyRelationOutsideIt) {
  DBEngine engine;
  CoutCapture out;
  Relation& found = engine.getTableFromName("Food");
  EXPECT_EQ(out.take(), kNotFound);
  EXPECT_EQ(found.getTableName(), "");
  EXPECT_EQ(found.getSize(), 0);
  // The returned relation can be changed like a stored one, yet the change must not add it to the
  // catalogue.
  found.insertAttributes({Attribute("a", "INTEGER", false)});
  found.setTableName("changed");
  EXPECT_TRUE(engine.getRelations().empty());

  // What a caller did to the fallback does not show in the next lookup.
  Relation& again = engine.getTableFromName("Food");
  EXPECT_EQ(again.getTableName(), "");
  EXPECT_EQ(again.getSize(), 0);
}

TEST(DBEngineTest, LookupGivesTheStoredRelationAndGetRelationsCopies) {
  DBEngine engine;
  engine.createTable(foodTable());
  // The lookup returns a reference, so this insert changes the stored relation: Food goes from
  // three rows to four.
  engine.getTableFromName("Food").insertTuple({"a", "b", "c"});
  EXPECT_EQ(engine.getTableFromName("Food").getRowCount(), 4);

  // Initialising a Relation from the reference copies it. Rows added to this copy, or to an
  // element of the vector from getRelations, leave the stored count at 4.
  Relation copy = engine.getTableFromName("Food");
  copy.insertTuple({"d", "e", "f"});
  std::vector<Relation> relations = engine.getRelations();
  relations[0].insertTuple({"g", "h", "i"});
  EXPECT_EQ(engine.getTableFromName("Food").getRowCount(), 4);
}

// Lines are logged as they arrive, whether or not they are valid commands: empty and blank lines
// count, and a trailing carriage return stays.
TEST(DBEngineTest, CommandLogKeepsEveryLineInArrivalOrder) {
  DBEngine engine;
  const std::vector<std::string> lines = {"SHOW Food ;", "bad line", "", "  \t",
                                          "CLOSE x ;\r"};
  for (const std::string& line : lines) engine.storeCommands(line);
  EXPECT_EQ(engine.getCommands().toVector(), lines);
}

// Saves run in a private directory; names hold its path.
class SaveTest : public testing::Test {
 protected:
  // The directory name can recur from one run to the next, so leftovers of a run that never
  // reached TearDown are removed before the directory is created.
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("dbms-save-" +
           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const {
    return (dir / name).string();
  }

  // Binary mode keeps carriage returns as they are. A file that cannot be opened also reads as "",
  // so only a check of files() tells an empty save from a missing one.
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no particular order.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
};

TEST_F(SaveTest, FilterLeavesOutPrefixedLinesAndTheLastOne) {
  struct Case {
    std::vector<std::string> log;
    std::string saved;
  };
  // The filter looks at the first characters only: "CLOSED x ;" goes because it begins with CLOSE,
  // while "show t ;" stays for its case, "  SHOW t ;" for its leading spaces and "SHO" for being
  // too short. The last line is left out by its position, whatever it says.
  const Case cases[] = {
      {{"SAVE s ;"}, ""},
      {{}, ""},
      {{"CREATE TABLE t ( ) ;", "INSERT INTO t VALUES FROM ( ) ;", "SHOW t ;",
        "SAVE s ;"},
       "CREATE TABLE t ( ) ;\nINSERT INTO t VALUES FROM ( ) ;\n"},
      {{"CLOSED x ;", "SHOWING ;", "OPENER ;", "SAVES ;", "CLOSE t ;",
        "show t ;", "  SHOW t ;", "EXIT ;", "", "x\r", "last"},
       "show t ;\n  SHOW t ;\nEXIT ;\n\nx\r\n"},
      {{"SHO", "CLOS", "OPE", "SAV", "last"}, "SHO\nCLOS\nOPE\nSAV\n"},
      {{"SAVE a ;", " SAVE b ;"}, ""},  // the last line is never written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    DBEngine engine;
    for (const std::string& line : c.log) engine.storeCommands(line);
    CoutCapture out;
    engine.save(path("s"));
    EXPECT_EQ(out.str(), "");
    // All cases save to the same name, so each one also has to replace what the case before it
    // wrote. Logs with nothing to keep still produce an empty file.
    EXPECT_EQ(read(dir / "s.txt"), c.saved);
    EXPECT_EQ(files(), std::vector<std::string>{"s.txt"});
  }
}

TEST_F(SaveTest, SaveWithoutNameWritesTheWholeLog) {
  DBEngine engine;
  for (const char* line : {"SHOW Food ;", "CLOSE x ;", "SAVE s ;"}) {
    engine.storeCommands(line);
  }
  // Without a name the file goes to the current directory, which belongs to the whole process. It
  // is therefore put back before anything is checked.
  fs::path previous = fs::current_path();
  fs::current_path(dir);
  engine.save();
  fs::current_path(previous);
  EXPECT_EQ(read(dir / "savefile.txt"), "SHOW Food ;\nCLOSE x ;\nSAVE s ;\n");
}

TEST_F(SaveTest, SecondSaveReplacesTheFirst) {
  DBEngine engine;
  engine.storeCommands("CREATE TABLE a ( ) ;");
  engine.storeCommands("SAVE s ;");
  engine.save(path("s"));
  engine.storeCommands("CREATE TABLE b ( ) ;");
  engine.storeCommands("SAVE s ;");
  // Of the four logged lines, the first SAVE is now dropped by its prefix and the second as the
  // last line, which leaves the two CREATE lines.
  engine.save(path("s"));
  EXPECT_EQ(read(dir / "s.txt"),
            "CREATE TABLE a ( ) ;\nCREATE TABLE b ( ) ;\n");
  EXPECT_EQ(files(), std::vector<std::string>{"s.txt"});
}

TEST_F(SaveTest, FailureIsReportedAndKeepsWhatWasThere) {
  DBEngine engine;
  engine.storeCommands("CREATE TABLE a ( ) ;");
  engine.storeCommands("SAVE s ;");
  // A directory that is not empty stands where the file should go, so it cannot be replaced by a
  // file.
  fs::create_directories(dir / "s.txt" / "inside");

  CoutCapture out;
  engine.save(path("s"));
  EXPECT_EQ(out.take(), "Failure to save: could not write " + path("s") +
                            ".txt: Is a directory\n");
  EXPECT_TRUE(fs::is_directory(dir / "s.txt" / "inside"));
  EXPECT_EQ(files(), std::vector<std::string>{"s.txt"});  // no stray file

  // Here the parent directory does not exist. The message repeats the path as given, with ".txt"
  // added, and ends with the system's own error text.
  engine.save(path("missing/s"));
  EXPECT_EQ(out.take(), "Failure to save: could not write " +
                            path("missing/s") +
                            ".txt: No such file or directory\n");
  EXPECT_EQ(files(), std::vector<std::string>{"s.txt"});
}

}  // namespace

}  // namespace dbms
