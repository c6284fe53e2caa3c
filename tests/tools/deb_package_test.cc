// The Debian package `cpack -G DEB` makes: its files and dependencies, and,
// unpacked into a fresh root, its ixtrove applies an add-on's installer named
// first.
#ifdef IXTROVE_STUB_BINARY
#include <gtest/gtest.h>

#include <filesystem>

#include "standin/game_tree.h"
#include "support/installer_run.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

// Makes the package from the build tree with cpack, reads its dependencies and file list with
// dpkg-deb, and unpacks it to run the program inside. Each step needs the one before: the .deb is
// found in cpack's output directory, its path goes to the dpkg-deb calls, and the unpacked root
// holds the program that is run. The add-on and the game tree lie in the same temporary directory,
// so the run names both by relative paths. Without dpkg-deb the test is skipped, not failed.
TEST(DebPackageTest, UnpackedPackageAppliesAnAddOnFile) {
  if (!fs::is_regular_file("/usr/bin/dpkg-deb")) GTEST_SKIP() << "no dpkg-deb";
  TempDir dir;
  // Taken from the directory of the configured cmake, so that both come from one CMake
  // installation whatever the PATH holds.
  const fs::path cpack = fs::path(IXTROVE_CMAKE).parent_path() / "cpack";
  const RunResult packed = testing::run_program(
      cpack.string(),
      {"cpack", "-G", "DEB", "--config", std::string(IXTROVE_BUILD_DIR) + "/CPackConfig.cmake", "-B",
       (dir.path() / "out").string()},
      dir.path());
  ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  fs::path deb;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "out")) {
    // Other things may lie in the directory, so the extension decides. With no match `deb` stays
    // empty and the next assertion stops the test.
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << packed.out;
  const RunResult depends =
      testing::run_program("/usr/bin/dpkg-deb", {"dpkg-deb", "-f", deb.string(), "Depends"}, dir.path());
  EXPECT_NE(depends.out.find("libc6"), std::string::npos) << depends.out;
  const RunResult listed = testing::run_program("/usr/bin/dpkg-deb", {"dpkg-deb", "-c", deb.string()}, dir.path());
  // Each name ends with the newline of its line: without it, "./usr/bin/ixtrove" would also be
  // found in the line of ./usr/bin/ixtrove-pack.
  for (const char* file : {"./usr/bin/ixtrove\n", "./usr/bin/ixtrove-pack\n", "./usr/share/man/man1/ixtrove.1.gz\n",
                           "./usr/share/man/man1/ixtrove-pack.1.gz\n",
                           "./usr/share/bash-completion/completions/ixtrove-pack\n",
                           "./usr/share/zsh/site-functions/_ixtrove-pack\n"}) {
    EXPECT_NE(listed.out.find(file), std::string::npos) << file << listed.out;
  }
  // lintian, where it is installed, finds no error in it.
  if (fs::is_regular_file("/usr/bin/lintian")) {
    const RunResult lint = testing::run_program("/usr/bin/lintian", {"lintian", deb.string()}, dir.path());
    EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
  }
  const fs::path root = dir.path() / "root";
  // -x lays out the files without installing the package, so the system's package database is not
  // touched.
  ASSERT_EQ(testing::run_program("/usr/bin/dpkg-deb", {"dpkg-deb", "-x", deb.string(), root.string()}, dir.path())
                .exit_code,
            0);

  PackageContents contents;
  contents.message = message_text("From the package\n");
  contents.car_jams = {JamItem{"WILLIAMS.JAM", standin::filler_bytes(3000, 5), 0, 0}};
  testing::make_installer(dir.path() / "ADDON.EXE", contents);
  standin::make_game_tree(dir.path() / "GP2");
  const RunResult applied = testing::run_program_with_environment(
      (root / "usr" / "bin" / "ixtrove").string(), {"ixtrove", "ADDON.EXE", "GP2"}, dir.path(), {});
  EXPECT_EQ(applied.exit_code, 0) << applied.out << applied.err;
  EXPECT_EQ(applied.err, "");
  EXPECT_NE(applied.out.find("WILLIAMS.JAM....Done!"), std::string::npos) << applied.out;
}

}  // namespace
}  // namespace ixtrove
#endif  // IXTROVE_STUB_BINARY
