// Unaccepted memory: the bitmap table that the EFI stub publishes and the
// kernel proper takes over, and the acceptance of memory on whichever
// confidential-guest platform the image runs on.
#pragma once

#include "efi/efi_memory_map.h"
#include "efi/efi_records.h"
#include "lib/types.h"

// Bytes of memory per bitmap bit in the tables built here.
constexpr u32 EFI_UNACCEPTED_UNIT = 0x200000;

#define UNACCEPTED_MEMORY_TABLE_GUID \
    EFI_GUID(0xd5d1de3c, 0x105c, 0x44f9, 0x9e, 0xa9, 0xbc, 0xef, 0x98, 0x12, 0x00, 0x31)

// The published table; bit n of the bitmap set: the unit
// [phys_base + n * unit_size, + unit_size) is still unaccepted.
struct efi_unaccepted_memory {
    u32 version;
    u32 unit_size;
    u64 phys_base;
    u64 size; // bitmap bytes
    u64 bitmap[];
};
static_assert(BOOT_OFFSET_OF(efi_unaccepted_memory, unit_size) == 4, "unit_size offset");
static_assert(BOOT_OFFSET_OF(efi_unaccepted_memory, phys_base) == 8, "phys_base offset");
static_assert(BOOT_OFFSET_OF(efi_unaccepted_memory, size) == 16, "size offset");
static_assert(BOOT_OFFSET_OF(efi_unaccepted_memory, bitmap) == 24, "bitmap offset");
static_assert(sizeof(efi_unaccepted_memory) == 24, "table header size");

// The table in use, null when there is none.
extern efi_unaccepted_memory *unaccepted_table;
// The cached TDX probe of platform_accept_memory.
extern u8 accept_platform_probed;
extern u8 accept_platform_is_tdx;

// True when the table is version 1 and its geometry can be used: a unit that
// is a power of two of at least 4 KiB, a base on a unit boundary, and a
// coverage (size * 8 units from phys_base, plus one unit of rounding) that
// fits in 64 bits. Any other table is treated as one of an unknown version.
bool unaccepted_table_is_sound(const efi_unaccepted_memory *table);
// Bytes of memory the bitmap covers (size * 8 * unit_size); the table must
// be sound.
u64 unaccepted_table_coverage(const efi_unaccepted_memory *table);

// Accepts [start, end) on the platform the guest runs on; does not return
// on failure.
void platform_accept_memory(u64 start, u64 end);

// Calls into the platforms' own acceptance.
bool tdx_accept_memory(u64 start, u64 end);
bool snp_is_active(void);
void snp_accept_memory(u64 start, u64 end);

// The EFI stub's side: the bitmap table built from the memory map of
// descriptors entries and installed before ExitBootServices, and the
// recording of one unaccepted range while the final map is converted.
efi_status_t efi_create_unaccepted_table(u64 descriptors, efi_boot_memory_map *map);
void efi_record_unaccepted_range(u64 start, u64 end);

#define UNACCEPTED_MSG_UNKNOWN_VERSION "Unknown version of unaccepted memory table\n"
#define UNACCEPTED_MSG_UNKNOWN_PLATFORM "Cannot accept memory: unknown platform\n"
#define UNACCEPTED_MSG_TDX_FAILED "TDX: Failed to accept memory\n"
#define UNACCEPTED_MSG_NO_CONFIG_TABLE "EFI config table not found."
