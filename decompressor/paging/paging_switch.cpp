// The boot-protocol road's paging-depth switch (see paging_switch.h).
#include "decompressor/paging/paging_switch.h"

#include "arch/primitives.h"
#include "cc/sev_paging_seams.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/cmdline_search.h"
#include "decompressor/paging/paging_geometry.h"
#include "decompressor/runtime/string_routines.h"

// Zero-initialised: only needed during the call, which sets them first.
u64 paging_switch_area;
u8 paging_switch_saved[PAGING_SWITCH_AREA_SIZE];

// "no5lvl" absent from a command line that exists, and the processor able.
static bool five_level_wanted(void)
{
    return boot_cmdline_find_option_bool("no5lvl") == 0 && cpu_has_la57();
}

static void set_five_level_parameters(void)
{
    pgtable_l5_enabled = 1;
    pgdir_shift = 48;
    ptrs_per_p4d = 512;
}

#define PTE_PRESENT 0x1ull
#define PTE_LARGE_PAGE 0x80ull // at the 1 GiB and 2 MiB levels: the entry maps memory
#define CONVENTIONAL_MEMORY_END 0x100000ull

// Pages below 1 MiB that hold a table of the live hierarchy: the area may
// hold none of them. At most the 256 pages of that MiB, each once.
static u64 paging_switch_keep[CONVENTIONAL_MEMORY_END / 4096];
static int paging_switch_keep_count;

static void keep_if_low(u64 table)
{
    if (table >= CONVENTIONAL_MEMORY_END)
        return;
    for (int i = 0; i < paging_switch_keep_count; i++)
        if (paging_switch_keep[i] == table)
            return;
    paging_switch_keep[paging_switch_keep_count++] = table;
}

// Notes every table under `table` (a table of the given level; 1 is the
// 4 KiB level, whose entries map memory and are not read).
static void keep_low_tables_under(u64 table, int level)
{
    if (level <= 1)
        return;
    const u64 *entries = (const u64 *)paging_phys(table);
    for (int i = 0; i < 512; i++) {
        u64 e = entries[i];
        if (!(e & PTE_PRESENT) || (level <= 3 && (e & PTE_LARGE_PAGE)))
            continue;
        u64 next = paging_table_address(e);
        keep_if_low(next);
        keep_low_tables_under(next, level - 1);
    }
}

// Page 0 of the area: the new top-level table.
static void fill_new_root(u64 *root, u64 top, bool to_five)
{
    if (to_five) {
        root[0] = top | PAGING_ROOT_ENTRY_FLAGS;
        return;
    }
    const u64 *old_top = (const u64 *)paging_phys(paging_table_address(top));
    memcpy(root, paging_phys(paging_table_address(old_top[0])), 4096);
}

extern "C" void switch_paging_levels(boot_params *bp, void *page)
{
    active_boot_params = bp;
    bool to_five = five_level_wanted();
    if (to_five)
        set_five_level_parameters();
    bool five_now = (prim_read_cr4() & CR4_LA57) != 0;
    if (five_now == to_five)
        return;

    // The area is cleared while the processor still walks the live tables,
    // and the new hierarchy keeps every table under the old top level: the
    // area must hold no page of the live hierarchy. The loader's tables are
    // read at their physical addresses, like the top-level table.
    u64 top = prim_read_cr3() & PAGE_TABLE_ADDRESS_MASK;
    paging_switch_keep_count = 0;
    keep_if_low(paging_table_address(top));
    keep_low_tables_under(paging_table_address(top), five_now ? 5 : 4);
    u64 area = paging_switch_choose_area(bp, paging_switch_ceiling(bp), paging_switch_keep,
                                         paging_switch_keep_count);
    paging_switch_area = area;

    u8 *low = (u8 *)paging_phys(area);
    memcpy(paging_switch_saved, low, PAGING_SWITCH_AREA_SIZE);
    memset(low, 0, PAGING_SWITCH_AREA_SIZE);
    memcpy(low + 4096, paging_trampoline_template, PAGING_TRAMPOLINE_TEMPLATE_SIZE);
    paging_trampoline_relocate(low + 4096, area + 4096);
    fill_new_root((u64 *)low, top, to_five);

    paging_trampoline_call(low + 4096, area);

    memcpy(page, low, 4096);
    prim_write_cr3((unsigned long)(uptr)page);
    memcpy(low, paging_switch_saved, PAGING_SWITCH_AREA_SIZE);
}
