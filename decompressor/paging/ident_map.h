// Identity-mapping walk: maps [pstart, pend) with 2 MiB leaves into a
// top-level table, taking new tables from a caller's allocator and keeping
// every mapping already present.
#pragma once

#include "lib/types.h"

struct x86_mapping_info {
    void *(*alloc_pgt_page)(void *context); // zeroed 4 KiB page, or null
    void (*free_pgt_page)(void *page, void *context); // not used
    void *context;
    u64 page_flag;   // flags of 2 MiB leaves
    u64 offset;      // virtual minus physical
    bool direct_gbpages;
    u64 kernpg_flag; // flags of entries that name a lower table
};

#define PTE_PRESENT 0x1ULL
#define PTE_WRITABLE 0x2ULL
#define PTE_PSE 0x80ULL
#define PTE_GLOBAL 0x100ULL
#define PTE_BIT58 (1ULL << 58) // ignored by the processor; set in top and P4D entries made here
#define BOOT_TABLE_FLAGS 0x63ULL  // present, writable, accessed, dirty
#define BOOT_LEAF_FLAGS 0x1e3ULL  // the same plus page size and global
#define PMD_SIZE 0x200000ULL
#define PUD_SIZE 0x40000000ULL
#define P4D_SIZE 0x8000000000ULL

// 0 or -12 (no page for a new table).
int kernel_ident_mapping_init(x86_mapping_info *info, u64 *top, u64 pstart, u64 pend);
int ident_p4d_init(x86_mapping_info *info, u64 *table, u64 addr, u64 end);
int ident_pud_init(x86_mapping_info *info, u64 *table, u64 addr, u64 end);
void ident_pmd_init(x86_mapping_info *info, u64 *table, u64 addr, u64 end);
