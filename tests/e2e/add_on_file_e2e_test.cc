// The installer that carries no add-on applies the add-on's installer named
// first (ixtrove ADDON.EXE GP2): it reads that file's package, whatever
// system the file was made for, and runs as that installer would.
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
using testing::usage_text;

PackageContents add_on_contents() {
  PackageContents contents;
  contents.message = message_text("Add-on from a file\n");
  contents.game_settings = standin::filler_bytes(GAME_SETTINGS_SECTION_SIZE, 4);
  contents.car_jams = {JamItem{"WILLIAMS.JAM", standin::filler_bytes(3000, 5), 0, 0}};
  contents.sound_effects = {SoundItem{7, standin::filler_bytes(900, 6)}};
  return contents;
}

// `stub`'s bytes with the package of `contents` behind them.
void write_add_on(const fs::path& path, Bytes stub, const PackageContents& contents) {
  std::string error;
  ASSERT_TRUE(write_package(contents, static_cast<std::uint32_t>(stub.size()), stub, error)) << error;
  testing::write_file(path, stub);
}

// The game tree without the installer's own folder, whose restore point
// records the minute of the install.
std::map<std::string, Bytes> game_files(const fs::path& root) {
  std::map<std::string, Bytes> files = testing::tree_files(root);
  std::erase_if(files, [](const auto& file) { return file.first.rfind("IXTROVE", 0) == 0; });
  return files;
}

RunResult run_bare(const fs::path& cwd, std::vector<std::string> args) {
  args.insert(args.begin(), "ixtrove");
  return testing::run_program(IXTROVE_BINARY, args, cwd);
}

// The installer shapes an add-on comes in: a DOS program (a small MZ stub of
// our own), the Linux installer and the Windows one when the build has it.
std::map<std::string, Bytes> installer_shapes() {
  std::map<std::string, Bytes> shapes;
  Bytes dos = testing::bytes_of("MZ");
  dos.resize(64, 0);
  shapes["dos"] = dos;
#ifdef IXTROVE_SHIPPED_STUB_FILE
  shapes["linux"] = testing::read_file(IXTROVE_SHIPPED_STUB_FILE);
#else
  shapes["linux"] = testing::installer_stub();
#endif
  const fs::path windows = IXTROVE_WINDOWS_STUB_FILE;
  if (!windows.empty() && fs::is_regular_file(windows)) shapes["windows"] = testing::read_file(windows);
  return shapes;
}

