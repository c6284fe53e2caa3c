// The installer and the package's digest block: one flipped byte in any body
// is refused before any game file changes; a package without the block
// installs as it always did.
#include <gtest/gtest.h>

#include <filesystem>

#include "package/package.h"
#include "package/package_writer.h"
#include "platform/file.h"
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
using testing::tree_files;

// Builds one entry of each of the eight kinds, so the index built from it has eight items. The
// flip test relies on that count and on the order: car/driver data, game settings, car jam, helmet
// jam, wheel jam, other jam, cockpit, sound effect.
PackageContents every_kind() {
  PackageContents contents;
  contents.message = message_text("Digest test");
  contents.car_driver_data = standin::filler_bytes(CAR_DRIVER_SECTION_SIZE, 5);
  // Overwrites forty filler bytes with the numbers 1 to 40, each used once: team 0 puts 1 at 1060
  // and 2 at 1080, team 19 puts 39 at 1079 and 40 at 1099.
  for (int team = 0; team < 20; ++team) {
    (*contents.car_driver_data)[1060 + team] = static_cast<std::uint8_t>(2 * team + 1);
    (*contents.car_driver_data)[1080 + team] = static_cast<std::uint8_t>(2 * team + 2);
  }
  contents.game_settings = standin::filler_bytes(GAME_SETTINGS_SECTION_SIZE, 6);
  contents.car_jams = {JamItem{"WILLIAMS.JAM", standin::filler_bytes(700, 7), 0, 0}};
  contents.helmet_jam = JamItem{"HELMETS.JAM", {0xC4, 0x11, 0x22}, 1, 0};
  contents.wheel_jams = {JamItem{"WHEELS.JAM", standin::filler_bytes(90, 8), 0, 0}};
  contents.other_jams = {JamItem{"ROADSIGN.JAM", standin::filler_bytes(333, 9), 0, 0}};
  contents.cockpits = {CockpitItem{1, standin::filler_bytes(400, 10), standin::filler_bytes(COCKPIT_TABLES_SIZE, 1)}};
  contents.sound_effects = {SoundItem{7, standin::filler_bytes(260, 12)}};
  return contents;
}

class PackageDigestTest : public ::testing::Test {
 protected:
  fs::path game() const { return dir_.path() / "GP2"; }

  // Each call writes over the same ADDON.EXE, so a test can run many variants in turn. The game
  // directory is passed relative to the temporary directory, which is also the working directory.
  // A run that exits with 0 must leave standard error empty; a failed run's text is left for the
  // caller to check.
  RunResult run(const Bytes& installer, const std::vector<std::string>& switches = {}) {
    const fs::path path = dir_.path() / "ADDON.EXE";
    testing::write_file(path, installer);
    make_executable(path.string());
    std::vector<std::string> argv = {"./ADDON.EXE", "GP2"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    RunResult result = testing::run_program(path.string(), argv, dir_.path());
    if (result.exit_code == 0) {
      EXPECT_EQ(result.err, "");
    }
    return result;
  }

  TempDir dir_;
};

// The package is appended to the stub program, so the stub's size, read before the call lets the
// vector grow, is the package's offset in the finished file. A failure to write is recorded
// without ending the test.
Bytes installer_of(const PackageContents& contents, const PackageLayout& layout = {}) {
  Bytes bytes = testing::installer_stub();
  std::string error;
  EXPECT_TRUE(write_package(contents, static_cast<std::uint32_t>(bytes.size()), bytes, error, layout)) << error;
  return bytes;
}

// Works in a temporary directory of its own, so nothing is added beside the fixture's game tree.
// The positions in the result count from the start of the installer file, which is why the flip
// test can use them directly as indexes into its bytes.
PackageIndex index_of(const Bytes& installer) {
  TempDir dir;
  testing::write_file(dir.file("ADDON.EXE"), installer);
  File stream = File::open_native(dir.file("ADDON.EXE"), "rb");
  PackageIndex index;
  PackageDamage damage;
  EXPECT_TRUE(index_package(stream, index, damage)) << damage.where << ": " << damage.what;
  return index;
}

TEST_F(PackageDigestTest, FlippedBodyByteIsRefusedBeforeAnyWrite) {
  standin::make_game_tree(game());
  const auto before = tree_files(game());
  const Bytes good = installer_of(every_kind());
  const PackageIndex index = index_of(good);
  ASSERT_TRUE(index.has_digest);
  // Guards the fixed index 6 used for the cockpit below: with another number of items it could
  // mean another entry.
  ASSERT_EQ(index.items.size(), 8u);

  // One byte in the middle of each body, and the last byte of the cockpit's
  // tables. Standard error names the entry (a jam by its name) and says to
  // download the installer again.
  struct Flip {
    std::string name;
    std::int64_t at;
    std::string said;  // where standard error says the damage is
  };
  std::vector<Flip> flips;
  for (const PackageItem& item : index.items) {
    const std::string place = entry_place(item.kind, item.index);
    // Halving the size lands inside the body: for the 700-byte car jam it is byte 350. Entries
    // without a name are expected under their kind and number instead.
    flips.push_back({place, item.body_start + item.body_size / 2, item.name.empty() ? place : item.name});
  }
  // The end is one past the entry, so one less is its last byte. The middle of the body would not
  // show that the tables behind the bitmap are covered as well.
  flips.push_back({"cockpit tables", index.items[6].end - 1, "cockpits, entry 1"});
  // Damage in the message has no entry to be named after; it is reported at the section table.
  flips.push_back({"message", index.package_offset + SECTION_TABLE_SIZE + 3, "section table"});
  for (const auto& [name, at, said] : flips) {
    // Starts again from the good bytes, so each installer differs from it in a single bit.
    Bytes bytes = good;
    bytes[static_cast<std::size_t>(at)] ^= 0x01;
    for (const std::vector<std::string>& switches : {std::vector<std::string>{}, std::vector<std::string>{"-F"}}) {
      RunResult result = run(bytes, switches);
      EXPECT_EQ(result.out, "Couldn't Find Data!\n" + testing::usage_text("ADDON")) << name;
      EXPECT_EQ(result.exit_code, 1) << name;
      // Compares the first line alone; whatever follows on standard error is not looked at.
      EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
                "  This installer is damaged at " + said + ": download it again.")
          << name;
    }
    // Looked at after both runs, so a write made with or without -F would show.
    EXPECT_TRUE(tree_files(game()) == before) << name;
  }
}

// The install with the digest block sets the standard: the same contents without it must print the
// same text and leave the same tree.
TEST_F(PackageDigestTest, PackageWithoutDigestInstallsAsOneWithIt) {
  standin::make_game_tree(game());
  RunResult with = run(installer_of(every_kind()));
  EXPECT_EQ(with.exit_code, 0) << with.out;
  const auto installed = tree_files(game());

  // The second install has to start from the same untouched tree as the first, or equal results
  // would prove nothing.
  fs::remove_all(game());
  standin::make_game_tree(game());
  PackageLayout layout;
  layout.digest = false;
  const Bytes without = installer_of(every_kind(), layout);
  // Makes sure the layout option really left the block out; otherwise two identical installers
  // would be compared.
  EXPECT_FALSE(index_of(without).has_digest);
  RunResult result = run(without);
  EXPECT_EQ(result.out, with.out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(tree_files(game()) == installed);
}

}  // namespace
}  // namespace ixtrove
