// The memory table of boot_params with its SETUP_DATA_E820_EXTRA overflow.
#include "boot/setup_data_chain.h"

// Maps a record number to its place, first in the fixed table and then in an extra setup_data
// block, and publishes the final count. Records are written through the slots first; storing the
// count then links the block into the chain if it is needed.
boot_e820_entry *e820_record_slot(boot_params *bp, setup_data *extra, u32 extra_capacity, u32 n)
{
    if (n < BOOT_E820_SLOTS)
        return &bp->e820_table[n];
    if (!extra || n - BOOT_E820_SLOTS >= extra_capacity)
        return nullptr;
    return (boot_e820_entry *)extra->data + (n - BOOT_E820_SLOTS);
}

int e820_store_with_overflow(boot_params *bp, u32 count, setup_data *extra, u32 extra_capacity)
{
    if (count <= BOOT_E820_SLOTS) {
        bp->e820_entries = (u8)count;
        return 0;
    }
    u32 overflow = count - BOOT_E820_SLOTS;
    if (!extra || extra_capacity < overflow)
        return -12;
    // Checked before the block's header is filled in, so a refusal changes nothing.
    if (!setup_data_chain_has_room(bp))
        return -22;
    extra->type = SETUP_DATA_E820_EXTRA;
    extra->len = overflow * (u32)sizeof(boot_e820_entry);
    int rc = setup_data_append(bp, extra);
    if (rc == 0)
        bp->e820_entries = BOOT_E820_SLOTS;
    return rc;
}
