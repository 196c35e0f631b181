// The EFI stub's own interfaces: the entry routines and main flow, the
// option flags, the memory-map and page helpers, leaving boot services, the
// memory-table conversion, the placement of the kernel and its protection.
//
// Every firmware call goes through the two-form wrappers of efi_call.h.
#pragma once

#include "boot/bootparam.h"
#include "efi-stub/console/efi_console.h"
#include "efi/efi_call.h"
#include "efi/efi_memory_map.h"
#include "efi/efi_records.h"
#include "efi/efi_stub_services.h"
#include "lib/types.h"

// ---- main flow ----------------------------------------------------------

extern "C" {
// The stub's EFI_LOADED_IMAGE_PROTOCOL instance (PE road only, else null).
extern void *efi_loaded_image;
// The DXE services table when present and correctly signed, else null.
extern void *efi_dxe_services;
// The EFI_MEMORY_ATTRIBUTE_PROTOCOL instance, or null.
extern void *efi_memory_attribute;

// The PE32+ entry point (Microsoft x64 convention).
BOOT_NORETURN __attribute__((ms_abi)) void efi_image_entry(void *image_handle, void *system_table);
// The main routine of every UEFI boot (System V convention).
BOOT_NORETURN void efi_stub_entry(void *image_handle, void *system_table, boot_params *bp);
}

// The failure exit: Exit(image handle, status, 0, null), then HLT for ever.
// Halts at once, without calling through it, when the system table is
// missing or badly signed.
BOOT_NORETURN void efi_return_to_firmware(void *image_handle, efi_status_t status);
// The unpacker's error callback.
void efi_decompress_error(const char *message);
// True when the system table in efi_system_table is present and signed.
bool efi_system_table_valid(void);
// Step 18: tells the memory-acceptance protocol, when present.
void efi_inform_memory_acceptance(void);
// HLT for ever (the way out once boot services may be gone).
BOOT_NORETURN void efi_halt(void);
// The jump into the kernel proper with RSI = bp.
BOOT_NORETURN void efi_enter_kernel(u64 entry, boot_params *bp);

#define EFI_MSG_LOADED_IMAGE "\x01" "3ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\n"
#define EFI_MSG_SNP_FEATURES "\x01" "3ERROR: Unsupported SEV-SNP features detected: 0x%llx\n"
#define EFI_MSG_DXE_SIGNATURE "\x01" "4WARNING: Ignoring DXE services table: invalid signature\n"
#define EFI_MSG_5LEVEL "\x01" "3ERROR: efi_setup_5level_paging() failed!\n"
#define EFI_MSG_PARSE_OPTIONS "\x01" "3ERROR: Failed to parse options\n"
#define EFI_MSG_DECOMPRESS "\x01" "3ERROR: Failed to decompress kernel\n"
#define EFI_MSG_ACCEPTANCE "\x01" "3ERROR: Memory acceptance protocol failed\n"
#define EFI_MSG_EXIT_BOOT "\x01" "3ERROR: exit_boot() failed!\n"
#define EFI_MSG_STUB_FAILED "\x01" "3ERROR: efi_stub_entry() failed!\n"
#define EFI_MSG_DECOMPRESSION_FAILED "\x01" "4WARNING: Decompression failed: %s\n"

// ---- options --------------------------------------------------------------

extern u8 efi_nokaslr;
extern u8 efi_noinitrd;
extern u8 efi_no5lvl;
extern int efi_mem_encrypt; // 0 not given, 1 on, -1 off
extern u8 efi_nochunk;
extern u8 efi_nosoftreserve;
extern u8 efi_disable_pci_dma;
extern u8 load_option_descriptor_warned;
extern u8 load_option_workaround_warned;

efi_status_t efi_apply_cmdline_options(const char *cmdline);
bool __efi_soft_reserve_enabled(void);
void efi_load_option_quirk(const void **load_options, u32 *load_options_size);
char *efi_load_options_to_cmdline(void *loaded_image, int *cmdline_length);

#define EFI_MSG_LOAD_OPTION_DESCRIPTOR \
    "\x01" "4WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\n"
#define EFI_MSG_LOAD_OPTION_WORKAROUND "\x01" "4WARNING: [Firmware Bug]: Using OptionalData as a workaround\n"
#define EFI_MSG_CMDLINE_TOO_LONG "\x01" "3ERROR: Command line is too long: truncated to %d bytes\n"

// ---- memory map, pages, leaving boot services -------------------------------

// Descriptors beyond this many get room in the memory-table extension.
constexpr u64 EFI_E820_EXTENSION_THRESHOLD = 96;
constexpr u32 EFI_MMAP_EXTRA_DESCRIPTORS = 32;

struct exit_boot_context {
    boot_params *bp;
    efi_info *info;
};

