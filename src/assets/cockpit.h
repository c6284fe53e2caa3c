// Cockpit pictures: an entry replaces BITMAPS\CPITHI.PCX (high detail) or
// BITMAPS\CPITLOW.PCX (low detail) and writes the picture's tables into
// GP2.EXE. The tables sit at the same GP2.EXE offsets in every build.
#ifndef IXTROVE_ASSETS_COCKPIT_H_
#define IXTROVE_ASSETS_COCKPIT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "journal/install_context.h"
#include "package/package.h"
#include "platform/file.h"

namespace ixtrove {

constexpr std::uint8_t COCKPIT_HIGH_DETAIL = 0;
constexpr std::uint8_t COCKPIT_LOW_DETAIL = 1;

// The table block behind the picture: 73 records of three 32-bit values
// (`first`, `second`, `third`), then 176 32-bit values.
constexpr std::size_t COCKPIT_RECORD_COUNT = 73;
constexpr std::size_t COCKPIT_VALUE_COUNT = 176;
constexpr std::size_t COCKPIT_RECORD_SIZE = 12;
constexpr std::size_t COCKPIT_VALUES_POSITION = COCKPIT_RECORD_COUNT * COCKPIT_RECORD_SIZE;  // 876
static_assert(COCKPIT_VALUES_POSITION + COCKPIT_VALUE_COUNT * 4 == COCKPIT_TABLES_SIZE);

// Records 32 to 41 are stored as offsets from record 28's `first` and `second`.
constexpr std::size_t COCKPIT_BASE_RECORD = 28;
constexpr std::size_t COCKPIT_FIRST_RELATIVE_RECORD = 32;
constexpr std::size_t COCKPIT_LAST_RELATIVE_RECORD = 41;

// What GP2.EXE holds: a value table of 176 values, directly followed by a
// record table of `first` and `second` for each record (`third` is not kept).
constexpr std::uint32_t COCKPIT_VALUE_TABLE_SIZE = COCKPIT_VALUE_COUNT * 4;    // 704
constexpr std::uint32_t COCKPIT_RECORD_TABLE_SIZE = COCKPIT_RECORD_COUNT * 8;  // 584
constexpr std::uint32_t COCKPIT_HIGH_VALUE_TABLE = 0x1399BC;
constexpr std::uint32_t COCKPIT_HIGH_RECORD_TABLE = 0x139C7C;
constexpr std::uint32_t COCKPIT_LOW_VALUE_TABLE = 0x1394B8;
constexpr std::uint32_t COCKPIT_LOW_RECORD_TABLE = 0x139778;
static_assert(COCKPIT_HIGH_VALUE_TABLE + COCKPIT_VALUE_TABLE_SIZE == COCKPIT_HIGH_RECORD_TABLE);
static_assert(COCKPIT_LOW_VALUE_TABLE + COCKPIT_VALUE_TABLE_SIZE == COCKPIT_LOW_RECORD_TABLE);

// Prints "  CPITHI.PCX" or "  CPITLOW.PCX", copies `bitmap_size` bytes of
// picture from `package_stream` into BITMAPS\C .$ and renames it over the
// picture: one dot after opening, one after the copy, one after closing and
// renaming. On failure C .$ is deleted and the old picture stays. A `detail`
// other than 0 and 1 names no picture: nothing is printed and the result is
// a failure (CHECK).
Status install_cockpit_bitmap(const InstallContext& context, File& package_stream, std::string_view game_dir,
                              std::uint8_t detail, std::uint32_t bitmap_size);

// Reads the 1580-byte table block from `package_stream` and writes it into
// GP2.EXE: the high-detail tables for `detail` 0, the low-detail ones for any
// other value. Prints nothing. GP2.EXE is not written when the block is cut
// short or the file does not reach the tables.
Status patch_cockpit_tables(const InstallContext& context, File& package_stream, std::string_view game_dir,
                            std::uint8_t detail);

}  // namespace ixtrove

#endif  // IXTROVE_ASSETS_COCKPIT_H_
