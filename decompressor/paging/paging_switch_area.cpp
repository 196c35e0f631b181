// Where the boot-protocol paging switch borrows its 8 KiB: below the top of
// conventional memory as the BIOS data area gives it (or a fixed ceiling
// under EFI, where that area means nothing), at the top of a RAM entry of
// the memory table.
#include "decompressor/paging/paging_switch.h"

// A BIOS data area word (0x413 is not 2-byte aligned).
static u16 bda_word(u64 pa)
{
    u16 v;
    __builtin_memcpy(&v, paging_phys(pa), 2);
    return v;
}

u64 paging_switch_ceiling(const boot_params *bp)
{
    u32 signature = bp->efi_info.efi_loader_signature;
    if (signature == LOADER_SIG_EFI32 || signature == LOADER_SIG_EFI64)
        return LOW_MEMORY_CEILING;

    u64 ceiling = (u64)bda_word(BDA_BASE_MEMORY_KIB) << 10;
    if (ceiling < LOW_MEMORY_FLOOR || ceiling > LOW_MEMORY_CEILING)
        ceiling = LOW_MEMORY_CEILING;
    u64 ebda = (u64)bda_word(BDA_EBDA_SEGMENT) << 4;
    if (ebda > LOW_MEMORY_FLOOR && ebda < ceiling)
        ceiling = ebda;
    return ceiling & ~0xfffULL;
}

// Lowers end until [end - 8 KiB, end) holds none of the kept pages.
static u64 end_below_kept(u64 end, const u64 *keep, int count)
{
    bool moved = true;
    while (moved) {
        moved = false;
        for (int i = 0; i < count; i++) {
            u64 page = keep[i] & ~0xfffULL;
            if (page < end && page + 0x1000 > end - PAGING_SWITCH_AREA_SIZE) {
                end = page;
                moved = true;
            }
        }
    }
    return end;
}

u64 paging_switch_choose_area(const boot_params *bp, u64 ceiling, const u64 *keep, int count)
{
    int entries = bp->e820_entries < BOOT_E820_SLOTS ? bp->e820_entries : BOOT_E820_SLOTS;
    for (int i = entries - 1; i >= 0; i--) {
        const boot_e820_entry *e = &bp->e820_table[i];
        if (e->addr >= ceiling || e->type != E820_TYPE_RAM)
            continue;
        u64 end = e->size < ceiling - e->addr ? e->addr + e->size : ceiling;
        end = end_below_kept(end & ~0xfffULL, keep, count);
        if (end < PAGING_SWITCH_AREA_SIZE)
            break;
        u64 candidate = end - PAGING_SWITCH_AREA_SIZE;
        if (candidate < e->addr)
            continue;
        return candidate;
    }
    return end_below_kept(ceiling, keep, count) - PAGING_SWITCH_AREA_SIZE;
}
