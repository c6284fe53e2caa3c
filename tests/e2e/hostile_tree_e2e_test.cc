// Game directories that carry links: the built installer runs on a game
// whose journal folder, run folders, folders or in-place files are links to
// a victim folder beside the game (or to the game's parent), and on one
// where another thread swaps a folder or file for such a link while the run
// goes on. Whatever the installer does to the game, everything outside it
// must stay byte for byte as it was, and the planted links stay in place.
#include <gtest/gtest.h>
#if defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "assets/cockpit.h"
#include "game/car_data.h"
#include "game/game_settings.h"
#include "package/package_writer.h"
#include "standin/game_tree.h"
#include "support/installer_run.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::RunResult;
using testing::TempDir;

// Runs that sync every file are quick only where syncing costs nothing: a
// memory file system when there is one.
fs::path fast_temporary_base() {
#ifndef _WIN32
  std::error_code error;
  if (fs::is_directory("/dev/shm", error)) return "/dev/shm";
#endif
  return fs::temp_directory_path();
}

PackageContents addon() {
  PackageContents contents;
  contents.car_driver_data = standin::filler_bytes(CAR_DRIVER_SECTION_SIZE, 31);
  contents.game_settings = standin::filler_bytes(GAME_SETTINGS_SECTION_SIZE, 32);
  contents.car_jams = {JamItem{"WILLIAMS.JAM", standin::filler_bytes(700, 33), 0, 0},
                       JamItem{"NEWCAR.JAM", standin::filler_bytes(200, 34), 0, 0}};
  contents.cockpits = {CockpitItem{1, standin::filler_bytes(900, 35), Bytes(COCKPIT_TABLES_SIZE, 7)}};
  contents.sound_effects = {SoundItem{7, standin::filler_bytes(400, 36)}};
  return contents;
}

class HostileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::make_game_tree(fresh());
    testing::make_installer(installer(), addon());
    reset();
  }

  fs::path fresh() const { return dir_.path() / "FRESH"; }
  fs::path game() const { return dir_.path() / "GP2"; }
  fs::path victim() const { return dir_.path() / "VICTIM"; }
  fs::path installer() const { return dir_.path() / "ADDON.EXE"; }

  // A fresh game, and beside it the victim: a copy of the game's files and
  // folders (so that a write through a link finds what it looks for), and a
  // folder "Pictures" that a journal folder linked to ".." would take for a
  // run folder.
  void reset() {
    for (const fs::path& path : {game(), victim(), dir_.path() / "Pictures"}) fs::remove_all(path);
    fs::copy(fresh(), game(), fs::copy_options::recursive);
    fs::copy(fresh(), victim(), fs::copy_options::recursive);
    testing::write_file(victim() / "NOTE.TXT", "the player's own");
    fs::create_directory(dir_.path() / "Pictures");
    testing::write_file(dir_.path() / "Pictures" / "photo.jpg", "a photo");
  }

  // Everything beside the game.
  std::map<std::string, std::string> outside() const {
    std::map<std::string, std::string> all;
    for (const char* name : {"VICTIM", "Pictures"}) {
      for (const auto& [path, what] : testing::entries_below(dir_.path() / name)) all[std::string(name) + "/" + path] = what;
    }
    return all;
  }

  RunResult run(const std::vector<std::string>& switches = {}) {
    std::vector<std::string> args = {"./ADDON.EXE", "GP2"};
    args.insert(args.end(), switches.begin(), switches.end());
    return testing::run_program(installer().string(), args, dir_.path());
  }

  TempDir dir_{fast_temporary_base()};
};

// Replaces `entry` of the game with a link to `target` (relative to the
// link's folder, as an archive would carry it).
void plant_link(const fs::path& entry, const fs::path& target) {
  fs::remove_all(entry);
  fs::create_directories(entry.parent_path());
  fs::create_symlink(target, entry);
}

