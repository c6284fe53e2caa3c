// Add-on texts between the author's UTF-8 and the package's code page 437:
// what build converts and what it refuses, list on a terminal and piped, the
// JSON listing's bytes, and what extract writes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "pack/pack_installer.h"
#include "package/package_writer.h"
#include "platform/file.h"
#include "support/dos_text.h"
#include "support/installer_run.h"
#include "support/test_support.h"
#include "tools/pack_fixture.h"
#ifndef _WIN32
#include "console/console.h"
#include "standin/game_tree.h"
#include "support/terminal_run.h"
#endif

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::AddonDir;
using testing::Bytes;
using testing::DOS_JAM_NAME_437;
using testing::DOS_JAM_NAME_UTF8;
using testing::DOS_MESSAGE_437;
using testing::DOS_MESSAGE_UTF8;
using testing::pack;
using testing::read_file;

// This is a top-level key, so it has to stand before any [[...]] header; after one it would belong
// to that table. Put in front of a case's own text, it moves that text down one line, which the
// expected LINE:COLUMN values count on.
const std::string DATA = "car_driver_data = \"carset.dat\"\n";

// Text as a TOML basic string.
std::string toml_quoted(std::string_view text) {
  // Bytes of multi-byte UTF-8 characters take the default branch and pass through unchanged. So
  // would control characters other than CR, LF and tab, which TOML forbids inside a string, so
  // callers must not pass those.
  std::string result = "\"";
  for (const char c : text) {
    switch (c) {
      case '\r':
        result += "\\r";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\t':
        result += "\\t";
        break;
      case '"':
      case '\\':
        result += '\\';
        result += c;
        break;
      default:
        result += c;
    }
  }
  return result + "\"";
}

// Google Test makes a new fixture object for each test, so every test has its own addon_, while
// the cases within one test share it and write to the same output names.
class PackTextTest : public ::testing::Test {
 protected:
  // Names the fixture's stub with --stub, so the tool neither looks for an installer of its own
  // nor applies the test-build check that it keeps for stubs it chose itself.
  testing::PackOutcome build(const std::string& manifest, const std::string& output) {
    return pack({"build", manifest, "-o", output, "--stub", addon_.file("stub.exe")});
  }

  // The message (without its closing zero) and the jam names of a package.
  struct Texts {
    std::string message;
    std::vector<std::string> names;
  };
  // Reads the package back through open_installer, independently of what build printed. The check
  // is an EXPECT because the ASSERT macros work only in functions that return void; after a failed
  // open the failure is recorded and the function still returns.
  Texts texts_of(const std::string& installer) {
    File file;
    PackageIndex index;
    std::string error;
    Texts texts;
    EXPECT_TRUE(open_installer(installer, file, index, error)) << error;
    texts.message.assign(index.message.begin(), index.message.end());
    // A package without a message gives an empty string here, and pop_back on an empty string is
    // undefined, hence the test.
    if (!texts.message.empty()) texts.message.pop_back();
    for (const PackageItem& item : index.items) {
      // The range test relies on the jam section kinds having consecutive values. Names are
      // collected in the order of the package's items.
      if (item.kind >= SECTION_CAR_JAMS && item.kind <= SECTION_OTHER_JAMS) texts.names.push_back(item.name);
    }
    return texts;
  }

  AddonDir addon_;
};

