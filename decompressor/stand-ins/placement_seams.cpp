// Default of the paging depth that the paging-level switch owns: 4-level
// paging. Weak: the switch's own definition takes the place of this one
// wherever both are linked.
#include "boot/placement_seams.h"

// Initialised data: set before the self-copy, which must carry it.
__attribute__((weak, section(".data"))) int pgtable_l5_enabled = 0;
