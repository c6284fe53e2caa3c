/*
 * Checks which names is_plain_file_name accepts and which it refuses, one list for each answer.
 */
#include "base/dos_name.h"

#include <gtest/gtest.h>

#include <string>

namespace ixtrove {
namespace {

TEST(PlainFileNameTest, RejectsPathsAndDevices) {
  using namespace std::string_literals;
  // The s suffix keeps zero bytes inside a name; a plain literal would be cut at the first one.
  for (std::string name :
       {""s, "."s, ".."s, "..\\GP2.EXE"s, "A/B.JAM"s, "C:X.JAM"s, "\\"s, "CON"s, "con.jam"s, "Prn.JAM"s, "AUX"s,
        "NUL.X.Y"s, "COM1"s, "com9.jam"s, "LPT1"s, "lpt9.JAM"s, "..\0A"s, "\0CAR.JAM"s,
        // Names that Windows refuses or alters.
        "CAR1.JAM."s, "CAR1.JAM "s, "CAR1 "s, "CON .JAM"s, "CAR .JAM"s, "CONIN$"s, "conout$.jam"s, "Conin$.X"s,
        "A?.JAM"s, "A*.JAM"s, "A<B.JAM"s, "A>B.JAM"s, "A|B.JAM"s, "A\"B.JAM"s, "TAB\t.JAM"s, "\x01.JAM"s, "\x1F.JAM"s,
        // The installer's temporary names.
        "J .$"s, "c .$"s, "S .$"s}) {
    EXPECT_FALSE(is_plain_file_name(name)) << name;
  }
  // Near misses that must pass: COM0 and COM10 lie outside COM1 to COM9, and a space may stand
  // inside a name. Text after a zero byte does not count, so the slashes there do no harm.
  for (std::string name : {"WILLIAMS.JAM"s, "CONSOLE.JAM"s, "COM0.JAM"s, "COM10"s, "LPT"s, "NULL"s, "...X"s, ".JAM"s,
                           "CAR.JAM\0/../X"s, "CONIN.JAM"s, "CONOUT$1"s, "A B.JAM"s, "CAR. JAM"s, "A,B.JAM"s,
                           "\x7F.JAM"s, "\x80\xFF.JAM"s, "\x82T\xE9.JAM"s, "J.$"s, "C.$"s}) {
    EXPECT_TRUE(is_plain_file_name(name)) << name;
  }
}

}  // namespace
}  // namespace ixtrove
