// An add-on text as a DOS author draws it, in code page 437: a box frame, an
// accented name and a degree sign, with CR LF line ends and a tab; and a jam
// named with a DOS letter. Each with its UTF-8 form, written out by hand.
#ifndef IXTROVE_TESTS_SUPPORT_DOS_TEXT_H_
#define IXTROVE_TESTS_SUPPORT_DOS_TEXT_H_

#include <string>

namespace ixtrove::testing {

inline const std::string DOS_MESSAGE_437 =
    "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r\n"
    "\xBA J\x82r\x93me M\x81ller   \xBA\r\n"
    "\xBA\tTrack 25\xF8"
    "C\xBA\r\n"
    "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC";
inline const std::string DOS_MESSAGE_UTF8 =
    "\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2557\r\n"
    "\u2551 J\u00E9r\u00F4me M\u00FCller   \u2551\r\n"
    "\u2551\tTrack 25\u00B0C\u2551\r\n"
    "\u255A\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u255D";
inline const std::string DOS_JAM_NAME_437 = "M\x9ALLER.JAM";
inline const std::string DOS_JAM_NAME_UTF8 = "M\u00DCLLER.JAM";

}  // namespace ixtrove::testing

#endif  // IXTROVE_TESTS_SUPPORT_DOS_TEXT_H_
