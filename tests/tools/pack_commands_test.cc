// ixtrove-pack's commands on real files: build against the package writer,
// list, extract and build again byte for byte, verify on damaged files.
#include "pack/pack_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "package/package_writer.h"
#include "platform/fault.h"
#include "support/installer_run.h"
#include "support/test_support.h"
#include "tools/pack_fixture.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::AddonDir;
using testing::Bytes;
using testing::pack;
using testing::pattern_bytes;
using testing::read_file;

// Every kind, and each way of choosing the stored form of a jam.
const char* const EVERY_KIND = R"(message = """
Williams FW18 car set
by J. Doe
"""
car_driver_data = "carset.dat"
game_settings = "settings.dat"

[[car_jams]]
name = "REP.JAM"
file = "rep.jam"

[[car_jams]]
name = "RAND.JAM"
file = "rand.jam"

[[car_jams]]
name = "NOPACK.JAM"
file = "rep.jam"
packed = false

[helmet_jam]
name = "HELMETS.JAM"
file = "one.raw"
plain = true
packed = true
tag = 9

[[wheel_jams]]
name = "W.JAM"
file = "one.raw"
plain = true

[[other_jams]]
name = "O.JAM"
file = "rep.jam"
packed = 2

[[cockpits]]
detail = "low"
picture = "pic.pcx"
tables = "tables.tbl"

[[cockpits]]
detail = "high"
picture = "snd3.raw"
tables = "tables.tbl"

[[sound_effects]]
slot = 0
file = "snd3.raw"

[[sound_effects]]
slot = 99
file = "pic.pcx"
)";

// 300 bytes of 0x41: four runs of 63 and one of 48.
const Bytes REP_CODE = {0xFF, 0x41, 0xFF, 0x41, 0xFF, 0x41, 0xFF, 0x41, 0xF0, 0x41};

// Gives the file that build should produce for `contents`: the test stub with the package written
// behind it, at the offset equal to the stub's size. `layout` is for packages that build would not
// write, such as one with a gap or without a digest. A refusal by the writer is recorded but does
// not stop the test, so the bytes returned may then be incomplete.
Bytes installer_of(const PackageContents& contents, const PackageLayout& layout = {}) {
  Bytes bytes = AddonDir::stub();
  std::string error;
  EXPECT_TRUE(write_package(contents, static_cast<std::uint32_t>(bytes.size()), bytes, error, layout)) << error;
  return bytes;
}

// Each test gets its own fixture object, and with it a directory of its own in which names such as
// ADDON.EXE can be used again.
class PackCommandsTest : public ::testing::Test {
 protected:
  // A single byte that packing makes longer: from 0xC0 up a byte is read as a run marker, so 0xC5
  // has to be stored as 0xC1 0xC5, a run of one.
  void SetUp() override { testing::write_file(addon_.file("one.raw"), Bytes{0xC5}); }

  // Passes the fixture's 16-byte stub by name, which the offsets and sizes expected below count
  // on.
  testing::PackOutcome build(const std::string& manifest, const std::string& output) {
    return pack({"build", manifest, "-o", output, "--stub", addon_.file("stub.exe")});
  }

  AddonDir addon_;
};

TEST_F(PackCommandsTest, BuildStoresWhatThePackageWriterStores) {
  const std::string output = addon_.file("ADDON.EXE");
  auto result = build(addon_.manifest(EVERY_KIND), output);
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const Bytes random_jam = pattern_bytes(64, 13);
  const Bytes picture = pattern_bytes(20, 14);
  const Bytes tables = pattern_bytes(COCKPIT_TABLES_SIZE, 15);
  PackageContents expected;
  // TOML drops the newline right after the opening quotes but keeps the one before the closing
  // quotes, so the text starts with "Williams" and ends with a newline.
  expected.message = message_text("Williams FW18 car set\nby J. Doe\n");
  expected.car_driver_data = pattern_bytes(CAR_DRIVER_SECTION_SIZE, 11);
  expected.game_settings = pattern_bytes(GAME_SETTINGS_SECTION_SIZE, 12);
  // The number behind the bytes is the packed flag, the last one the tag. REP.JAM packs from 300
  // bytes to 10 and is stored packed; RAND.JAM gains nothing and stays plain; NOPACK.JAM holds the
  // same data as REP.JAM but the manifest forbids packing.
  expected.car_jams = {
      {"REP.JAM", REP_CODE, 1, 0}, {"RAND.JAM", random_jam, 0, 0}, {"NOPACK.JAM", Bytes(300, 0x41), 0, 0}};
  // `packed = true` forces the longer form: two bytes for one. The same file in W.JAM, with no
  // such key, is stored as its single byte.
  expected.helmet_jam = JamItem{"HELMETS.JAM", {0xC1, 0xC5}, 1, 9};
  expected.wheel_jams = {{"W.JAM", {0xC5}, 0, 0}};
  // A number given for `packed` is stored as it stands, so the flag is 2 here and not 1.
  expected.other_jams = {{"O.JAM", REP_CODE, 2, 0}};
  // The stored detail runs against the words: "low" is 1 and "high" is 0. The order is that of the
  // manifest, not of the numbers.
  expected.cockpits = {{1, picture, tables}, {0, testing::bytes_of("snd"), tables}};
  expected.sound_effects = {{0, testing::bytes_of("snd")}, {99, picture}};
  const Bytes installer = installer_of(expected);
  EXPECT_EQ(read_file(output), installer);
  // Twelve entries: the two fixed sections, three car jams, the helmet, one wheel jam, one other
  // jam, two cockpits and two sound effects. The message is not counted.
  EXPECT_EQ(result.out, output + ": " + std::to_string(installer.size()) + " bytes, 12 entries in a package of " +
                            std::to_string(installer.size() - 16) + " bytes behind an installer of 16 bytes\n");
  EXPECT_EQ(result.err, "");
  // The output is a program to be run, so build must set the execute permission as well as write
  // the bytes.
  EXPECT_NE(fs::status(output).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(PackCommandsTest, ListShowsTheMessageAndEveryEntry) {
  const std::string output = addon_.file("ADDON.EXE");
  ASSERT_EQ(build(addon_.manifest("message = \"Test add-on\\nby me\"\n"
                                  "car_driver_data = \"carset.dat\"\n"
                                  "[[car_jams]]\nname = \"A.JAM\"\nfile = \"rep.jam\"\ntag = 3\n"
                                  "[[sound_effects]]\nslot = 42\nfile = \"snd3.raw\"\n"),
                  output)
                .exit_code,
            0);
  auto result = pack({"list", output, "--offsets"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // The offsets follow from the sizes: the stub ends at 16, the table at 56, and a 2-byte length
  // and 18 bytes of message lead to 76. Then 76 + 2483 = 2559 is the jam's header, 12 bytes long,
  // and its body ends at 2571 + 10 = 2581. The sound's header takes 5 bytes and its body ends at
  // 2589.
  EXPECT_EQ(result.out,
            "message (18 bytes):\n"
            "  Test add-on\n"
            "  by me\n"
            "\n"
            "kind             entry    stored  expanded  form           header at  body at\n"
            "car/driver data             2483      2483  plain                  -       76\n"
            "car jam 1        A.JAM        10       300  packed, tag 3       2559     2571\n"
            "sound effect 1   slot 42       3         3  plain               2581     2586\n"
            "\n"
            "3 entries in a package of 2633 bytes at 16, digests match\n");

  auto plain = pack({"list", output});
  // The newline straight after "form" shows that no further column follows when --offsets is not
  // given.
  EXPECT_NE(plain.out.find("kind             entry    stored  expanded  form\n"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("header at"), std::string::npos);
}

TEST_F(PackCommandsTest, ExtractBuildsTheSamePackageAgain) {
  const std::string first = addon_.file("FIRST.EXE");
  ASSERT_EQ(build(addon_.manifest(EVERY_KIND), first).exit_code, 0);
  const std::string unpacked = addon_.file("unpacked");
  auto extracted = pack({"extract", first, unpacked});
  ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
  // Fourteen files for twelve entries because each of the two cockpits gives a picture and a
  // tables file. The message goes into the manifest and needs no file.
  EXPECT_EQ(extracted.out, unpacked + ": manifest.toml and 14 files for 12 entries\n");
  // Jams come out in the game's scrambled form, as authors keep them.
  EXPECT_EQ(read_file(unpacked + "/car_jams/REP.JAM"), read_file(addon_.file("rep.jam")));

  const std::string second = addon_.file("SECOND.EXE");
  auto rebuilt = build(unpacked + "/manifest.toml", second);
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
  // The whole files can be compared because both builds put the same stub in front.
  EXPECT_EQ(read_file(second), read_file(first));
}

// A package stored with choices build would not make still comes back byte
// for byte: the manifest records each choice.
TEST_F(PackCommandsTest, ExtractRecordsStoredChoices) {
  PackageContents contents;
  contents.message = message_text("Hi");
  contents.car_jams = {
      {"A.JAM", {0xC2, 0x41}, 1, 0},      // code build would not write
      {"A.JAM", Bytes(300, 0x41), 0, 0},  // plain, though packing is smaller
      {"a.jam", {0xC1, 0xC5}, 1, 0},      // packed, though plain is smaller
      {"MY CAR.JAM", {1, 2, 3}, 0, 200},  // no portable file name; a tag
  };
  // 0xFF 0x41 is a run of 63 bytes, and the flag 7 is one that build writes only when the manifest
  // gives that number.
  contents.other_jams = {{"O.JAM", {0xFF, 0x41}, 7, 0}};
  // Two cockpits of the same detail would both be extracted under the name CPITHI, so the second
  // pair needs a prefix.
  contents.cockpits = {{0, {1}, Bytes(COCKPIT_TABLES_SIZE, 2)}, {0, {3}, Bytes(COCKPIT_TABLES_SIZE, 4)}};
  contents.sound_effects = {{5, {9, 9}}};
  const Bytes original = installer_of(contents);
  const std::string installer = addon_.file("FOREIGN.EXE");
  testing::write_file(installer, original);

  const std::string unpacked = addon_.file("unpacked");
  auto extracted = pack({"extract", installer, unpacked});
  ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
  // The first jam is kept as `code`, its stored bytes, since packing again would not give the same
  // ones. "a.jam" gets the prefix 2- although only its case differs from A.JAM, as the two would
  // be one file on a system that ignores case. MY CAR.JAM is named after its section and place,
  // and has no `packed` line because build would leave its three bytes plain anyway.
  EXPECT_EQ(read_file(unpacked + "/manifest.toml"),
            testing::bytes_of(R"(# Builds the same package again: ixtrove-pack build manifest.toml -o INSTALLER
dos_names = false
allow_duplicates = true
message = "Hi"

[[car_jams]]
name = "A.JAM"
code = "car_jams/A.JAM.rle"

[[car_jams]]
name = "A.JAM"
file = "car_jams/A.JAM"
packed = false

[[car_jams]]
name = "a.jam"
file = "car_jams/2-a.jam"
packed = true

[[car_jams]]
name = "MY CAR.JAM"
file = "car_jams/car_jams-4.jam"
tag = 200

[[other_jams]]
name = "O.JAM"
file = "other_jams/O.JAM"
packed = 7

[[cockpits]]
detail = "high"
picture = "cockpits/CPITHI.PCX"
tables = "cockpits/CPITHI.TBL"

[[cockpits]]
detail = "high"
picture = "cockpits/2-CPITHI.PCX"
tables = "cockpits/2-CPITHI.TBL"

[[sound_effects]]
slot = 5
file = "sound_effects/05.raw"
)"));
  // The .rle file holds the code itself, not the two bytes 0x41 0x41 it expands to.
  EXPECT_EQ(read_file(unpacked + "/car_jams/A.JAM.rle"), (Bytes{0xC2, 0x41}));

  const std::string rebuilt = addon_.file("REBUILT.EXE");
  ASSERT_EQ(build(unpacked + "/manifest.toml", rebuilt).exit_code, 0);
  // dos_names and allow_duplicates are part of the extracted manifest, so build accepts these
  // names again without further options.
  EXPECT_EQ(read_file(rebuilt), original);
}

TEST_F(PackCommandsTest, ExtractSaysWhenTheManifestCannotRebuildThePackage) {
  PackageContents contents;
  contents.car_driver_data = Bytes(CAR_DRIVER_SECTION_SIZE, 1);
  contents.sound_effects = {{5, {9, 9}}};
  PackageLayout apart;
  // Moves the sections apart by three bytes. A manifest has no key for this, so building again
  // gives other offsets in the table.
  apart.gap = 3;
  const std::string installer = addon_.file("APART.EXE");
  testing::write_file(installer, installer_of(contents, apart));

  auto result = pack({"extract", installer, addon_.file("unpacked")});
  EXPECT_EQ(result.exit_code, 1);
  // The table starts at 16 with the count of its first row, which is the same in both packages;
  // the offset behind that count starts at 17 and is the first thing to differ.
  EXPECT_EQ(result.err, installer +
                            ": the extracted manifest builds a different package, from offset 17 on; the stored "
                            "package has sections out of order or apart, a row count other than its entries, or a "
                            "message without its closing zero\n");
  // Exit code 1 here does not mean that nothing was written: the files are extracted and correct,
  // and only the exact rebuild is impossible.
  EXPECT_EQ(read_file(addon_.file("unpacked/carset.dat")), contents.car_driver_data);
}

TEST_F(PackCommandsTest, VerifyFindsDamageAndWhatTheInstallerRefuses) {
  // Stub 16 bytes; table at 16, empty message at 56; the jam's header at 58,
  // its body at 70; the cockpit's header at 74, its picture at 79, its
  // tables at 81; the trailer at 1661 (no digest block: the damage here is
  // to the structure).
  PackageContents sound;
  // Four bytes of body put the next header at 70 + 4 = 74. The jam's size field is at 66: two
  // bytes from 58, then "A.JAM" and its zero from 60.
  sound.car_jams = {{"A.JAM", {1, 2, 3, 4}, 0, 0}};
  sound.cockpits = {{0, {5, 6}, Bytes(COCKPIT_TABLES_SIZE, 7)}};
  PackageLayout no_digest;
  no_digest.digest = false;
  const Bytes intact = installer_of(sound, no_digest);
  // Guards the fixed offsets used below: if the layout changed, the test would stop here and not
  // go on to damage the wrong bytes. The tables end at 81 + 1580 = 1661, and the trailer takes 5
  // more.
  ASSERT_EQ(intact.size(), 1666u);

  // Works on a copy, so each case starts from the intact installer and carries one change.
  auto changed = [&](const std::function<void(Bytes&)>& change) {
    Bytes bytes = intact;
    change(bytes);
    return bytes;
  };
  PackageContents refused = sound;
  // 0x41 is an ordinary byte, but 0xC5 announces a run of five and the body ends before the value.
  // The name is one character shorter than A.JAM, so the body is at 69 and the lone marker at 70,
  // the offset the report gives.
  refused.car_jams = {{"..\\X", {0x41, 0xC5}, 1, 0}};  // name at 60, body at 69

  struct Case {
    const char* name;
    Bytes bytes;
    int exit_code;
    std::string report;  // what follows "PATH: "
  };
  // Cutting 105 bytes leaves 1561, which removes the trailer, so no package is found at all and
  // the cut tables are never reached. With two cockpits counted, the second header would have to
  // start at 1661, where the trailer stands and the entries end. The last case has two faults, and
  // verify reports both, not just the first.
  const Case cases[] = {
      {"intact", intact, 0, "intact, 2 entries in a package of 1650 bytes at 16, no digest\n"},
      {"cut to 3 bytes", Bytes(intact.begin(), intact.begin() + 3), 1,
       "not an Ixtrove installer (no package at its end)\n"},
      {"cut inside the tables", Bytes(intact.begin(), intact.end() - 105), 1,
       "not an Ixtrove installer (no package at its end)\n"},
      {"the stub alone", AddonDir::stub(), 1, "not an Ixtrove installer (no package at its end)\n"},
      {"jam body larger than the file", changed([](Bytes& b) { testing::put_le32(b, 66, 5000); }), 1,
       "damaged: car jams, entry 1, at offset 70: body of 5000 bytes runs past the end of the package\n"},
      {"cockpit detail 2", changed([](Bytes& b) { b[74] = 2; }), 1,
       "damaged: cockpits, entry 1, at offset 74: cockpit detail 2 is neither 0 nor 1\n"},
      {"two cockpits counted, one stored", changed([](Bytes& b) { b[16 + 5 * SECTION_COCKPITS] = 2; }), 1,
       "damaged: cockpits, entry 2, at offset 1661: header runs past the end of the package\n"},
      {"refused at install time", installer_of(refused, no_digest), 1,
       "car jams, entry 1, at offset 60: name \"..\\X\" is not a plain file name; the installer refuses to install "
       "it\n"
       "PATH: car jams, entry 1, at offset 70: packed body ends in a run marker without its value byte; the "
       "installer refuses to install it\n"},
  };
  for (const Case& c : cases) {
    const std::string path = addon_.file("ADDON.EXE");
    testing::write_file(path, c.bytes);
    auto result = pack({"verify", path});
    std::string report = path + ": " + c.report;
    // Each line of the tool's report starts with the path, so a report of several lines marks the
    // later ones with PATH; the first line's path is added above.
    for (std::size_t at = report.find("PATH"); at != std::string::npos; at = report.find("PATH")) {
      report.replace(at, 4, path);
    }
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
    // For verify the damage found is its result, so the report goes to standard output and
    // standard error stays empty, even with exit code 1.
    EXPECT_EQ(result.out, report) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
  }

  // list and extract refuse a damaged installer in the same words.
  const std::string damaged = addon_.file("DAMAGED.EXE");
  testing::write_file(damaged, changed([](Bytes& b) { b[74] = 2; }));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", damaged}, std::vector<std::string>{"extract", damaged, addon_.file("x")}}) {
    auto result = pack(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // Here the damage is an error that keeps the command from its work, so the same words go to
    // standard error and nothing is listed.
    EXPECT_EQ(result.err,
              damaged + ": damaged: cockpits, entry 1, at offset 74: cockpit detail 2 is neither 0 nor 1\n");
  }
}

TEST_F(PackCommandsTest, FailedBuildLeavesNoHalfInstaller) {
  const std::string good = addon_.manifest("car_driver_data = \"carset.dat\"\n");
  fs::create_directory(addon_.file("taken"));
  struct Case {
    const char* name;
    std::string manifest;
    std::string output;
    std::string error;
  };
  // The first case fails on its input while an older output exists, the second when the output is
  // opened. Column 19 is the opening quote of the value: 15 characters of key and 3 for " = " come
  // before it.
  const Case cases[] = {
      {"manifest refused", addon_.file("bad.toml"), addon_.file("OLD.EXE"),
       addon_.file("bad.toml") + ":1:19: \"short.dat\" is 10 bytes; car/driver data must be exactly 2483 bytes\n"},
      {"no such directory", good, addon_.file("missing/NEW.EXE"),
       addon_.file("missing/NEW.EXE") + ": cannot write " + addon_.file("missing/NEW.EXE.part") +
           ": No such file or directory\n"},
  };
  // Written only now, which is early enough: the cases above hold the path and do not read the
  // file.
  testing::write_file(addon_.file("bad.toml"), "car_driver_data = \"short.dat\"\n");
  testing::write_file(addon_.file("OLD.EXE"), "the old installer");
  for (const Case& c : cases) {
    auto result = build(c.manifest, c.output);
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(result.err, c.error) << c.name;
    // Checked in both cases, since a partial file must not remain whether the build stops before
    // or at the write.
    EXPECT_FALSE(fs::exists(c.output + ".part")) << c.name;
  }
  // A failed build must leave an older installer under the same name as it was, not emptied or
  // removed.
  EXPECT_EQ(read_file(addon_.file("OLD.EXE")), testing::bytes_of("the old installer"));
  EXPECT_TRUE(fs::is_directory(addon_.file("taken")));

  // A manifest that is valid and an output that can be written, so the stub is the one cause of
  // the failure.
  auto no_stub = pack({"build", good, "-o", addon_.file("NEW.EXE"), "--stub", addon_.file("nothere")});
  EXPECT_EQ(no_stub.exit_code, 1);
  EXPECT_EQ(no_stub.err,
            addon_.file("nothere") + ": cannot read the installer executable: No such file or directory\n");
}

// The built program: help and version, and build with the installer that
// lies beside it.
TEST(PackProgramTest, RunsAsItsOwnProgram) {
  AddonDir addon;
  auto run = [&](std::vector<std::string> args) {
    // The argument list handed to run_program includes the program's own name as its first
    // element, so it is put in front here.
    args.insert(args.begin(), "ixtrove-pack");
    return testing::run_program(IXTROVE_PACK_BINARY, args, addon.path());
  };
  auto version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "ixtrove-pack 1.70\n");

  auto help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* command : {"build", "list", "verify", "extract", "scramble", "unscramble"}) {
    // Each subcommand must appear in the general help and also answer --help itself, without the
    // files it otherwise needs.
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
    auto command_help = run({command, "--help"});
    EXPECT_EQ(command_help.exit_code, 0) << command;
    EXPECT_NE(command_help.out.find(std::string("Usage: ixtrove-pack ") + command), std::string::npos)
        << command_help.out;
  }
  // No command at all, a command without its file, and a name that is not a command. Wrong usage
  // gives exit code 2, apart from the 1 of a command that was understood but failed.
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{}, {"list"}, {"pack", "x"}}) {
    auto result = run(wrong);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Run with --help for more information."), std::string::npos) << result.err;
  }

  auto unknown = run({"frob"});
  EXPECT_EQ(unknown.exit_code, 2);
  // rfind with position 0 can match only at the start, so this tests the beginning of the message
  // and leaves the rest open.
  EXPECT_EQ(unknown.err.rfind("ixtrove-pack: unknown subcommand \"frob\"", 0), 0u) << unknown.err;
}

// Standard error as text (on Windows it comes with CR LF line ends).
std::string err_text(const testing::RunResult& result) {
  std::string text = result.err;
  // Every CR is removed, not just those before LF, so this suits messages and not binary data.
  std::erase(text, '\r');
  return text;
}

// Searches raw bytes and goes by the length of `text`, so zeros inside the program or in the text
// searched for do not end the search.
bool holds(const Bytes& bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The installer build puts in front when --stub is not given is the one
// players get: in the build tree the shipped build, never the test build
// beside the tool, which is taken only when --stub names it. A test build
// is told by the name of its fault switch.
TEST(PackProgramTest, DefaultStubIsTheShippedInstaller) {
  AddonDir addon;
  auto run = [&](const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), "ixtrove-pack");
    return testing::run_program(program, args, addon.path());
  };
  // The closing zero is part of the mark, so it fits the name stored as a string of its own and
  // not a longer text that merely has the name inside it.
  const std::string fault_mark = std::string(FAULT_SWITCH_NAME) + '\0';
  const Bytes& test_build = testing::installer_stub();
  // Shows that the mark can be found where it belongs; without this, a mark that never matched
  // would let the check on the shipped build pass.
  EXPECT_TRUE(holds(test_build, fault_mark));

  const std::string manifest = addon.manifest("car_driver_data = \"carset.dat\"\n");
  // No --stub here: which outcome is right depends on whether this build tree makes an installer
  // to ship.
  auto built = run(IXTROVE_PACK_BINARY, {"build", manifest, "-o", "ADDON.EXE"});
#ifdef IXTROVE_SHIPPED_STUB_FILE
  ASSERT_EQ(built.exit_code, 0) << built.err;
  const Bytes shipped = read_file(IXTROVE_SHIPPED_STUB_FILE);
  EXPECT_FALSE(holds(shipped, fault_mark));
  const Bytes installer = read_file(addon.file("ADDON.EXE"));
  // Must come before the comparison, which reads shipped.size() bytes of the installer without
  // checking. It also requires that something follows the stub.
  ASSERT_GT(installer.size(), shipped.size());
  EXPECT_TRUE(std::equal(shipped.begin(), shipped.end(), installer.begin()));
#else
  // The tool must fail and say why; falling back on the test build beside it would be the mistake
  // this test is for.
  EXPECT_EQ(built.exit_code, 1);
  EXPECT_EQ(err_text(built),
            "cannot find the installer executable to ship (this build tree makes no installer to ship (it is "
            "configured with IXTROVE_STUB off, as a sanitizer build is)); name one with --stub\n");
#endif

  // Named, the test build is taken as it stands.
  auto named = run(IXTROVE_PACK_BINARY, {"build", manifest, "-o", "NAMED.EXE", "--stub", IXTROVE_BINARY});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  const Bytes named_installer = read_file(addon.file("NAMED.EXE"));
  EXPECT_TRUE(std::equal(test_build.begin(), test_build.end(), named_installer.begin()));
  // Runs the file just built, under the name ADDON. That it lists the car/driver data shows that
  // the stub finds the package behind it.
  auto listed = testing::run_program(addon.file("NAMED.EXE"), {"ADDON", "-F"}, addon.path());
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, "File Contains:\n\tCar/Driver Data\n\n");

  // Installed beside a test build, the tool refuses to take it unasked.
  const fs::path bin = addon.path() / "installed" / "bin";
  fs::create_directories(bin);
  // Taking the names from the built programs keeps their suffix, so the pair fits together on
  // Windows as well.
  const fs::path tool = bin / fs::path(IXTROVE_PACK_BINARY).filename();
  const fs::path beside = bin / fs::path(IXTROVE_BINARY).filename();
  fs::copy_file(IXTROVE_PACK_BINARY, tool);
  fs::copy_file(IXTROVE_BINARY, beside);
  // The neighbour has the right name and place and would be taken if the tool did not look inside
  // it.
  auto refused = run(tool.string(), {"build", manifest, "-o", "BESIDE.EXE"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(err_text(refused), beside.string() +
                             ": is a test build of the installer (it honours the test-only IXTROVE_FAULT switch), "
                             "not one to give to players; build the installer that ships, or name an installer "
                             "with --stub\n");
  // The refusal comes before any installer is left under the output's name.
  EXPECT_FALSE(fs::exists(addon.file("BESIDE.EXE")));
  auto refused_windows = run(IXTROVE_PACK_BINARY, {"build", manifest, "-o", "W.EXE", "--stub", "windows"});
  // Decided at run time by a configured path, unlike the shipped stub above, whose two outcomes
  // are chosen by the preprocessor.
  const std::string configured = IXTROVE_WINDOWS_STUB_FILE;
  if (configured.empty()) {
    EXPECT_EQ(refused_windows.exit_code, 1);
    EXPECT_EQ(err_text(refused_windows),
              "cannot find the Windows installer executable; install one (configure with "
              "-DIXTROVE_WINDOWS_STUB=PATH) or name it with --stub\n");
  } else {
    // From the build tree, --stub windows takes the one the tree was
    // configured with.
    ASSERT_EQ(refused_windows.exit_code, 0) << refused_windows.err;
    const Bytes windows = read_file(configured);
    const Bytes windows_installer = read_file(addon.file("W.EXE"));
    EXPECT_TRUE(std::equal(windows.begin(), windows.end(), windows_installer.begin()));
  }
}

}  // namespace
}  // namespace ixtrove
