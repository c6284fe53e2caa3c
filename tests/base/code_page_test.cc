// Add-on texts between code page 437 and UTF-8, both ways through the one
// table made when the installer was built (its upper half by the build
// machine's iconv).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/code_page.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

TEST(CharsetTest, CodePage437BecomesUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xC9\xCD\xBB\xBA\xC8\xBC", "\u2554\u2550\u2557\u2551\u255A\u255D"},  // box drawing
      {"J\x82r\x93me M\x81ller \x9A", "J\u00E9r\u00F4me M\u00FCller \u00DC"},
      {"25\xF8", "25\u00B0"},
      {"\xE1\xB0\xDB\xFF", "\u00DF\u2591\u2588\u00A0"},
      // Line ends, tab, backspace and bell stay; every other control byte
      // (an escape sequence, DEL) is the glyph a PC draws for it.
      {"a\r\nb\tc\b\a", "a\r\nb\tc\b\a"},
      {"\x1B]0;title\a\x1B[2J", "\u2190]0;title\a\u2190[2J"},
      {std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16),
       " \u263A\u263B\u2665\u2666\u2663\u2660\a\b\t\n\u2642\u2640\r\u266B\u263C"},
      {"\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x7F",
       "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC\u2302"},
      {" ~AZaz09", " ~AZaz09"},
      {"", ""},
  };
  for (const auto& [cp437, utf8] : cases) {
    std::string converted = "left over";
    ASSERT_TRUE(cp437_to_utf8(cp437, converted));
    EXPECT_EQ(converted, utf8);
  }
}

TEST(CharsetTest, LongTextConvertsWhole) {
  std::string cp437;
  for (int i = 0; i < 40000; ++i) cp437 += static_cast<char>(0x80 + i % 128);
  std::string utf8;
  ASSERT_TRUE(cp437_to_utf8(cp437, utf8));
  // Every character of 0x80..0xFF takes two or three bytes in UTF-8.
  std::size_t characters = 0;
  for (unsigned char byte : utf8) characters += (byte & 0xC0) != 0x80;
  EXPECT_EQ(characters, cp437.size());
  EXPECT_GT(utf8.size(), 2 * cp437.size());
}

// The way back, for texts authors type: every byte comes back from the
// character it is shown as, and what code page 437 has no byte for is
// refused where it stands.
TEST(CharsetTest, Utf8BecomesCodePage437ThroughTheSameTable) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  std::string utf8;
  ASSERT_TRUE(cp437_to_utf8(every, utf8));
  std::string back;
  Cp437Fault fault;
  ASSERT_TRUE(utf8_to_cp437(utf8, back, fault));
  // All but the zero byte, which is shown as a blank.
  EXPECT_EQ(back, " " + every.substr(1));

  // ASCII control characters stay what they are, as do the glyphs shown for
  // them.
  ASSERT_TRUE(utf8_to_cp437("\x01\x1B[0m\u263A\u2190\u2302\r\n", back, fault));
  EXPECT_EQ(back, "\x01\x1B[0m\x01\x1B\x7F\r\n");

  ASSERT_TRUE(utf8_to_cp437("Ren\u00E9 Fran\u00E7ois, 25\u00B0C \u2554\u2550\u2557 CAF\u00C9", back, fault));
  EXPECT_EQ(back,
            "Ren\x82 Fran\x87ois, 25\xF8"
            "C \xC9\xCD\xBB CAF\x90");

  struct Refused {
    const char* name;
    std::string text;
    std::size_t offset;
    char32_t character;
    bool not_utf8;
  };
  const Refused refused[] = {
      {"euro sign", "5 \u20AC", 2, 0x20AC, false},     {"C1 control U+0090", "CAF\u0090", 3, 0x90, false},
      {"combining comma", "a\u0326", 1, 0x326, false}, {"emoji", "x\U0001F600", 1, 0x1F600, false},
      {"code page byte", "Ren\x82", 3, 0x82, true},    {"overlong slash", "a\xC0\xAF", 1, 0xC0, true},
      {"surrogate", "\xED\xA0\x80", 0, 0xED, true},    {"cut short", "ab\xE2\x94", 2, 0xE2, true},
  };
  for (const Refused& r : refused) {
    back = "left over";
    fault = {};
    EXPECT_FALSE(utf8_to_cp437(r.text, back, fault)) << r.name;
    EXPECT_EQ(back, "") << r.name;
    EXPECT_EQ(fault.offset, r.offset) << r.name;
    EXPECT_EQ(fault.character, r.character) << r.name;
    EXPECT_EQ(fault.not_utf8, r.not_utf8) << r.name;
  }
}

// The installer that ships is linked statically, and a static program's iconv
// loads the C library modules of the machine it runs on: the installer names
// no iconv function (a dynamic import) and no code page 437 converter.
TEST(CharsetTest, InstallerUsesNoIconvWhenItRuns) {
  std::vector<std::string> installers = {IXTROVE_BINARY};
#ifdef IXTROVE_STUB_BINARY
  installers.push_back(IXTROVE_STUB_BINARY);
#endif
  for (const std::string& installer : installers) {
    const testing::Bytes bytes = testing::read_file(installer);
    const std::string_view binary(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (const std::string_view name : {"iconv_open", "IBM437"}) {
      EXPECT_EQ(binary.find(name), std::string_view::npos) << name << " in " << installer;
    }
  }
}

}  // namespace
}  // namespace ixtrove
