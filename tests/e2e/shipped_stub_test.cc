// The installer that ships (Release, stripped, statically linked): it needs no
// shared library on a player's machine and installs as the build's own does.
#ifdef IXTROVE_STUB_BINARY
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "package/package_writer.h"
#include "platform/platform.h"
#include "standin/game_tree.h"
#include "support/installer_run.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::RunResult;
using testing::TempDir;

fs::path installer_from(const fs::path& stub_path, const fs::path& path, const PackageContents& contents) {
  Bytes bytes = testing::read_file(stub_path);
  std::string error;
  EXPECT_TRUE(write_package(contents, static_cast<std::uint32_t>(bytes.size()), bytes, error)) << error;
  testing::write_file(path, bytes);
  make_executable(path.string());
  return path;
}

TEST(ShippedStubTest, LinksNoSharedLibrary) {
  TempDir dir;
  RunResult ldd = testing::run_program("/usr/bin/ldd", {"ldd", IXTROVE_STUB_BINARY}, dir.path());
  EXPECT_NE(ldd.err.find("not a dynamic executable"), std::string::npos) << ldd.out << ldd.err;
  EXPECT_NE(ldd.exit_code, 0);
}

// Run with nothing in its environment but an empty LD_LIBRARY_PATH, the
// shipped installer writes the same game files and prints the same text as the
// build's own installer.
TEST(ShippedStubTest, InstallsLikeTheBuildsInstallerWithoutAnyEnvironment) {
  TempDir dir;
  PackageContents contents;
  contents.message = message_text("Shipped installer\n");
  contents.game_settings = standin::filler_bytes(GAME_SETTINGS_SECTION_SIZE, 4);
  contents.car_jams = {JamItem{"WILLIAMS.JAM", standin::filler_bytes(3000, 5), 0, 0}};
  contents.sound_effects = {SoundItem{7, standin::filler_bytes(900, 6)}};
  std::map<std::string, std::map<std::string, Bytes>> trees;
  std::map<std::string, RunResult> results;
  for (const auto& [name, stub] :
       std::map<std::string, fs::path>{{"shipped", IXTROVE_STUB_BINARY}, {"build", IXTROVE_BINARY}}) {
    const fs::path run_dir = dir.path() / name;
    standin::make_game_tree(run_dir / "GP2");
    installer_from(stub, run_dir / "ADDON", contents);
    results[name] = testing::run_program_with_environment((run_dir / "ADDON").string(), {"./ADDON", "GP2"}, run_dir,
                                                          {"LD_LIBRARY_PATH="});
    trees[name] = testing::tree_files(run_dir / "GP2");
  }
  EXPECT_EQ(results["shipped"].exit_code, 0);
  EXPECT_EQ(results["shipped"].err, "");
  EXPECT_NE(results["shipped"].out.find("WILLIAMS.JAM....Done!"), std::string::npos) << results["shipped"].out;
  EXPECT_EQ(results["shipped"].out, results["build"].out);
  EXPECT_TRUE(trees["shipped"] == trees["build"]);
}

}  // namespace
}  // namespace ixtrove
#endif  // IXTROVE_STUB_BINARY
