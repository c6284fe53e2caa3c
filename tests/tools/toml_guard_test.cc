// The check that keeps manifest text away from the places where toml++ 3.3
// misbehaves, and lets every other text through to it.
#include "pack/toml_guard.h"

#include <gtest/gtest.h>

#include "tools/pack_fixture.h"

namespace ixtrove {
namespace {

using testing::AddonDir;

TEST(TomlGuardTest, RefusesWhatTheReaderCannotTakeAndPassesTheRest) {
  struct Case {
    std::string text;
    std::string fault;  // "LINE:COLUMN: what"; empty: passed to the reader
  };
  const std::string outside = " stands outside a string or comment, where TOML allows only ASCII";
  const std::string header = "a table header must name a table right after its \"[\"";
  const Case cases[] = {
      // Blank test: U+0326 (CC A6) and its neighbours, outside strings.
      {"\xCC\xA6", "1:1: the character U+0326" + outside},
      {"a = 1\nb\xCC\xA6 = 2\n", "2:2: the character U+0326" + outside},
      {"a = 1 \xE3\x80\x81\n", "1:7: the character U+3001" + outside},
      {"\xC3\xA9t\xC3\xA9 = 1\n", "1:1: the character U+00E9" + outside},
      {"a = \"x\"\xEF\xB9\x90\n", "1:8: the character U+FE50" + outside},
      // ... and in a multi-line basic string after a backslash.
      {"m = \"\"\"\\\n  \xC3\x89"
       "cole\"\"\"\n",
       "2:3: the first character after a line-ending backslash in a multi-line string is U+00C9, which the TOML "
       "reader cannot take there"},
      {"m = \"\"\"\\  \xC3\x89\"\"\"\n",
       "1:11: a line-ending backslash in a multi-line string is followed by U+00C9, which the TOML reader cannot "
       "take there"},
      {"m = \"\"\"\\\xC3\x89\"\"\"\n",
       "1:9: a backslash in a multi-line string is followed by U+00C9, which the TOML reader cannot take there"},
      // The parser skips its own non-ASCII blanks there (found by fuzzing).
      {"m = \"\"\"\\\n\xEF\xBB\xBF \xC2\xA0\n\xEF\xBB\xBD\"\"\"\n",
       "3:1: the first character after a line-ending backslash in a multi-line string is U+FEFD, which the TOML "
       "reader cannot take there"},
      // ... and wherever the scan of a value that begins with a digit or a
      // sign reaches, before a blank, ']', '}', ',' or '#' (found by fuzzing).
      {"g = -on\"x\xC8\xB8\"\n", "1:10: the character U+0238 stands in a value that begins with a digit or a sign"},
      {"g = 1'\xC8\xB8'\n", "1:7: the character U+0238 stands in a value that begins with a digit or a sign"},
      // A date, a space and a lone digit; the scan goes on past the space.
      {"3 = 2276-06-01 6\n", "1:16: a value that begins with a digit is followed by a space and a lone digit"},
      {"d = 2276-06-01 1\"\xC8\xB8\"\n",
       "1:18: the character U+0238 stands in a value that begins with a digit or a sign"},
      // Table headers that do not start with a key.
      {"[\n", "1:2: " + header},
      {"[[\n", "1:3: " + header},
      {"a = 1\n  [ #x\n", "2:5: " + header},
      {"[[[a]]]\n", "1:3: " + header},
      {"[=]\n", "1:2: " + header},
      // A '}' where an array expects a value (found by fuzzing).
      {"a = [1,}\n", "1:8: a \"}\" stands in an array, where it closes nothing"},
      {"a = [[\n}]]\n", "2:1: a \"}\" stands in an array, where it closes nothing"},
      // Let through: non-ASCII text in strings and comments, a byte order
      // mark, arrays over several lines (their '[' opens no header).
      {"\xEF\xBB\xBFm = \"caf\xC3\xA9 \xCC\xA6"
       "\" # \xCC\xA6\n",
       ""},
      {"m = '''\\\n  \xC3\x89'''\nn = \"\\\xC3\x89\"\n", ""},
      {"m = \"\"\"\\\n  Ecole \xC3\x89\"\"\"\nn = \"\"\"\\\n\xE6\x97\xA5\"\"\"\n", ""},
      {"m = \"\"\"a\"\"\"\"\n[t]\n", ""},
      {"a = [\n[\n1]]\nb = { c = [\n2] }\n[[d]]\n[ e ]\n[\"f\"]\n", ""},
      {"[ [a]]\n", ""},
      {"d = 1979-05-27 07:32:00Z\ne = [1979-05-27, 1 ]\n", ""},
      {"a = [{ b = [1] }, {}]\n[c]\n", ""},
      {"a = [1,\"\xC8\xB8\"] # 2\xC8\xB8\nb = 3 \"\xC8\xB8\"\n", ""},
      {"[", ""},
      {"[]\n", ""},
      {"a = \"\\\"[\"\n[b]\n", ""},
  };
  for (const Case& c : cases) {
    TomlTextFault fault;
    const bool safe = toml_text_is_safe(c.text, fault);
    const std::string found =
        safe ? "" : std::to_string(fault.line) + ":" + std::to_string(fault.column) + ": " + fault.what;
    EXPECT_EQ(found, c.fault) << c.text;
  }
}

TEST(TomlGuardTest, BuildRefusesTheManifestWithItsPlace) {
  AddonDir addon;
  const std::string data = "car_driver_data = \"carset.dat\"\n";
  const std::string manifest = addon.manifest(data + "x\xCC\xA6 = 1\n");
  auto refused = testing::pack({"build", manifest, "-o", addon.file("out.exe"), "--stub", addon.file("stub.exe")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            manifest + ":2:2: the character U+0326 stands outside a string or comment, where TOML allows only ASCII\n");

  const std::string header = addon.manifest(data + "[\n");
  refused = testing::pack({"build", header, "-o", addon.file("out.exe"), "--stub", addon.file("stub.exe")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, header + ":2:2: a table header must name a table right after its \"[\"\n");

  // Inside a string the same characters pass the check and reach the
  // conversion to code page 437, which has a form for the accent and none for
  // the combining comma.
  const std::string accented = addon.manifest("message = \"Caf\xC3\xA9 \xC3\xB1\"\n" + data);
  auto built = testing::pack({"build", accented, "-o", addon.file("out.exe"), "--stub", addon.file("stub.exe")});
  EXPECT_EQ(built.exit_code, 0) << built.err;
  const std::string combining = addon.manifest("message = \"Caf\xC3\xA9 \xCC\xA6\"\n" + data);
  refused = testing::pack({"build", combining, "-o", addon.file("out.exe"), "--stub", addon.file("stub.exe")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, combining + ":1:17: the message: character U+0326 (\xCC\xA6) has no form in code page 437\n");
}

}  // namespace
}  // namespace ixtrove
