// The XXH3-64 code this build carries, behind one small table of functions
// each: the plain build for the baseline processor, and on x86 one built for
// AVX2 as well, taken when the processor has it. Every one gives the same
// digest for the same bytes and keeps its running digest in the same state
// bytes. Digest and digest_of (xxh3.h) choose for the caller; the tests take each.
#ifndef IXTROVE_BASE_XXH3_KERNELS_H_
#define IXTROVE_BASE_XXH3_KERNELS_H_

#include <cstddef>
#include <cstdint>

namespace ixtrove {

// Room for the running state (XXH3_state_t), aligned as XXH3 asks.
constexpr std::size_t XXH3_STATE_SIZE = 576;
constexpr std::size_t XXH3_STATE_ALIGNMENT = 64;

struct Xxh3Kernels {
  const char* name;
  void (*reset)(void* state);
  void (*update)(void* state, const void* data, std::size_t size);
  std::uint64_t (*value)(const void* state);
  std::uint64_t (*digest)(const void* data, std::size_t size);
};

// The plain build: SSE2 on x86-64, scalar or the processor's own vectors
// elsewhere.
const Xxh3Kernels& xxh3_plain_kernels();
// The AVX2 build; null when this build has none or the processor lacks AVX2.
const Xxh3Kernels* xxh3_avx2_kernels();
// The fastest of those this processor runs, chosen once.
const Xxh3Kernels& xxh3_kernels();

}  // namespace ixtrove

#endif  // IXTROVE_BASE_XXH3_KERNELS_H_
