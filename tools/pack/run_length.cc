#include "pack/run_length.h"

namespace ixtrove {

namespace {

constexpr std::uint8_t LAST_LITERAL = 0xC0;
constexpr std::size_t LONGEST_RUN = 0xFF - LAST_LITERAL;

}  // namespace

ByteString pack_runs(std::span<const std::uint8_t> data) {
  ByteString code;
  code.reserve(data.size() + data.size() / 8);
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint8_t value = data[i];
    std::size_t length = 1;
    while (i + length < data.size() && data[i + length] == value) ++length;
    i += length;
    // Whole runs of 63, then the rest: a literal value of one or two bytes
    // costs no more as literals than as a run.
    for (; length >= LONGEST_RUN; length -= LONGEST_RUN) {
      code.push_back(static_cast<std::uint8_t>(LAST_LITERAL + LONGEST_RUN));
      code.push_back(value);
    }
    if (length == 0) continue;
    if (value <= LAST_LITERAL && length <= 2) {
      code.insert(code.end(), length, value);
    } else {
      code.push_back(static_cast<std::uint8_t>(LAST_LITERAL + length));
      code.push_back(value);
    }
  }
  return code;
}

}  // namespace ixtrove
