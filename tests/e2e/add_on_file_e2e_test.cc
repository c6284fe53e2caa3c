// The installer that carries no add-on applies the add-on's installer named
// first (ixtrove ADDON.EXE GP2): it reads that file's package, whatever
// system the file was made for, and runs as that installer would.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>

#include "base/byte_order.h"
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
// our own), the Linux installer and the Windows one. The installer that ships
// for this system is the build's own; the other system's is the one the build
// was configured with, left out (with a line saying so) when none was.
std::map<std::string, Bytes> installer_shapes() {
  std::map<std::string, Bytes> shapes;
  Bytes dos = testing::bytes_of("MZ");
  dos.resize(64, 0);
  shapes["dos"] = dos;
#ifdef _WIN32
  const char* own = "windows";
  const char* other = "linux";
  const fs::path other_stub = IXTROVE_LINUX_STUB_FILE;
#else
  const char* own = "linux";
  const char* other = "windows";
  const fs::path other_stub = IXTROVE_WINDOWS_STUB_FILE;
#endif
#ifdef IXTROVE_SHIPPED_STUB_FILE
  shapes[own] = testing::read_file(IXTROVE_SHIPPED_STUB_FILE);
#else
  shapes[own] = testing::installer_stub();
#endif
  if (other_stub.empty()) {
    std::cout << "[   INFO   ] no " << other << " installer configured for this build: its shape is left out\n";
  } else {
    shapes[other] = testing::read_file(other_stub);
  }
  return shapes;
}

// Which system an installer executable is made for, from its first bytes:
// ELF for Linux; MZ for DOS, with the PE header that its word at 0x3C points
// at for Windows.
std::string shape_of(const Bytes& program) {
  if (program.size() >= 4 && program[0] == 0x7F && program[1] == 'E' && program[2] == 'L' && program[3] == 'F')
    return "linux";
  if (program.size() < 64 || program[0] != 'M' || program[1] != 'Z') return "unknown";
  const std::size_t pe = load_le32(program.data() + 0x3C);
  const bool windows = pe + 4 <= program.size() && program[pe] == 'P' && program[pe + 1] == 'E' &&
                       program[pe + 2] == 0 && program[pe + 3] == 0;
  return windows ? "windows" : "dos";
}

// The game's folder as a player names it: on Windows a whole path from its
// drive letter (C:\...\GP2), elsewhere the folder beside the add-on.
std::string game_argument(const fs::path& run_dir) {
#ifdef _WIN32
  const std::string game = (run_dir / "GP2").string();
  EXPECT_TRUE(game.size() > 3 && std::isalpha(static_cast<unsigned char>(game[0])) && game.substr(1, 2) == ":\\")
      << game;
  return game;
#else
  (void)run_dir;
  return "GP2";
#endif
}

TEST(AddOnFileE2eTest, EveryInstallerShapeAppliesAsItsOwnInstallerWouldAndUndoes) {
  TempDir dir;
  const PackageContents contents = add_on_contents();
  const fs::path own = dir.path() / "own";
  standin::make_game_tree(own / "GP2");
  const std::map<std::string, Bytes> before = testing::tree_files(own / "GP2");
  testing::make_installer(own / "ADDON.EXE", contents);
  const std::string own_game = game_argument(own);
  const RunResult expected = testing::run_program((own / "ADDON.EXE").string(), {"ADDON.EXE", own_game}, own);
  ASSERT_EQ(expected.exit_code, 0) << expected.out << expected.err;
  const std::map<std::string, Bytes> installed = game_files(own / "GP2");
  ASSERT_NE(installed, before);
  const RunResult expected_list =
      testing::run_program((own / "ADDON.EXE").string(), {"ADDON.EXE", own_game, "-L"}, own);
  const RunResult expected_undo =
      testing::run_program((own / "ADDON.EXE").string(), {"ADDON.EXE", own_game, "-U"}, own);
  ASSERT_EQ(expected_undo.exit_code, 0);

  const std::map<std::string, Bytes> shapes = installer_shapes();
  for (const auto& [shape, stub] : shapes) {
    SCOPED_TRACE(shape);
    EXPECT_EQ(shape_of(stub), shape);
    const fs::path run_dir = dir.path() / shape;
    standin::make_game_tree(run_dir / "GP2");
    write_add_on(run_dir / "ADDON.EXE", stub, contents);
    ASSERT_TRUE(make_read_only((run_dir / "ADDON.EXE").string()));
    const Bytes add_on = testing::read_file(run_dir / "ADDON.EXE");
    const std::string game = game_argument(run_dir);

    const RunResult result = run_bare(run_dir, {"ADDON.EXE", game});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(game_files(run_dir / "GP2"), installed);
    // The restore point is named after the add-on's installer.
    const RunResult list = run_bare(run_dir, {"ADDON.EXE", game, "-L"});
    EXPECT_EQ(testing::without_install_times(list.out), testing::without_install_times(expected_list.out));
    EXPECT_NE(list.out.find("ADDON.EXE"), std::string::npos) << list.out;
    const RunResult undo = run_bare(run_dir, {"ADDON.EXE", game, "-U"});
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
