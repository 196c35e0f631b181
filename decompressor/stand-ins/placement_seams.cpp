// The paging depth's 4-level default for host tests that link the placement
// without the paging code (decompressor/paging/paging_geometry.cpp holds the
// image's own). Weak: where both are linked, that one serves.
#include "boot/placement_seams.h"

// Initialised data: set before the self-copy, which must carry it.
__attribute__((weak, section(".data"))) u32 pgtable_l5_enabled = 0;