TEST_F(PackTextTest, BuildConvertsTypedTextToCodePage437) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string message;   // as stored
    std::string jam_name;  // "" for none
  };
  // Ends right after "name = ", so that a case adds the quoted name and its line end, and may
  // repeat the whole piece for a second entry.
  const std::string jam = "[[car_jams]]\nfile = \"rep.jam\"\nname = ";
  // A hex escape in a C++ literal takes every hex digit that follows, so "\xF8" and "C" are
  // separate literals: joined, they would read as the single escape \xF8C.
  const Case cases[] = {
      {"accents and a degree sign", "message = \"Tyrrell by Ren\u00E9 Fran\u00E7ois, 25\u00B0C\"\n" + DATA,
       "Tyrrell by Ren\x82 Fran\x87ois, 25\xF8"
       "C",
       ""},
      {"a DOS box with CR LF and a tab", "message = " + toml_quoted(DOS_MESSAGE_UTF8) + "\n" + DATA, DOS_MESSAGE_437,
       ""},
      {"accented jam names", DATA + jam + "\"CAF\u00C9.JAM\"\n" + jam + toml_quoted(DOS_JAM_NAME_UTF8) + "\n", "",
       "CAF\x90.JAM"},
      {"an escape names the character, not the byte", DATA + jam + "\"CAF\\u00C9.JAM\"\n", "", "CAF\x90.JAM"},
      {"ASCII control characters stay as they are", "message = \"a\\tb\\u001B[0m\\r\\n\"\n" + DATA, "a\tb\x1B[0m\r\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string installer = addon_.file("ADDON.EXE");
    auto result = build(addon_.manifest(c.manifest), installer);
    // ASSERT leaves the whole test here. Going on would read ADDON.EXE as an earlier case left it
    // and compare the wrong package.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Texts texts = texts_of(installer);
    EXPECT_EQ(texts.message, c.message);
    // Cases without a jam have an empty names list, on which front() is undefined. Where there are
    // two jams, the first entry is the one compared.
    if (!c.jam_name.empty()) {
      EXPECT_EQ(texts.names.front(), c.jam_name);
    }
  }

  // A UTF-8 text file is converted the same way (an editor's byte order
  // mark is left out); message_file keeps its bytes as they stand.
  testing::write_file(addon_.file("README.TXT"), "\xEF\xBB\xBF" + DOS_MESSAGE_UTF8);
  // The bytes above 0x7F in this message are code page 437, not UTF-8, so they can reach the
  // package unchanged only when the file is not converted. The added 0x01 checks the same for a
  // control byte.
  testing::write_file(addon_.file("DOS.TXT"), DOS_MESSAGE_437 + "\x01");
  for (const auto& [key, file, stored] : {std::tuple{"message_text", "README.TXT", DOS_MESSAGE_437},
                                          std::tuple{"message_file", "DOS.TXT", DOS_MESSAGE_437 + "\x01"}}) {
    SCOPED_TRACE(key);
    const std::string installer = addon_.file("ADDON.EXE");
    auto result = build(addon_.manifest(std::string(key) + " = \"" + file + "\"\n" + DATA), installer);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(texts_of(installer).message, stored);
  }
}

