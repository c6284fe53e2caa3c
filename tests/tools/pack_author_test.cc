// ixtrove-pack with an author's own files: what it refuses to read or
// overwrite, the digest as verify reports it, round trips with and without a
// digest, the JSON listing, and the jam form conversions.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "assets/jam.h"
#include "package/package.h"
#include "package/package_writer.h"
#include "platform/file.h"
#include "support/installer_run.h"
#include "support/test_support.h"
#include "tools/pack_fixture.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::AddonDir;
using testing::Bytes;
using testing::pack;
using testing::read_file;

// Drives ixtrove-pack as an add-on author does and compares exit codes, messages and the files
// left behind. The fixture's `build` goes through the tool, while `index_of` reads the finished
// file with the package library, so what the tool prints can be held against the file's own index.
// The round trips build an installer, extract it, build again from the extracted manifest and
// compare the two files byte for byte, which needs the same stub in both builds. SMALL is the
// manifest the tests share; top-level keys can only be added in front of it, tables only behind
// it.
const char* const SMALL = "car_driver_data = \"carset.dat\"\n[[car_jams]]\nname = \"REP.JAM\"\nfile = \"rep.jam\"\n";

// googletest makes a new fixture object for each test, so no test sees the files of another.
class PackAuthorTest : public ::testing::Test {
 protected:
  // `manifest` and `output` are used as given, while `stub` is a name inside the add-on's
  // directory. The stub is always passed, so these tests do not depend on which one the tool would
  // pick by itself.
  testing::PackOutcome build(const std::string& manifest, const std::string& output,
                             const std::string& stub = "stub.exe") {
    return pack({"build", manifest, "-o", output, "--stub", addon_.file(stub)});
  }

  // A failed read is recorded with its place and cause but does not stop the test: the caller goes
  // on with whatever `index` then holds.
  PackageIndex index_of(const std::string& installer) {
    File stream = File::open_native(installer, "rb");
    PackageIndex index;
    PackageDamage damage;
    EXPECT_TRUE(index_package(stream, index, damage)) << damage.where << ": " << damage.what;
    return index;
  }

  AddonDir addon_;
};

