// Firmware records of the device steps: graphics output and UGA draw, text
// input and timer events, PCI I/O, SMBIOS and Apple's two boot-time
// protocols. Offsets of pointer and UINTN members are given for both widths
// (64-bit / 32-bit); records of fixed-width members serve both.
#pragma once

#include "efi/efi_records.h"
#include "lib/types.h"

#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID \
    EFI_GUID(0x9042a9de, 0x23dc, 0x4a38, 0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a)
#define EFI_CONSOLE_OUT_DEVICE_GUID \
    EFI_GUID(0xd3b36f2c, 0xd551, 0x11d4, 0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d)
#define EFI_UGA_DRAW_PROTOCOL_GUID \
    EFI_GUID(0x982c298b, 0xf4fa, 0x41cb, 0xb8, 0x38, 0x77, 0xaa, 0x68, 0x8f, 0xb8, 0x39)
#define EFI_PCI_IO_PROTOCOL_GUID \
    EFI_GUID(0x4cf5b200, 0x68b8, 0x4ca5, 0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a)
#define EFI_SMBIOS_PROTOCOL_GUID \
    EFI_GUID(0x03583ff6, 0xcb36, 0x4940, 0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xfa, 0xf7)
#define APPLE_PROPERTIES_PROTOCOL_GUID \
    EFI_GUID(0x91bd12fe, 0xf6c3, 0x44fb, 0xa5, 0xb7, 0x51, 0x22, 0xab, 0x30, 0x3a, 0xe0)
#define APPLE_SET_OS_PROTOCOL_GUID \
    EFI_GUID(0xc5c5da95, 0x7d5c, 0x45e6, 0xb2, 0xf1, 0x3f, 0xd5, 0x2b, 0xb1, 0x00, 0x77)

// ---- graphics output -------------------------------------------------------

enum : u32 {
    PIXEL_RGB_RESERVED_8BIT_PER_COLOR = 0,
    PIXEL_BGR_RESERVED_8BIT_PER_COLOR = 1,
    PIXEL_BIT_MASK = 2,
    PIXEL_BLT_ONLY = 3,
};

struct efi_gop_mode_info_t {
    u32 version;
    u32 horizontal_resolution;
    u32 vertical_resolution;
    u32 pixel_format;
    u32 red_mask;
    u32 green_mask;
    u32 blue_mask;
    u32 reserved_mask;
    u32 pixels_per_scan_line;
};
static_assert(sizeof(efi_gop_mode_info_t) == 36);

// EFI_GRAPHICS_OUTPUT_PROTOCOL {QueryMode, SetMode, Blt, Mode}.
struct efi_gop_64_t {
    u64 query_mode;
    u64 set_mode;
    u64 blt;
    u64 mode;
};
struct efi_gop_32_t {
    u32 query_mode;
    u32 set_mode;
    u32 blt;
    u32 mode;
};
static_assert(BOOT_OFFSET_OF(efi_gop_64_t, mode) == 24);
static_assert(BOOT_OFFSET_OF(efi_gop_32_t, mode) == 12);

// EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE.
struct efi_gop_mode_64_t {
    u32 max_mode;
    u32 mode;
    u64 info;
    u64 size_of_info;
    u64 frame_buffer_base;
    u64 frame_buffer_size;
};
struct efi_gop_mode_32_t {
    u32 max_mode;
    u32 mode;
    u32 info;
    u32 size_of_info;
    u64 frame_buffer_base;
    u32 frame_buffer_size;
    u32 pad;
};
static_assert(BOOT_OFFSET_OF(efi_gop_mode_64_t, info) == 8);
static_assert(BOOT_OFFSET_OF(efi_gop_mode_64_t, frame_buffer_base) == 24);
static_assert(BOOT_OFFSET_OF(efi_gop_mode_32_t, info) == 8);
static_assert(BOOT_OFFSET_OF(efi_gop_mode_32_t, frame_buffer_base) == 16);

