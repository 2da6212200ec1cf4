/*
 * Checks writeFileDurably on a real file system: the callback given to it fills a FileSink, and
 * the bytes must end up under the requested name. Each test works in its own directory, sets up an
 * old file, link or directory there, saves, and then looks at the contents and often at the set of
 * names left behind. That listing is what reveals temporary files that were not cleaned up.
 * Failures are returned as a Status carrying the system's error number.
 */
#include "engine/SaveFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbms {

namespace {

namespace fs = std::filesystem;

// A fresh directory for each test, removed afterwards.
class SaveFileTest : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a string
  // literal. If it fails, the fatal assertion keeps the test body from running.
  void SetUp() override {
    char name[] = "/tmp/dbms-savefile-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure there and does not throw out of TearDown.
    std::error_code error;
    fs::remove_all(dir, error);
  }

  std::string path(const std::string& name) const { return dir / name; }

  // Writes through a plain stream, so the old files a test starts from do not depend on the
  // function being tested.
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Reduces the Status to a bool. Tests that need the error number call writeFileDurably
  // themselves.
  static bool save(const std::string& path, const std::string& bytes) {
    return writeFileDurably(path, [&](FileSink& sink) { sink.write(bytes); })
        .ok();
  }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      found.insert(entry.path().filename());
    }
    return found;
  }

  fs::path dir;
};

TEST_F(SaveFileTest, WritesANewFileAndReplacesAnOldOneWithNothingLeft) {
  ASSERT_TRUE(save(path("s.txt"), "first\n"));
  EXPECT_EQ(read(path("s.txt")), "first\n");
  ASSERT_TRUE(save(path("s.txt"), "second\n"));
  EXPECT_EQ(read(path("s.txt")), "second\n");
  ASSERT_TRUE(save(path("e.txt"), ""));
  EXPECT_EQ(read(path("e.txt")), "");
  // Exactly two names may remain after three saves. This also proves that the empty file exists,
  // since read gives "" for a missing one too.
  EXPECT_EQ(names(), (std::set<std::string>{"e.txt", "s.txt"}));
}

TEST_F(SaveFileTest, LargeWritesArriveWhole) {
  // More than the sink's buffer, in pieces of every size around it.
  std::string expected;
  ASSERT_TRUE(writeFileDurably(path("big.txt"), [&](FileSink& sink) {
                for (size_t size :
                     {size_t{1}, size_t{3} << 20, size_t{10}, size_t{1} << 20,
                      (size_t{1} << 20) - 1, size_t{7}}) {
                  // The fill letter follows from the size: 1 gives 'b', 10 gives 'k' and 7 gives
                  // 'h'. Neighbouring pieces differ in letter, so a lost or swapped piece shows.
                  // The piece is destroyed after each pass, so write cannot rely on it later.
                  std::string piece(size, static_cast<char>('a' + size % 26));
                  sink.write(piece);
                  expected += piece;
                }
              }).ok());
  EXPECT_EQ(read(path("big.txt")), expected);
}

TEST_F(SaveFileTest, KeptPiecesKeepTheirOrderAmongCopiedOnes) {
  // Kept pieces that follow each other in memory are written as one run,
  // short runs and long ones, mixed with copied writes and with kept pieces
  // that do not follow.
  const std::string memory = std::string(3 << 20, 'k') + "0123456789";
  const std::string_view kept(memory);
  std::string expected;
  ASSERT_TRUE(writeFileDurably(path("mixed.txt"), [&](FileSink& sink) {
                // Kept pieces point into memory, which outlives the whole call. The sink may refer
                // to them until the file is written, so they must not be changed or freed before
                // then.
                const auto keep = [&](size_t at, size_t size) {
                  sink.writeKept(kept.substr(at, size));
                  expected += memory.substr(at, size);
                };
                const auto copy = [&](const std::string& bytes) {
                  sink.write(bytes);
                  expected += bytes;
                };
                keep(memory.size() - 10, 3);  // "012"
                keep(memory.size() - 7, 2);   // "34", following it
                copy("|copied|");
                keep(memory.size() - 3, 3);   // "789"
                keep(memory.size() - 10, 1);  // "0", not following
                // These 768 pieces lie end to end and form one run of 3 MiB. The run starts at
                // offset 0, so it does not follow the "0" kept just before it.
                for (size_t at = 0; at < (size_t{3} << 20); at += 4096)
                  keep(at, 4096);
                copy("end\n");
              }).ok());
  // The file begins "01234|copied|7890", followed by the k's and "end".
  EXPECT_EQ(read(path("mixed.txt")), expected);
}