TEST(AddOnFileE2eTest, EveryInstallerShapeAppliesAsItsOwnInstallerWouldAndUndoes) {
  TempDir dir;
  const PackageContents contents = add_on_contents();
  const fs::path own = dir.path() / "own";
  standin::make_game_tree(own / "GP2");
  const std::map<std::string, Bytes> before = testing::tree_files(own / "GP2");
  testing::make_installer(own / "ADDON.EXE", contents);
  const RunResult expected = testing::run_program((own / "ADDON.EXE").string(), {"ADDON.EXE", "GP2"}, own);
  ASSERT_EQ(expected.exit_code, 0) << expected.out << expected.err;
  const std::map<std::string, Bytes> installed = game_files(own / "GP2");
  ASSERT_NE(installed, before);
  const RunResult expected_list = testing::run_program((own / "ADDON.EXE").string(), {"ADDON.EXE", "GP2", "-L"}, own);
  const RunResult expected_undo = testing::run_program((own / "ADDON.EXE").string(), {"ADDON.EXE", "GP2", "-U"}, own);
  ASSERT_EQ(expected_undo.exit_code, 0);

  const std::map<std::string, Bytes> shapes = installer_shapes();
  if (!shapes.contains("windows")) std::cout << "[   INFO   ] no Windows stub in this build: its shape is left out\n";
  for (const auto& [shape, stub] : shapes) {
    SCOPED_TRACE(shape);
    const fs::path run_dir = dir.path() / shape;
    standin::make_game_tree(run_dir / "GP2");
    write_add_on(run_dir / "ADDON.EXE", stub, contents);
    ASSERT_TRUE(make_read_only((run_dir / "ADDON.EXE").string()));
    const Bytes add_on = testing::read_file(run_dir / "ADDON.EXE");

    const RunResult result = run_bare(run_dir, {"ADDON.EXE", "GP2"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(game_files(run_dir / "GP2"), installed);
    // The restore point is named after the add-on's installer.
    const RunResult list = run_bare(run_dir, {"ADDON.EXE", "GP2", "-L"});
    EXPECT_EQ(testing::without_install_times(list.out), testing::without_install_times(expected_list.out));
    EXPECT_NE(list.out.find("ADDON.EXE"), std::string::npos) << list.out;
    const RunResult undo = run_bare(run_dir, {"ADDON.EXE", "GP2", "-U"});
    EXPECT_EQ(undo.exit_code, 0);
    EXPECT_EQ(testing::without_install_times(undo.out), testing::without_install_times(expected_undo.out));
    EXPECT_EQ(game_files(run_dir / "GP2"), game_files(own / "GP2"));
    EXPECT_EQ(testing::read_file(run_dir / "ADDON.EXE"), add_on);
  }
  EXPECT_EQ(game_files(own / "GP2"), before);
}

TEST(AddOnFileE2eTest, FileWithoutAValidPackageHasNoData) {
  TempDir dir;
  standin::make_game_tree(dir.path() / "GP2");
  const std::map<std::string, Bytes> before = testing::tree_files(dir.path() / "GP2");
  testing::write_file(dir.path() / "README.TXT", "Copy the files into your GP2 folder.\n");
  fs::copy_file(IXTROVE_BINARY, dir.path() / "OTHER.EXE");
  write_add_on(dir.path() / "CUT.EXE", testing::bytes_of("MZ"), add_on_contents());
  Bytes cut = testing::read_file(dir.path() / "CUT.EXE");
  cut.erase(cut.end() - 9, cut.end() - 5);
  testing::write_file(dir.path() / "CUT.EXE", cut);
  struct Case {
    const char* file;
    const char* base;
    const char* where;  // "" where the file's last bytes decide it
  };
  for (const Case& c : {Case{"README.TXT", "README", "trailer"}, Case{"OTHER.EXE", "OTHER", ""},
                        Case{"CUT.EXE", "CUT", "digest block"}}) {
    for (const char* extra : {"-G", "-F"}) {
      SCOPED_TRACE(std::string(c.file) + " " + extra);
      const RunResult result = run_bare(dir.path(), {c.file, "GP2", extra});
      EXPECT_EQ(result.out, "Couldn't Find Data!\n" + usage_text(c.base));
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err.rfind("  " + std::string(c.file) + " is not an add-on installer, or it is damaged at " +
                                     c.where,
                                 0),
                0u)
          << result.err;
    }
  }
  EXPECT_EQ(testing::tree_files(dir.path() / "GP2"), before);
}

// The bare installer's usage shows the add-on form; an add-on named first
// gets its own name in the designed text; an installer that carries a
// package reads no file named first, as designed.
TEST(AddOnFileE2eTest, UsageTextsAndTheFirstElementOfEachInstaller) {
  TempDir dir;
  standin::make_game_tree(dir.path() / "GP2");
  testing::make_installer(dir.path() / "ADDON.EXE", add_on_contents());
  EXPECT_EQ(run_bare(dir.path(), {"-?"}).out, usage_text("ixtrove", /*bare=*/true));
  EXPECT_EQ(run_bare(dir.path(), {"ADDON.EXE", "-?"}).out, usage_text("ADDON"));
  const RunResult no_game = run_bare(dir.path(), {"ADDON.EXE", "NOGAME"});
  EXPECT_EQ(no_game.out, "Couldn't Find Game Files!\n" + usage_text("ADDON"));
  EXPECT_EQ(no_game.err, "  no folder NOGAME (No such file or directory)\n");
  const RunResult folder = run_bare(dir.path(), {"NOGAME"});
  EXPECT_EQ(folder.out, "Couldn't Find Game Files!\n" + usage_text("ixtrove", /*bare=*/true));
  const RunResult own = testing::run_program((dir.path() / "ADDON.EXE").string(), {"ADDON.EXE", "ADDON.EXE", "GP2"},
                                             dir.path());
  EXPECT_EQ(own.out, "Couldn't Find Game Files!\n" + usage_text("ADDON"));
  EXPECT_EQ(own.err, "  ADDON.EXE is a file, not the game's folder\n");
}

}  // namespace
}  // namespace ixtrove
