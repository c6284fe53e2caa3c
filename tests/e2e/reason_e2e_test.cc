// Every failure the player meets says why on standard error, under the status
// line it belongs to, while standard output stays the same text as ever.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package/package_writer.h"
#include "platform/platform.h"
#include "standin/game_tree.h"
#include "support/installer_run.h"
#include "support/test_support.h"

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::RunResult;
using testing::TempDir;
using testing::usage_text;

const std::string JAM_FAILED =
    "hello\n\n\nPatching Car Jam(s)\n  ADDON.JAMError!\n\nFailed to Patch all of the Game Files!\n";

class ReasonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageContents contents;
    contents.message = message_text("hello");
    contents.car_jams = {JamItem{"ADDON.JAM", Bytes{1, 2, 3}, 0, 0}};
    testing::make_installer(dir_.path() / "ADDON.EXE", contents);
    standin::make_game_tree(dir_.path() / "GP2");
  }

  RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {"./ADDON.EXE"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string program = (dir_.path() / "ADDON.EXE").string();
    if (environment.empty()) return testing::run_program(program, argv, dir_.path());
    return testing::run_program_with_environment(program, argv, dir_.path(), environment);
  }

  TempDir dir_;
};

// One case each: what the player did, what standard output says (as it always
// has) and the reason standard error gives for it.
TEST_F(ReasonTest, EachFailureSaysWhy) {
  const std::string not_found = "Couldn't Find Game Files!\n" + usage_text("ADDON");
  struct ReasonCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::string out;
    std::string err;
  };
  const std::string slash(1, fs::path::preferred_separator);
  const std::vector<ReasonCase> cases = {
      {"missing directory", {"MISSING"}, {}, not_found, "  no folder MISSING (No such file or directory)\n"},
      {"GP2.EXE given as the directory",
       {"GP2" + slash + "GP2.EXE"},
       {},
       not_found,
       "  GP2" + slash + "GP2.EXE is the game's program: name the folder that holds it\n"},
      {"a folder without the game", {"GP2" + slash + "GAMEJAMS"}, {}, not_found,
       "  no GP2.EXE in GP2" + slash + "GAMEJAMS\n"},
#ifndef _WIN32
      // The fault switch's second call (the sync of the new journal) fails
      // as a full disk does.
      {"full disk",
       {"GP2"},
       {"IXTROVE_FAULT=fail:2"},
       JAM_FAILED,
       "    IXTROVE\\P0000001\\JOURNAL.$: could not write out: No space left on device\n"
           "    The disk is full: free some space, then start the installer again.\n"},
#endif
  };
  for (const ReasonCase& c : cases) {
    const auto before = testing::tree_files(dir_.path() / "GP2");
    RunResult result = run(c.args, c.environment);
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_TRUE(testing::tree_files(dir_.path() / "GP2") == before) << c.name;
  }
}

// IXTROVE a plain file: the journal folder cannot be made, and every step
// says so; the advice comes once.
TEST_F(ReasonTest, JournalFolderThatIsAFile) {
  testing::write_file(dir_.path() / "GP2" / "IXTROVE", "not a folder");
  RunResult result = run({"GP2"});
#ifdef _WIN32
  // The lock is a file in IXTROVE there: the run stops before any step.
  EXPECT_EQ(result.out, "Game Files Are in Use by Another Install!\n");
  EXPECT_EQ(result.err,
            "  IXTROVE is a file where the installer keeps its folder: move the file away, then start the installer "
            "again.\n");
  return;
#endif
  EXPECT_EQ(result.out, JAM_FAILED);
  EXPECT_EQ(result.err,
            "    IXTROVE: could not make folder: File exists\n"
            "    A file has the name of the folder the installer makes: move the file away, then start the "
            "installer again.\n");
  EXPECT_EQ(result.exit_code, 1);
}

// A GP2.EXE of no known build while data is due: the line ends as ever, and
// standard error says what is wrong with it and how to go on.
TEST_F(ReasonTest, UnknownGameSaysWhatIsWrong) {
  PackageContents contents;
  contents.message = message_text("hello");
  contents.game_settings = Bytes(GAME_SETTINGS_SECTION_SIZE, 0);
  testing::make_installer(dir_.path() / "ADDON.EXE", contents);
  testing::write_file(dir_.path() / "GP2" / "GP2.EXE", Bytes(5000000, 0));
  RunResult result = run({"GP2"});
  EXPECT_EQ(result.out, "hello\n\nChecking Game Files\n  GP2.EXE...Damaged!\n" + usage_text("ADDON"));
  EXPECT_EQ(result.err,
            "    GP2.EXE is 5000000 bytes long, shorter than any build of the game.\n"
            "    Put back the game's own GP2.EXE, or leave out car/driver data and game settings (-D -G).\n");
}

