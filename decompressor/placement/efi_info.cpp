// Look-ups in the EFI firmware record of boot_params. Everything is read in
// place at its physical address (the decompressor runs identity-mapped).
#include "decompressor/placement/efi_info.h"

#include "boot/setup_data_chain.h"
#include "decompressor/runtime/string_routines.h"


// Classifies the firmware record by its four signature bytes, and every other look-up here except
// the plain system table address depends on that class. The class decides whether the system table
// and configuration table entries are read with the 64-bit or the 32-bit layout. A caller first
// gets the table address and count from the system table, then passes both on to search for a
// GUID. The same boot_params must serve both steps, or the entries would be read with the wrong
// stride.
efi_loader_kind_t efi_loader_kind(const boot_params *bp)
{
    const char *sig = (const char *)&bp->efi_info.efi_loader_signature;
    if (!strncmp(sig, "EL64", 4))
        return EFI_LOADER_64;
    if (!strncmp(sig, "EL32", 4))
        return EFI_LOADER_32;
    return EFI_LOADER_NONE;
}

u64 efi_system_table_address(const boot_params *bp)
{
    return (u64)bp->efi_info.efi_systab | ((u64)bp->efi_info.efi_systab_hi << 32);
}

// The configuration-table address a SETUP_DATA_EFI_TABLES node overrides
// the system table's with: the first such node's `tables`, 0 when none.
static u64 efi_setup_data_tables(const boot_params *bp)
{
    // This override is consulted for 64-bit firmware only. The entry count still comes from the
    // system table, so the replacement table is read with that count.
    const setup_data *node = setup_data_find_type(bp, SETUP_DATA_EFI_TABLES);
    return node ? ((const efi_setup_data *)node->data)->tables : 0;
}

int efi_config_table_location(const boot_params *bp, u64 *address, u32 *count)
{
    // All failure checks come before the first store, which is what keeps the outputs untouched on
    // -22.
    if (!address || !count)
        return -22;
    u64 systab = efi_system_table_address(bp);
    if (!systab)
        return -22;

    switch (efi_loader_kind(bp)) {
    case EFI_LOADER_64: {
        const efi_system_table_64_t *st = (const efi_system_table_64_t *)(uptr)systab;
        u64 tables = efi_setup_data_tables(bp);
        *address = tables ? tables : st->tables;
        *count = (u32)st->nr_tables;
        return 0;
    }
    case EFI_LOADER_32: {
        const efi_system_table_32_t *st = (const efi_system_table_32_t *)(uptr)systab;
        *address = st->tables;
        *count = st->nr_tables;
        return 0;
    }
    default:
        return -22;
    }
}

u64 efi_vendor_table_by_guid(const boot_params *bp, u64 table, u32 count, efi_guid_t guid)
{
    efi_loader_kind_t kind = efi_loader_kind(bp);
    // Without this check an absent record would fall into the 32-bit branch below and be read with
    // that layout.
    if (kind == EFI_LOADER_NONE || !count)
        return 0;

    for (u32 i = 0; i < count; i++) {
        if (kind == EFI_LOADER_64) {
            // The pointer is cast before i is added, so the step is one whole entry of this
            // layout. The first matching GUID wins, and an entry whose address is 0 looks the same
            // to the caller as a missing one.
            const efi_config_table_64_t *e = (const efi_config_table_64_t *)(uptr)table + i;
            if (!memcmp(&e->guid, &guid, sizeof(guid)))
                return e->table;
        } else {
            const efi_config_table_32_t *e = (const efi_config_table_32_t *)(uptr)table + i;
            if (!memcmp(&e->guid, &guid, sizeof(guid)))
                return e->table;
        }
    }
    return 0;
}
