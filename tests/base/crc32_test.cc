#include "base/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace ixtrove {
namespace {

std::uint32_t crc32_of(std::string_view text) {
  return crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The check values of CRC-32 as zip and PNG define it.
TEST(Crc32Test, GivesTheKnownValues) {
  EXPECT_EQ(crc32_of(""), 0x00000000u);
  EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

}  // namespace
}  // namespace ixtrove
