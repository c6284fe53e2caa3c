// What build refuses in a manifest, each with the place it comes from.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"
#include "tools/pack_fixture.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::AddonDir;
using testing::Bytes;

// Feeds the build command one small manifest after another and compares its exit code and error
// text with what is expected. The helpers and constants here put together manifest text that the
// cases share, and AddonDir supplies the files those manifests name. One table-driven test holds
// accepted and refused manifests with a single fault each, and two further tests cover several
// faults at once and broken syntax. car_jam takes the name with its TOML quotes included, so a
// case can choose a literal string for a backslash or an escape for a zero byte.
std::string car_jam(const std::string& name_value) {
  return "[[car_jams]]\nname = " + name_value + "\nfile = \"rep.jam\"\n";
}

std::string sounds(int count) {
  std::string text = "allow_duplicates = true\n";
  for (int i = 0; i < count; ++i) text += "[[sound_effects]]\nslot = 1\nfile = \"snd3.raw\"\n";
  return text;
}

// Follows the quoted name in refusals of names that are plain file names but don't fit DOS.
// CAR.JAMS is refused for its four characters after the dot, while FW18~1$!.J_M, with 8 and 3, is
// accepted.
const std::string NOT_DOS =
    " is not a DOS file name the game can open (1 to 8 characters, optionally a dot and 1 to 3 more; no blank, no "
    "second dot, none of + , ; = [ ]); dos_names = false allows it";
const std::string COCKPIT_LOW = "[[cockpits]]\ndetail = \"low\"\npicture = \"pic.pcx\"\ntables = \"tables.tbl\"\n";

