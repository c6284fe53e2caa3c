// Recognition of the installed GP2.EXE build by a two-byte marker at a known
// file offset. The build's index picks the column of every build-dependent
// offset table.
#ifndef IXTROVE_GAME_GAME_VERSION_H_
#define IXTROVE_GAME_GAME_VERSION_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "journal/install_context.h"

namespace ixtrove {

// Index 0..6 of a recognised build, or GAME_VERSION_NONE.
using GameVersion = std::uint8_t;
constexpr GameVersion GAME_VERSION_NONE = 99;
constexpr int GAME_VERSION_COUNT = 7;

struct BuildSignature {
  std::int32_t marker_offset;  // absolute offset of the marker in GP2.EXE
  std::uint16_t marker;        // the two marker bytes as a little-endian word
  std::uint8_t name_back;      // the build's name starts this far before the marker
  std::uint8_t name_length;    // length of the build's name in bytes, at most 23
};

// Tested in this order; the first row whose marker matches wins.
inline constexpr std::array<BuildSignature, GAME_VERSION_COUNT> BUILD_SIGNATURES = {{
    {0x568B3E, 0x4B55, 0, 23},   // "UK"
    {0x569563, 0x7449, 9, 23},   // "It"
    {0x5699CC, 0x7365, 11, 23},  // "es"
    {0x56928D, 0x654E, 0, 23},   // "Ne"
    {0x5697F5, 0x7266, 8, 22},   // "fr"
    {0x568B3D, 0x5355, 0, 23},   // "US"
    {0x56962F, 0x6544, 0, 21},   // "De"
}};

// A GP2.EXE shorter than the largest marker offset cannot be any build.
constexpr std::int64_t GAME_EXE_MIN_LENGTH = 0x5699CC;

// Opens "<game_dir>\GP2.EXE" read-only and returns its build, printing the end
// of the caller's "  GP2.EXE" line: "...<name>\n", "...Missing!\n",
// "...Damaged!\n" or "...Unsupported Version!\n" (the last three with
// GAME_VERSION_NONE).
GameVersion detect_game_version(const InstallContext& context, std::string_view game_dir);

}  // namespace ixtrove

#endif  // IXTROVE_GAME_GAME_VERSION_H_
