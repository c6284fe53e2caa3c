// Case matching of DOS-formed paths on POSIX: each component takes the name
// of the entry that matches it ignoring case, and what was created, renamed
// or removed in between is seen.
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

// The tree is lower case while most names are asked in upper case, so a result shows whether a
// component came from disk or from the request. Nothing on disk changes between the lookups.
TEST(NativePathTest, EachComponentTakesTheNameThatMatchesIt) {
  TempDir dir;
  fs::create_directories(dir.path() / "gamejams");
  fs::create_directories(dir.path() / "sound");
  write_file(dir.path() / "gp2.exe", "exe");
  write_file(dir.path() / "gamejams" / "williams.jam", "w");
  // Two entries differ only in case, which needs a file system that tells case apart. They set an
  // exact match against a choice between several.
  write_file(dir.path() / "gamejams" / "Williams.JAM", "W");
  write_file(dir.path() / "gamejams" / "ferrari.jam", "f");
  write_file(dir.path() / "sound" / "sample.cat", "s");
  const std::string game = dir.path().string();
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
  // Entry i answers names[i], so both lists must grow together and keep their order. With no exact
  // match for WILLIAMS.JAM, 'W' (0x57) sorts before 'w' (0x77) and Williams.JAM is taken;
  // williams.jam asked for exactly gets itself. A component with no match keeps the spelling asked
  // for, as do those below a missing folder, and a doubled or trailing separator stays.
  const std::vector<std::string> expected = {
      "gp2.exe",
      "gamejams/Williams.JAM",  // the lowest match in byte order
      "gamejams/williams.jam",
      "gamejams/ferrari.jam",
      "gamejams/J.$",
      "sound/sample.cat",
      "MISSING/X.JAM",
      "gamejams/ferrari.jam",
      "sound/NEW.CAT",
      "F1GSTATE.SAV",
      "gamejams//Williams.JAM",
      "gamejams/",
      "MISSING/DEEP/X.JAM",
      "sound/sample.cat",
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(native_path(game + "\\" + names[i]), game + "/" + expected[i]);
  }
}

TEST(NativePathTest, SeesWhatWasCreatedRenamedAndRemoved) {
  TempDir dir;
  const fs::path jams = dir.path() / "gamejams";
  fs::create_directories(jams);
  write_file(jams / "old.jam", "old");
  const std::string game = dir.path().string();
  // Lookups go through GAMEJAMS while the expected paths are built on gamejams, so each comparison
  // also checks that the folder is matched.
  auto native = [&](std::string_view name) { return native_path(game + "\\GAMEJAMS\\" + std::string(name)); };
  auto jam = [&](std::string_view name) { return (jams / name).string(); };
  {
    EXPECT_EQ(native("J.$"), jam("J.$"));

    File temporary = File::open(game + "\\GAMEJAMS\\J.$", "wb");
    ASSERT_TRUE(temporary);
    ASSERT_TRUE(temporary.close());
    // Asked in lower case on purpose: the upper-case answer can only come from the entry just
    // made, not from the request.
    EXPECT_EQ(native("j.$"), jam("J.$"));
    EXPECT_TRUE(path_exists(game + "\\GAMEJAMS\\J.$"));

    ASSERT_TRUE(replace_file(game + "\\GAMEJAMS\\J.$", game + "\\GAMEJAMS\\OLD.JAM"));
    // The replaced file's stored name survives: the new content sits under old.jam, not under the
    // OLD.JAM that was asked for.
    EXPECT_EQ(native("OLD.JAM"), jam("old.jam"));
    // With the temporary name gone, the request comes back in its own spelling, where a remembered
    // entry would still give J.$.
    EXPECT_EQ(native("j.$"), jam("j.$"));
    EXPECT_FALSE(fs::exists(jams / "J.$"));

    File created = File::create_new_native(native_path(game + "\\GAMEJAMS\\New.Jam"));
    ASSERT_TRUE(created);
    ASSERT_TRUE(created.close());
    EXPECT_EQ(native("NEW.JAM"), jam("New.Jam"));
    ASSERT_TRUE(make_read_only(game + "\\GAMEJAMS\\NEW.JAM"));
    EXPECT_TRUE(is_read_only(game + "\\GAMEJAMS\\NEW.JAM"));
    EXPECT_TRUE(make_writable(game + "\\GAMEJAMS\\NEW.JAM"));

    ASSERT_TRUE(remove_file(game + "\\GAMEJAMS\\new.jam"));
    EXPECT_FALSE(fs::exists(jams / "New.Jam"));
    // Once removed, New.Jam no longer lends its spelling to the answer.
    EXPECT_EQ(native("NEW.JAM"), jam("NEW.JAM"));
    EXPECT_FALSE(path_exists(game + "\\GAMEJAMS\\NEW.JAM"));
    EXPECT_FALSE(make_writable(game + "\\GAMEJAMS\\NEW.JAM"));

    // A directory missing at first and then made.
    EXPECT_EQ(native_path(game + "\\SAVED\\OLD.JAM"), dir.file("SAVED/OLD.JAM"));
    // The lookup before this found no folder and gave SAVED back. Remembering that miss would make
    // the next lookup fail.
    ASSERT_TRUE(make_native_directory(dir.file("saved")));
    EXPECT_EQ(native_path(game + "\\SAVED\\OLD.JAM"), dir.file("saved/OLD.JAM"));
  }
  // A file made by another program is found by the next lookup.
  write_file(jams / "late.jam", "late");
  // This folder has been searched repeatedly by now, so a listing kept from earlier would miss the
  // file and return LATE.JAM.
  EXPECT_EQ(native("LATE.JAM"), jam("late.jam"));
}

