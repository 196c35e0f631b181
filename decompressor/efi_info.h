// Read-only look-ups in the firmware record that an EFI boot leaves in
// boot_params: which kind of firmware record is present, where the system
// table and its configuration table are, and which address a GUID has in it.
// Nothing here allocates, prints or keeps state.
#pragma once

#include "lib/types.h"

struct boot_params;

enum efi_loader_kind_t : int {
    EFI_LOADER_64 = 0,   // "EL64": 64-bit firmware
    EFI_LOADER_32 = 1,   // "EL32": 32-bit firmware on a 64-bit processor
    EFI_LOADER_NONE = 2, // no usable firmware record
};

// A UEFI GUID as it lies in memory (16 bytes, compared byte for byte).
struct efi_guid_t {
    u32 data1;
    u16 data2;
    u16 data3;
    u8 data4[8];
};
static_assert(sizeof(efi_guid_t) == 16, "efi_guid_t layout");

#define EFI_GUID(a, b, c, d0, d1, d2, d3, d4, d5, d6, d7) \
    efi_guid_t{(a), (b), (c), {(d0), (d1), (d2), (d3), (d4), (d5), (d6), (d7)}}

// Layouts read in place (offsets of the UEFI specification).
#define EFI_SYSTAB64_NR_TABLES 0x68 // u64, only the low 32 bits are used
#define EFI_SYSTAB64_TABLES 0x70    // u64
#define EFI_SYSTAB32_NR_TABLES 0x40 // u32
#define EFI_SYSTAB32_TABLES 0x44    // u32
#define EFI_CONFIG_TABLE64_SIZE 24  // GUID, u64 address
#define EFI_CONFIG_TABLE32_SIZE 20  // GUID, u32 address

// Payload of a SETUP_DATA_EFI_TABLES node (only `tables` is read).
struct efi_setup_data {
    u64 fw_vendor;
    u64 __unused;
    u64 tables;
    u64 smbios;
    u64 reserved[8];
};
static_assert(sizeof(efi_setup_data) == 96, "efi_setup_data layout");
static_assert(BOOT_OFFSET_OF(efi_setup_data, tables) == 16, "efi_setup_data.tables");

efi_loader_kind_t efi_loader_kind(const boot_params *bp);
u64 efi_system_table_address(const boot_params *bp);
// 0 on success, -22 when there is no usable record (outputs untouched then).
int efi_config_table_location(const boot_params *bp, u64 *address, u32 *count);
// The address published under guid, or 0.
u64 efi_vendor_table_by_guid(const boot_params *bp, u64 table, u32 count, efi_guid_t guid);