TEST_F(HostileTreeTest, LinksInTheGameAreNeverFollowed) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& game)> plant;
    const char* linked;     // the planted link, which must stay
    int exit_code;          // of the install
    const char* refusal;    // what standard error says, "" for nothing
    bool stdout_is_empty;   // refused before anything is printed
  };
  const std::vector<Case> cases = {
      {"IXTROVE is a link to the game's parent", [](const fs::path& g) { plant_link(g / "IXTROVE", ".."); },
       "IXTROVE", 1, "IXTROVE is a link", true},
      {"IXTROVE is a link to the victim",
       [](const fs::path& g) { plant_link(g / "IXTROVE", "../VICTIM"); }, "IXTROVE", 1, "IXTROVE is a link", true},
      {"a run folder is a link to the victim",
       [](const fs::path& g) { plant_link(g / "IXTROVE" / "P0000001", "../../VICTIM"); }, "IXTROVE/P0000001", 1,
       "P0000001 is a link", true},
      {"a later run folder is a link beside a restore point's folder",
       [](const fs::path& g) {
         fs::create_directories(g / "IXTROVE" / "P0000001");
         plant_link(g / "IXTROVE" / "P0000002", "../../VICTIM/GAMEJAMS");
       },
       "IXTROVE/P0000002", 1, "P0000002 is a link", true},
      {"GAMEJAMS is a link to the victim", [](const fs::path& g) { plant_link(g / "GAMEJAMS", "../VICTIM/GAMEJAMS"); },
       "GAMEJAMS", 1, "GAMEJAMS is a link", false},
      // A link that stays inside the game is refused as well: no link in
      // the game directory is followed.
      {"GAMEJAMS is a link to a folder inside the game",
       [](const fs::path& g) {
         fs::rename(g / "GAMEJAMS", g / "JAMS.OLD");
         fs::create_directory_symlink("JAMS.OLD", g / "GAMEJAMS");
       },
       "GAMEJAMS", 1, "GAMEJAMS is a link", false},
      {"BITMAPS is a link to the victim", [](const fs::path& g) { plant_link(g / "BITMAPS", "../VICTIM/BITMAPS"); },
       "BITMAPS", 1, "BITMAPS is a link", false},
      {"SOUND is a link to the victim", [](const fs::path& g) { plant_link(g / "SOUND", "../VICTIM/SOUND"); },
       "SOUND", 1, "SOUND is a link", false},
      {"GP2.EXE is a link to the victim's", [](const fs::path& g) { plant_link(g / "GP2.EXE", "../VICTIM/GP2.EXE"); },
       "GP2.EXE", 1, "GP2.EXE is a link", false},
      // Taken as missing: the run goes on without it, and says so on
      // standard output only, as for a missing save file.
      {"F1GSTATE.SAV is a link to the victim's",
       [](const fs::path& g) { plant_link(g / "F1GSTATE.SAV", "../VICTIM/F1GSTATE.SAV"); }, "F1GSTATE.SAV", 0, "",
       false},
      {"a jam is a link to the victim's",
       [](const fs::path& g) { plant_link(g / "GAMEJAMS" / "WILLIAMS.JAM", "../../VICTIM/GAMEJAMS/WILLIAMS.JAM"); },
       "", 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.plant(game());
    const auto before = outside();
    const RunResult result = run();
    EXPECT_EQ(outside(), before) << result.out;
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    if (*c.refusal == '\0') {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
      EXPECT_EQ(result.err.back(), '\n');
    }
    if (c.stdout_is_empty) {
      EXPECT_EQ(result.out, "");
    }
    if (*c.linked != '\0') {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(game() / c.linked))) << "the link was not left in place";
    }
    // -U neither goes through a link: a refused journal folder refuses it too.
    const RunResult undo = run({"-U"});
    EXPECT_EQ(outside(), before) << undo.out;
  }
}

