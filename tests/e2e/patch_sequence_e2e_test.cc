// Whole installs: real installer files run against fresh stand-in game trees,
// comparing the whole standard output, the exit code and every game file with
// what the add-on must produce.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "assets/cockpit.h"
#include "assets/jam.h"
#include "game/car_data.h"
#include "game/game_settings.h"
#include "game/game_version.h"
#include "game/save_checksum.h"
#include "install/patch_sequence.h"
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
using testing::ConsoleCapture;
using testing::RunResult;
using testing::TempDir;
using testing::tree_files;

// Both endings start with a line break, which gives the blank line after the last step. A run in
// which no step is due prints nothing before it.
const std::string SUCCESS = "\nAll Game Files Have Been Patched Successfully!\n";
const std::string FAILURE = "\nFailed to Patch all of the Game Files!\n";

// Equal file counts together with each expected name being found rule out extra files, so one loop
// over the expected tree is enough. The assertions leave this function early but do not stop the
// test that called it.
void expect_same_tree(const fs::path& got, const fs::path& expected) {
  const auto a = tree_files(got);
  const auto b = tree_files(expected);
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [name, bytes] : b) {
    auto it = a.find(name);
    ASSERT_NE(it, a.end()) << name << " is missing";
    EXPECT_TRUE(it->second == bytes) << name << " differs";
  }
}

// Filler with the forty bytes from 1060 to 1099 replaced by the numbers 1 to 40, each once: team 3
// gets 7 at 1063 and 8 at 1083.
Bytes car_body(std::uint8_t seed) {
  Bytes body = standin::filler_bytes(CAR_DRIVER_SECTION_SIZE, seed);
  for (int team = 0; team < 20; ++team) {
    body[1060 + team] = static_cast<std::uint8_t>(2 * team + 1);
    body[1080 + team] = static_cast<std::uint8_t>(2 * team + 2);
  }
  return body;
}

// Bytes above 0xC0 would be read as run lengths, so each gets 0xC1, a run of one, in front: 0xD7
// becomes 0xC1 0xD7, while 0xC0 and 0x20 stay single bytes. The code can therefore be up to twice
// as long as the plain bytes.
Bytes run_code(const Bytes& plain) {
  // A simple packer for the tests: every byte as a run of one when it must
  // be, a literal otherwise.
  Bytes code;
  for (std::uint8_t byte : plain) {
    if (byte > 0xC0) code.push_back(0xC1);
    code.push_back(byte);
  }
  return code;
}

// The first zero marks the body as stored plain; the run-coded jam in the first test has 1 there.
JamItem plain_jam(std::string name, Bytes plain) { return JamItem{std::move(name), std::move(plain), 0, 0}; }

// Each four-byte value holds its own offset plus a multiple of the seed: for seed 2 the value at
// offset 8 is 200008. A value written to the wrong place, or taken from the other cockpit's
// tables, therefore shows up in the comparison. The loop needs the size to be a multiple of four,
// as it writes four bytes at a time.
Bytes cockpit_tables(std::uint32_t seed) {
  Bytes tables(COCKPIT_TABLES_SIZE);
  for (std::size_t i = 0; i < tables.size(); i += 4)
    testing::put_le32(tables, i, seed * 100000 + static_cast<std::uint32_t>(i));
  return tables;
}

// A stand-in tree and the same tree changed the way the add-on must change it.
class InstallTest : public ::testing::Test {
 protected:
  // Has to run before the expect_ helpers: both trees are built from the same options, the build
  // number is kept for expect_data, and the samples are kept so that expect_sound can rebuild the
  // catalogue.
  void make_trees(const standin::GameTreeOptions& options = {}) {
    options_ = options;
    standin::make_game_tree(game(), options);
    standin::make_game_tree(expected(), options);
    samples_ = standin::standin_samples(options.seed);
  }

  fs::path game() const { return dir_.path() / "GP2"; }
  fs::path expected() const { return dir_.path() / "EXPECTED"; }

