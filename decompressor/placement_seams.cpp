// Defaults for values that the paging-level switch and the EFI stub's
// options own: 4-level paging, soft-reserved memory honoured. Weak: their
// own definitions take the place of these wherever both are linked.
#include "decompressor/placement_seams.h"

// Initialised data: set before the self-copy, which must carry it.
__attribute__((weak, section(".data"))) int pgtable_l5_enabled = 0;

__attribute__((weak)) bool __efi_soft_reserve_enabled(void) { return true; }
