// The 4-level paging geometry of the image file; the paging-level switch
// rewrites it for 5-level paging before the copy, which carries it along.
#include "decompressor/paging/paging_geometry.h"

// Zero-valued, so placed in the initialised data by name: the copy must carry
// what the switch wrote, and the zero-initialised area is cleared in it.
__attribute__((section(".data"))) u32 pgtable_l5_enabled = 0;
u32 pgdir_shift = 39;
u32 ptrs_per_p4d = 1;