// Each refusal: exit code 1, one message naming the path and the reason, and
// no output left behind; the author's files stay as they were.
TEST_F(PackAuthorTest, RefusalsNameThePathAndTheReason) {
  const std::string manifest = addon_.manifest(SMALL);
  testing::write_file(addon_.file("README.TXT"), std::string(300, 'r'));
  fs::create_directory(addon_.file("adir"));
  // BUILT.EXE serves three cases: as a stub that already carries a package, and as the source of
  // the two refused extractions.
  ASSERT_EQ(build(manifest, addon_.file("BUILT.EXE")).exit_code, 0);
  // Taken after all the set-up, so that a file which a case adds, changes or removes shows as a
  // difference.
  const auto before = testing::tree_files(addon_.path());

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // whole standard error
    std::string left;   // a file that must not exist afterwards ("" for none)
  };
  const std::string m = manifest;
  const std::string stub = addon_.file("stub.exe");
  auto a = [&](std::string_view relative) { return addon_.file(relative); };
  // Where the output is a file or directory that exists already, the last field names OUTPUT.part
  // instead, the name build writes under first. The existing files themselves are covered by the
  // comparison with `before`. Cases with no single output file to look for leave the field empty.
  const std::vector<Case> cases = {
      {"manifest missing",
       {"build", a("nothere.toml"), "-o", a("X.EXE"), "--stub", stub},
       a("nothere.toml") + ": cannot read the manifest: No such file or directory\n",
       a("X.EXE")},
      {"manifest is a directory",
       {"build", a("adir"), "-o", a("X.EXE"), "--stub", stub},
       a("adir") + ": cannot read the manifest: is a directory, not a file\n",
       a("X.EXE")},
      {"output is the manifest",
       {"build", m, "-o", m, "--stub", stub},
       m + ": is the manifest; give another output\n",
       m + ".part"},
      {"output is an input",
       {"build", m, "-o", a("carset.dat"), "--stub", stub},
       a("carset.dat") + ": is an input, " + a("carset.dat") + "; give another output\n",
       a("carset.dat.part")},
      {"output is a jam input",
       {"build", m, "-o", a("rep.jam"), "--stub", stub},
       a("rep.jam") + ": is an input, " + a("rep.jam") + "; give another output\n",
       a("rep.jam.part")},
      {"output is the stub",
       {"build", m, "-o", stub, "--stub", stub},
       stub + ": is the installer executable; give another output\n",
       stub + ".part"},
      {"output is a directory",
       {"build", m, "-o", a("adir"), "--stub", stub},
       a("adir") + ": is a directory; give the installer file to write\n",
       a("adir.part")},
      {"stub is no executable",
       {"build", m, "-o", a("X.EXE"), "--stub", a("README.TXT")},
       a("README.TXT") + ": not an installer executable (it does not begin as an executable does)\n",
       a("X.EXE")},
      {"stub already carries a package",
       {"build", m, "-o", a("X.EXE"), "--stub", a("BUILT.EXE")},
       a("BUILT.EXE") + ": already carries a package; give the installer executable without one\n",
       a("X.EXE")},
      {"stub is a directory",
       {"build", m, "-o", a("X.EXE"), "--stub", a("adir")},
       a("adir") + ": cannot read the installer executable: is a directory, not a file\n",
       a("X.EXE")},
      {"list of a directory", {"list", a("adir")}, a("adir") + ": cannot open: is a directory, not a file\n", ""},
      {"list of a missing file",
       {"list", a("gone.exe")},
       a("gone.exe") + ": cannot open: No such file or directory\n",
       ""},
      {"list of a program without a package",
       {"list", IXTROVE_BINARY},
       std::string(IXTROVE_BINARY) + ": not an Ixtrove installer (no package at its end)\n",
       ""},
      {"verify of a directory", {"verify", a("adir")}, a("adir") + ": cannot open: is a directory, not a file\n", ""},
      {"extract into a directory that is not empty",
       {"extract", a("BUILT.EXE"), addon_.path().string()},
       addon_.path().string() +
           ": is not empty; extract into a new or empty directory, or give --force to write into it\n",
       ""},
      {"extract into a file",
       {"extract", a("BUILT.EXE"), a("README.TXT")},
       a("README.TXT") + ": is not a directory\n",
       ""},
      {"scramble over its input",
       {"scramble", a("rep.jam"), a("rep.jam")},
       a("rep.jam") + ": is the input; give another output\n",
       a("rep.jam.part")},
      {"unscramble of a directory",
       {"unscramble", a("adir"), a("OUT.JAM")},
       a("adir") + ": cannot read: is a directory, not a file\n",
       a("OUT.JAM")},
  };
  // The cases run one after another in the same directory, so each relies on the one before having
  // left it as it was.
  for (const Case& c : cases) {
    auto result = pack(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(result.err, c.error) << c.name;
    if (!c.left.empty()) {
      EXPECT_FALSE(fs::exists(c.left)) << c.name;
    }
    // Catches harm that the message cannot show, such as an output emptied before it was found to
    // be an input.
    EXPECT_TRUE(testing::tree_files(addon_.path()) == before) << c.name;
  }
}

// A write that fails part way names the system's reason and leaves neither
// the installer nor its partial file.
TEST_F(PackAuthorTest, FailedWriteNamesTheReason) {
  const std::string manifest = addon_.manifest(SMALL);
  const std::string output = addon_.file("X.EXE");
  // Runs the built program in its own process with 1000 as the last argument, the limit that makes
  // the write fail. The car/driver data alone is 2483 bytes, so the installer cannot fit, and the
  // failure comes after the partial file has been opened.
  auto result = testing::run_program(
      IXTROVE_PACK_BINARY, {"ixtrove-pack", "build", manifest, "-o", output, "--stub", addon_.file("stub.exe")},
      addon_.path(), 1000);
  EXPECT_EQ(result.exit_code, 1);
  // The message names both files: first the output the author asked for, then the .part file on
  // which the write failed.
  EXPECT_EQ(result.err, output + ": cannot write " + output + ".part: File too large\n");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(output + ".part"));
}

