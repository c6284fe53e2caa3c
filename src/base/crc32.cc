/*
 * Computes CRC-32 a byte at a time with a table built at compile time.
 */
#include "base/crc32.h"

#include <array>

namespace ixtrove {

namespace {

constexpr std::array<std::uint32_t, 256> CRC32_TABLE = [] {
  std::array<std::uint32_t, 256> made{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Eight single-bit steps, low bit first, worked out ahead for each byte value.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    made[n] = c;
  }
  return made;
}();

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = CRC32_TABLE[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace ixtrove
