// The boot-protocol road's look-up of the unaccepted-memory table that an
// earlier EFI stage published.
#include "cc/cc_seams.h"
#include "cc/unaccepted_memory.h"
#include "decompressor/placement/efi_info.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/early_console.h"

// Follows the firmware record in boot_params to the configuration table, looks up one GUID there
// and stores the address in unaccepted_table, where accept_memory finds it. Every false return
// leaves that pointer untouched.
bool find_unaccepted_memory_table(void)
{
    const boot_params *bp = active_boot_params;
    if (efi_loader_kind(bp) == EFI_LOADER_NONE)
        return false;
    u64 tables = 0;
    u32 count = 0;
    if (efi_config_table_location(bp, &tables, &count)) {
        warn(UNACCEPTED_MSG_NO_CONFIG_TABLE);
        return false;
    }
    u64 found = efi_vendor_table_by_guid(bp, tables, count, UNACCEPTED_MEMORY_TABLE_GUID);
    if (!found)
        return false;
    efi_unaccepted_memory *table = (efi_unaccepted_memory *)(uptr)found;
    // An unusable table stops the boot, since false would make extract_payload skip acceptance.
    if (!unaccepted_table_is_sound(table))
        boot_fatal(UNACCEPTED_MSG_UNKNOWN_VERSION);
    unaccepted_table = table;
    return true;
}