TEST_F(PackAuthorTest, ExtractWritesIntoAFullDirectoryOnlyWithForce) {
  const std::string installer = addon_.file("BUILT.EXE");
  ASSERT_EQ(build(addon_.manifest(SMALL), installer).exit_code, 0);
  const std::string dir = addon_.file("work");
  fs::create_directory(dir);
  // A file under the very name extract writes, so a refusal that came too late would show in its
  // contents.
  testing::write_file(dir + "/manifest.toml", "# the author's own");
  ASSERT_EQ(pack({"extract", installer, dir}).exit_code, 1);
  EXPECT_EQ(read_file(dir + "/manifest.toml"), testing::bytes_of("# the author's own"));

  auto forced = pack({"extract", "--force", installer, dir});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  ASSERT_EQ(build(dir + "/manifest.toml", addon_.file("AGAIN.EXE")).exit_code, 0);
  // Equal files prove that --force replaced the author's manifest: the old text was a mere comment
  // and could not have built this package.
  EXPECT_EQ(read_file(addon_.file("AGAIN.EXE")), read_file(installer));
  // An empty directory needs no --force.
  fs::create_directory(addon_.file("empty"));
  EXPECT_EQ(pack({"extract", installer, addon_.file("empty")}).exit_code, 0);
}

// verify names the first entry whose bytes do not match their digest, for a
// byte flipped in each kind's body.
TEST_F(PackAuthorTest, VerifyNamesTheEntryWhoseDigestDoesNotMatch) {
  // One entry or more of each kind, so the loop below visits each kind's body. B.JAM is stored
  // packed: 0xC4 0x20 is a run of four bytes 0x20.
  PackageContents contents;
  contents.car_driver_data = testing::pattern_bytes(CAR_DRIVER_SECTION_SIZE, 1);
  contents.game_settings = testing::pattern_bytes(GAME_SETTINGS_SECTION_SIZE, 2);
  contents.car_jams = {{"A.JAM", testing::pattern_bytes(40, 3), 0, 0}, {"B.JAM", {0xC4, 0x20}, 1, 0}};
  contents.helmet_jam = JamItem{"H.JAM", testing::pattern_bytes(9, 4), 0, 0};
  contents.wheel_jams = {{"W.JAM", testing::pattern_bytes(9, 5), 0, 0}};
  contents.other_jams = {{"O.JAM", testing::pattern_bytes(9, 6), 0, 0}};
  contents.cockpits = {{1, testing::pattern_bytes(30, 7), Bytes(COCKPIT_TABLES_SIZE, 8)}};
  contents.sound_effects = {{3, testing::pattern_bytes(20, 9)}};
  Bytes good = AddonDir::stub();
  std::string error;
  // The package is appended to the stub already in `good`; the size passed is the offset at which
  // it starts.
  ASSERT_TRUE(write_package(contents, static_cast<std::uint32_t>(good.size()), good, error)) << error;
  const std::string path = addon_.file("ADDON.EXE");
  testing::write_file(path, good);
  // Read once from the intact file, because the loop overwrites that path with damaged copies.
  const PackageIndex index = index_of(path);

  auto verify_out = [&]() { return pack({"verify", path}); };
  // The intact file must pass first; otherwise the failures below would prove nothing about the
  // flipped byte.
  auto intact = verify_out();
  EXPECT_EQ(intact.exit_code, 0);
  EXPECT_NE(intact.out.find(", digests match\n"), std::string::npos) << intact.out;
  for (const PackageItem& item : index.items) {
    // Each round starts again from the good bytes, so there is one damaged entry at a time and it
    // is the first one verify meets.
    Bytes bytes = good;
    // The middle of the body keeps the flip away from names and sizes, so the structure stays
    // valid and the digest alone can tell. In B.JAM the middle is byte 2 / 2 = 1, and 0x20 becomes
    // 0x30, still a well-formed run.
    bytes[static_cast<std::size_t>(item.body_start + item.body_size / 2)] ^= 0x10;
    testing::write_file(path, bytes);
    auto result = verify_out();
    EXPECT_EQ(result.exit_code, 1) << entry_place(item.kind, item.index);
    // The offset reported is the start of the entry, not that of its body or of the flipped byte.
    EXPECT_EQ(result.out, path + ": damaged: " + entry_place(item.kind, item.index) + ", at offset " +
                              std::to_string(item.start) + ": bytes do not match the entry's digest\n");
  }
}

