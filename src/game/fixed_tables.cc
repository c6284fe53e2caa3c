#include "game/fixed_tables.h"

#include <algorithm>

#include "game/patch_writer.h"

namespace ixtrove {

namespace {

// Table A and B slot i take entry SLOT_ENTRY[i]; slots 2 and 4 repeat entries
// 6 and 13 and get 16 added in table B whatever those entries' addend is.
constexpr std::array<int, 20> SLOT_ENTRY = {0, 1, 6, 2, 13, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
constexpr std::uint16_t REPEAT_ADDEND = 16;

// Table C slot i takes entry TABLE_C_ENTRY[i]; slots 1, 13 and 15 repeat the
// slot before them.
constexpr std::array<int, 16> TABLE_C_ENTRY = {18, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 30};

std::uint16_t word(std::int16_t value) { return static_cast<std::uint16_t>(value); }

}  // namespace

bool patch_fixed_tables(PlacedWrites& exe, const std::array<std::int16_t, 33>& v) {
  bool ok = true;
  PatchWriter out(&exe, ok);
  out.put_byte(FIXED_CONSTANT_BYTE_OFFSET, FIXED_CONSTANT_BYTE);

  for (std::uint32_t slot = 0; slot < SLOT_ENTRY.size(); ++slot) {
    const int entry = SLOT_ENTRY[slot];
    const std::uint16_t addend = (slot == 2 || slot == 4) ? REPEAT_ADDEND : FIXED_ADDEND[entry];
    out.put_le16(FIXED_TABLE_A + 4 * slot, word(v[entry]));
    out.put_le16(FIXED_TABLE_B + 4 * slot, static_cast<std::uint16_t>(word(v[entry]) + addend));
  }

  for (std::uint32_t slot = 0; slot < TABLE_C_ENTRY.size(); ++slot) {
    out.put_le16(FIXED_TABLE_C + 8 * slot, word(v[TABLE_C_ENTRY[slot]]));
  }

  const std::int16_t minimum = std::min(FIXED_TABLE_D_CEILING, *std::min_element(v.begin() + 18, v.begin() + 31));
  for (std::uint32_t slot = 0; slot < 4; ++slot) out.put_le16(FIXED_TABLE_D + 4 * slot, word(minimum));

  out.put_le16(FIXED_WORDS_RUN, word(v[31]));
  out.put_le16(FIXED_WORDS_RUN + 2, word(v[32]));
  out.put_le16(FIXED_WORDS_RUN + 4, word(static_cast<std::int16_t>(v[32] / 2)));
  return ok;
}

}  // namespace ixtrove