typedef efi_status_t (*efi_exit_boot_callback)(efi_boot_memory_map *map, void *context);

efi_status_t efi_snapshot_memory_map(efi_boot_memory_map **map, bool install);
// GetMemoryMap into map's descriptors (room buff_size): the snapshot's read,
// and the read again into the same buffer when the key went stale.
efi_status_t efi_read_memory_map(efi_boot_memory_map *map);
efi_status_t efi_alloc_pages_below_limit(u64 size, u64 *address, u64 max);
void efi_release_pages(u64 size, u64 address);
efi_status_t efi_leave_boot_services(void *image_handle, void *context, efi_exit_boot_callback callback);
efi_status_t efi_exit_boot_fill_info(efi_boot_memory_map *map, void *context);
efi_status_t exit_boot(void *image_handle, boot_params *bp);
// The final map, read through bp->efi_info, into the memory table (and the
// extension when more than BOOT_E820_SLOTS records are needed).
efi_status_t efi_convert_memory_map(boot_params *bp, setup_data *extension, u64 extension_size);
// Set once ExitBootServices has been called: the firmware may have torn
// boot services down even when it refused, so the failure exit halts.
extern bool efi_exit_boot_attempted;

// ---- placement and protection -------------------------------------------------

constexpr usize PHYSICAL_KASLR_OPTION_SIZE = 14;

extern const char physical_kaslr_options[3][PHYSICAL_KASLR_OPTION_SIZE];
extern const char *physical_kaslr_override;

// Step 7: records the first of "mem=", "memmap=", "hugepages=" that stands
// at the start of the line or after white space (first 2047 bytes only).
void efi_scan_physical_kaslr_options(u64 cmdline);
// Step 10: chooses offset and slot, unpacks and protects the kernel.
efi_status_t efi_place_kernel(u64 *load_address, u64 *entry_offset);
// The random virtual offset for a seed's high half.
u64 efi_virtual_offset(u64 seed, u64 footprint);
efi_status_t efi_alloc_random_slot(u64 size, u64 align, u64 *address, u32 random, u32 memory_type,
                                   u64 min, u64 max);
efi_status_t efi_make_range_executable(u64 start, u64 size);
void efi_protect_image_memory(u64 base, u64 size, u64 code_size);
efi_status_t efi_rng_get_bytes(u64 size, u8 *out);

#define EFI_MSG_AMI_QUIRK "\x01" "7DEBUG: AMI firmware v2.0 or older detected - disabling physical KASLR\n"
#define EFI_MSG_PHYS_KASLR_OFF "\x01" "6%s detected on the kernel command line - disabling physical KASLR\n"
#define EFI_MSG_SET_RO "\x01" "4WARNING: Failed to set EFI_MEMORY_RO attribute\n"
#define EFI_MSG_CLEAR_XP "\x01" "4WARNING: Failed to clear EFI_MEMORY_XP attribute\n"
#define EFI_MSG_UNPROTECT "\x01" "4WARNING: Unable to unprotect memory range [%08lx,%08lx]: %lx\n"

// ---- steps of later parts (defaults in later_steps.cpp) -------------------------

u64 sev_read_status(void);
u64 snp_unsupported_status_bits(u64 status);
// In an SNP guest, acceptance before SEV start-up goes page by page; below
// VMPL0 through the SVSM that the confidential-computing blob names.
void snp_prepare_early_acceptance(u64 sev_status, u64 cc_blob);
efi_status_t efi_setup_5level_paging(void);
void efi_switch_paging_levels(void);
// The initial RAM disk's configuration table.
struct kestu_efi_initrd {
    u64 base;
    u64 size;
};
efi_status_t efi_fetch_initrd(void *loaded_image, u64 soft_limit, u64 hard_limit, kestu_efi_initrd **table);
// The Secure Boot state that boot_params.secure_boot carries; the firmware's
// answer is never efi_secureboot_mode_unset.
enum efi_secureboot_mode : u8 {
    efi_secureboot_mode_unset = 0,
    efi_secureboot_mode_unknown = 1,
    efi_secureboot_mode_disabled = 2,
    efi_secureboot_mode_enabled = 3,
};
u8 efi_secure_boot_mode(void);
efi_status_t efi_install_random_seed(void);
efi_status_t efi_install_event_log(void);
void efi_init_screen_info(boot_params *bp);
void efi_store_pci_roms(boot_params *bp);
void efi_apple_quirks(boot_params *bp);
void efi_stop_pci_bus_mastering(void);
efi_status_t efi_measure_range(u64 address, u64 size, u32 event);
void efi_parse_efifb_options(const char *options);
extern "C" void sev_detect_and_enable(boot_params *bp);

// Events of efi_measure_range.
enum : u32 {
    MEASURED_EVENT_INITRD = 0,
    MEASURED_EVENT_LOAD_OPTIONS = 1,
};
