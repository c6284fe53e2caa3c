// Case matching for one run: the directories of the game tree are read at
// most once, and what the run creates, renames and removes is seen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_driver.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "standin/game_tree.h"
#include "support/installer_run.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(PathCacheTest, ResolvesAsWithoutItAndReadsEachDirectoryOnce) {
  TempDir dir;
  fs::create_directories(dir.path() / "gamejams");
  fs::create_directories(dir.path() / "sound");
  write_file(dir.path() / "gp2.exe", "exe");
  write_file(dir.path() / "gamejams" / "williams.jam", "w");
  // Differs from the file above only in case, so the two can exist side by side only where file
  // names are case-sensitive. An upper-case W (0x57) sorts before a lower-case one (0x77), which
  // decides the match checked below.
  write_file(dir.path() / "gamejams" / "Williams.JAM", "W");
  write_file(dir.path() / "gamejams" / "ferrari.jam", "f");
  write_file(dir.path() / "sound" / "sample.cat", "s");
  const std::string game = dir.path().string();
  // Beyond plain matches the names include files and directories that do not exist, a doubled
  // separator, a trailing one and a forward slash. A remembered lookup has to treat them just as a
  // fresh one does.
  const std::vector<std::string> names = {
      "GP2.EXE",
      "GAMEJAMS\\WILLIAMS.JAM",
      "GAMEJAMS\\williams.jam",
      "GAMEJAMS\\FERRARI.JAM",
      "GAMEJAMS\\J.$",
      "SOUND\\SAMPLE.CAT",
      "MISSING\\X.JAM",
      "gamejams\\Ferrari.jam",
      "SOUND\\NEW.CAT",
      "F1GSTATE.SAV",
      "gamejams\\\\WILLIAMS.JAM",
      "GAMEJAMS\\",
      "MISSING\\DEEP\\X.JAM",
      "SOUND/sample.CAT",
  };
  std::vector<std::string> uncached;
  // These answers are taken before the scope below begins, so they are the reference for lookups
  // without a cache.
  for (const std::string& name : names) uncached.push_back(native_path(game + "\\" + name));
  EXPECT_EQ(uncached[1], dir.file("gamejams/Williams.JAM"));  // the lowest match in byte order
  // No such file exists, so its name stays as asked for, while the directory still takes its
  // spelling on disk.
  EXPECT_EQ(uncached[4], dir.file("gamejams/J.$"));

  PathCacheScope scope;
  // Read after the lookups above, whose directory reads must not count against the limit.
  const std::size_t reads_before = case_match_directory_reads();
  // Three passes over 14 names make 42 lookups, yet at most three directory reads are allowed. The
  // later passes also show that a remembered answer does not change.
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(native_path(game + "\\" + names[i]), uncached[i]);
    }
  }
  // The game directory, GAMEJAMS and SOUND.
  EXPECT_LE(case_match_directory_reads() - reads_before, 3u);
}

TEST(PathCacheTest, SeesWhatTheRunCreatesRenamesAndRemoves) {
  TempDir dir;
  const fs::path jams = dir.path() / "gamejams";
  fs::create_directories(jams);
  write_file(jams / "old.jam", "old");
  const std::string game = dir.path().string();
  // One helper asks with the game's spelling, the other builds the host path expected back. Both
  // are made outside the block because they are needed again after the scope has ended.
  auto native = [&](std::string_view name) { return native_path(game + "\\GAMEJAMS\\" + std::string(name)); };
  auto jam = [&](std::string_view name) { return (jams / name).string(); };
  {
    PathCacheScope scope;
    const std::size_t reads_before = case_match_directory_reads();
    // Asked before the file exists, so the cache has already noted the name as missing when the
    // run creates it.
    EXPECT_EQ(native("J.$"), jam("J.$"));

    File temporary = File::open(game + "\\GAMEJAMS\\J.$", "wb");
    ASSERT_TRUE(temporary);
    ASSERT_TRUE(temporary.close());
    // Asked in another case than the file was made with. Only a cache that has learned of the new
    // file can answer with J.$.
    EXPECT_EQ(native("j.$"), jam("J.$"));
    EXPECT_TRUE(path_exists(game + "\\GAMEJAMS\\J.$"));

    // The new content goes into the existing old.jam and keeps that spelling. The temporary name
    // must be forgotten as well: the next lookup of j.$ gives back the spelling asked for, not
    // J.$.
    ASSERT_TRUE(replace_file(game + "\\GAMEJAMS\\J.$", game + "\\GAMEJAMS\\OLD.JAM"));
    EXPECT_EQ(native("OLD.JAM"), jam("old.jam"));
    EXPECT_EQ(native("j.$"), jam("j.$"));
    EXPECT_FALSE(fs::exists(jams / "J.$"));

    // This call takes a host path, so files made by this route have to reach the cache too, not
    // just those opened by a game path.
    File created = File::create_new_native(native_path(game + "\\GAMEJAMS\\New.Jam"));
    ASSERT_TRUE(created);
    ASSERT_TRUE(created.close());
    EXPECT_EQ(native("NEW.JAM"), jam("New.Jam"));
    ASSERT_TRUE(make_read_only(game + "\\GAMEJAMS\\NEW.JAM"));
    EXPECT_TRUE(is_read_only(game + "\\GAMEJAMS\\NEW.JAM"));
    EXPECT_TRUE(make_writable(game + "\\GAMEJAMS\\NEW.JAM"));

    ASSERT_TRUE(remove_file(game + "\\GAMEJAMS\\new.jam"));
    EXPECT_FALSE(fs::exists(jams / "New.Jam"));
    EXPECT_EQ(native("NEW.JAM"), jam("NEW.JAM"));
    EXPECT_FALSE(path_exists(game + "\\GAMEJAMS\\NEW.JAM"));
    EXPECT_FALSE(make_writable(game + "\\GAMEJAMS\\NEW.JAM"));
    // The game directory and GAMEJAMS. Creating, renaming and removing must update what is
    // remembered; reading the directory again after each change would exceed this.
    EXPECT_LE(case_match_directory_reads() - reads_before, 2u);

    // A directory missing at first and then made by the run.
    EXPECT_EQ(native_path(game + "\\SAVED\\OLD.JAM"), dir.file("SAVED/OLD.JAM"));
    // The lookup before this found no SAVED in any case. That answer must not outlive the creation
    // of the directory, or the next path would keep the upper-case spelling.
    ASSERT_TRUE(make_native_directory(dir.file("saved")));
    EXPECT_EQ(native_path(game + "\\SAVED\\OLD.JAM"), dir.file("saved/OLD.JAM"));
  }
  // A file made behind a finished run's back is found by the next lookup.
  write_file(jams / "late.jam", "late");
  EXPECT_EQ(native("LATE.JAM"), jam("late.jam"));
}

