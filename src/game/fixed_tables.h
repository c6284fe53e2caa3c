// Four small tables and one run of three words in GP2.EXE, filled from the
// last 48 bytes of the car/driver body. Their places are the same in every
// recognised build.
#ifndef IXTROVE_GAME_FIXED_TABLES_H_
#define IXTROVE_GAME_FIXED_TABLES_H_

#include <array>
#include <cstdint>

#include "journal/write_path.h"

namespace ixtrove {

// Added to entries 0..17 in table B.
inline constexpr std::array<std::uint8_t, 18> FIXED_ADDEND = {16, 16, 16, 16, 12, 16, 12, 0, 0,
                                                              0,  0,  0,  0,  0,  0,  0,  0, 0};

constexpr std::uint32_t FIXED_CONSTANT_BYTE_OFFSET = 0x12ACF0;  // always 12
constexpr std::uint8_t FIXED_CONSTANT_BYTE = 12;
constexpr std::uint32_t FIXED_TABLE_A = 0x12A964;    // 20 slots, 4 bytes apart
constexpr std::uint32_t FIXED_TABLE_B = 0x12A910;    // 20 slots, 4 bytes apart
constexpr std::uint32_t FIXED_TABLE_C = 0x12ACD5;    // 16 slots, 8 bytes apart
constexpr std::uint32_t FIXED_TABLE_D = 0x12ACB5;    // 4 slots, 4 bytes apart
constexpr std::uint32_t FIXED_WORDS_RUN = 0x12EF78;  // three words back to back
// Table D holds the smallest of this and entries 18..30, compared signed.
constexpr std::int16_t FIXED_TABLE_D_CEILING = 0xE00;

// Adds the tables to the writes held for GP2.EXE; they reach the file with
// the car/driver data's commit. `fixed_values`: entries 0..17 are the body's
// 18 bytes widened without sign, entries 18..32 its 15 signed words.
bool patch_fixed_tables(PlacedWrites& exe, const std::array<std::int16_t, 33>& fixed_values);

}  // namespace ixtrove

#endif  // IXTROVE_GAME_FIXED_TABLES_H_