// One path is a file, then nothing, then a directory. Asking between the steps matters, since it
// gives a stale answer the chance to show.
TEST(NativePathTest, WhatWasChangedIsLookedAtAfresh) {
  TempDir dir;
  const std::string entry = dir.file("ENTRY");
  write_file(entry, "file");
  // Seen as a file, then removed and made again as a directory.
  EXPECT_TRUE(make_writable(dir.path().string() + "\\ENTRY"));
  EXPECT_TRUE(native_entry_exists(entry));
  EXPECT_FALSE(native_is_directory(entry));
  ASSERT_TRUE(remove_native_file(entry));
  EXPECT_FALSE(native_entry_exists(entry));
  ASSERT_TRUE(make_native_directory(entry));
  EXPECT_TRUE(native_is_directory(entry));

#ifndef _WIN32
  // A directory removed or renamed after a sync is no success to sync.
  ASSERT_TRUE(sync_native_directory(entry));
  // The sync before each change has to succeed first, so that the failure after it can only come
  // from the directory having gone.
  ASSERT_TRUE(remove_native_directory(entry));
  EXPECT_FALSE(sync_native_directory(entry));
  ASSERT_TRUE(make_native_directory(entry));
  ASSERT_TRUE(sync_native_directory(entry));
  ASSERT_TRUE(replace_native_file(entry, dir.file("MOVED")));
  EXPECT_FALSE(sync_native_directory(entry));
  // The rename moved the directory itself, so it can be synced under its new name while the old
  // path names nothing.
  EXPECT_TRUE(sync_native_directory(dir.file("MOVED")));
#endif
}

TEST(NativePathTest, AWholeInstallFindsALowerCaseTree) {
  TempDir dir;
  standin::GameTreeOptions options;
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
  // Both strings are named, non-const variables because argv points into their buffers, which must
  // last through the run.
  std::string program = testing::make_installer(dir.path() / "ADDON.EXE", contents).string();
  std::string game_arg = game.string();
  char* argv[] = {program.data(), game_arg.data(), nullptr};

  testing::ConsoleCapture capture;
  EXPECT_EQ(run_installer(2, argv), 0) << capture.text();
  EXPECT_TRUE(fs::exists(game / "gamejams" / "williams.jam"));
  // NEW2.JAM keeps the package's spelling inside the folder's lower-case name.
  EXPECT_TRUE(fs::exists(game / "gamejams" / "NEW2.JAM"));
  // An upper-case folder beside gamejams would mean that some step used a path without matching it
  // first.
  EXPECT_FALSE(fs::exists(game / "GAMEJAMS"));
}

}  // namespace
}  // namespace ixtrove
