// The car/driver data: one 2483-byte body of team and driver names and
// values, written into GP2.EXE (partly at build-dependent places) and, for the
// names, the team-to-driver assignment and a few values, into F1GSTATE.SAV.
#ifndef IXTROVE_GAME_CAR_DATA_H_
#define IXTROVE_GAME_CAR_DATA_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "game/game_version.h"
#include "journal/install_context.h"
#include "platform/file.h"
#include "platform/status.h"

namespace ixtrove {

// GP2.EXE places that depend on the build, indexed by GameVersion.
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> DRIVER_NAMES_OFFSET = {
    0x1DC27A, 0x1DC2AE, 0x1DC2CE, 0x1DC2AA, 0x1DC2AA, 0x1DC27A, 0x1DC2EA};
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> TEAM_WORDS_A_OFFSET = {
    0x1D7814, 0x1D7848, 0x1D7868, 0x1D7844, 0x1D7844, 0x1D7814, 0x1D7884};
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> TEAM_WORDS_B_OFFSET = {
    0x1D77EC, 0x1D7820, 0x1D7840, 0x1D781C, 0x1D781C, 0x1D77EC, 0x1D785C};
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> TEAM_WORDS_C_OFFSET = {
    0x1D797C, 0x1D79B0, 0x1D79D0, 0x1D79AC, 0x1D79AC, 0x1D797C, 0x1D79EC};
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> DRIVER_WORDS_AB_OFFSET = {
    0x1D783C, 0x1D7870, 0x1D7890, 0x1D786C, 0x1D786C, 0x1D783C, 0x1D78AC};
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> DRIVER_WORDS_C_OFFSET = {
    0x1D78DC, 0x1D7910, 0x1D7930, 0x1D790C, 0x1D790C, 0x1D78DC, 0x1D794C};
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> CAR_DRIVERS_OFFSET = {
    0x1DC1EE, 0x1DC222, 0x1DC242, 0x1DC21E, 0x1DC21E, 0x1DC1EE, 0x1DC25E};
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> TEAM_BYTES3_OFFSET = {
    0x1DC216, 0x1DC24A, 0x1DC26A, 0x1DC246, 0x1DC246, 0x1DC216, 0x1DC286};
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> TEAM_BYTES16_OFFSET = {
    0x1E658C, 0x1E65CC, 0x1E65EC, 0x1E65BC, 0x1E65BC, 0x1E658C, 0x1E65FC};
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> TEAM_INDEX_OFFSET = {
    0x1DD12F, 0x1DD163, 0x1DD183, 0x1DD15F, 0x1DD15F, 0x1DD12F, 0x1DD19F};
inline constexpr std::array<std::uint32_t, GAME_VERSION_COUNT> GENERAL_SWITCH_OFFSET = {
    0x1DC867, 0x1DC89B, 0x1DC8BB, 0x1DC897, 0x1DC897, 0x1DC867, 0x1DC8D7};

// GP2.EXE places that are the same in every build.
constexpr std::uint32_t TEAM_SWITCH_FIRST_OFFSET = 0x12E5B3;   // + 4 x team row
constexpr std::uint32_t TEAM_SWITCH_SECOND_OFFSET = 0x12E5E8;  // + 4 x team row
constexpr std::uint32_t EXE_WORD_1_OFFSET = 0xA5A98;
constexpr std::uint32_t EXE_WORD_2_OFFSET = 0xA5A9F;
constexpr std::uint32_t SCALED_WORD_OFFSET = 0x138844;
constexpr std::uint32_t JUMP_SWITCH_OFFSET = 0x91B73;
constexpr std::uint32_t EXE_WORD_3_OFFSET = 0x1390C8;
constexpr std::uint32_t EXE_WORD_4_OFFSET = 0x1390CC;
constexpr std::uint32_t LONG_WORD_OFFSET = 0x1390E0;

// F1GSTATE.SAV places. From SAVE_CAR_DRIVERS_OFFSET on the save file holds the
// arrangement GP2.EXE holds from CAR_DRIVERS_OFFSET on.
constexpr std::uint32_t SAVE_CAR_BYTE_OFFSET = 0x1944;
constexpr std::uint32_t SAVE_CAR_DRIVERS_OFFSET = 0x37F2;   // 20 x 2 driver numbers
constexpr std::uint32_t SAVE_TEAM_BYTES3_OFFSET = 0x381A;   // 20 x 3 bytes
constexpr std::uint32_t SAVE_DRIVER_MAP_OFFSET = 0x3856;    // car index of driver d at + d - 1
constexpr std::uint32_t SAVE_DRIVER_NAMES_OFFSET = 0x387E;  // 40 x 24 bytes
constexpr std::uint32_t SAVE_TEAM_NAMES_OFFSET = 0x3C3E;    // 20 x 13 bytes
constexpr std::uint32_t SAVE_ENGINE_NAMES_OFFSET = 0x3D42;  // 20 x 13 bytes

constexpr int TEAM_ROWS = 20;
constexpr int TEAM_ROWS_WRITTEN = 14;  // rows 14..19 are read and dropped
constexpr int DRIVER_ROWS = 40;        // driver numbers are 1..DRIVER_ROWS

// Reads one car/driver body from `package_stream` and writes it into
// "<game_dir>\GP2.EXE" and, when `save_usable`, into "<game_dir>\F1GSTATE.SAV".
// Prints a dot, "...(F1GSTATE.SAV?)" when the save file was usable but cannot
// be opened, a dot, and a final dot on success. A failure when GP2.EXE cannot
// be opened, the body cannot be read whole (nothing is written then), or a
// seek, read, write or close in either game file fails.
Status patch_car_data(const InstallContext& context, File& package_stream, std::string_view game_dir,
                      GameVersion version, bool save_usable);

}  // namespace ixtrove

#endif  // IXTROVE_GAME_CAR_DATA_H_
