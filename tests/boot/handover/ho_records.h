// Firmware records the hand-over test loader needs beyond the stub's own
// (include/efi/efi_records.h): the simple file system and file protocols, in
// both widths, and the loader's choice of width.
#pragma once

#include "efi/efi_records.h"
#include "lib/types.h"

// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL: u64 revision, then OpenVolume.
struct efi_simple_fs_64_t {
    u64 revision;
    u64 open_volume;
};
struct efi_simple_fs_32_t {
    u64 revision;
    u32 open_volume;
};
static_assert(BOOT_OFFSET_OF(efi_simple_fs_64_t, open_volume) == 8);
static_assert(BOOT_OFFSET_OF(efi_simple_fs_32_t, open_volume) == 8);

// EFI_FILE_PROTOCOL: u64 revision, then the functions in this order.
enum efi_file_fn_index : unsigned {
    EFI_FILE_OPEN = 0,
    EFI_FILE_CLOSE = 1,
    EFI_FILE_DELETE = 2,
    EFI_FILE_READ = 3,
    EFI_FILE_WRITE = 4,
    EFI_FILE_GET_POSITION = 5,
    EFI_FILE_SET_POSITION = 6,
    EFI_FILE_GET_INFO = 7,
    EFI_FILE_FN_COUNT = 8,
};
struct efi_file_64_t {
    u64 revision;
    u64 fn[EFI_FILE_FN_COUNT];
};
struct efi_file_32_t {
    u64 revision;
    u32 fn[EFI_FILE_FN_COUNT];
};
static_assert(BOOT_OFFSET_OF(efi_file_64_t, fn[EFI_FILE_READ]) == 0x20);
static_assert(BOOT_OFFSET_OF(efi_file_64_t, fn[EFI_FILE_SET_POSITION]) == 0x38);
static_assert(BOOT_OFFSET_OF(efi_file_32_t, fn[EFI_FILE_READ]) == 0x14);
static_assert(BOOT_OFFSET_OF(efi_file_32_t, fn[EFI_FILE_SET_POSITION]) == 0x20);

#define EFI_FILE_MODE_READ 1ull

#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID \
    EFI_GUID(0x964e5b22, 0x6459, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b)

// The loader is built once per firmware width; every record it reads is
// the one of its own width, and firmware functions use the firmware's
// calling convention (Microsoft x64, or cdecl on 32-bit firmware).
#if defined(__x86_64__)
typedef efi_system_table_64_t ho_system_table;
typedef efi_boot_services_64_t ho_boot_services;
typedef efi_loaded_image_64_t ho_loaded_image;
typedef efi_simple_text_output_64_t ho_text_output;
typedef efi_simple_fs_64_t ho_simple_fs;
typedef efi_file_64_t ho_file;
#define HO_EFIAPI __attribute__((ms_abi))
#define HO_WIDTH_BITS 64
#else
typedef efi_system_table_32_t ho_system_table;
typedef efi_boot_services_32_t ho_boot_services;
typedef efi_loaded_image_32_t ho_loaded_image;
typedef efi_simple_text_output_32_t ho_text_output;
typedef efi_simple_fs_32_t ho_simple_fs;
typedef efi_file_32_t ho_file;
#define HO_EFIAPI __attribute__((cdecl))
#define HO_WIDTH_BITS 32
#endif
