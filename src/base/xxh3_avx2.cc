// XXH3 built for AVX2 (this file alone is compiled with -mavx2, on x86 only);
// taken only when the processor has AVX2 (xxh3_kernels in
// xxh3.cc).
#ifndef __AVX2__
#error "xxh3_avx2.cc is compiled with -mavx2"
#endif
#define XXH_VECTOR XXH_AVX2
#define IXTROVE_XXH3_KERNELS xxh3_avx2_table
#define IXTROVE_XXH3_NAME "avx2"
#include "base/xxh3_kernels.inc"