TEST_F(HostileTreeTest, TidyUpRemovesOnlyTheInstallersOwnNames) {
  // A run folder without a restore point, as a run leaves it while it drops
  // its folder, but holding what the installer never makes there.
  const fs::path folder = game() / "IXTROVE" / "P0000001";
  fs::create_directories(folder / "SUB");
  testing::write_file(folder / "SUB" / "KEEP.DAT", "kept");
  testing::write_file(folder / "KEEP.TXT", "kept");
  testing::write_file(folder / "00000001.OLD", "an old file");
  testing::write_file(folder / "UNDO.$", "an undo list");
  fs::create_symlink("../../../VICTIM/NOTE.TXT", folder / "00000002.OLD");
  const auto before = outside();
  const RunResult result = run();
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(outside(), before);
  EXPECT_EQ(testing::read_file(folder / "SUB" / "KEEP.DAT"), testing::bytes_of("kept"));
  EXPECT_EQ(testing::read_file(folder / "KEEP.TXT"), testing::bytes_of("kept"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "00000001.OLD")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "00000002.OLD"))) << "the link itself goes";
  EXPECT_FALSE(fs::exists(folder / "UNDO.$"));
}

TEST_F(HostileTreeTest, InstallUndoAndRestorePointsWorkAsBefore) {
  const auto game_before = testing::tree_files(game());
  const RunResult first = run();
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_EQ(first.err, "");
  const auto installed = testing::tree_files(game());
  EXPECT_NE(installed, game_before);
  EXPECT_EQ(run().exit_code, 0);
  EXPECT_TRUE(fs::exists(game() / "IXTROVE" / "P0000002" / "POINT.DAT"));
  // Two undos walk back to the game as it was, and the folder goes with the
  // last point.
  const RunResult undo = run({"-U"});
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  EXPECT_EQ(undo.err, "");
  EXPECT_EQ(testing::tree_files(game()), installed);
  EXPECT_EQ(run({"-U"}).exit_code, 0);
  EXPECT_EQ(testing::tree_files(game()), game_before);
  EXPECT_FALSE(fs::exists(game() / "IXTROVE"));
  EXPECT_EQ(run({"-U"}).out, "Nothing To Undo!\n");
}

#if defined(__linux__)
// Another process swaps an entry of the game and a link to the victim's
// counterpart in one step (renameat2 RENAME_EXCHANGE), over and over, while
// installs run. The installer holds what it opened: it never writes
// through the link, whichever name the link has when it looks.
TEST_F(HostileTreeTest, EntriesSwappedForLinksDuringARunAreNotWrittenThrough) {
  struct Case {
    const char* entry;
    const char* target;  // from the game directory
  };
  const Case cases[] = {{"GAMEJAMS", "../VICTIM/GAMEJAMS"},
                        {"GP2.EXE", "../VICTIM/GP2.EXE"},
                        {"F1GSTATE.SAV", "../VICTIM/F1GSTATE.SAV"},
                        {"BITMAPS", "../VICTIM/BITMAPS"},
                        {"SOUND", "../VICTIM/SOUND"}};
  constexpr int RUNS = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    for (int trial = 0; trial < RUNS; ++trial) {
      reset();
      const fs::path link = game() / "SWAP";
      fs::create_symlink(c.target, link);
      const auto before = outside();
      std::atomic<bool> stop{false};
      std::atomic<long> swaps{0};
      const std::string entry = (game() / c.entry).string();
      std::thread swapper([&] {
        while (!stop.load()) {
          if (::syscall(SYS_renameat2, AT_FDCWD, entry.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
      });
      // The run starts once the swapping has.
      for (int wait = 0; wait < 2000 && swaps.load() == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const bool swapping = swaps.load() > 0;
      const RunResult result = run();
      stop = true;
      swapper.join();
      ASSERT_TRUE(swapping) << "the system cannot exchange names";
      EXPECT_EQ(outside(), before) << "trial " << trial << "\n" << result.out << result.err;
      EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.exit_code;
    }
  }
}
#endif

}  // namespace
}  // namespace ixtrove
