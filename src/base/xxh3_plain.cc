// XXH3 built for the baseline processor.
#define IXTROVE_XXH3_KERNELS xxh3_plain_table
#define IXTROVE_XXH3_NAME "plain"
#include "base/xxh3_kernels.inc"