TEST_F(PackTextTest, CharacterWithoutACodePageFormIsRefusedWhereItStands) {
  testing::write_file(addon_.file("EURO.TXT"), "Price:\n  5 \u20AC\n");
  testing::write_file(addon_.file("DOS.TXT"), "Ren\x82\n");
  const std::string jam = "[[car_jams]]\nfile = \"rep.jam\"\n";
  // Expected only for U+0090, whose number could be mistaken for a code page byte. The escaped
  // U+20AC cases expect the message without it.
  const std::string hint =
      " (an escape such as \\u0090 names a Unicode character, not a code page byte: type the character the byte "
      "shows, such as \u00C9 for 0x90)";
  struct Case {
    const char* name;
    std::string manifest;
    std::string error;  // after "PATH:"
  };
  const Case cases[] = {
      {"euro sign in the message", "message = \"Price: 5 \u20AC\"\n" + DATA,
       "1:21: the message: character U+20AC (\u20AC) has no form in code page 437"},
      {"on a later line of a multi-line message", DATA + "message = \"\"\"\nfirst\n  5 \u20AC, \\u20AC\n\"\"\"\n",
       "4:5: the message: character U+20AC (\u20AC) has no form in code page 437"},
      {"given as an escape after another", DATA + "message = \"\\u00e9 \\u20AC\"\n",
       "2:19: the message: character U+20AC (\u20AC) has no form in code page 437"},
      {"a C1 control given as an escape", DATA + jam + "name = \"CAF\\u0090.JAM\"\n",
       "4:12: car_jams entry 1: name \"CAF\\u0090.JAM\": character U+0090 has no form in code page 437" + hint},
      {"a literal string", DATA + jam + "name = 'CAF\u2122.JAM'\n",
       "4:12: car_jams entry 1: name \"CAF\u2122.JAM\": character U+2122 (\u2122) has no form in code page 437"},
      {"in a message_text file", "message_text = \"EURO.TXT\"\n" + DATA,
       "1:16: message_text \"EURO.TXT\", line 2, column 5: character U+20AC (\u20AC) has no form in code page 437"},
      {"DOS text in a message_text file", "message_text = \"DOS.TXT\"\n" + DATA,
       "1:16: message_text \"DOS.TXT\", line 1, column 4: byte 0x82 is not UTF-8 (code page 437 shows it as "
       "\u00E9); message_text is UTF-8 text: a file of DOS text goes in message_file"},
      {"code page bytes in the manifest", DATA + "message = \"Ren\x82\"\n",
       "2:15: byte 0x82 is not UTF-8 (code page 437 shows it as \u00E9); a manifest is UTF-8 text: type the "
       "characters themselves, or name a file of DOS text with message_file"},
      {"two kinds of message", "message = \"a\"\nmessage_text = \"EURO.TXT\"\n" + DATA,
       "2:16: \"message\" and \"message_text\" are both given; give one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string manifest = addon_.manifest(c.manifest);
    auto result = build(manifest, addon_.file("ADDON.EXE"));
    EXPECT_EQ(result.exit_code, 1);
    // Compares all of the error output, so a second message after the first would fail the case
    // too.
    EXPECT_EQ(result.err, manifest + ":" + c.error + "\n");
    // No case in this test succeeds, so the file can exist only if the refused build wrote it.
    EXPECT_FALSE(fs::exists(addon_.file("ADDON.EXE")));
  }
}

// list --json: each text converted from code page 437, and its bytes beside
// it, from which another tool gets the package's very bytes back.
TEST_F(PackTextTest, JsonListingCarriesTextAndBytes) {
  // Three bytes that are easily lost or altered on the way: 0x01, the escape character 0x1B, and
  // 0xFF, which the listing has to show as a no-break space.
  testing::write_file(addon_.file("DOS.TXT"), DOS_MESSAGE_437 + "\x01\x1B[1m\xFF");
  const std::string installer = addon_.file("ADDON.EXE");
  ASSERT_EQ(
      build(addon_.manifest("message_file = \"DOS.TXT\"\n" + DATA +
                            "[[other_jams]]\nfile = \"rep.jam\"\nname = " + toml_quoted(DOS_JAM_NAME_UTF8) + "\n"),
            installer)
          .exit_code,
      0);
  auto result = pack({"list", "--json", installer});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const nlohmann::json listing = nlohmann::json::parse(result.out);
  // Takes two digits at a time, so "82" becomes 130 and then the byte 0x82. The condition i + 1 <
  // size keeps substr from starting a pair that has no second digit.
  auto bytes_of_hex = [](const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), 0, 16));
    return bytes;
  };
  const Texts texts = texts_of(installer);
  // The control bytes as the glyphs the installer shows for them.
  EXPECT_EQ(listing["message"]["text"], DOS_MESSAGE_UTF8 + "\u263A\u2190[1m\u00A0");
  // The hex field covers the stored closing zero, which texts_of removed, so it is put back before
  // comparing.
  EXPECT_EQ(bytes_of_hex(listing["message"]["hex"]), texts.message + '\0');
  // Entry 0 is the car driver data that DATA adds; the jam follows it.
  const auto& jam = listing["entries"][1];
  EXPECT_EQ(jam["name"], DOS_JAM_NAME_UTF8);
  EXPECT_EQ(bytes_of_hex(jam["name_hex"]), DOS_JAM_NAME_437);
}