TEST_F(PackAuthorTest, RoundTripKeepsTheDigestOrItsAbsence) {
  // In TOML a key after a table header belongs to that table, so the message has to stand before
  // SMALL, which ends inside [[car_jams]], and the new tables behind it.
  const std::string every = std::string("message = \"hi\"\n") + SMALL +
                            "[[cockpits]]\ndetail = \"high\"\npicture = \"pic.pcx\"\ntables = \"tables.tbl\"\n"
                            "[[sound_effects]]\nslot = 3\nfile = \"snd3.raw\"\n";
  for (bool digest : {true, false}) {
    const std::string tag = digest ? "with" : "without";
    const std::string installer = addon_.file(tag + ".exe");
    // The digest key goes in front of everything for the same reason: it must stay at the top
    // level.
    const std::string manifest = addon_.manifest((digest ? "" : "digest = false\n") + every);
    ASSERT_EQ(build(manifest, installer).exit_code, 0) << tag;
    EXPECT_EQ(index_of(installer).has_digest, digest) << tag;
    const std::string dir = addon_.file(tag);
    auto extracted = pack({"extract", installer, dir});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    const Bytes text = read_file(dir + "/manifest.toml");
    // The line must be there exactly when the digest is off. With a digest the manifest says
    // nothing, since build makes one unless told not to.
    EXPECT_EQ(std::string(text.begin(), text.end()).find("digest = false\n") != std::string::npos, !digest) << tag;
    ASSERT_EQ(build(dir + "/manifest.toml", addon_.file(tag + "2.exe")).exit_code, 0);
    EXPECT_EQ(read_file(addon_.file(tag + "2.exe")), read_file(installer)) << tag;
  }
}

