// What `cmake --install` puts in place: the shipped installer and ixtrove-pack
// with their manuals and shell completion, and the Windows installer where
// `--stub windows` finds it.
#ifdef IXTROVE_STUB_BINARY
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/installer_run.h"
#include "support/test_support.h"
#include "tools/pack_fixture.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::AddonDir;
using testing::Bytes;
using testing::read_file;
using testing::RunResult;

// Installs the build tree into a fresh prefix and then works with the installed copies, not with
// those of the build tree. The installed tool builds one add-on with the stub it chooses itself
// and with a Windows stub it finds under its prefix. What it finds depends on where it lies, so
// the case that must miss the Windows stub runs a copy of the tool from a second tree.
bool starts_with(const Bytes& bytes, const Bytes& front) {
  // Strictly longer, so an output that is the bare stub with nothing behind it fails too. The size
  // test comes first because std::equal reads front.size() bytes from `bytes` without checking.
  return bytes.size() > front.size() && std::equal(front.begin(), front.end(), bytes.begin());
}

TEST(CmakeInstallTest, InstallsTheShippedInstallerPackManualsAndWindowsStub) {
  AddonDir addon;
  const fs::path prefix = addon.path() / "prefix";
  const RunResult installed = testing::run_program(
      IXTROVE_CMAKE, {"cmake", "--install", IXTROVE_BUILD_DIR, "--prefix", prefix.string()}, addon.path());
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const Bytes shipped = read_file(IXTROVE_STUB_BINARY);
  EXPECT_TRUE(read_file(prefix / "bin" / "ixtrove") == shipped);
  for (const char* page : {"ixtrove.1", "ixtrove-pack.1"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "man" / "man1" / page)) << page;
  }
  EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "bash-completion" / "completions" / "ixtrove-pack"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "zsh" / "site-functions" / "_ixtrove-pack"));

  const std::string manifest = addon.manifest("car_driver_data = \"carset.dat\"\n");
  // `stub` holds the closing arguments: an empty list leaves the choice of installer to the tool.
  // `output` is a bare name that lands in addon.path(), where the tool is run.
  auto build = [&](const fs::path& pack, const std::string& output, std::vector<std::string> stub) {
    std::vector<std::string> args = {"ixtrove-pack", "build", manifest, "-o", output};
    args.insert(args.end(), stub.begin(), stub.end());
    return testing::run_program(pack.string(), args, addon.path());
  };
  const fs::path pack = prefix / "bin" / "ixtrove-pack";
  const RunResult linux_built = build(pack, "ADDON", {});
  ASSERT_EQ(linux_built.exit_code, 0) << linux_built.err;
  EXPECT_TRUE(starts_with(read_file(addon.path() / "ADDON"), shipped));

  // A copy of the tool in a tree without the Windows installer says where it
  // looked.
  const fs::path lone = addon.path() / "lone" / "bin" / "ixtrove-pack";
  // The message below names lone/share, so the tool must search from its own place and not from
  // the prefix it was installed to.
  fs::create_directories(lone.parent_path());
  fs::copy_file(pack, lone);
  const RunResult missing = build(lone, "LONE.EXE", {"--stub", "windows"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "cannot find the Windows installer executable " +
                             (addon.path() / "lone" / "share" / "ixtrove" / "windows" / "ixtrove.exe").string() +
                             "; install one (configure with -DIXTROVE_WINDOWS_STUB=PATH) or name it with --stub\n");
  EXPECT_FALSE(fs::exists(addon.path() / "LONE.EXE"));

  const fs::path windows_stub = prefix / "share" / "ixtrove" / "windows" / "ixtrove.exe";
  const std::string configured = IXTROVE_WINDOWS_STUB;
  // A tree configured without a Windows installer has none to install, so the test puts a small
  // file where the tool will look. It starts with MZ, so the closing checks hold on both branches.
  if (configured.empty()) {
    fs::create_directories(windows_stub.parent_path());
    testing::write_file(windows_stub, "MZ stand-in Windows installer");
  } else {
    EXPECT_TRUE(read_file(windows_stub) == read_file(configured));
  }
  const RunResult windows_built = build(pack, "ADDON.EXE", {"--stub", "windows"});
  ASSERT_EQ(windows_built.exit_code, 0) << windows_built.err;
  const Bytes windows_installer = read_file(addon.path() / "ADDON.EXE");
  EXPECT_TRUE(starts_with(windows_installer, read_file(windows_stub)));
  EXPECT_EQ(windows_installer[0], 'M');
  EXPECT_EQ(windows_installer[1], 'Z');
}

}  // namespace
}  // namespace ixtrove
#endif  // IXTROVE_STUB_BINARY
