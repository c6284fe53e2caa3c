// The Directory handle: entries reached through it stay in the directory it
// opened, whatever its path names later, and no entry is reached through a
// link.
#include "platform/directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(DirectoryTest, ChangesGoToTheDirectoryThatWasOpened) {
  TempDir dir;
  fs::create_directory(dir.path() / "GAMEJAMS");
  const Directory root = Directory::open_path(dir.path().string());
  const Directory jams = Directory::open_at(root, "GAMEJAMS");
  ASSERT_TRUE(jams.is_open());
  // Another program moves the folder away and puts a new one in its place.
  std::error_code moved;
  fs::rename(dir.path() / "GAMEJAMS", dir.path() / "ELSEWHERE", moved);
#ifdef _WIN32
  // Held without FILE_SHARE_DELETE, the folder cannot be moved at all.
  EXPECT_TRUE(moved) << "a held folder was renamed";
#else
  ASSERT_FALSE(moved);
  fs::create_directory(dir.path() / "GAMEJAMS");
#endif
  File made = jams.create_file("A.JAM");
  ASSERT_TRUE(made && made.write("abc", 3) && made.close());
  EXPECT_TRUE(rename_entry(jams, "A.JAM", jams, "B.JAM"));
  EXPECT_TRUE(jams.sync());
  const fs::path held = moved ? dir.path() / "GAMEJAMS" : dir.path() / "ELSEWHERE";
  EXPECT_EQ(testing::read_file(held / "B.JAM"), testing::bytes_of("abc"));
  EXPECT_EQ(jams.kind("B.JAM"), EntryKind::FILE);
  EXPECT_TRUE(jams.remove_file("B.JAM"));
  EXPECT_FALSE(fs::exists(held / "B.JAM"));
  // Names with a separator, "." or ".." are no entries of the directory.
  for (const char* name : {"../X", "..", ".", "", "A/B"}) {
    EXPECT_FALSE(root.create_file(name)) << name;
    EXPECT_FALSE(Directory::open_at(root, name).is_open()) << name;
  }
}

TEST(DirectoryTest, NamesAreMatchedIgnoringCaseWithinTheDirectory) {
  TempDir dir;
  testing::write_file(dir.path() / "williams.jam", "w");
  testing::write_file(dir.path() / "Ferrari.JAM", "f");
  const Directory root = Directory::open_path(dir.path().string());
  EXPECT_EQ(root.stored_name("WILLIAMS.JAM"), "williams.jam");
  EXPECT_EQ(root.stored_name("ferrari.jam"), "Ferrari.JAM");
  EXPECT_EQ(root.stored_name("NEW.JAM"), "NEW.JAM");
  // A file the Directory makes is found by its own name from then on.
  File made = root.create_file("NEW.JAM");
  ASSERT_TRUE(made && made.close());
  EXPECT_EQ(root.stored_name("new.jam"), "NEW.JAM");
  EXPECT_EQ(root.names(), (std::vector<std::string>{"Ferrari.JAM", "NEW.JAM", "williams.jam"}));
}

#ifndef _WIN32
// Making links needs privileges on Windows, and Wine cannot make them.
TEST(DirectoryTest, NothingIsReachedThroughALink) {
  TempDir dir;
  fs::create_directory(dir.path() / "VICTIM");
  testing::write_file(dir.path() / "VICTIM" / "FILE", "victim");
  fs::create_directory(dir.path() / "GAME");
  fs::create_directory_symlink("../VICTIM", dir.path() / "GAME" / "FOLDER");
  fs::create_symlink("../VICTIM/FILE", dir.path() / "GAME" / "FILE");
  const Directory game = Directory::open_path((dir.path() / "GAME").string());
  EXPECT_EQ(game.kind("FOLDER"), EntryKind::LINK);
  EXPECT_EQ(game.kind("FILE"), EntryKind::LINK);
  EXPECT_FALSE(Directory::open_at(game, "FOLDER").is_open());
  EXPECT_FALSE(game.open_file("FILE", "rb+"));
  EXPECT_FALSE(game.open_file("FILE", "rb"));
  EXPECT_FALSE(game.create_file("FILE"));
  EXPECT_FALSE(game.make_writable("FILE"));
  EXPECT_FALSE(game.make_directory("FOLDER"));
  // A link removed goes itself.
  EXPECT_TRUE(game.remove_file("FILE"));
  EXPECT_EQ(testing::read_file(dir.path() / "VICTIM" / "FILE"), testing::bytes_of("victim"));
}
#endif

}  // namespace
}  // namespace ixtrove
