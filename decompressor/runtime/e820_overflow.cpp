// The memory table of boot_params with its SETUP_DATA_E820_EXTRA overflow.
#include "boot/setup_data_chain.h"

namespace {

void copy_records(boot_e820_entry *dest, const boot_e820_entry *src, u32 count)
{
    for (u32 i = 0; i < count; i++)
        dest[i] = src[i];
}

} // namespace

int e820_store_with_overflow(boot_params *bp, const boot_e820_entry *records, u32 count,
                             setup_data *extra, u32 extra_capacity)
{
    u32 in_table = count < BOOT_E820_SLOTS ? count : BOOT_E820_SLOTS;
    u32 overflow = count - in_table;

    if (overflow != 0) {
        if (!extra || extra_capacity < overflow)
            return -12;
        if (!setup_data_chain_has_room(bp))
            return -22;
    }
    copy_records(bp->e820_table, records, in_table);
    bp->e820_entries = (u8)in_table;
    if (overflow == 0)
        return 0;

    extra->type = SETUP_DATA_E820_EXTRA;
    extra->len = overflow * (u32)sizeof(boot_e820_entry);
    copy_records((boot_e820_entry *)extra->data, records + in_table, overflow);
    return setup_data_append(bp, extra);
}
