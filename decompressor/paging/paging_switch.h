// The change between 4-level and 5-level paging.
//
// switch_paging_levels(boot_params, page) is the boot-protocol road's step
// (called by the 64-bit entry before the image moves itself): it settles the
// paging-depth parameters (pgtable_l5_enabled, pgdir_shift, ptrs_per_p4d)
// and, when the depth must change, borrows an 8 KiB area of conventional
// memory below 1 MiB for the new top-level table (page 0) and a copy of the
// trampoline (page 1), saving the area's contents first and putting them
// back last. On return CR3 = page when a switch happened.
//
// The trampoline template and the helpers below are shared with the EFI
// stub, which copies the template into pages of its own.
#pragma once

#include "boot/bootparam.h"
#include "cc/sev_paging_seams.h" // encryption_mask
#include "lib/types.h"
#ifdef BOOT_HOST
#include "decompressor/placement/acpi.h" // host_low_memory
#endif

#define PAGING_SWITCH_AREA_SIZE 0x2000
#define PAGING_TRAMPOLINE_CODE_SIZE 0xa0
#define PAGING_TRAMPOLINE_TEMPLATE_SIZE 102
#define LOW_MEMORY_CEILING 0x9f000
// Below this the BIOS data area's memory size is not believed.
#define LOW_MEMORY_FLOOR 0x20000
#define BDA_BASE_MEMORY_KIB 0x413
#define BDA_EBDA_SEGMENT 0x40e
// Present, writable, user, accessed, dirty: the one entry of a new 5-level root.
#define PAGING_ROOT_ENTRY_FLAGS 0x67
// Address bits of CR3 and of a page-table entry (bits 12-51).
#define PAGE_TABLE_ADDRESS_MASK 0x000ffffffffff000ULL
#define CR4_LA57 (1ul << 12)
#define CR4_PCIDE (1ul << 17)

static_assert(PAGING_TRAMPOLINE_TEMPLATE_SIZE <= PAGING_TRAMPOLINE_CODE_SIZE, "trampoline code size");

extern "C" const u8 paging_trampoline_template[PAGING_TRAMPOLINE_TEMPLATE_SIZE];
extern "C" const u16 paging_trampoline_jump_fixup;

// Physical address of the area in use (set by each switch).
extern u64 paging_switch_area;
// The area's previous contents during a switch.
extern u8 paging_switch_saved[PAGING_SWITCH_AREA_SIZE];

extern "C" void switch_paging_levels(boot_params *bp, void *page);

// CPUID reports 5-level paging (leaf 7 exists and its ECX bit 16 is set).
bool cpu_has_la57(void);
// Highest address (4 KiB-aligned) that the area may end at.
u64 paging_switch_ceiling(const boot_params *bp);
// The area's start: the highest 8 KiB at the top of a RAM entry below the
// ceiling, taken in table order from the last entry, that holds none of the
// count pages in keep (page tables the switch still reads); else the default
// just below the ceiling (and below those pages).
u64 paging_switch_choose_area(const boot_params *bp, u64 ceiling, const u64 *keep, int count);
// The physical address of the table that a table entry (or CR3) names. An
// SEV guest's loader or firmware sets the C-bit in the entries of its tables
// too; it is no part of the address, and an address that kept it would not be
// mapped.
inline u64 paging_table_address(u64 entry) { return entry & PAGE_TABLE_ADDRESS_MASK & ~encryption_mask; }
// Adds the copy's address to its far-jump field.
void paging_trampoline_relocate(u8 *copy, u64 address);
// Calls a copied trampoline with root as the new top-level table. Paging
// cannot be turned off while CR4.PCIDE is set: the bit is cleared for the
// call and set again afterwards (root is page-aligned, so the new CR3 has
// PCID 0, as setting the bit requires).
void paging_trampoline_call(const void *code, u64 root);

// A physical address as a pointer: the switch runs identity-mapped; host
// tests place the simulated first MiB in host memory.
static inline void *paging_phys(u64 pa)
{
#ifdef BOOT_HOST
    if (pa < 0x100000 && host_low_memory)
        return host_low_memory + pa;
#endif
    uptr p = (uptr)pa;
    asm("" : "+r"(p));
    return (void *)p;
}
