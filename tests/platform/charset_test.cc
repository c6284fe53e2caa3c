// Add-on texts in code page 437 converted for a UTF-8 terminal (on POSIX by
// the table made when the installer was built, its upper half by the C
// library's iconv).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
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
