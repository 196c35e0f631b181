// The 4-level paging geometry of the image file; the paging-level switch
// rewrites it for 5-level paging before the copy, which carries it along.
#include "decompressor/paging/paging_geometry.h"

u32 pgdir_shift = 39;
u32 ptrs_per_p4d = 1;
