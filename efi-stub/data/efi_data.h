// What the stub hands the kernel from the firmware: the initial RAM disk
// (load-file media path or "initrd=" files), measurements into PCR 9, the
// Secure Boot state, the random seed table and the TPM event log table.
// The main flow's entries (efi_fetch_initrd, efi_secure_boot_mode,
// efi_install_random_seed, efi_install_event_log, efi_measure_range) are
// declared in efi_stub.h; these are the pieces below them.
#pragma once

#include "efi/efi_data_records.h"
#include "efi-stub/efi_stub.h"

// ---- initial RAM disk ---------------------------------------------------------

// The largest byte count of one Read call (no limit under "nochunk").
constexpr u64 FILE_READ_CHUNK = 0x100000;
// EFI_FILE_INFO header and 256 UTF-16 units of name.
constexpr u64 EFI_FILE_INFO_BUFFER_SIZE = 592;
constexpr u32 EFI_FILE_NAME_UNITS = 256;

extern const efi_vendor_media_path efi_initrd_media_path;
extern void *efi_text_to_path_protocol;

efi_status_t efi_load_cmdline_files(void *loaded_image, const u16 *option, u32 option_size, u64 soft_limit,
                                    u64 hard_limit, u64 *load_addr, u64 *load_size);

#define EFI_MSG_INITRD_MEDIA "\x01" "6Loaded initrd from KESTU_EFI_INITRD_MEDIA_GUID device path\n"
#define EFI_MSG_INITRD_MEASURED "\x01" "6Measured initrd data into PCR 9\n"
#define EFI_MSG_INITRD_CMDLINE "\x01" "6Loaded initrd from command line option\n"
#define EFI_MSG_INITRD_FAILED "\x01" "3ERROR: Failed to load initrd: 0x%lx\n"
#define EFI_MSG_DEVICE_PATH_NODE "\x01" "4WARNING: Unexpected device path node type: (%x, %x)\n"
#define EFI_MSG_OPEN_VOLUME "\x01" "3ERROR: Failed to open volume\n"
#define EFI_MSG_FS_PROTO "\x01" "3ERROR: Failed to handle fs_proto\n"
#define EFI_MSG_OPEN_FILE "\x01" "3ERROR: Failed to open file: %ls\n"
#define EFI_MSG_FILE_INFO "\x01" "3ERROR: Failed to get file info\n"
#define EFI_MSG_FILE_MEMORY "\x01" "3ERROR: Failed to allocate memory for files\n"
#define EFI_MSG_READ_FILE "\x01" "3ERROR: Failed to read file\n"

// ---- measurement ----------------------------------------------------------------

struct measured_event {
    u32 pcr;
    u32 event_id;
    u32 event_data_len;
    u8 event_data[52];
};
static_assert(sizeof(measured_event) == 64);

extern const measured_event measured_events[2];

#define EFI_MSG_MEASURE_FAILED "\x01" "4WARNING: Failed to measure data for event %d: 0x%lx\n"

// ---- Secure Boot state -----------------------------------------------------------

extern u32 efi_secure_boot_cache;

// GetVariable with exactly these operands, in the firmware's form.
efi_status_t efi_read_variable(const u16 *name, const efi_guid_t *vendor, u32 *attributes, unsigned long *size,
                               void *data);

#define EFI_MSG_SECURE_BOOT_UNKNOWN "\x01" "3ERROR: Could not determine UEFI Secure Boot status.\n"
#define EFI_MSG_SECURE_BOOT_ENABLED "\x01" "6UEFI Secure Boot is enabled.\n"

// ---- random seed -------------------------------------------------------------------

constexpr u32 EFI_RANDOM_SEED_SIZE = 32;
constexpr u32 EFI_RANDOM_SEED_MERGE_LIMIT = 512;

#define EFI_MSG_SEED_MEMORY "\x01" "4WARNING: Failed to allocate memory for RNG seed.\n"
#define EFI_MSG_SEED_NONE "\x01" "4WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n"
#define EFI_MSG_SEED_RETAINED "\x01" "4WARNING: Retaining bootloader-supplied seed only\n"

// ---- TPM event log ---------------------------------------------------------------------

// Size of the TCG 2 event at `event`, with the log's first event (the
// log-header event) at `first`; 0 when either is malformed. No read goes past
// event_room bytes from `event` or first_room bytes from `first` (~0 where
// the firmware gives no bound).
u64 efi_tcg2_event_size(const u8 *event, u64 event_room, const u8 *first, u64 first_room);

#define EFI_MSG_EVENT_LOG_MEMORY "\x01" "3ERROR: Unable to allocate memory for event log\n"
