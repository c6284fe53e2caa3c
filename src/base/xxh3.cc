/*
 * Picks one XXH3 implementation for the process and sends every digest call through its function
 * table, so a Digest is reset, updated and read by the same code.
 */
#include "base/xxh3.h"

namespace ixtrove {

// The tables of xxh3_plain.cc and xxh3_avx2.cc.
extern const Xxh3Kernels xxh3_plain_table;
#ifdef IXTROVE_XXH3_AVX2
extern const Xxh3Kernels xxh3_avx2_table;
#endif

const Xxh3Kernels* xxh3_avx2_kernels() {
#ifdef IXTROVE_XXH3_AVX2
  // Needed before the query below in case a digest is taken during static initialization.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &xxh3_avx2_table;
#endif
  return nullptr;
}

const Xxh3Kernels& xxh3_plain_kernels() { return xxh3_plain_table; }

const Xxh3Kernels& xxh3_kernels() {
  static const Xxh3Kernels& chosen = xxh3_avx2_kernels() != nullptr ? *xxh3_avx2_kernels() : xxh3_plain_kernels();
  return chosen;
}

Digest::Digest() : state_{} { xxh3_kernels().reset(state_.data()); }

void Digest::update(const void* data, std::size_t size) {
  // An empty update never reaches the kernel, so `data` may then be null.
  if (size != 0) xxh3_kernels().update(state_.data(), data, size);
}

std::uint64_t Digest::value() const { return xxh3_kernels().value(state_.data()); }

std::uint64_t digest_of(std::span<const std::uint8_t> bytes) {
  return xxh3_kernels().digest(bytes.data(), bytes.size());
}

}  // namespace ixtrove