  // Builds the installer from the contents and runs it as a program of its own on the game tree,
  // leaving the expected tree alone. Switches follow the game directory on the command line. The
  // size limit stays 0 except in the test that makes a write fail.
  RunResult install(const PackageContents& contents, const std::vector<std::string>& switches = {},
                    const PackageLayout& layout = {}, std::uint64_t file_size_limit = 0) {
    testing::make_installer(dir_.path() / "ADDON.EXE", contents, layout);
    std::vector<std::string> argv = {"./ADDON.EXE", "GP2"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    RunResult result = testing::run_program((dir_.path() / "ADDON.EXE").string(), argv, dir_.path(), file_size_limit);
    if (result.exit_code == 0) {
      EXPECT_EQ(result.err, "");
    }
    return result;
  }

  // A package stream standing at `body`.
  File stream_of(const Bytes& body) {
    // The counter gives each body a new file name, so a stream that is still open does not have
    // its file rewritten. The files lie beside the two trees, not inside them, and so do not
    // disturb the comparison.
    const fs::path path = dir_.path() / ("body" + std::to_string(bodies_++));
    testing::write_file(path, body);
    return File::open_native(path.string(), "rb");
  }

  // The expected effects, applied to the expected tree with the workers that
  // the unit tests check on their own.
  void expect_data(const PackageContents& contents, bool save_usable) {
    // Takes in what the workers print, which is no part of the output under test.
    ConsoleCapture quiet;
    const std::string dir = expected().string();
    const GameVersion version = static_cast<GameVersion>(options_.build);
    if (contents.car_driver_data) {
      File body = stream_of(*contents.car_driver_data);
      ASSERT_TRUE(patch_car_data({}, body, dir, version, save_usable));
    }
    if (contents.game_settings) {
      File body = stream_of(*contents.game_settings);
      ASSERT_TRUE(patch_game_settings({}, body, dir, version, save_usable));
    }
    // Comes last, because the checksum covers bytes that the two data steps may have changed. With
    // an unusable save file no checksum is written, and the workers above have been told so.
    if (save_usable) {
      ASSERT_TRUE(write_save_checksum({}, dir + "/F1GSTATE.SAV"));
    }
  }

  // Jams lie scrambled in the game directory, while the tests hold them plain. The bytes are taken
  // by value because they are scrambled in place, which leaves the caller's copy plain for further
  // use.
  void expect_jam(const std::string& name, Bytes plain) {
    scramble_jam_bytes(plain);
    testing::write_file(expected() / "GAMEJAMS" / name, plain);
  }

  void expect_cockpit(const CockpitItem& cockpit) {
    // Detail 0 is the CPITHI picture and any other value CPITLOW, so the number does not rise with
    // the detail.
    testing::write_file(expected() / "BITMAPS" / (cockpit.detail == 0 ? "CPITHI.PCX" : "CPITLOW.PCX"), cockpit.bitmap);
    ConsoleCapture quiet;
    File tables = stream_of(cockpit.tables);
    ASSERT_TRUE(patch_cockpit_tables({}, tables, expected().string(), cockpit.detail));
  }

  // The whole catalogue is written again from the kept samples, with the one slot replaced.
  // Because the change stays in samples_, a second call for another slot keeps the first one's
  // sound.
  void expect_sound(std::uint8_t slot, const Bytes& body) {
    samples_[slot] = body;
    testing::write_file(expected() / "SOUND" / "SAMPLE.CAT", standin::sample_catalogue(samples_));
  }

  // Every kind of every_kind(), plain jams only.
  void expect_every_kind(const PackageContents& contents) {
    // Assumes a usable save file and a helmet jam that is present: the optional is read without a
    // check. Jam bodies are used as they stand, so a run-coded one would give a wrong expectation.
    expect_data(contents, true);
    for (const auto* jams : {&contents.car_jams, &contents.wheel_jams, &contents.other_jams}) {
      for (const JamItem& jam : *jams) expect_jam(jam.name, jam.body);
    }
    expect_jam(contents.helmet_jam->name, contents.helmet_jam->body);
    for (const CockpitItem& cockpit : contents.cockpits) expect_cockpit(cockpit);
    for (const SoundItem& sound : contents.sound_effects) expect_sound(sound.sample_number, sound.body);
  }

  TempDir dir_;
  standin::GameTreeOptions options_;
  std::vector<Bytes> samples_;
  int bodies_ = 0;
};

// Runs the installer on one tree, applies the same contents to the other through the helpers, and
// compares the two. The three jams cover a plain body, a run-coded one and a name that is not one
// of the usual teams.
TEST_F(InstallTest, TypicalRunCarDataAndThreeCarJams) {
  make_trees();
  PackageContents contents;
  contents.message = message_text("Williams FW18 car set\nby an add-on author\n");
  contents.car_driver_data = car_body(3);
  const Bytes williams = standin::filler_bytes(5000, 1);
  // Each of these bytes is above 0xC0, so all 4000 need a run code and the packed body is 8000
  // bytes. The expectation below uses the plain bytes, which shows that the installer unpacks
  // them.
  const Bytes ferrari(4000, 0xD7);
  const Bytes newcar = standin::filler_bytes(123, 2);
  contents.car_jams = {plain_jam("WILLIAMS.JAM", williams), JamItem{"FERRARI.JAM", run_code(ferrari), 1, 0},
                       plain_jam("NEWCAR.JAM", newcar)};
  RunResult result = install(contents);
  // Two line breaks are printed after the message. This message ends in one of its own, which
  // makes three; the message of every_kind() has none at its end, so its tests expect two.
  EXPECT_EQ(result.out,
            "Williams FW18 car set\nby an add-on author\n\n\n"
            "Checking Game Files\n"
            "  GP2.EXE...UK English version 1.0b\n"
            "  F1GSTATE.SAV...Found\n"
            "\nPatching Data Files\n"
            "  Car/Driver Data...Done!\n"
            "  Writing Checksum...Done!\n"
            "\nPatching Car Jam(s)\n"
            "  WILLIAMS.JAM....Done!\n"
            "  FERRARI.JAM....Done!\n"
            "  NEWCAR.JAM....Done!\n" +
                SUCCESS);
  EXPECT_EQ(result.exit_code, 0);
  expect_data(contents, true);
  expect_jam("WILLIAMS.JAM", williams);
  expect_jam("FERRARI.JAM", ferrari);
  expect_jam("NEWCAR.JAM", newcar);
  expect_same_tree(game(), expected());
  // The tree comparison shows only that the installer agrees with the worker used for the
  // expectation; this checks the stored checksum against the file itself.
  EXPECT_TRUE(verify_save_checksum({}, (game() / "F1GSTATE.SAV").string()));
  EXPECT_FALSE(fs::exists(game() / "GAMEJAMS" / "J .$"));
}

// Kinds that can hold several entries have more than one here for wheels, cockpits and sounds, so
// the order within a section is tested too. The cockpits go in with detail 1 first, and the output
// must keep that order.
PackageContents every_kind(std::vector<Bytes>* sound_bodies = nullptr) {
  PackageContents contents;
  contents.message = message_text("Everything at once");
  contents.car_driver_data = car_body(5);
  contents.game_settings = standin::filler_bytes(GAME_SETTINGS_SECTION_SIZE, 6);
  contents.car_jams = {plain_jam("WILLIAMS.JAM", standin::filler_bytes(700, 7))};
  contents.helmet_jam = plain_jam("HELMETS.JAM", standin::filler_bytes(600, 8));
  // A jam with an empty body is still an entry: it is reported as done and leaves an empty file.
  contents.wheel_jams = {plain_jam("WHEELS.JAM", Bytes{}), plain_jam("WHEELS2.JAM", Bytes(9, 1))};
  contents.other_jams = {plain_jam("ROADSIGN.JAM", standin::filler_bytes(333, 9))};
  contents.cockpits = {CockpitItem{1, standin::filler_bytes(4000, 10), cockpit_tables(1)},
                       CockpitItem{0, standin::filler_bytes(3000, 11), cockpit_tables(2)}};
  contents.sound_effects = {SoundItem{7, standin::filler_bytes(2600, 12)}, SoundItem{42, Bytes(50, 3)}};
  if (sound_bodies != nullptr) {
    for (const SoundItem& sound : contents.sound_effects) sound_bodies->push_back(sound.body);
  }
  return contents;
}

// Starts after the GP2.EXE line, as that line changes with the build; each test puts its own
// version text in front. The game settings show four dots here because the save file is usable;
// without one they show three.
const std::string EVERY_KIND_OUTPUT_AFTER_NAME =
    "  F1GSTATE.SAV...Found\n"
    "\nPatching Data Files\n"
    "  Car/Driver Data...Done!\n"
    "  Game Settings....Done!\n"
    "  Writing Checksum...Done!\n"
    "\nPatching Car Jam(s)\n"
    "  WILLIAMS.JAM....Done!\n"
    "\nPatching Helmet Jam\n"
    "  HELMETS.JAM....Done!\n"
    "\nPatching Wheel Jam(s)\n"
    "  WHEELS.JAM....Done!\n"
    "  WHEELS2.JAM....Done!\n"
    "\nPatching Jam File(s)\n"
    "  ROADSIGN.JAM....Done!\n"
    "\nPatching Cockpit(s)\n"
    "  CPITLOW.PCX...Done!\n"
    "  CPITHI.PCX...Done!\n"
    "\nPatching Sound Effect(s)\n"
    "  SAMPLE.CAT #07...Done!\n"
    "  SAMPLE.CAT #42...Done!\n";

// The kinds run in one fixed order, whatever the order in the package. Build 3 also makes the data
// steps use another game version than the default one, and the expected tree is patched for that
// same build.
TEST_F(InstallTest, EveryKindInTheFixedOrder) {
  standin::GameTreeOptions options;
  options.build = 3;
  make_trees(options);
  const PackageContents contents = every_kind();
  RunResult result = install(contents);
  EXPECT_EQ(result.out, "Everything at once\n\nChecking Game Files\n  GP2.EXE...Nederlandse versie 1.0b\n" +
                            EVERY_KIND_OUTPUT_AFTER_NAME + SUCCESS);
  EXPECT_EQ(result.exit_code, 0);
  expect_every_kind(contents);
  expect_same_tree(game(), expected());
}

// Without data due there is no game check, so any GP2.EXE will do.
TEST_F(InstallTest, JamsOnlyNeedNoGameCheck) {
  standin::GameTreeOptions options;
  options.build = 99;  // a GP2.EXE of no known build
  make_trees(options);
  PackageContents jams_only;
  jams_only.car_jams = {plain_jam("WILLIAMS.JAM", Bytes(64, 9))};
  PackageContents with_data = jams_only;
  with_data.car_driver_data = car_body(1);
  with_data.game_settings = Bytes(GAME_SETTINGS_SECTION_SIZE, 1);
  const std::string output = "\nPatching Car Jam(s)\n  WILLIAMS.JAM....Done!\n" + SUCCESS;
  // The two cases must print the same: one package carries no data, the other has its data
  // switched off by -D and -G. Both run on the same tree without a rebuild, which works because
  // they install the same jam.
  for (const auto& [contents, switches] :
       std::vector<std::pair<PackageContents, std::vector<std::string>>>{{jams_only, {}}, {with_data, {"-D", "-G"}}}) {
    RunResult result = install(contents, switches);
    EXPECT_EQ(result.out, output);
    EXPECT_EQ(result.exit_code, 0);
  }
  expect_jam("WILLIAMS.JAM", Bytes(64, 9));
  expect_same_tree(game(), expected());
}

// The package carries every kind, jams and sounds included, which need no known build on their
// own. As data is due, the failed game check ends the run before any of them is installed.
TEST_F(InstallTest, UnusableGameEndsTheRunBeforeAnything) {
  struct GameCase {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* line;
  };
  const std::vector<GameCase> cases = {
      {"unknown build", [](const fs::path& game) { testing::write_file(game / "GP2.EXE", standin::standin_exe(99)); },
       "  GP2.EXE...Unsupported Version!\n"},
      {"too short", [](const fs::path& game) { fs::resize_file(game / "GP2.EXE", 5675467); }, "  GP2.EXE...Damaged!\n"},
  };
  for (const GameCase& c : cases) {
    // Each case needs fresh trees, since the last one left a spoiled GP2.EXE behind.
    fs::remove_all(game());
    fs::remove_all(expected());
    make_trees();
    c.spoil(game());
    // The expected tree gets the same damage and nothing more: equal trees then mean that the
    // installer changed nothing.
    c.spoil(expected());
    PackageContents contents = every_kind();
    // Without a message the output begins directly with the game check.
    contents.message.clear();
    RunResult result = install(contents);
    EXPECT_EQ(result.out, std::string("Checking Game Files\n") + c.line + testing::usage_text("ADDON")) << c.name;
    EXPECT_EQ(result.exit_code, 1) << c.name;
    expect_same_tree(game(), expected());
  }
}

// Unlike an unusable GP2.EXE, an unusable save file does not end the run or make it fail: the data
// steps still report success, no checksum line is printed and the exit code is 0.
TEST_F(InstallTest, SaveFileMissingDamagedOrTooShort) {
  struct SaveCase {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* line;
  };
  const std::vector<SaveCase> cases = {
      {"missing", [](const fs::path& save) { fs::remove(save); }, "  F1GSTATE.SAV...Missing!\n"},
      {"checksum off",
       [](const fs::path& save) {
         Bytes bytes = testing::read_file(save);
         // Changes one bit and leaves the stored checksum as it was, so the two no longer agree.
         bytes[100] ^= 1;
         testing::write_file(save, bytes);
       },
       "  F1GSTATE.SAV...Damaged!\n"},
      {"too short for the patched layout",
       [](const fs::path& save) { testing::write_file(save, standin::standin_save(15945)); },
       "  F1GSTATE.SAV...Damaged!\n"},
  };
  for (const SaveCase& c : cases) {
    fs::remove_all(game());
    fs::remove_all(expected());
    make_trees();
    c.spoil(game() / "F1GSTATE.SAV");
    c.spoil(expected() / "F1GSTATE.SAV");
    PackageContents contents;
    contents.car_driver_data = car_body(2);
    contents.game_settings = Bytes(GAME_SETTINGS_SECTION_SIZE, 4);
    RunResult result = install(contents);
    // The game settings have three dots here against four when the save file is usable, so the
    // text also shows that this step left the save file out.
    EXPECT_EQ(result.out, std::string("Checking Game Files\n  GP2.EXE...UK English version 1.0b\n") + c.line +
                              "\nPatching Data Files\n  Car/Driver Data...Done!\n  Game Settings...Done!\n" + SUCCESS)
        << c.name;
    EXPECT_EQ(result.exit_code, 0) << c.name;
    // The false tells the workers to treat the save file as unusable and skips the checksum,
    // matching what the installer has to do in all three cases.
    expect_data(contents, false);
    expect_same_tree(game(), expected());
  }
}

// The bad entry stands between two good ones, so the test shows both that the earlier jam is kept
// and that the later one still runs. One failed entry is enough for the failure text and exit code
// 1.
TEST_F(InstallTest, FailedJamDoesNotStopTheOthers) {
  make_trees();
  PackageContents contents;
  // CON is a reserved device name on DOS and Windows. The installer refuses it here as well,
  // before the first progress dot, so the error follows the name directly.
  contents.car_jams = {plain_jam("WILLIAMS.JAM", Bytes(10, 1)), plain_jam("CON.JAM", Bytes(10, 2)),
                       plain_jam("FERRARI.JAM", Bytes(10, 3))};
  RunResult result = install(contents);
  EXPECT_EQ(result.out,
            "\nPatching Car Jam(s)\n  WILLIAMS.JAM....Done!\n  CON.JAM"
            "Error!\n  FERRARI.JAM....Done!\n" +
                FAILURE);
  EXPECT_EQ(result.exit_code, 1);
  expect_jam("WILLIAMS.JAM", Bytes(10, 1));
  expect_jam("FERRARI.JAM", Bytes(10, 3));
  // CON.JAM was not added to the expected tree, so a file left under that name would fail here.
  expect_same_tree(game(), expected());
}

// A cockpit picture that cannot be replaced (a directory stands in its way):
// its tables are not written, and the next cockpit entry is still found.
TEST_F(InstallTest, FailedCockpitLeavesItsTablesAndTheNextEntryRuns) {
  make_trees();
  // The same obstacle is put into both trees, so that it does not count as a difference.
  fs::remove(game() / "BITMAPS" / "CPITLOW.PCX");
  fs::create_directory(game() / "BITMAPS" / "CPITLOW.PCX");
  fs::remove(expected() / "BITMAPS" / "CPITLOW.PCX");
  fs::create_directory(expected() / "BITMAPS" / "CPITLOW.PCX");
  PackageContents contents;
  contents.cockpits = {CockpitItem{1, standin::filler_bytes(4000, 10), cockpit_tables(1)},
                       CockpitItem{0, standin::filler_bytes(3000, 11), cockpit_tables(2)}};
  RunResult result = install(contents);
  // The error comes after two dots where a finished cockpit has three: the step stops at the
  // picture and does not reach the tables.
  EXPECT_EQ(result.out, "\nPatching Cockpit(s)\n  CPITLOW.PCX..Error!\n  CPITHI.PCX...Done!\n" + FAILURE);
  EXPECT_EQ(result.exit_code, 1);
  // Index 1 is the second entry, whose detail is 0, so this expects CPITHI.PCX and its tables. The
  // failed entry, with detail 1, gets no expectation, and tables written for it would show up as a
  // difference.
  expect_cockpit(contents.cockpits[1]);
  expect_same_tree(game(), expected());
}

// Writes past 1,960,000 bytes fail: the car/driver data reaches beyond that
// in GP2.EXE, the game settings and the save file do not. The steps' writes
// are made together once all of them are in hand, so a write that fails
// then fails each of them, and both files stay as they were (the checksum
// was worked out over the other steps' bytes).
TEST_F(InstallTest, WriteFailingWhenTheDataStepsAreMadeFailsThemAll) {
  make_trees();
  PackageContents contents;
  contents.car_driver_data = car_body(2);
  contents.game_settings = Bytes(GAME_SETTINGS_SECTION_SIZE, 4);
  // The empty switches and layout are there only to reach the last argument, the size limit for
  // the installer's process.
  RunResult result = install(contents, {}, {}, 1960000);
  EXPECT_EQ(result.out,
            "Checking Game Files\n  GP2.EXE...UK English version 1.0b\n  F1GSTATE.SAV...Found\n"
            "\nPatching Data Files\n  Car/Driver Data...Error!\n  Game Settings....Error!\n"
            "  Writing Checksum...Error!\n" +
                FAILURE);
  EXPECT_EQ(result.exit_code, 1);
  // No expectation was applied, so this compares with an untouched tree: even the steps whose own
  // bytes lie below the limit must have left nothing behind.
  expect_same_tree(game(), expected());
}

// Game settings alone are enough to bring on the game check and the checksum. The carried sound is
// switched off by -S, so its heading is missing and the catalogue stays as it was.
TEST_F(InstallTest, OnlyGameSettings) {
  make_trees();
  PackageContents contents;
  contents.game_settings = standin::filler_bytes(GAME_SETTINGS_SECTION_SIZE, 3);
  contents.sound_effects = {SoundItem{3, Bytes(10, 1)}};
  RunResult result = install(contents, {"-S"});
  EXPECT_EQ(result.out,
            "Checking Game Files\n  GP2.EXE...UK English version 1.0b\n  F1GSTATE.SAV...Found\n"
            "\nPatching Data Files\n  Game Settings....Done!\n  Writing Checksum...Done!\n" +
                SUCCESS);
  EXPECT_EQ(result.exit_code, 0);
  expect_data(contents, true);
  expect_same_tree(game(), expected());
}

// With both carried kinds switched off there is no step left to run. That counts as success,
// prints no headings and no game check, and changes no game file.
TEST_F(InstallTest, EveryCarriedKindDisabled) {
  make_trees();
  PackageContents contents;
  contents.sound_effects = {SoundItem{3, Bytes(10, 1)}};
  contents.cockpits = {CockpitItem{0, Bytes(5, 5), cockpit_tables(3)}};
  RunResult result = install(contents, {"-S", "-P"});
  EXPECT_EQ(result.out, SUCCESS);
  EXPECT_EQ(result.exit_code, 0);
  expect_same_tree(game(), expected());
}

// Neither the place of a section in the file nor the unused bytes between sections may affect the
// run, so the output and the tree must equal those of an ordinary package.
TEST_F(InstallTest, SectionsOutOfOrderWithGapsAndHelmetCountThree) {
  make_trees();
  const PackageContents contents = every_kind();
  PackageLayout layout;
  layout.section_order = {6, 3, 7, 0, 5, 2, 1, 4};
  layout.gap = 17;
  // The table claims three helmet jams while the package holds one. One is installed and reported,
  // so the count for this kind is not followed.
  layout.count_override[SECTION_HELMET_JAM] = 3;
  RunResult result = install(contents, {}, layout);
  EXPECT_EQ(result.out, "Everything at once\n\nChecking Game Files\n  GP2.EXE...UK English version 1.0b\n" +
                            EVERY_KIND_OUTPUT_AFTER_NAME + SUCCESS);
  EXPECT_EQ(result.exit_code, 0);
  expect_every_kind(contents);
  expect_same_tree(game(), expected());
}

// The expect_ helpers write upper-case names and would add second files to a lower-case tree. The
// expected tree is therefore left unpatched, and the test checks the file count, one name and the
// checksum instead of the contents.
TEST_F(InstallTest, LowerCaseTreeIsPatchedInPlace) {
  standin::GameTreeOptions options;
  options.lower_case = true;
  options.build = 6;
  make_trees(options);
  PackageContents contents;
  contents.car_driver_data = car_body(4);
  contents.car_jams = {plain_jam("WILLIAMS.JAM", Bytes(40, 7))};
  contents.sound_effects = {SoundItem{99, Bytes(10, 1)}};
  RunResult result = install(contents);
  EXPECT_EQ(result.out,
            "Checking Game Files\n  GP2.EXE...Deutsche Version 1.0b\n  F1GSTATE.SAV...Found\n"
            "\nPatching Data Files\n  Car/Driver Data...Done!\n  Writing Checksum...Done!\n"
            "\nPatching Car Jam(s)\n  WILLIAMS.JAM....Done!\n"
            "\nPatching Sound Effect(s)\n  SAMPLE.CAT #99...Done!\n" +
                SUCCESS);
  EXPECT_EQ(result.exit_code, 0);
  // No second file that differs only in case.
  const auto files = tree_files(game());
  // Each file this package touches is already in the tree, so the count must stay the same. A
  // WILLIAMS.JAM written beside williams.jam would raise it by one.
  EXPECT_EQ(files.size(), tree_files(expected()).size());
  EXPECT_TRUE(files.count("gamejams/williams.jam"));
  EXPECT_TRUE(verify_save_checksum({}, (game() / "f1gstate.sav").string()));
}

// The second run works on files the first one wrote. It would show a step that adds to what it
// finds instead of setting it, or a checksum that the next run does not accept.
TEST_F(InstallTest, InstallingTwiceEqualsInstallingOnce) {
  make_trees();
  const PackageContents contents = every_kind();
  ASSERT_EQ(install(contents).exit_code, 0);
  const auto once = tree_files(game());
  RunResult again = install(contents);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_TRUE(tree_files(game()) == once);
  EXPECT_TRUE(verify_save_checksum({}, (game() / "F1GSTATE.SAV").string()));
}

// The package is checked whole before the run. When it changes under the
// installer afterwards, each header is read again as it stands now: one that
// was rewritten is followed, and one that cannot be read ends its section.
TEST_F(InstallTest, PackageChangedAfterTheCheckIsReadAsItStandsNow) {
  // A jam's body depends on its position, not its name: the first is forty bytes of 1, the second
  // of 2, the third of 3. Packages made with other names therefore differ in their headers but
  // carry the same bodies.
  const auto package_of = [](const std::vector<std::string>& names) {
    PackageContents contents;
    for (std::size_t i = 0; i < names.size(); ++i) {
      contents.car_jams.push_back(plain_jam(names[i], Bytes(40, static_cast<std::uint8_t>(i + 1))));
    }
    contents.sound_effects = {SoundItem{1, Bytes(30, 4)}, SoundItem{2, Bytes(30, 5)}};
    // The 64 bytes take the place of the installer program in front of the package, and the same
    // 64 is passed as the package's offset.
    Bytes bytes(64, 0xEE);
    std::string error;
    EXPECT_TRUE(write_package(contents, 64, bytes, error)) << error;
    return bytes;
  };
  // The index is made from this package once and handed to each run below, while the stream given
  // to the run is a different file. That plays the part of a package changed between the check and
  // the install.
  const Bytes checked = package_of({"A.JAM", "BB.JAM", "CCC.JAM"});
  PackageIndex index;
  {
    testing::write_file(dir_.path() / "CHECKED.EXE", checked);
    File stream = File::open_native((dir_.path() / "CHECKED.EXE").string(), "rb");
    PackageDamage damage;
    ASSERT_TRUE(index_package(stream, index, damage)) << damage.what;
  }
  const std::string sounds = "\nPatching Sound Effect(s)\n  SAMPLE.CAT #01...Done!\n  SAMPLE.CAT #02...Done!\n";
  struct ChangeCase {
    const char* name;
    Bytes now;
    std::vector<std::string> installed;  // the jams, each with its body of the checked package
    std::string out;
  };
  Bytes cut = checked;
  // Keeps the first entry whole and three bytes of the second one's header. The rest of the car
  // jams and the sounds behind them are gone, so both sections fail, each with a single error line
  // however many entries were left.
  cut.resize(static_cast<std::size_t>(index.items[1].start) + 3);
  const std::vector<ChangeCase> cases = {
      {"a name rewritten in its place",
       package_of({"A.JAM", "XY.JAM", "CCC.JAM"}),
       {"A.JAM", "XY.JAM", "CCC.JAM"},
       "  A.JAM....Done!\n  XY.JAM....Done!\n  CCC.JAM....Done!\n" + sounds + SUCCESS},
      // The second entry grows by two bytes and the third shrinks by two: the
      // third is found where the second's header now says it begins.
      {"names of other lengths",
       package_of({"A.JAM", "BBBB.JAM", "C.JAM"}),
       {"A.JAM", "BBBB.JAM", "C.JAM"},
       "  A.JAM....Done!\n  BBBB.JAM....Done!\n  C.JAM....Done!\n" + sounds + SUCCESS},
      {"cut inside the second header",
       cut,
       {"A.JAM"},
       "  A.JAM....Done!\n  Error!\n\nPatching Sound Effect(s)\n  Error!\n" + FAILURE},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game());
    fs::remove_all(expected());
    make_trees();
    testing::write_file(dir_.path() / "NOW.EXE", c.now);
    File stream = File::open_native((dir_.path() / "NOW.EXE").string(), "rb", /*buffered=*/false);
    ConsoleCapture console;
    // Calls the sequence directly instead of starting an installer, because a real one would index
    // the same file that it installs from.
    const int exit_code = run_patch_sequence({}, RunOptions{}, game().string(), "NOW", stream, index);
    EXPECT_EQ(console.text(), "\nPatching Car Jam(s)\n" + c.out);
    // Three installed jams mark the cases that run to the end; the cut package installs one and
    // must end with exit code 1.
    EXPECT_EQ(exit_code, c.installed.size() == 3 ? 0 : 1);
    for (std::size_t i = 0; i < c.installed.size(); ++i) {
      // The name comes from the changed package, and the body follows from the position, as
      // package_of made it.
      expect_jam(c.installed[i], Bytes(40, static_cast<std::uint8_t>(i + 1)));
    }
    // In the cut case the sounds are not reached, so the expected catalogue keeps its old samples.
    if (c.installed.size() == 3) {
      expect_sound(1, Bytes(30, 4));
      expect_sound(2, Bytes(30, 5));
    }
    expect_same_tree(game(), expected());
  }
}

}  // namespace
}  // namespace ixtrove
