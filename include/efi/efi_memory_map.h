// The EFI stub's memory-map snapshot, which it publishes as a configuration
// table and which the unaccepted-memory table builder reads as well.
#pragma once

#include "efi/efi_records.h"
#include "lib/types.h"

// The memory-map snapshot: header and descriptors in one pool buffer. Its
// layout is an interface (it is published as a configuration table).
struct efi_boot_memory_map {
    u64 map_size;
    u64 desc_size;
    u32 desc_ver;
    u32 pad;
    u64 map_key;
    u64 buff_size;
    u8 descriptors[];
};
static_assert(BOOT_OFFSET_OF(efi_boot_memory_map, map_key) == 0x18);
static_assert(BOOT_OFFSET_OF(efi_boot_memory_map, buff_size) == 0x20);
static_assert(BOOT_OFFSET_OF(efi_boot_memory_map, descriptors) == 0x28);
static_assert(sizeof(efi_boot_memory_map) == 0x28);

#define STUB_MEMMAP_TABLE_GUID \
    EFI_GUID(0x800f683f, 0xd08b, 0x423a, 0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4)
