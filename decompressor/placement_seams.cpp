// Defaults for values that the paging-level switch and the EFI stub's
// options own: 4-level paging, soft-reserved memory honoured.
#include "decompressor/placement_seams.h"

// Initialised data: set before the self-copy, which must carry it.
__attribute__((section(".data"))) int pgtable_l5_enabled = 0;

bool __efi_soft_reserve_enabled(void) { return true; }
