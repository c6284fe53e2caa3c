// The sample add-on built by ixtrove-pack installs exactly as the same
// contents packaged by the package writer itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "assets/jam.h"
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
using testing::tree_files;

// Packages one sample add-on twice, installs both packages and expects the same result. The first
// package comes from the ixtrove-pack program reading the manifest, the second from
// PackageContents filled by hand and passed to make_installer. Each installer then runs on a game
// tree of its own, and its output and the tree it leaves are kept under the installer's name for
// comparison. The add-on's jam files are scrambled on disk, and applying scramble_jam_bytes once
// more gives the plain bytes that the hand-filled contents need.
Bytes unscrambled(const fs::path& jam) {
  Bytes bytes = testing::read_file(jam);
  scramble_jam_bytes(bytes);
  return bytes;
}

TEST(PackInstallTest, SampleAddonInstallsLikeTheWritersOwnPackage) {
  TempDir dir;
  const fs::path addon = dir.path() / "addon";
  standin::make_sample_addon_files(addon);
  fs::copy_file(fs::path(IXTROVE_SOURCE_DIR) / "examples" / "sample-addon" / "manifest.toml", addon / "manifest.toml");
  RunResult built = testing::run_program(IXTROVE_PACK_BINARY,
                                         {"ixtrove-pack", "build", (addon / "manifest.toml").string(), "-o",
                                          (dir.path() / "PACKED.EXE").string(), "--stub", IXTROVE_BINARY},
                                         dir.path());
  // The rest of the test runs PACKED.EXE, so a failed build ends it here and shows what the tool
  // printed.
  ASSERT_EQ(built.exit_code, 0) << built.err;

  // The same contents as the manifest names them, every jam stored plain.
  PackageContents contents;
  // The contents from here on repeat the sample manifest by hand, so a change to that manifest has
  // to be made here as well.
  contents.message = message_text(
      "Ixtrove sample add-on: the 1996 season, retouched\n"
      "  car and driver data, game settings, three jams,\n"
      "  a high-detail cockpit and two sound effects\n");
  contents.car_driver_data = testing::read_file(addon / "carset.dat");
  contents.game_settings = testing::read_file(addon / "settings.dat");
  contents.car_jams = {JamItem{"WILLIAMS.JAM", unscrambled(addon / "jams" / "WILLIAMS.JAM"), 0, 0}};
  contents.helmet_jam = JamItem{"HELMETS.JAM", unscrambled(addon / "jams" / "HELMETS.JAM"), 0, 0};
  contents.other_jams = {JamItem{"BENETTON.JAM", unscrambled(addon / "jams" / "BENETTON.JAM"), 0, 0}};
  contents.cockpits = {CockpitItem{0, testing::read_file(addon / "cockpit" / "CPITHI.PCX"),
                                   testing::read_file(addon / "cockpit" / "cpithi.tbl")}};
  contents.sound_effects = {SoundItem{7, testing::read_file(addon / "sound" / "engine.raw")},
                            SoundItem{42, testing::read_file(addon / "sound" / "crowd.raw")}};
  testing::make_installer(dir.path() / "WRITER.EXE", contents);

  std::map<std::string, std::map<std::string, Bytes>> trees;
  std::map<std::string, std::string> outputs;
  for (const std::string name : {"PACKED.EXE", "WRITER.EXE"}) {
    // A separate tree for each installer, GP2-PACKED.EXE and GP2-WRITER.EXE, keeps the second run
    // from meeting files the first one changed.
    const fs::path game = dir.path() / ("GP2-" + name);
    standin::make_game_tree(game);
    RunResult run = testing::run_program((dir.path() / name).string(), {name, game.string()}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.err, "");
    outputs[name] = run.out;
    trees[name] = tree_files(game);
  }
  // The two runs had different program names and game paths, so the outputs can match only while
  // they print neither.
  EXPECT_EQ(outputs["PACKED.EXE"], outputs["WRITER.EXE"]);
  // Equal outputs alone would also hold if both runs had stopped at the same point, so the success
  // line is looked for too.
  EXPECT_NE(outputs["PACKED.EXE"].find("All Game Files Have Been Patched Successfully!"), std::string::npos);
  // The comparison sits inside EXPECT_TRUE, so a failure doesn't print the file contents of both
  // trees.
  EXPECT_TRUE(trees["PACKED.EXE"] == trees["WRITER.EXE"]);
  // The install changed the game at all.
  standin::make_game_tree(dir.path() / "PRISTINE");
  EXPECT_FALSE(tree_files(dir.path() / "PRISTINE") == trees["PACKED.EXE"]);
}

}  // namespace
}  // namespace ixtrove