TEST(PackManifestTest, RefusalsNameTheirPlace) {
  AddonDir addon;
  // A path that exists but is no file, so that its refusal can be told from that of a missing
  // file.
  fs::create_directory(addon.file("sub"));
  // The longest message accepted and, in the next file, one byte more, to test both sides of the
  // limit.
  testing::write_file(addon.file("msg_max.txt"), std::string(65534, 'm'));
  testing::write_file(addon.file("msg_over.txt"), std::string(65535, 'm'));
  // Ends in the run marker 0xC5 with no byte after it, so the run can't be expanded.
  testing::write_file(addon.file("marker.rle"), Bytes{0x41, 0xC5});
  // Valid content for cases about something else, as a manifest without any content is refused.
  // The message cases append it, which leaves the key under test on the first line.
  const std::string data = "car_driver_data = \"carset.dat\"\n";

  // An error normally starts with ":line:column:". The refusal of a manifest without content has
  // no such place, because no single line is at fault.
  struct Case {
    std::string manifest;
    std::string error;  // what follows the manifest's path; empty: accepted
  };
  const Case cases[] = {
      {data + "car_jam = []\n", ":2:1: unknown key \"car_jam\""},
      {car_jam("\"A.JAM\"") + "fiel = \"x\"\n", ":4:1: car_jams entry 1: unknown key \"fiel\""},
      {"[cockpits]\ndetail = \"high\"\n", ":1:1: \"cockpits\" must be a list of tables ([[cockpits]] entries)"},
      {"car_driver_data = \"short.dat\"\n",
       ":1:19: \"short.dat\" is 10 bytes; car/driver data must be exactly 2483 bytes"},
      {"game_settings = \"carset.dat\"\n",
       ":1:17: \"carset.dat\" is 2483 bytes; game settings must be exactly 104 bytes"},
      {"[[cockpits]]\ndetail = \"high\"\npicture = \"pic.pcx\"\ntables = \"short.dat\"\n",
       ":4:10: cockpits entry 1: \"short.dat\" is 10 bytes; cockpit tables must be exactly 1580 bytes"},
      {"[[cockpits]]\ndetail = \"medium\"\npicture = \"pic.pcx\"\ntables = \"tables.tbl\"\n",
       ":2:10: cockpits entry 1: \"detail\" is \"medium\"; it must be \"high\" or \"low\""},
      {"car_driver_data = 5\n", ":1:19: \"car_driver_data\" must be a string"},
      {"car_driver_data = \"nothere.dat\"\n", ":1:19: cannot read \"nothere.dat\": No such file or directory"},
      {"car_driver_data = \"sub\"\n", ":1:19: cannot read \"sub\": is a directory, not a file"},
      {"message_file = \"sub\"\n" + data, ":1:16: cannot read \"sub\": is a directory, not a file"},
      {"[[sound_effects]]\nslot = 1\nfile = \"sub\"\n",
       ":3:8: sound_effects entry 1: cannot read \"sub\": is a directory, not a file"},
      {"[[cockpits]]\ndetail = \"high\"\npicture = \"sub\"\ntables = \"tables.tbl\"\n",
       ":3:11: cockpits entry 1: cannot read \"sub\": is a directory, not a file"},
      {"[[car_jams]]\nname = \"A.JAM\"\nfile = \"sub\"\n",
       ":3:8: car_jams entry 1: cannot read \"sub\": is a directory, not a file"},
      // Jam names: the installer's plain-name rule, 255 bytes, no zero byte.
      {car_jam("'..\\X.JAM'"),
       ":2:8: car_jams entry 1: name \"..\\X.JAM\" is not a plain file name (no drive, directory, parent reference, "
       "device name, control byte, any of ? * < > | \", or dot or blank at the end or before the first dot)"},
      {car_jam("\"C:X.JAM\""),
       ":2:8: car_jams entry 1: name \"C:X.JAM\" is not a plain file name (no drive, directory, parent reference, "
       "device name, control byte, any of ? * < > | \", or dot or blank at the end or before the first dot)"},
      {car_jam("\"SUB/X.JAM\""),
       ":2:8: car_jams entry 1: name \"SUB/X.JAM\" is not a plain file name (no drive, directory, parent reference, "
       "device name, control byte, any of ? * < > | \", or dot or blank at the end or before the first dot)"},
      {car_jam("\"nul.jam\""),
       ":2:8: car_jams entry 1: name \"nul.jam\" is not a plain file name (no drive, directory, parent reference, "
       "device name, control byte, any of ? * < > | \", or dot or blank at the end or before the first dot)"},
      {car_jam("\"CAR1.JAM.\""),
       ":2:8: car_jams entry 1: name \"CAR1.JAM.\" is not a plain file name (no drive, directory, parent reference, "
       "device name, control byte, any of ? * < > | \", or dot or blank at the end or before the first dot)"},
      {car_jam("\"J .$\""),
       ":2:8: car_jams entry 1: name \"J .$\" is not a plain file name (no drive, directory, parent reference, "
       "device name, control byte, any of ? * < > | \", or dot or blank at the end or before the first dot)"},
      {car_jam("\"\""), ":2:8: car_jams entry 1: name is empty"},
      {car_jam("\"A\\u0000B\""), ":2:8: car_jams entry 1: name \"A\"... holds a zero byte"},
      {"dos_names = false\n" + car_jam("\"" + std::string(255, 'N') + "\""), ""},
      // Jam names: DOS 8.3 names the game can open, unless dos_names = false.
      {car_jam("\"FERRARI1996.JAM\""), ":2:8: car_jams entry 1: name \"FERRARI1996.JAM\"" + NOT_DOS},
      {car_jam("\"MY FERRARI.JAM\""), ":2:8: car_jams entry 1: name \"MY FERRARI.JAM\"" + NOT_DOS},
      {car_jam("\"CAR.JAMS\""), ":2:8: car_jams entry 1: name \"CAR.JAMS\"" + NOT_DOS},
      {car_jam("\"CAR.1.JAM\""), ":2:8: car_jams entry 1: name \"CAR.1.JAM\"" + NOT_DOS},
      {car_jam("\"A+B.JAM\""), ":2:8: car_jams entry 1: name \"A+B.JAM\"" + NOT_DOS},
      {car_jam("\".JAM\""), ":2:8: car_jams entry 1: name \".JAM\"" + NOT_DOS},
      {car_jam("\"FW18~1$!.J_M\""), ""},
      {car_jam("\"NOEXT\""), ""},
      {car_jam("\"J.$\"") + "[[other_jams]]\nname = \"C.$\"\nfile = \"rep.jam\"\n", ""},
      {"dos_names = false\n" + car_jam("\"FERRARI1996.JAM\""), ""},
      {"dos_names = 0\n" + car_jam("\"A.JAM\""), ":1:13: \"dos_names\" must be true or false"},
      // One name in GAMEJAMS, one slot and one cockpit detail, each once.
      {car_jam("\"A.JAM\"") + "[[other_jams]]\nname = \"a.jam\"\nfile = \"rep.jam\"\n",
       ":5:8: other_jams entry 1: jam name \"a.jam\" is given twice (first by car_jams entry 1, line 2); "
       "allow_duplicates = true keeps both"},
      {"[[sound_effects]]\nslot = 4\nfile = \"snd3.raw\"\n[[sound_effects]]\nslot = 4\nfile = \"snd3.raw\"\n",
       ":5:8: sound_effects entry 2: slot 4 is given twice (first by sound_effects entry 1, line 2); "
       "allow_duplicates = true keeps both"},
      {COCKPIT_LOW + COCKPIT_LOW,
       ":6:10: cockpits entry 2: detail \"low\" is given twice (first by cockpits entry 1, line 2); "
       "allow_duplicates = true keeps both"},
      {"allow_duplicates = true\n" + COCKPIT_LOW + COCKPIT_LOW, ""},
      {car_jam("\"" + std::string(256, 'N') + "\""),
       ":2:8: car_jams entry 1: name is 256 bytes long; a jam name holds at most 255 bytes"},
      {"[[car_jams]]\nname = \"A.JAM\"\n", ":1:1: car_jams entry 1: missing key \"file\""},
      {"[[car_jams]]\nname = \"A.JAM\"\ncode = \"marker.rle\"\n",
       ":3:8: car_jams entry 1: \"marker.rle\" does not expand: its last byte is a run marker"},
      {car_jam("\"A.JAM\"") + "code = \"marker.rle\"\n",
       ":4:8: car_jams entry 1: \"file\" and \"code\" are both given; give one"},
      {car_jam("\"A.JAM\"") + "tag = 256\n", ":4:7: car_jams entry 1: \"tag\" is 256; it must lie in 0..255"},
      {"[[helmet_jam]]\nname = \"H.JAM\"\nfile = \"rep.jam\"\n",
       ":1:1: \"helmet_jam\" must be one table ([helmet_jam]); a package holds at most one helmet jam"},
      {"[[sound_effects]]\nslot = 100\nfile = \"snd3.raw\"\n",
       ":2:8: sound_effects entry 1: \"slot\" is 100; it must lie in 0..99"},
      {"[[sound_effects]]\nslot = 99\n", ":1:1: sound_effects entry 1: missing key \"file\""},
      // Sections hold at most 255 entries; more are refused, never cut.
      {sounds(255), ""},
      {sounds(256), ":2:1: sound_effects holds 256 entries; a section holds at most 255"},
      // A message holds at most 65,534 bytes of text.
      {"message_file = \"msg_max.txt\"\n" + data, ""},
      {"message_file = \"msg_over.txt\"\n" + data,
       ":1:16: the message is 65535 bytes long; a message holds at most 65,534 bytes"},
      {"message = \"" + std::string(65535, 'm') + "\"\n" + data,
       ":1:11: the message is 65535 bytes long; a message holds at most 65,534 bytes"},
      {"message = \"hi\"\nmessage_file = \"msg_max.txt\"\n" + data,
       ":2:16: \"message\" and \"message_file\" are both given; give one"},
      {"message = \"hi\"\ncar_jams = []\n",
       ": the manifest names no content: give car_driver_data, game_settings, car_jams, helmet_jam, wheel_jams, "
       "other_jams, cockpits or sound_effects"},
  };
  for (const Case& c : cases) {
    // The same m.toml is written anew for each case, so the tool must run before the next case
    // replaces it.
    const std::string manifest = addon.manifest(c.manifest);
    const std::string output = addon.file("out.exe");
    // The cases share one output path. Without this, the file left by an accepted case would make
    // the next refused case fail its check that no output exists.
    fs::remove(output);
    auto result = testing::pack({"build", manifest, "-o", output, "--stub", addon.file("stub.exe")});
    // Some manifests hold more than 65,000 characters, so a failure shows just the first 80.
    const std::string context = c.manifest.substr(0, 80);
    if (c.error.empty()) {
      EXPECT_EQ(result.exit_code, 0) << context;
      // An accepted manifest must not cause a warning either.
      EXPECT_EQ(result.err, "") << context;
    } else {
      EXPECT_EQ(result.exit_code, 1) << context;
      // The whole error text is compared, so a second report for the same fault, or a missing line
      // end, fails the case.
      EXPECT_EQ(result.err, manifest + c.error + "\n") << context;
      // A refused build must not leave a package behind, not even a partial one.
      EXPECT_FALSE(fs::exists(output)) << context;
    }
  }
}

