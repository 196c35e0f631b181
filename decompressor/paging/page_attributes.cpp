// Attribute changes of single 4 KiB pages of the identity map, splitting a
// 2 MiB leaf into a table of 4 KiB entries when needed. The SEV-ES code
// makes its GHCB page shared, and later encrypted and not present, with it.
#include "arch/primitives.h"
#include "decompressor/paging/boot_page_tables.h"
#include "decompressor/paging/paging_geometry.h"
#include "cc/sev_paging_seams.h"

// The 2 MiB-level entry that covers address.
static u64 *pmd_entry_for(u64 address)
{
    u64 *entry = &boot_top_table[(address >> pgdir_shift) & 511];
    if (pgtable_l5_enabled)
        entry = &table_named_by(*entry)[(address >> 39) & 511];
    entry = &table_named_by(*entry)[(address >> 30) & 511];
    return &table_named_by(*entry)[(address >> 21) & 511];
}

// Replaces a 2 MiB leaf by a table of 512 4 KiB entries with the same
// flags; the table is unchanged when the pool is empty.
static int split_large_page(u64 *pmd, u64 address)
{
    u64 *pte = (u64 *)alloc_pgt_page(&page_table_allocator);
    if (!pte)
        return -12;
    u64 base = address & ~(PMD_SIZE - 1);
    u64 flags = boot_mapping_info.page_flag & ~PTE_PSE;
    for (u64 i = 0; i < 512; i++)
        pte[i] = (base + i * 4096) | flags;
    *pmd = (u64)(uptr)pte | boot_mapping_info.kernpg_flag;
    prim_write_cr3(prim_read_cr3());
    return 0;
}

static void flush_page_cache_lines(u64 page)
{
    prim_mfence();
    for (u64 line = page; line < page + 4096; line += 64)
        prim_clflush((const volatile void *)(uptr)line);
}

int change_page_attributes(u64 address, u64 set, u64 clear)
{
    // A missing mapping is made by the page-fault handler before the walk.
    // The handler changes the tables behind the compiler's back: no load of
    // the walk may be moved above this read.
    (void)*(volatile u64 *)(uptr)address;
    asm volatile("" ::: "memory");

    u64 *pmd = pmd_entry_for(address);
    if ((*pmd & PTE_PSE) && split_large_page(pmd, address))
        return -12;
    u64 *pte = &table_named_by(*pmd)[(address >> 12) & 511];
    u64 page = address & ~0xfffULL;

    if ((set | clear) & encryption_mask) {
        flush_page_cache_lines(page);
        if (clear)
            snp_make_page_shared(page);
    }
    *pte = (*pte | set) & ~clear;
    if (set & encryption_mask)
        snp_make_page_private(page);

    prim_write_cr3(prim_read_cr3());
    return 0;
}

int map_page_decrypted(u64 address) { return change_page_attributes(address, 0, encryption_mask); }
int map_page_encrypted(u64 address) { return change_page_attributes(address, encryption_mask, 0); }
int map_page_not_present(u64 address) { return change_page_attributes(address, 0, PTE_PRESENT); }