// The cockpit's tables go to fixed places of GP2.EXE: with the data steps
// left out, the cockpit step identifies GP2.EXE itself, and one of no known
// build (here cut to 5,000,000 bytes) keeps GP2.EXE and the picture as they
// were.
TEST_F(ReasonTest, CockpitOnlyIntoAKnownGame) {
  PackageContents contents;
  contents.message = message_text("hello");
  contents.game_settings = Bytes(GAME_SETTINGS_SECTION_SIZE, 0);
  contents.cockpits = {CockpitItem{0, Bytes(300, 7), Bytes(COCKPIT_TABLES_SIZE, 1)},
                       CockpitItem{1, Bytes(200, 8), Bytes(COCKPIT_TABLES_SIZE, 2)}};
  testing::make_installer(dir_.path() / "ADDON.EXE", contents);
  const fs::path game = dir_.path() / "GP2";
  Bytes exe = testing::read_file(game / "GP2.EXE");
  exe.resize(5000000);
  testing::write_file(game / "GP2.EXE", exe);
  const auto before = testing::tree_files(game);
  RunResult result = run({"GP2", "-D", "-G"});
  EXPECT_EQ(result.out,
            "hello\n\n\nPatching Cockpit(s)\n  CPITHI.PCXError!\n  CPITLOW.PCXError!\n\n"
            "Failed to Patch all of the Game Files!\n");
  const std::string line =
      "    GP2.EXE is 5000000 bytes long, shorter than any build of the game: the cockpit was not installed, and "
      "GP2.EXE and the picture are as they were.\n";
  EXPECT_EQ(result.err, line + line);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(testing::tree_files(game) == before);

  // The control: the game's own GP2.EXE takes them.
  fs::remove_all(game);
  standin::make_game_tree(game);
  RunResult good = run({"GP2", "-D", "-G"});
  EXPECT_EQ(good.exit_code, 0) << good.out;
  EXPECT_EQ(good.err, "");
}

// GP2.EXE and F1GSTATE.SAV are made writable for the run; a failed run gives
// each back its read-only attribute unless a step that was done changed it.
TEST_F(ReasonTest, FailedRunLeavesReadOnlyAsItFoundIt) {
  const fs::path game = dir_.path() / "GP2";
  const std::string exe = (game / "GP2.EXE").string();
  const std::string save = (game / "F1GSTATE.SAV").string();
  struct BitCase {
    const char* name;
    bool game_settings;    // a data step that is done (it changes both files)
    bool exe_read_only;    // after the run
    bool save_read_only;
  };
  for (const BitCase& c : {BitCase{"jam fails alone", false, true, true}, BitCase{"settings done", true, false, false}}) {
    PackageContents contents;
    contents.message = message_text("hello");
    if (c.game_settings) contents.game_settings = Bytes(GAME_SETTINGS_SECTION_SIZE, 0);
    contents.car_jams = {JamItem{"ADDON.JAM", Bytes{1, 2, 3}, 0, 0}};
    testing::make_installer(dir_.path() / "ADDON.EXE", contents);
    fs::remove_all(game);
    standin::make_game_tree(game);
    // The jam fails: its name is taken by a folder.
    fs::create_directory(game / "GAMEJAMS" / "ADDON.JAM");
    ASSERT_TRUE(make_read_only(exe));
    ASSERT_TRUE(make_read_only(save));
    RunResult result = run({"GP2"});
    EXPECT_EQ(result.exit_code, 1) << c.name << result.out;
    EXPECT_NE(result.out.find("Error!"), std::string::npos) << c.name << result.out;
    EXPECT_EQ(is_read_only(exe), c.exe_read_only) << c.name;
    EXPECT_EQ(is_read_only(save), c.save_read_only) << c.name;
    make_writable(exe);
    make_writable(save);
  }
}

#ifdef __linux__
// A game on a read-only disk: each step names its file and the system's
// reason (a mount needs root; a read-only bit alone stops no root).
TEST_F(ReasonTest, ReadOnlyDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path disk = dir_.path() / "DISK";
  fs::create_directory(disk);
  if (::mount("ixtrove-test", disk.c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  fs::copy(dir_.path() / "GP2", disk / "GP2", fs::copy_options::recursive);
  ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  RunResult result = run({(disk / "GP2").string()});
  EXPECT_EQ(result.out, JAM_FAILED);
  EXPECT_EQ(result.err,
            "    IXTROVE: could not make folder: Read-only file system\n"
            "    The disk is read-only.\n");
  EXPECT_EQ(result.exit_code, 1);
}
#endif

}  // namespace
}  // namespace ixtrove
