// The paging depth: 4-level paging in the image; the paging-level switch
// sets it for 5-level paging. Weak: a build that brings its own definition
// takes the place of this one.
#include "boot/placement_seams.h"

// Initialised data: set before the self-copy, which must carry it.
__attribute__((weak, section(".data"))) u32 pgtable_l5_enabled = 0;
