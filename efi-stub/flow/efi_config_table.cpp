// Look-up of a configuration table by GUID in the firmware's width.
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/efi_stub.h"

u64 efi_find_config_table(const efi_guid_t &guid)
{
    u64 systab = efi_system_table_addr();
    u64 tables = efi_read_field(systab, BOOT_OFFSET_OF(efi_system_table_64_t, tables),
                                BOOT_OFFSET_OF(efi_system_table_32_t, tables));
    s32 count = (s32)efi_read_field(systab, BOOT_OFFSET_OF(efi_system_table_64_t, nr_tables),
                                    BOOT_OFFSET_OF(efi_system_table_32_t, nr_tables));
    u64 stride = efi_is_native_64bit ? sizeof(efi_config_table_64_t) : sizeof(efi_config_table_32_t);
    for (s32 i = 0; i < count; i++) {
        u64 entry = tables + (u64)i * stride;
        if (memcmp((const void *)(uptr)entry, &guid, sizeof(efi_guid_t)))
            continue;
        if (efi_is_native_64bit)
            return ((const efi_config_table_64_t *)(uptr)entry)->table;
        return ((const efi_config_table_32_t *)(uptr)entry)->table;
    }
    return 0;
}
