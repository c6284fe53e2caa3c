#include "pack/run_length.h"

namespace ixtrove {

namespace {

constexpr std::uint8_t LAST_LITERAL = 0xC0;
constexpr std::size_t LONGEST_RUN = 0xFF - LAST_LITERAL;

}  // namespace

ByteString pack_runs(std::span<const std::uint8_t> data) {
  // At most two code bytes per input byte: a lone high byte as a run of one.
  ByteString code(2 * data.size());
  std::size_t out = 0;
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint8_t value = data[i];
    std::size_t length = 1;
    while (i + length < data.size() && data[i + length] == value) ++length;
    i += length;
    // Whole runs of 63, then the rest: a literal value of one or two bytes
    // costs no more as literals than as a run.
    for (; length >= LONGEST_RUN; length -= LONGEST_RUN) {
      code[out++] = static_cast<std::uint8_t>(LAST_LITERAL + LONGEST_RUN);
      code[out++] = value;
    }
    if (length == 0) continue;
    if (value <= LAST_LITERAL && length <= 2) {
      code[out++] = value;
      if (length == 2) code[out++] = value;
    } else {
      code[out++] = static_cast<std::uint8_t>(LAST_LITERAL + length);
      code[out++] = value;
    }
  }
  code.resize(out);
  code.shrink_to_fit();
  return code;
}

}  // namespace ixtrove