TEST(PackManifestTest, EveryFaultIsReportedInManifestOrder) {
  AddonDir addon;
  // Holds four faults in two sections. The misspelt "nmae" accounts for two of them: the required
  // "name" is missing and the key that stands there is unknown.
  const std::string manifest = addon.manifest(
      "[[sound_effects]]\nslot = -1\nfile = \"snd3.raw\"\n"
      "[[car_jams]]\nnmae = \"A.JAM\"\nfile = \"missing.jam\"\n");
  auto result = testing::pack({"build", manifest, "-o", addon.file("out.exe"), "--stub", addon.file("stub.exe")});
  EXPECT_EQ(result.exit_code, 1);
  // The reports follow the lines of the manifest, 2, 4, 5 and 6, so the missing key, placed at its
  // table's header, comes before the unknown one. One bad entry doesn't stop the reading of later
  // ones.
  EXPECT_EQ(result.err, manifest + ":2:8: sound_effects entry 1: \"slot\" is -1; it must lie in 0..99\n" +  //
                            manifest + ":4:1: car_jams entry 1: missing key \"name\"\n" +                   //
                            manifest + ":5:1: car_jams entry 1: unknown key \"nmae\"\n" +                   //
                            manifest +
                            ":6:8: car_jams entry 1: cannot read \"missing.jam\": No such file or directory\n");
}

TEST(PackManifestTest, SyntaxErrorsNameTheirPlace) {
  AddonDir addon;
  // The second line lacks a closing bracket, so the text isn't valid TOML, although the first line
  // is.
  const std::string manifest = addon.manifest("car_driver_data = \"carset.dat\"\n[[car_jams]\n");
  auto result = testing::pack({"build", manifest, "-o", addon.file("out.exe"), "--stub", addon.file("stub.exe")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err.rfind(manifest + ":2:", 0), 0u) << result.err;
}

}  // namespace
}  // namespace ixtrove