TEST_F(SaveFileTest, TheReplacementKeepsTheFilesMode) {
  put(path("s.txt"), "old");
  ASSERT_EQ(chmod(path("s.txt").c_str(), 0640), 0);
  ASSERT_TRUE(save(path("s.txt"), "new"));
  struct stat status;
  ASSERT_EQ(stat(path("s.txt").c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permission bits along with the set-id and
  // sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(SaveFileTest, ASymbolicLinkStaysAndItsTargetGetsTheContents) {
  fs::create_directory(dir / "real");
  put(path("real/target.txt"), "old");
  // A relative target is resolved from the link's own directory, not from the current one.
  // Renaming a new file over s.txt would replace the link and leave the target old.
  fs::create_symlink("real/target.txt", dir / "s.txt");
  ASSERT_TRUE(save(path("s.txt"), "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "s.txt"));
  EXPECT_EQ(read(path("real/target.txt")), "new");
  EXPECT_EQ(fs::read_symlink(dir / "s.txt"), "real/target.txt");

  // A link to nothing yet: its target is created.
  fs::create_symlink("real/later.txt", dir / "d.txt");
  ASSERT_TRUE(save(path("d.txt"), "made"));
  EXPECT_TRUE(fs::is_symlink(dir / "d.txt"));
  EXPECT_EQ(read(path("real/later.txt")), "made");
}

TEST_F(SaveFileTest, EveryHardLinkedNameSeesTheNewContents) {
  put(path("s.txt"), "old");
  fs::create_hard_link(dir / "s.txt", dir / "other.txt");
  // Renaming a new file over s.txt would separate the two names and leave other.txt with "old".
  // The contents have to reach the file that both names share.
  ASSERT_TRUE(save(path("s.txt"), "new"));
  EXPECT_EQ(read(path("other.txt")), "new");
  EXPECT_TRUE(fs::equivalent(dir / "s.txt", dir / "other.txt"));
  EXPECT_EQ(fs::hard_link_count(dir / "s.txt"), 2u);
}

TEST_F(SaveFileTest, NamesUpToTheFileSystemsLimitSave) {
  std::string longest = std::string(251, 'n') + ".txt";  // 255 bytes
  // The first save creates the file and the second replaces it. A temporary name made by adding to
  // this one would exceed 255 bytes and could not be created.
  ASSERT_TRUE(save(path(longest), "a"));
  ASSERT_TRUE(save(path(longest), "b"));
  EXPECT_EQ(read(path(longest)), "b");
  EXPECT_EQ(names(), (std::set<std::string>{longest}));
}

TEST_F(SaveFileTest, RefusesWhatNamesNoWritableRegularFile) {
  // A NUL ends the name for the system; that would be another file.
  EXPECT_FALSE(save(path(std::string("q\0z.txt", 7)), "x"));
  fs::create_directory(dir / "d.txt");
  EXPECT_FALSE(save(path("d.txt"), "x"));
  EXPECT_FALSE(save(path("missing/s.txt"), "x"));
  // No file "q" was made from the part before the NUL, and none of the refused saves left a
  // temporary file.
  EXPECT_EQ(names(), (std::set<std::string>{"d.txt"}));
  EXPECT_TRUE(fs::is_empty(dir / "d.txt"));
}

TEST_F(SaveFileTest, AFailureSaysWhichSystemErrorItWas) {
  fs::create_directory(dir / "d.txt");
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked",
                  fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {std::string("q\0z.txt", 7), EINVAL},
      {"d.txt", EISDIR},
      {"missing/s.txt", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The callback writes nothing, so the error can only come from the path.
    Status status = writeFileDurably(path(c.path), [](FileSink&) {});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.failure().code, ErrorCode::kSystem);
    EXPECT_EQ(status.failure().systemError, c.error);
    EXPECT_EQ(status.failure().message, std::strerror(c.error));
  }
  // Root may write anywhere; the limit tests check this as another user.
  if (geteuid() != 0) {
    // The directory can be read and entered but not written, so no file can be created in it.
    Status status = writeFileDurably(path("locked/s.txt"), [](FileSink&) {});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.failure().systemError, EACCES);
  }
  // Removing entries from a directory needs write permission on it, which TearDown relies on.
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST_F(SaveFileTest, RemovesOnlyItsOwnStaleTemporaryFiles) {
  std::string own = temporaryPrefix("s.txt");
  std::string other = temporaryPrefix("t.txt");
  // If both prefixes were equal, the other file's leftover could not be told from a stale one, and
  // the lists below would contradict each other.
  ASSERT_NE(own, other);
  // A stale name is the file's prefix and exactly six more characters. "short" has five and
  // "Ab3dE9x" has seven, so those two stay.
  const std::string stale[] = {own + "Ab3dE9", own + "zzzzzz"};
  const std::string kept[] = {other + "Ab3dE9",  // another file's
                              own + "short", own + "Ab3dE9x",
                              "s.txt.tmp123"};  // not of the form
  for (const std::string& name : stale) put(path(name), "partial");
  for (const std::string& name : kept) put(path(name), "keep");
  // The clean-up is part of saving s.txt; no separate call is made for it.
  ASSERT_TRUE(save(path("s.txt"), "new"));
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert("s.txt");
  EXPECT_EQ(names(), expected);
}

}  // namespace

}  // namespace dbms