// EFI_UGA_DRAW_PROTOCOL {GetMode, SetMode, Blt}.
struct efi_uga_64_t {
    u64 get_mode;
    u64 set_mode;
    u64 blt;
};
struct efi_uga_32_t {
    u32 get_mode;
    u32 set_mode;
    u32 blt;
};

// ---- text input and events ----------------------------------------------------

// EFI_SIMPLE_TEXT_INPUT_PROTOCOL {Reset, ReadKeyStroke, WaitForKey}.
struct efi_simple_text_input_64_t {
    u64 reset;
    u64 read_key_stroke;
    u64 wait_for_key;
};
struct efi_simple_text_input_32_t {
    u32 reset;
    u32 read_key_stroke;
    u32 wait_for_key;
};
static_assert(BOOT_OFFSET_OF(efi_simple_text_input_64_t, wait_for_key) == 16);
static_assert(BOOT_OFFSET_OF(efi_simple_text_input_32_t, wait_for_key) == 8);

struct efi_input_key_t {
    u16 scan_code;
    u16 unicode_char;
};
static_assert(sizeof(efi_input_key_t) == 4);

#define EFI_EVT_TIMER 0x80000000u
#define EFI_TIMER_RELATIVE 2u

// ---- PCI I/O --------------------------------------------------------------------

// EFI_PCI_IO_PROTOCOL: the members the stub uses. Every member before
// RomSize is a pointer (the configuration accessors are {Read, Write} pairs).
enum : unsigned {
    EFI_PCI_IO_PCI_READ_64 = 0x30,
    EFI_PCI_IO_PCI_WRITE_64 = 0x38,
    EFI_PCI_IO_GET_LOCATION_64 = 0x70,
    EFI_PCI_IO_ROM_SIZE_64 = 0x90,
    EFI_PCI_IO_ROM_IMAGE_64 = 0x98,
    EFI_PCI_IO_PCI_READ_32 = 0x18,
    EFI_PCI_IO_PCI_WRITE_32 = 0x1c,
    EFI_PCI_IO_GET_LOCATION_32 = 0x38,
    EFI_PCI_IO_ROM_SIZE_32 = 0x48,
    EFI_PCI_IO_ROM_IMAGE_32 = 0x50,
};

#define EFI_PCI_IO_WIDTH_UINT16 1u

enum : u32 {
    PCI_VENDOR_ID = 0x00,
    PCI_DEVICE_ID = 0x02,
    PCI_COMMAND = 0x04,
    PCI_CLASS_DEVICE = 0x0a,
};
#define PCI_COMMAND_MASTER 0x4u
#define PCI_BASE_CLASS_DISPLAY 0x03u
#define PCI_CLASS_BRIDGE_PCI 0x0604u

// ---- SMBIOS ------------------------------------------------------------------

// EFI_SMBIOS_PROTOCOL {Add, UpdateString, Remove, GetNext, ...}.
enum : unsigned {
    EFI_SMBIOS_GET_NEXT_64 = 0x18,
    EFI_SMBIOS_GET_NEXT_32 = 0x0c,
};
#define EFI_SMBIOS_HANDLE_PI_RESERVED 0xfffeu

struct smbios_record_header {
    u8 type;
    u8 length;
    u16 handle;
};

#define SMBIOS_TYPE_SYSTEM_INFORMATION 1u
#define SMBIOS_SYSTEM_PRODUCT_NAME_OFFSET 5u

// ---- Apple ---------------------------------------------------------------------

// Properties protocol: a version word, three services and get_all_properties.
enum : unsigned {
    APPLE_PROPERTIES_GET_ALL_64 = 0x20,
    APPLE_PROPERTIES_GET_ALL_32 = 0x10,
};
#define APPLE_PROPERTIES_VERSION 0x10000u

// apple_set_os (64-bit layout only): version, set_os_version, set_os_vendor.
struct apple_set_os_64_t {
    u64 version;
    u64 set_os_version;
    u64 set_os_vendor;
};
static_assert(BOOT_OFFSET_OF(apple_set_os_64_t, set_os_vendor) == 16);
