// Acceptance of a range through the unaccepted-memory bitmap: every
// still-unaccepted unit that meets the range is accepted whole, one call per
// run of set bits, and its bits are cleared.
#include "cc/cc_seams.h"
#include "cc/unaccepted_memory.h"
#include "confidential/unaccepted/unaccepted_bitmap.h"

void accept_memory(u64 start, u64 size)
{
    efi_unaccepted_memory *t = unaccepted_table;
    if (!t)
        return;
    u64 base = t->phys_base;
    u64 unit = t->unit_size;
    u64 end = start + size;
    if (end < base)
        return;
    if (start < base)
        start = base;

    u64 coverage = unaccepted_table_coverage(t);
    u64 span = end - base < coverage ? end - base : coverage;
    u64 first = (start - base) / unit;
    u64 nbits = (span + unit - 1) / unit;
    for (;;) {
        u64 rs = _find_next_bit(t->bitmap, nbits, first);
        if (rs >= nbits)
            break;
        u64 re = _find_next_zero_bit(t->bitmap, nbits, rs + 1);
        platform_accept_memory(base + rs * unit, base + re * unit);
        __bitmap_clear(t->bitmap, rs, re - rs);
        first = re + 1;
    }
}