// extract gives text as Unicode where it converts back to the same bytes,
// and keeps a message that is not DOS text in a message_file; either way the
// manifest builds the same package.
TEST_F(PackTextTest, ExtractWritesTextWhereItConvertsBack) {
  struct Case {
    const char* name;
    std::string message;
    std::string manifest_line;  // how the extracted manifest gives it
  };
  // A message with a line end is expected as a multi-line string, where TOML drops the line end
  // right after the opening quotes and each CR has to be written as an escape. The length 9 is
  // given for "two\0parts" because a string built from the bare literal would stop at the zero.
  const Case cases[] = {
      {"one line", "Ren\x82 25\xF8", "message = \"Ren\u00E9 25\u00B0\"\n"},
      {"a DOS box with CR LF and a tab", DOS_MESSAGE_437 + "\r\n",
       "message = \"\"\"\n\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
       "\u2550\u2550\u2550\u2557\\r\n\u2551 J\u00E9r\u00F4me M\u00FCller   \u2551\\r\n\u2551\tTrack 25\u00B0C\u2551"
       "\\r\n\u255A\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
       "\u2550\u255D\\r\n\"\"\"\n"},
      {"quotes and backslashes", "say \"C:\\GP2\"\n", "message = \"\"\"\nsay \\\"C:\\\\GP2\\\"\n\"\"\"\n"},
      {"an ANSI escape", "\x1B[1mBold\x1B[0m", "message_file = \"message.txt\"\n"},
      {"a zero byte inside", std::string("two\0parts", 9), "message_file = \"message.txt\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The package is made with write_package and not with build, so that the message bytes come
    // straight from the case and owe nothing to the manifest conversion under test.
    PackageContents contents;
    contents.message = message_text(c.message);
    contents.car_jams = {{DOS_JAM_NAME_437, {1, 2, 3}, 0, 0}};
    const std::string installer = addon_.file("FOREIGN.EXE");
    // Starts as the stub alone. Its size is taken as the package's offset before write_package
    // appends behind it.
    Bytes bytes = AddonDir::stub();
    std::string error;
    ASSERT_TRUE(write_package(contents, static_cast<std::uint32_t>(bytes.size()), bytes, error)) << error;
    testing::write_file(installer, bytes);
    const std::string unpacked = addon_.file("unpacked");
    // extract wants an empty directory unless --force is given, and the previous case has filled
    // this one. Removing a missing directory is no error, so the first case passes too.
    fs::remove_all(unpacked);
    auto extracted = pack({"extract", installer, unpacked});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    const Bytes manifest = read_file(unpacked + "/manifest.toml");
    const std::string text(manifest.begin(), manifest.end());
    EXPECT_NE(text.find(c.manifest_line), std::string::npos) << text;
    EXPECT_NE(text.find("name = " + toml_quoted(DOS_JAM_NAME_UTF8) + "\n"), std::string::npos) << text;
    auto rebuilt = build(unpacked + "/manifest.toml", addon_.file("REBUILT.EXE"));
    ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
    // The comparison covers stub and package together, so a changed byte anywhere, not just in the
    // message, fails the case.
    EXPECT_EQ(read_file(addon_.file("REBUILT.EXE")), bytes);
  }
}

#ifndef _WIN32
// What an author types in UTF-8 reaches the package as code page 437 and is
// shown as typed on a UTF-8 terminal, by the installer and by list alike;
// piped, both give the package's bytes.
TEST_F(PackTextTest, TypedTextShowsAsTypedOnATerminal) {
  standin::make_game_tree(addon_.path() / "GP2");
  // 300 equal bytes pack into one short body, which gives the listing its fixed 10 stored and 300
  // expanded bytes.
  testing::write_file(addon_.file("plain.jam"), Bytes(300, 7));
  const std::string installer = addon_.file("ADDON.EXE");
  // Uses the real installer as the stub, because the finished file is run below.
  auto built = pack({"build",
                     addon_.manifest("message = " + toml_quoted(DOS_MESSAGE_UTF8) + "\n[[car_jams]]\nname = " +
                                     toml_quoted(DOS_JAM_NAME_UTF8) + "\nfile = \"plain.jam\"\nplain = true\n"),
                     "-o", installer, "--stub", IXTROVE_BINARY});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_EQ(texts_of(installer).message, DOS_MESSAGE_437);

  // LC_ALL takes precedence over LANG and the other locale variables, so it alone decides the
  // codeset. An entry of nullopt stands for a variable that is not set.
  const testing::EnvironmentChanges utf8 = {
      {"NO_COLOR", std::nullopt}, {"TERM", "xterm"}, {"LC_ALL", "C.UTF-8"}, {"LANG", std::nullopt}};
  const testing::EnvironmentChanges c_locale = {
      {"NO_COLOR", std::nullopt}, {"TERM", "xterm"}, {"LC_ALL", "C"}, {"LANG", std::nullopt}};
  const testing::RunResult installed = testing::run_on_terminal(installer, {"ADDON.EXE", "GP2"}, addon_.path(), utf8);
  EXPECT_EQ(installed.exit_code, 0);
  EXPECT_EQ(installed.out, banner_text() + DOS_MESSAGE_UTF8 + "\n\n\nPatching Car Jam(s)\n  " + DOS_JAM_NAME_UTF8 +
                               "....Done!\n\nAll Game Files Have Been Patched Successfully!\n");

  // The listing's message lines, each indented, without their CR.
  auto listing = [](const std::string& message, const std::string& name) {
    std::string lines;
    for (std::size_t start = 0; start < message.size();) {
      std::size_t stop = message.find("\r\n", start);
      if (stop == std::string::npos) stop = message.size();
      lines += "  " + message.substr(start, stop - start) + "\n";
      // Steps over the two bytes of CR LF. After the last line stop is the size, so start passes
      // the end and the loop finishes without an extra blank line.
      start = stop + 2;
    }
    // The count is the stored message plus its closing zero. The jam name fills the 10 columns of
    // its cell, so the 6 blanks after it are 2 between columns and 4 that align "10" under the
    // right edge of "stored".
    return "message (" + std::to_string(DOS_MESSAGE_437.size() + 1) + " bytes):\n" + lines +
           "\n"
           "kind       entry       stored  expanded  form\n"
           "car jam 1  " +
           name +
           "      10       300  packed\n"
           "\n"
           "1 entry in a package of 190 bytes at " +
           std::to_string(testing::installer_stub().size()) + ", digests match\n";
  };
  const std::string as_typed = listing(DOS_MESSAGE_UTF8, DOS_JAM_NAME_UTF8);
  const std::string as_stored = listing(DOS_MESSAGE_437, DOS_JAM_NAME_437);
  struct Case {
    const char* name;
    bool terminal;
    testing::EnvironmentChanges environment;
    std::string out;
  };
  // Conversion needs both a terminal and a UTF-8 locale. The second case takes away the locale and
  // the third the terminal, and each must fall back to the stored bytes.
  const Case cases[] = {
      {"UTF-8 terminal", true, utf8, as_typed},
      {"terminal of another codeset", true, c_locale, as_stored},
      {"piped", false, utf8, as_stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args = {"ixtrove-pack", "list", installer};
    // The piped run takes its environment as NAME=value strings, so variables without a value are
    // simply not passed on.
    std::vector<std::string> environment;
    for (const auto& [name, value] : c.environment) {
      if (value) environment.push_back(name + "=" + *value);
    }
    const testing::RunResult result =
        c.terminal ? testing::run_on_terminal(IXTROVE_PACK_BINARY, args, addon_.path(), c.environment)
                   : testing::run_program_with_environment(IXTROVE_PACK_BINARY, args, addon_.path(), environment);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
  }
}
#endif

}  // namespace
}  // namespace ixtrove
