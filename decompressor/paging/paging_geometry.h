// Paging depth parameters: 4-level values in the image; the paging-level
// switch sets the 5-level ones before the page tables are built. All live in
// the initialised data so that the self-copy carries them.
#pragma once

#include "boot/placement_seams.h" // pgtable_l5_enabled
#include "lib/types.h"

extern u32 pgdir_shift;  // 39, or 48 with 5-level paging
extern u32 ptrs_per_p4d; // 1, or 512 with 5-level paging
