// XXH3-64 (seed 0), the digest of the package's digest block and of the
// restore point's files.
#ifndef IXTROVE_BASE_XXH3_H_
#define IXTROVE_BASE_XXH3_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/xxh3_kernels.h"

namespace ixtrove {

// A running XXH3-64 digest.
class Digest {
 public:
  Digest();
  void update(const void* data, std::size_t size);
  std::uint64_t value() const;

 private:
  alignas(XXH3_STATE_ALIGNMENT) std::array<unsigned char, XXH3_STATE_SIZE> state_;
};

std::uint64_t digest_of(std::span<const std::uint8_t> bytes);

}  // namespace ixtrove

#endif  // IXTROVE_BASE_XXH3_H_
