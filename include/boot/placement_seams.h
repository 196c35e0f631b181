// Values that other parts of the image own and the placement reads:
// the paging depth (decompressor/paging/paging_geometry.cpp, set by the
// paging-level switch) and the EFI stub's soft-reserve option
// (efi-stub/flow/efi_options.cpp).
#pragma once

#include "lib/types.h"

// 1 when 5-level paging is enabled; 0 (4-level) in the image.
extern u32 pgtable_l5_enabled;
// True unless the "efi=nosoftreserve" option was given.
bool __efi_soft_reserve_enabled(void);
