// The identity-mapping walk over the four (or five) table levels. Every leaf
// made here is a 2 MiB page; entries already present are kept, so the walk
// can run again over a range that is partly mapped.
#include "decompressor/paging/ident_map.h"

#include "decompressor/paging/boot_page_tables.h"
#include "decompressor/paging/paging_geometry.h"
#include "cc/sev_paging_seams.h"

// Start of the step after addr, clamped to end (also when addr + step wraps).
static u64 step_end(u64 addr, u64 step, u64 end)
{
    u64 next = (addr & ~(step - 1)) + step;
    return (next - 1 < end - 1) ? next : end;
}

static u64 *new_table(x86_mapping_info *info)
{
    return (u64 *)info->alloc_pgt_page(info->context);
}

void ident_pmd_init(x86_mapping_info *info, u64 *table, u64 addr, u64 end)
{
    addr &= ~(PMD_SIZE - 1);
    for (; addr < end; addr += PMD_SIZE) {
        u64 *entry = &table[(addr >> 21) & 511];
        if (*entry & (PTE_PRESENT | PTE_PSE | PTE_GLOBAL))
            continue;
        *entry = (addr - info->offset) | info->page_flag;
        if (addr + PMD_SIZE < addr)
            break;
    }
}

int ident_pud_init(x86_mapping_info *info, u64 *table, u64 addr, u64 end)
{
    for (u64 next; addr < end; addr = next) {
        next = step_end(addr, PUD_SIZE, end);
        u64 *entry = &table[(addr >> 30) & 511];
        if (*entry & PTE_PSE)
            continue;
        if (*entry & PTE_PRESENT) {
            ident_pmd_init(info, table_named_by(*entry), addr, next);
            continue;
        }
        u64 *pmd = new_table(info);
        if (!pmd)
            return -12;
        ident_pmd_init(info, pmd, addr, next);
        *entry = (u64)(uptr)pmd | info->kernpg_flag;
    }
    return 0;
}

int ident_p4d_init(x86_mapping_info *info, u64 *table, u64 addr, u64 end)
{
    for (u64 next; addr < end; addr = next) {
        next = step_end(addr, P4D_SIZE, end);
        u64 *entry = &table[(addr >> 39) & (ptrs_per_p4d - 1)];
        if (*entry & PTE_PRESENT) {
            if (ident_pud_init(info, table_named_by(*entry), addr, next))
                return -12;
            continue;
        }
        u64 *pud = new_table(info);
        if (!pud)
            return -12;
        if (ident_pud_init(info, pud, addr, next))
            return -12;
        *entry = (u64)(uptr)pud | info->kernpg_flag | PTE_BIT58;
    }
    return 0;
}

int kernel_ident_mapping_init(x86_mapping_info *info, u64 *top, u64 pstart, u64 pend)
{
    u64 addr = pstart + info->offset;
    u64 end = pend + info->offset;
    if (!info->kernpg_flag)
        info->kernpg_flag = encryption_mask | BOOT_TABLE_FLAGS;

    const u64 step = 1ULL << pgdir_shift;
    for (u64 next; addr < end; addr = next) {
        next = step_end(addr, step, end);
        if (!pgtable_l5_enabled) {
            // The P4D level is folded: the top-level entry is a table of one.
            if (ident_p4d_init(info, &top[(addr >> 39) & 511], addr, next))
                return -12;
            continue;
        }
        u64 *entry = &top[(addr >> 48) & 511];
        if (*entry & PTE_PRESENT) {
            if (ident_p4d_init(info, table_named_by(*entry), addr, next))
                return -12;
            continue;
        }
        u64 *p4d = new_table(info);
        if (!p4d)
            return -12;
        if (ident_p4d_init(info, p4d, addr, next))
            return -12;
        *entry = (u64)(uptr)p4d | info->kernpg_flag | PTE_BIT58;
    }
    return 0;
}
