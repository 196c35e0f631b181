// The stub's device steps: the graphics output choice and screen_info, the
// PCI option ROMs and the stop of bus mastering, the Apple firmware steps
// and the SMBIOS readers. The steps themselves (efi_init_screen_info,
// efi_store_pci_roms, efi_stop_pci_bus_mastering, efi_apple_quirks,
// efi_parse_efifb_options) are declared with the main flow in efi_stub.h.
#pragma once

#include "boot/bootparam.h"
#include "efi-stub/devices/efi_device_records.h"
#include "efi-stub/efi_stub.h"

// ---- handles ----------------------------------------------------------------

// Handle i of a LocateHandle buffer, in the firmware's width.
u64 efi_handle_at(const void *buffer, u64 i);
// HandleProtocol's interface, or 0 when the call fails.
u64 efi_protocol_of(u64 handle, const efi_guid_t &guid);

// ---- graphics output ------------------------------------------------------

enum : u32 {
    EFIFB_REQ_NONE = 0,
    EFIFB_REQ_MODE = 1,
    EFIFB_REQ_RES = 2,
    EFIFB_REQ_AUTO = 3,
    EFIFB_REQ_LIST = 4,
};

// What "video=efifb:..." asked for; zero at start.
struct efifb_request_t {
    u32 kind;
    u32 mode_or_width; // mode number (kind 1) or width (kind 2)
    u32 height;
    s32 format; // -1 any, 0 RGB, 1 BGR
    u8 depth;   // 0 any
};
extern efifb_request_t efifb_request;

#define SCREEN_CAP_SKIP_QUIRKS 0x1u
#define SCREEN_CAP_64BIT_BASE 0x2u

bool efi_option_starts_with(const char *s, const char *prefix);
u8 efi_pixel_format_bpp(u32 pixel_format, u32 red, u32 green, u32 blue, u32 reserved);
void efi_mask_bit_range(u32 mask, u8 *position, u8 *size);
// A mode the stub can hand over: pixel format 0, 1 or 2, and a line length
// that screen_info's 16-bit field can hold.
bool efi_gop_mode_usable(const efi_gop_mode_info_t *info);
// screen_info from a mode's information and the frame buffer base.
void efi_fill_screen_info(screen_info *si, const efi_gop_mode_info_t *info, u64 frame_buffer_base);
efi_status_t efi_setup_graphics_output(screen_info *si, const efi_guid_t &gop_guid, u64 handles_size);
efi_status_t efi_await_keystroke(u64 microseconds, efi_input_key_t *key);
// The mode list of "efifb:list" with its wait for a key.
void efi_list_gop_modes(u64 gop, u32 max_mode, u32 current);
// QueryMode, the copy of the information and its FreePool.
efi_status_t efi_gop_query_mode(u64 gop, u32 number, efi_gop_mode_info_t *info);
void efi_uga_screen_info(screen_info *si);

// The pieces of the GOP's Mode record, in the firmware's width.
u64 efi_gop_mode_record(u64 gop);
u32 efi_gop_max_mode(u64 gop);
u32 efi_gop_current_mode(u64 gop);
const efi_gop_mode_info_t *efi_gop_current_info(u64 gop);
u64 efi_gop_frame_buffer_base(u64 gop);

#define EFI_MSG_GOP_MODE_INVALID "\x01" "3ERROR: Requested mode is invalid\n"
#define EFI_MSG_GOP_MODE_INFO "\x01" "3ERROR: Couldn't get mode information\n"
#define EFI_MSG_GOP_PIXEL_FORMAT "\x01" "3ERROR: Invalid PixelFormat\n"
#define EFI_MSG_GOP_NO_MATCH "\x01" "3ERROR: Couldn't find requested mode\n"
#define EFI_MSG_GOP_SET_MODE "\x01" "3ERROR: Failed to set requested mode\n"
#define EFI_MSG_GOP_KEY "\x01" "3ERROR: Unable to read key, continuing in 10 seconds\n"

// ---- PCI -------------------------------------------------------------------------

// The PCI I/O handles: LocateHandle probe, pool buffer, LocateHandle into
// it. On success *buffer holds *count handles (free with efi_free_pool).
// first_status receives the probe's own status. A failed allocation prints
// its message; a failed second lookup prints the locate message when
// report_locate is set.
efi_status_t efi_locate_pci_handles(void **buffer, u64 *count, efi_status_t *first_status,
                                    bool report_locate);
// Pci.Read / Pci.Write of one 16-bit configuration word.
efi_status_t efi_pci_config_read16(u64 pci, u32 offset, u16 *value);
efi_status_t efi_pci_config_write16(u64 pci, u32 offset, u16 value);
efi_status_t efi_pci_get_location(u64 pci, u64 *segment, u64 *bus, u64 *device, u64 *function);

// The node's first 16 bytes are its setup_data header.
struct pci_setup_rom {
    u64 next;
    u32 type;
    u32 len;
    u16 vendor;
    u16 devid;
    u32 pad;
    u64 pcilen;
    u64 segment;
    u64 bus;
    u64 device;
    u64 function;
    u8 romdata[];
};
static_assert(BOOT_OFFSET_OF(pci_setup_rom, vendor) == 16);
static_assert(BOOT_OFFSET_OF(pci_setup_rom, pcilen) == 24);
static_assert(BOOT_OFFSET_OF(pci_setup_rom, function) == 56);
static_assert(sizeof(pci_setup_rom) == 64);

constexpr u64 PCI_ROM_SIZE_LIMIT = 0x1000000;

#define EFI_MSG_PCI_HANDLE_ALLOC "\x01" "3ERROR: Failed to allocate memory for 'pci_handle'\n"
#define EFI_MSG_PCI_ROM_ALLOC "\x01" "3ERROR: Failed to allocate memory for 'rom'\n"
#define EFI_MSG_PCI_ROM_VENDOR "\x01" "3ERROR: Failed to read rom->vendor\n"
#define EFI_MSG_PCI_ROM_DEVID "\x01" "3ERROR: Failed to read rom->devid\n"
#define EFI_MSG_PCI_LOCATE "\x01" "3ERROR: Failed to locate PCI I/O handles'\n"
#define EFI_MSG_PCI_BUSMASTER "\x01" "3ERROR: Failed to disable PCI busmastering\n"

// ---- Apple and SMBIOS ---------------------------------------------------------------

constexpr usize APPLE_SET_OS_MODEL_SLOT = 15;
extern const char apple_set_os_models[8][APPLE_SET_OS_MODEL_SLOT];

bool efi_firmware_is_apple(void);
void efi_apple_store_properties(boot_params *bp);
void efi_apple_set_os(void);
const u8 *efi_smbios_find_record(u8 type);
const char *efi_smbios_record_string(const u8 *record, const u8 *number);

#define EFI_MSG_APPLE_PROPS_VERSION "\x01" "3ERROR: Unsupported properties proto version\n"
#define EFI_MSG_APPLE_PROPS_ALLOC "\x01" "3ERROR: Failed to allocate memory for 'properties'\n"
#define EFI_MSG_APPLE_SET_VENDOR "\x01" "3ERROR: Failed to set OS vendor via apple_set_os\n"
#define EFI_MSG_APPLE_SET_VERSION "\x01" "3ERROR: Failed to set OS version via apple_set_os\n"
