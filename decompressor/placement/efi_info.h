// Read-only look-ups in the firmware record that an EFI boot leaves in
// boot_params: which kind of firmware record is present, where the system
// table and its configuration table are, and which address a GUID has in it.
// Nothing here allocates, prints or keeps state.
#pragma once

#include "boot/bootparam.h"
#include "efi/efi_records.h"
#include "lib/types.h"

enum efi_loader_kind_t : int {
    EFI_LOADER_64 = 0,   // "EL64": 64-bit firmware
    EFI_LOADER_32 = 1,   // "EL32": 32-bit firmware on a 64-bit processor
    EFI_LOADER_NONE = 2, // no usable firmware record
};

efi_loader_kind_t efi_loader_kind(const boot_params *bp);
u64 efi_system_table_address(const boot_params *bp);
// 0 on success, -22 when there is no usable record (outputs untouched then).
int efi_config_table_location(const boot_params *bp, u64 *address, u32 *count);
// The address published under guid, or 0.
u64 efi_vendor_table_by_guid(const boot_params *bp, u64 table, u32 count, efi_guid_t guid);
