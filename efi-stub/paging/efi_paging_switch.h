// The paging-depth switch under EFI: a trampoline page (and a page for a new
// top-level table) prepared below 4 GiB while boot services run, used once
// after they have ended, just before the jump into the kernel proper.
#pragma once

#include "lib/types.h"

// The trampoline's first page (code; the second is the place for a new
// top-level table), or null when none was prepared.
extern u8 *paging_trampoline;

// Descriptor table loaded for the switch and kept for the kernel proper:
// null, 32-bit code (0x08), 64-bit code (0x10), flat data (0x18).
#define PAGING_SWITCH_GDT_ENTRIES 4
#define PAGING_SWITCH_DATA_SELECTOR 0x18
extern const u64 paging_switch_gdt[PAGING_SWITCH_GDT_ENTRIES];
