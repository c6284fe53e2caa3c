// Little-endian fields, read and written byte by byte: every multi-byte value
// in the package and in the game's files is stored low byte first.
#ifndef IXTROVE_BASE_BYTE_ORDER_H_
#define IXTROVE_BASE_BYTE_ORDER_H_

#include <cstdint>
#include <vector>

namespace ixtrove {

inline std::uint16_t load_le16(const std::uint8_t* bytes) {
  // Both bytes are promoted to int before the shift, so nothing is lost: 34 12 gives 0x1234.
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t load_le32(const std::uint8_t* bytes) {
  // Each byte is widened to unsigned 32 bits first; as a plain int, a top byte of 0x80 or more
  // shifted by 24 would reach the sign bit.
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline std::uint64_t load_le64(const std::uint8_t* bytes) {
  // The high half must be 64 bits wide before the shift, since shifting a 32-bit value by 32 is
  // undefined.
  return std::uint64_t{load_le32(bytes)} | (std::uint64_t{load_le32(bytes + 4)} << 32);
}

inline void store_le16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void store_le32(std::uint8_t* bytes, std::uint32_t value) {
  // The cast keeps the low 8 bits of each shift: 0x11223344 is stored as 44 33 22 11. The caller
  // provides room for four bytes.
  for (int k = 0; k < 4; ++k) bytes[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

inline void append_le16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void append_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

inline void append_le64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

}  // namespace ixtrove

#endif  // IXTROVE_BASE_BYTE_ORDER_H_