TEST_F(PackAuthorTest, ListJsonCarriesEveryEntry) {
  const std::string installer = addon_.file("ADDON.EXE");
  ASSERT_EQ(build(addon_.manifest(std::string("message = \"Caf\\u00e9 set\"\n") + SMALL +
                                  "[[cockpits]]\ndetail = \"low\"\npicture = \"pic.pcx\"\ntables = \"tables.tbl\"\n"
                                  "[[sound_effects]]\nslot = 42\nfile = \"snd3.raw\"\n"),
                  installer)
                .exit_code,
            0);
  auto result = pack({"list", "--json", installer});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const nlohmann::json listing = nlohmann::json::parse(result.out);
  // Offsets are compared with the index, not with fixed numbers, so a change in the length of the
  // message does not break them.
  const PackageIndex index = index_of(installer);
  EXPECT_EQ(listing["digest"], "match");
  EXPECT_EQ(listing["package_offset"], index.package_offset);
  EXPECT_EQ(listing["file_size"], index.file_size);
  // The text converted from code page 437 and its bytes as stored: é is 0x82.
  EXPECT_EQ(listing["message"]["text"], "Caf\xC3\xA9 set");
  EXPECT_EQ(listing["message"]["hex"], "436166822073657400");
  // Seven characters and a space would be eight bytes only in code page 437: "Caf", 0x82, " set"
  // make 3 + 1 + 4 = 8, and the closing zero makes 9.
  EXPECT_EQ(listing["message"]["length"], 9);
  // The message is not counted as an entry: car/driver data, one jam, one cockpit and one sound
  // effect make four.
  ASSERT_EQ(listing["entries"].size(), 4u);
  const auto& car = listing["entries"][0];
  EXPECT_EQ(car["kind"], "car/driver data");
  // A fixed section has no header of its own, so the field is null and not 0, which would read as
  // a real offset.
  EXPECT_TRUE(car["header_at"].is_null());
  EXPECT_EQ(car["body_at"], index.items[0].body_start);
  const auto& jam = listing["entries"][1];
  EXPECT_EQ(jam["kind"], "car jams");
  EXPECT_EQ(jam["name"], "REP.JAM");
  // The name's bytes as stored, two hex digits each: 52 45 50 is "REP"; the closing zero is left
  // out, unlike in the message's hex.
  EXPECT_EQ(jam["name_hex"], "5245502e4a414d");
  EXPECT_EQ(jam["form"], "packed");
  // The 300 equal bytes pack into five runs of two bytes each, hence 10.
  EXPECT_EQ(jam["stored_size"], 10);
  EXPECT_EQ(jam["expanded_size"], 300);
  EXPECT_EQ(jam["header_at"], index.items[1].start);
  EXPECT_EQ(jam["digest"], "match");
  EXPECT_EQ(listing["entries"][2]["detail"], "low");
  // A cockpit's stored size covers both its parts: the 20 bytes of the picture and the tables
  // behind it.
  EXPECT_EQ(listing["entries"][2]["stored_size"], 20 + COCKPIT_TABLES_SIZE);
  EXPECT_EQ(listing["entries"][3]["slot"], 42);
  EXPECT_EQ(listing["entries"][3]["end"], index.items[3].end);
}

TEST_F(PackAuthorTest, JamsConvertBetweenScrambledAndPlain) {
  const Bytes plain = testing::pattern_bytes(3000, 21);
  testing::write_file(addon_.file("plain.jam"), plain);
  ASSERT_EQ(pack({"scramble", addon_.file("plain.jam"), addon_.file("game.jam")}).exit_code, 0);
  // The scrambled file is checked by itself because a round trip alone would also succeed if both
  // commands merely copied their input.
  EXPECT_EQ(read_file(addon_.file("game.jam")), testing::scrambled(plain));
  auto back = pack({"unscramble", addon_.file("game.jam"), addon_.file("again.jam")});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(back.out, addon_.file("again.jam") + ": 3000 bytes\n");
  EXPECT_EQ(read_file(addon_.file("again.jam")), plain);

  // extract --plain writes jams as a paint program wants them, and the
  // manifest it writes builds the same package.
  const std::string installer = addon_.file("ADDON.EXE");
  ASSERT_EQ(build(addon_.manifest(SMALL), installer).exit_code, 0);
  const std::string dir = addon_.file("plain");
  ASSERT_EQ(pack({"extract", "--plain", installer, dir}).exit_code, 0);
  // Neither packed nor scrambled: the ten stored bytes come out as the 300 bytes they stand for.
  EXPECT_EQ(read_file(dir + "/car_jams/REP.JAM"), Bytes(300, 0x41));
  const Bytes text = read_file(dir + "/manifest.toml");
  // Without this line build would take the file for a scrambled one and unscramble bytes that are
  // plain already.
  EXPECT_NE(std::string(text.begin(), text.end()).find("plain = true\n"), std::string::npos);
  ASSERT_EQ(build(dir + "/manifest.toml", addon_.file("AGAIN.EXE")).exit_code, 0);
  EXPECT_EQ(read_file(addon_.file("AGAIN.EXE")), read_file(installer));
}

}  // namespace
}  // namespace ixtrove
