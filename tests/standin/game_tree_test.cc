#include "standin/game_tree.h"

#include <gtest/gtest.h>

#include "game/game_version.h"
#include "game/save_checksum.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::ConsoleCapture;
using testing::TempDir;

// The stand-in trees are what every whole-install test stands on: each build
// must be recognised by its own name and the save file must verify.
TEST(GameTreeTest, EveryBuildIsRecognisedAndTheSaveVerifies) {
  for (int build = 0; build < GAME_VERSION_COUNT; ++build) {
    TempDir dir;
    standin::GameTreeOptions options;
    options.build = build;
    options.lower_case = build % 2 == 1;
    standin::make_game_tree(dir.path(), options);
    ConsoleCapture capture;
    EXPECT_EQ(detect_game_version({}, dir.path().string()), build);
    EXPECT_EQ(capture.text(), "..." + standin::build_name_text(build) + "\n");
    EXPECT_EQ(standin::build_name_text(build).size(), BUILD_SIGNATURES[build].name_length);
    EXPECT_TRUE(verify_save_checksum({}, dir.file(options.lower_case ? "f1gstate.sav" : "F1GSTATE.SAV")));
  }
}

TEST(GameTreeTest, NoBuildForOtherValues) {
  TempDir dir;
  standin::GameTreeOptions options;
  options.build = 99;
  standin::make_game_tree(dir.path(), options);
  ConsoleCapture capture;
  EXPECT_EQ(detect_game_version({}, dir.path().string()), GAME_VERSION_NONE);
  EXPECT_EQ(capture.text(), "...Unsupported Version!\n");
}

}  // namespace
}  // namespace ixtrove
