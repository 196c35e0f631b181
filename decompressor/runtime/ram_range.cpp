// Coverage of a range by the records of a memory table.
#include "decompressor/runtime/ram_range.h"

// Any record type counts when any_type is set, else only E820_TYPE_RAM.
static bool e820_range_covered(const boot_e820_entry *table, u32 count, u64 start, u64 size, bool any_type)
{
    u64 end = start + size;
    if (end < start)
        return false;
    // Each pass moves pos to the end of a record that holds it; a record
    // can do so once, so count passes suffice.
    u64 pos = start;
    for (u32 pass = 0; pos < end && pass < count; pass++) {
        bool moved = false;
        for (u32 i = 0; i < count; i++) {
            const boot_e820_entry &e = table[i];
            if (!any_type && e.type != E820_TYPE_RAM)
                continue;
            u64 e_end = e.addr + e.size;
            if (e_end < e.addr)
                e_end = ~0ull;
            if (e.addr <= pos && pos < e_end) {
                pos = e_end;
                moved = true;
            }
        }
        if (!moved)
            return false;
    }
    return pos >= end;
}

bool e820_range_is_ram(const boot_e820_entry *table, u32 count, u64 start, u64 size)
{
    return e820_range_covered(table, count, start, size, false);
}

bool e820_range_is_listed(const boot_e820_entry *table, u32 count, u64 start, u64 size)
{
    return e820_range_covered(table, count, start, size, true);
}
