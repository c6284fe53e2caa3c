// Code page 437, the DOS character set of add-on texts, and UTF-8: one table,
// made when the installer is built (make_cp437_table.cc), read both ways, by
// the installer to show package text and by ixtrove-pack to store the text
// an author types.
#ifndef IXTROVE_BASE_CODE_PAGE_H_
#define IXTROVE_BASE_CODE_PAGE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ixtrove {

// Code page 437 text as UTF-8, every byte as the character a PC draws for
// it: the control bytes too (0x01 a smiling face, 0x1B a left arrow, 0x7F a
// house, 0x00 a blank), so that no text can drive a terminal, but CR, LF,
// TAB, BS and BEL, which stay as they are. The upper half of the table comes
// from the build machine's iconv. Never false.
bool cp437_to_utf8(std::string_view text, std::string& utf8);

// A character of UTF-8 text that utf8_to_cp437 cannot convert: where it
// begins (a byte offset into the text) and which it is; `not_utf8` when the
// bytes there are no UTF-8 character at all (`character` is then the byte).
struct Cp437Fault {
  std::size_t offset = 0;
  char32_t character = 0;
  bool not_utf8 = false;
};
// UTF-8 text as code page 437, through the same table read the other way:
// ASCII (control characters too) stays as it is, every other character
// becomes the byte that cp437_to_utf8 shows as that character (é 0x82,
// ☺ 0x01). False at the first character no byte is shown as (U+20AC, or
// U+0090, which is no character of code page 437), or at the first byte that
// is not UTF-8; `fault` says where and `cp437` is empty.
bool utf8_to_cp437(std::string_view utf8, std::string& cp437, Cp437Fault& fault);

// The character that the UTF-8 text begins with, and its length in bytes;
// false (length 1) when the text does not begin with a UTF-8 character
// (overlong forms and surrogates are none).
bool decode_utf8(std::string_view text, char32_t& character, std::size_t& length);

}  // namespace ixtrove

#endif  // IXTROVE_BASE_CODE_PAGE_H_
