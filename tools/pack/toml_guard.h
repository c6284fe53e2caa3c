// A check of manifest text before it reaches toml++ 3.3, whose parser has
// undefined behaviour on some inputs:
//
//   - its test for non-ASCII blanks reaches __builtin_unreachable() for many
//     code points (U+00A1..U+0499, U+2C7E..U+3077, U+FBA6..U+FEFE, such as
//     the bytes CC A6), wherever the parser asks whether a character is a
//     blank: anywhere outside strings and comments, in the scan of a value
//     that begins with a digit or a sign (which runs on through quotes), and
//     in a multi-line basic string right after a backslash or after a
//     line-ending backslash;
//   - a table header whose '[' or "[[" is followed by something that cannot
//     start a key (a line end, '#', '='), and a '}' where an array expects a
//     value, break assumptions the parser states (assertions in a debug
//     build, undefined in a release build).
//
// The check follows strings, comments, arrays and inline tables as TOML does
// and refuses every such place, and any non-ASCII character outside a string
// or comment (TOML allows none there). Text it lets through is read by toml++
// as before.
#ifndef IXTROVE_TOOLS_PACK_TOML_GUARD_H_
#define IXTROVE_TOOLS_PACK_TOML_GUARD_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ixtrove {

struct TomlTextFault {
  std::size_t line = 0;    // from 1
  std::size_t column = 0;  // from 1, in characters
  std::string what;
};

// False, with `fault` set, for text the TOML reader must not be given.
bool toml_text_is_safe(std::string_view text, TomlTextFault& fault);

}  // namespace ixtrove

#endif  // IXTROVE_TOOLS_PACK_TOML_GUARD_H_
