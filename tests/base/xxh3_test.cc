#include "base/xxh3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace ixtrove {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// XXH3-64 (seed 0) of a few inputs, one for each way the digest goes: the
// empty input (the value XXH3's own sanity table states), "abc", 200 bytes
// (129 to 240), and 100,000 bytes (many stripes and blocks, and a tail). The
// last three are pattern() as `xxhsum -H3` of Debian's xxhash 0.8.1 gives them.
struct Known {
  std::vector<std::uint8_t> bytes;
  std::uint64_t digest;
};

std::vector<Known> known_digests() {
  return {{{}, 0x2d06800538d394c2},
          {{'a', 'b', 'c'}, 0x78af5f94892f3950},
          {pattern(200), 0x746cd0025327bf5b},
          {pattern(100000), 0x0c056f6fcc340974}};
}

std::uint64_t streamed(const Xxh3Kernels& kernels, const std::vector<std::uint8_t>& bytes) {
  alignas(XXH3_STATE_ALIGNMENT) unsigned char state[XXH3_STATE_SIZE] = {};
  kernels.reset(state);
  // Uneven pieces, so that they start and end inside stripes and blocks.
  for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1) {
    piece = std::min(piece, bytes.size() - at);
    kernels.update(state, bytes.data() + at, piece);
  }
  return kernels.value(state);
}

TEST(Xxh3Test, EveryBuildGivesTheKnownDigests) {
  std::vector<const Xxh3Kernels*> builds = {&xxh3_plain_kernels()};
  if (xxh3_avx2_kernels() != nullptr) builds.push_back(xxh3_avx2_kernels());
  for (const Xxh3Kernels* kernels : builds) {
    for (const Known& known : known_digests()) {
      SCOPED_TRACE(std::string(kernels->name) + ", " + std::to_string(known.bytes.size()) + " bytes");
      EXPECT_EQ(kernels->digest(known.bytes.data(), known.bytes.size()), known.digest);
      EXPECT_EQ(streamed(*kernels, known.bytes), known.digest);
    }
  }
  for (const Known& known : known_digests()) {
    Digest digest;
    digest.update(known.bytes.data(), known.bytes.size());
    EXPECT_EQ(digest.value(), known.digest);
    EXPECT_EQ(digest_of(known.bytes), known.digest);
  }
}

}  // namespace
}  // namespace ixtrove
