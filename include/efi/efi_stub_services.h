// The EFI stub's services that other parts call while boot services last:
// levelled messages (the "\x01" level marker of efi_console.h), the
// formatted fatal stop, pool memory and the configuration-table look-up.
#pragma once

#include "efi/efi_records.h"
#include "lib/types.h"

// 0 when suppressed, -1 when cut at 255 bytes, else the formatted length.
int efi_log_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats into fatal_error_buffer, drops a final line feed and stops
// the machine through boot_fatal.
BOOT_NORETURN void boot_fatal_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

efi_status_t efi_allocate_pool(u32 memory_type, u64 size, void **buffer);
void efi_free_pool(void *buffer);
// Address of the configuration table registered under guid, or 0.
u64 efi_find_config_table(const efi_guid_t &guid);
