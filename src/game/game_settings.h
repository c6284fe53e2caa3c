// The game settings: one 104-byte body of 52 little-endian words whose low
// bytes (or, for three switch words, whole values) are written into GP2.EXE
// and two of them into F1GSTATE.SAV.
#ifndef IXTROVE_GAME_GAME_SETTINGS_H_
#define IXTROVE_GAME_GAME_SETTINGS_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "game/game_version.h"
#include "journal/install_context.h"
#include "platform/file.h"
#include "platform/status.h"

namespace ixtrove {

// Build-dependent starts of the 16-byte and the 26-byte runs, indexed by
// GameVersion. The 16 bytes are written once more from SHORT_TABLE_OFFSET +
// SHORT_TABLE_COPY_DISTANCE on, SHORT_TABLE_COPY_STRIDE bytes apart.
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> SHORT_TABLE_OFFSET = {
    0x1DC868, 0x1DC89C, 0x1DC8BC, 0x1DC898, 0x1DC898, 0x1DC868, 0x1DC8D8};
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> LONG_TABLE_OFFSET = {
    0x1DD10D, 0x1DD141, 0x1DD161, 0x1DD13D, 0x1DD13D, 0x1DD10D, 0x1DD17D};
constexpr std::uint32_t SHORT_TABLE_COPY_DISTANCE = 1991;
constexpr std::uint32_t SHORT_TABLE_COPY_STRIDE = 7;

// GP2.EXE places that are the same in every build.
constexpr std::uint32_t SETTINGS_EXE_BYTES_OFFSET = 0x12AF14;  // five bytes
constexpr std::uint32_t BRANCH_A_FIRST_OFFSET = 0xFB59A;       // set: 90 90, clear: 72 38
constexpr std::uint32_t BRANCH_A_SECOND_OFFSET = 0x1076AA;     // set: 90 90, clear: 72 5C
constexpr std::uint32_t BRANCH_B_OFFSET = 0xE4F02;             // set: EB, clear: 74
constexpr std::uint32_t CALL_SWITCH_OFFSET = 0xA5B0D;          // set: E8 49 FF FF FF, clear: 5 x 90

// F1GSTATE.SAV places.
constexpr std::uint32_t SAVE_SETTINGS_BYTE_A_OFFSET = 0x1940;
constexpr std::uint32_t SAVE_SETTINGS_BYTE_B_OFFSET = 0x287;

// Reads one game-settings body from `package_stream` and writes it into
// "<game_dir>\GP2.EXE" and, when `save_usable`, into "<game_dir>\F1GSTATE.SAV".
// Prints three dots, "...(F1GSTATE.SAV?)" when the save file was usable but
// cannot be opened, and a fourth dot when the save file was patched. A
// failure when the body cannot be read whole (nothing printed or opened),
// GP2.EXE cannot be opened, or a seek, write or close in either game file
// fails.
Status patch_game_settings(const InstallContext& context, File& package_stream, std::string_view game_dir,
                           GameVersion version, bool save_usable);

}  // namespace ixtrove

#endif  // IXTROVE_GAME_GAME_SETTINGS_H_