TEST(PathCacheTest, WhatTheRunChangesIsLookedAtAfresh) {
  TempDir dir;
  const std::string entry = dir.file("ENTRY");
  PathCacheScope scope;
  write_file(entry, "file");
  // Seen as a file, then removed and made again as a directory.
  EXPECT_TRUE(make_writable(dir.path().string() + "\\ENTRY"));
  // The call above makes the run look at the entry as a file. These answers, and the opposite ones
  // after the removal, must follow each change and not that first look.
  EXPECT_TRUE(native_entry_exists(entry));
  EXPECT_FALSE(native_is_directory(entry));
  ASSERT_TRUE(remove_native_file(entry));
  EXPECT_FALSE(native_entry_exists(entry));
  ASSERT_TRUE(make_native_directory(entry));
  EXPECT_TRUE(native_is_directory(entry));

#ifndef _WIN32
  // A directory synced during the run is held open; once the run removes or
  // renames it, its path is opened afresh (and a missing one is no success).
  ASSERT_TRUE(sync_native_directory(entry));
  ASSERT_TRUE(remove_native_directory(entry));
  // A directory still held open could be synced even after its removal, so success here would mean
  // that the old handle had been used.
  EXPECT_FALSE(sync_native_directory(entry));
  ASSERT_TRUE(make_native_directory(entry));
  ASSERT_TRUE(sync_native_directory(entry));
  ASSERT_TRUE(replace_native_file(entry, dir.file("MOVED")));
  EXPECT_FALSE(sync_native_directory(entry));
  EXPECT_TRUE(sync_native_directory(dir.file("MOVED")));
#endif
}

TEST(PathCacheTest, AWholeInstallReadsEachDirectoryOnce) {
  TempDir dir;
  standin::GameTreeOptions options;
  // The tree on disk is in lower case while the package names its files in upper case, so the
  // installer's paths depend on case matching.
  options.lower_case = true;
  const fs::path game = dir.path() / "GP2";
  standin::make_game_tree(game, options);
  PackageContents contents;
  contents.car_driver_data = standin::filler_bytes(CAR_DRIVER_SECTION_SIZE, 1);
  for (const char* name : {"WILLIAMS.JAM", "FERRARI.JAM", "NEW1.JAM", "NEW2.JAM"}) {
    contents.car_jams.push_back(JamItem{name, standin::filler_bytes(300, 2), 0, 0});
  }
  contents.cockpits = {CockpitItem{0, standin::filler_bytes(500, 3), testing::Bytes(COCKPIT_TABLES_SIZE, 4)}};
  contents.sound_effects = {SoundItem{3, standin::filler_bytes(50, 5)}, SoundItem{9, standin::filler_bytes(60, 6)}};
  std::string program = testing::make_installer(dir.path() / "ADDON.EXE", contents).string();
  std::string game_arg = game.string();
  // The pointers lead into program and game_arg, which must stay unchanged until the run is over.
  char* argv[] = {program.data(), game_arg.data(), nullptr};

  // No PathCacheScope is opened in this test, so keeping to the limit below is up to the run
  // itself.
  const std::size_t reads_before = case_match_directory_reads();
  testing::ConsoleCapture capture;
  EXPECT_EQ(run_installer(2, argv), 0) << capture.text();
  // The game directory, GAMEJAMS, BITMAPS and SOUND.
  EXPECT_LE(case_match_directory_reads() - reads_before, 4u);
  // A jam already in the tree keeps its lower-case name, a new one takes the package's spelling,
  // and no second GAMEJAMS appears beside the existing directory.
  EXPECT_TRUE(fs::exists(game / "gamejams" / "williams.jam"));
  EXPECT_TRUE(fs::exists(game / "gamejams" / "NEW2.JAM"));
  EXPECT_FALSE(fs::exists(game / "GAMEJAMS"));
}

}  // namespace
}  // namespace ixtrove
