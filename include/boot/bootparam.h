// The boot parameter block and the records inside it.
//
// boot_params is the 4096-byte page that crosses every boundary of the image:
// loaders and firmware entries fill part of it, the image's own code fills
// more, and the kernel proper receives its physical address in RSI. Every
// offset below is part of the published boot-protocol format; the
// static_asserts pin each one. All records are little-endian and packed.
#pragma once

#include "lib/types.h"

// ---------------------------------------------------------------------------
// Constants

// loadflags (setup_header.loadflags, u8)
#define LOADFLAG_LOADED_HIGH 0x01u
#define LOADFLAG_RANDOMIZED 0x02u
#define LOADFLAG_HEAP_VALID 0x80u

// xloadflags (setup_header.xloadflags, u16)
#define XLF_KERNEL_64 0x0001u
#define XLF_CAN_BE_LOADED_ABOVE_4G 0x0002u
#define XLF_HANDOVER_EFI32 0x0004u
#define XLF_HANDOVER_EFI64 0x0008u
#define XLF_KEXEC_EFI 0x0010u
#define XLF_LA57_CAPABLE 0x0020u
#define XLF_LA57_ACTIVE 0x0040u
#define XLF_ENCRYPT_MEMORY 0x0080u

// setup_data node types
#define SETUP_DATA_E820_EXTRA 1u
#define SETUP_DATA_PCI_ROM 3u
#define SETUP_DATA_EFI_TABLES 4u
#define SETUP_DATA_APPLE_PROPS 5u
#define SETUP_DATA_CC_BLOB 7u
#define SETUP_DATA_INDIRECT 0x80000000u
#define SETUP_DATA_TYPE_LIMIT 0x80000009u

// e820_type: values of boot_e820_entry.type (the BIOS may return others,
// which are stored as they come)
#define E820_TYPE_RAM 1u
#define E820_TYPE_RESERVED 2u
#define E820_TYPE_ACPI 3u
#define E820_TYPE_NVS 4u
#define E820_TYPE_UNUSABLE 5u
#define E820_TYPE_PMEM 7u
#define E820_TYPE_SOFT_RESERVED 0xefffffffu

#define BOOT_E820_SLOTS 128
#define BOOT_EDD_SLOTS 6
#define BOOT_EDD_MBR_SIG_SLOTS 16

// screen_info.orig_video_isVGA
#define SCREEN_TYPE_VGA 0x01u
#define SCREEN_TYPE_VESA_LFB 0x23u
#define SCREEN_TYPE_EFI_FB 0x70u

// efi_info.efi_loader_signature: the four bytes "EL64" / "EL32" read as a
// little-endian u32.
#define LOADER_SIG_EFI64 0x34364c45u
#define LOADER_SIG_EFI32 0x32334c45u

// The command line: at most cmdline_size (2047) bytes before the NUL; code
// that maps or copies it takes CMDLINE_LIMIT bytes.
#define CMDLINE_LIMIT 2048

#define BOOT_PARAMS_SIZE 4096

// ---------------------------------------------------------------------------
// Records

struct BOOT_PACKED screen_info {
    u8 orig_x;
    u8 orig_y;
    u16 ext_mem_k;
    u16 orig_video_page;
    u8 orig_video_mode;
    u8 orig_video_cols;
    u8 flags;
    u8 unused2;
    u16 orig_video_ega_bx;
    u16 unused3;
    u8 orig_video_lines;
    u8 orig_video_isVGA;
    u16 orig_video_points;
    u16 lfb_width;
    u16 lfb_height;
    u16 lfb_depth;
    u32 lfb_base;
    u32 lfb_size;
    u16 cl_magic;
    u16 cl_offset;
    u16 lfb_linelength;
    u8 red_size;
    u8 red_pos;
    u8 green_size;
    u8 green_pos;
    u8 blue_size;
    u8 blue_pos;
    u8 rsvd_size;
    u8 rsvd_pos;
    u16 vesapm_seg;
    u16 vesapm_off;
    u16 pages;
    u16 vesa_attributes;
    u32 capabilities;
    u32 ext_lfb_base;
    u8 _reserved[2];
};

struct BOOT_PACKED ist_info {
    u32 signature;
    u32 command;
    u32 event;
    u32 perf_level;
};

struct BOOT_PACKED efi_info {
    u32 efi_loader_signature;
    u32 efi_systab;
    u32 efi_memdesc_size;
    u32 efi_memdesc_version;
    u32 efi_memmap;
    u32 efi_memmap_size;
    u32 efi_systab_hi;
    u32 efi_memmap_hi;
};

struct BOOT_PACKED boot_e820_entry {
    u64 addr;
    u64 size;
    u32 type;
};

struct BOOT_PACKED edd_device_params {
    u16 length;
    u16 info_flags;
    u32 num_default_cylinders;
    u32 num_default_heads;
    u32 sectors_per_track;
    u64 number_of_sectors;
    u16 bytes_per_sector;
    u32 dpte_ptr;
    u16 key;
    u8 device_path_info_length;
    u8 reserved2;
    u16 reserved3;
    u8 host_bus_type[4];
    u8 interface_type[8];
    u8 interface_path[8];
    u8 device_path[16];
    u8 reserved4;
    u8 checksum;
};

struct BOOT_PACKED edd_info {
    u8 device;
    u8 version;
    u16 interface_support;
    u16 legacy_max_cylinder;
    u8 legacy_max_head;
    u8 legacy_sectors_per_track;
    edd_device_params params;
};

struct BOOT_PACKED setup_header {
    u8 setup_sects;
    u16 root_flags;
    u32 syssize;
    u16 ram_size;
    u16 vid_mode;
    u16 root_dev;
    u16 boot_flag;
    u16 jump;
    u32 header;
    u16 version;
    u32 realmode_swtch;
    u16 start_sys_seg;
    u16 kernel_version;
    u8 type_of_loader;
    u8 loadflags;
    u16 setup_move_size;
    u32 code32_start;
    u32 ramdisk_image;
    u32 ramdisk_size;
    u32 bootsect_kludge;
    u16 heap_end_ptr;
    u8 ext_loader_ver;
    u8 ext_loader_type;
    u32 cmd_line_ptr;
    u32 initrd_addr_max;
    u32 kernel_alignment;
    u8 relocatable_kernel;
    u8 min_alignment;
    u16 xloadflags;
    u32 cmdline_size;
    u32 hardware_subarch;
    u64 hardware_subarch_data;
    u32 payload_offset;
    u32 payload_length;
    u64 setup_data;
    u64 pref_address;
    u32 init_size;
    u32 handover_offset;
    u32 kernel_info_offset;
};

struct BOOT_PACKED boot_params {
    struct screen_info screen_info;           // 0x000
    u8 apm_bios_info[20];                     // 0x040
    u8 _pad2[4];                              // 0x054
    u64 tboot_addr;                           // 0x058
    struct ist_info ist_info;                 // 0x060
    u64 acpi_rsdp_addr;                       // 0x070
    u8 _pad3[8];                              // 0x078
    u8 hd0_info[16];                          // 0x080
    u8 hd1_info[16];                          // 0x090
    u8 sys_desc_table[16];                    // 0x0a0
    u8 olpc_ofw_header[16];                   // 0x0b0
    u32 ext_ramdisk_image;                    // 0x0c0
    u32 ext_ramdisk_size;                     // 0x0c4
    u32 ext_cmd_line_ptr;                     // 0x0c8
    u8 _pad4[112];                            // 0x0cc
    u32 cc_blob_address;                      // 0x13c
    u8 edid_info[128];                        // 0x140
    struct efi_info efi_info;                 // 0x1c0
    u32 alt_mem_k;                            // 0x1e0
    u32 scratch;                              // 0x1e4
    u8 e820_entries;                          // 0x1e8
    u8 eddbuf_entries;                        // 0x1e9
    u8 edd_mbr_sig_buf_entries;               // 0x1ea
    u8 kbd_status;                            // 0x1eb
    u8 secure_boot;                           // 0x1ec
    u8 _pad5[2];                              // 0x1ed
    u8 sentinel;                              // 0x1ef
    u8 _pad6[1];                              // 0x1f0
    struct setup_header hdr;                  // 0x1f1
    u8 _pad7[36];                             // 0x26c
    u32 edd_mbr_sig_buffer[BOOT_EDD_MBR_SIG_SLOTS]; // 0x290
    struct boot_e820_entry e820_table[BOOT_E820_SLOTS]; // 0x2d0
    u8 _pad8[48];                             // 0xcd0
    struct edd_info eddbuf[BOOT_EDD_SLOTS];   // 0xd00
    u8 _pad9[276];                            // 0xeec
};

// One node of the setup-data chain: header, then len bytes of data. next is
// the physical address of the next node, 0 ends the chain.
struct BOOT_PACKED setup_data {
    u64 next;
    u32 type;
    u32 len;
    u8 data[];
};

// Payload of a SETUP_DATA_INDIRECT node: len bytes at physical addr whose
// own type is type.
struct BOOT_PACKED setup_indirect {
    u32 type;
    u32 reserved;
    u64 len;
    u64 addr;
};

// Payload of a SETUP_DATA_EFI_TABLES node.
struct BOOT_PACKED efi_setup_data {
    u64 fw_vendor;
    u64 __unused;
    u64 tables;
    u64 smbios;
    u64 reserved[8];
};

// A SETUP_DATA_CC_BLOB node: the header followed by the blob's address.
struct BOOT_PACKED cc_setup_data {
    u64 next;
    u32 type;
    u32 len;
    u32 cc_blob_address;
};

// ---------------------------------------------------------------------------
// Layout checks

#define BOOT_CHECK_OFFSET(type, member, off) \
    static_assert(BOOT_OFFSET_OF(type, member) == (off), #type "." #member " offset")

static_assert(sizeof(screen_info) == 64, "screen_info size");
BOOT_CHECK_OFFSET(screen_info, orig_x, 0x00);
BOOT_CHECK_OFFSET(screen_info, orig_y, 0x01);
BOOT_CHECK_OFFSET(screen_info, ext_mem_k, 0x02);
BOOT_CHECK_OFFSET(screen_info, orig_video_page, 0x04);
BOOT_CHECK_OFFSET(screen_info, orig_video_mode, 0x06);
BOOT_CHECK_OFFSET(screen_info, orig_video_cols, 0x07);
BOOT_CHECK_OFFSET(screen_info, flags, 0x08);
BOOT_CHECK_OFFSET(screen_info, unused2, 0x09);
BOOT_CHECK_OFFSET(screen_info, orig_video_ega_bx, 0x0a);
BOOT_CHECK_OFFSET(screen_info, unused3, 0x0c);
BOOT_CHECK_OFFSET(screen_info, orig_video_lines, 0x0e);
BOOT_CHECK_OFFSET(screen_info, orig_video_isVGA, 0x0f);
BOOT_CHECK_OFFSET(screen_info, orig_video_points, 0x10);
BOOT_CHECK_OFFSET(screen_info, lfb_width, 0x12);
BOOT_CHECK_OFFSET(screen_info, lfb_height, 0x14);
BOOT_CHECK_OFFSET(screen_info, lfb_depth, 0x16);
BOOT_CHECK_OFFSET(screen_info, lfb_base, 0x18);
BOOT_CHECK_OFFSET(screen_info, lfb_size, 0x1c);
BOOT_CHECK_OFFSET(screen_info, cl_magic, 0x20);
BOOT_CHECK_OFFSET(screen_info, cl_offset, 0x22);
BOOT_CHECK_OFFSET(screen_info, lfb_linelength, 0x24);
BOOT_CHECK_OFFSET(screen_info, red_size, 0x26);
BOOT_CHECK_OFFSET(screen_info, red_pos, 0x27);
BOOT_CHECK_OFFSET(screen_info, green_size, 0x28);
BOOT_CHECK_OFFSET(screen_info, green_pos, 0x29);
BOOT_CHECK_OFFSET(screen_info, blue_size, 0x2a);
BOOT_CHECK_OFFSET(screen_info, blue_pos, 0x2b);
BOOT_CHECK_OFFSET(screen_info, rsvd_size, 0x2c);
BOOT_CHECK_OFFSET(screen_info, rsvd_pos, 0x2d);
BOOT_CHECK_OFFSET(screen_info, vesapm_seg, 0x2e);
BOOT_CHECK_OFFSET(screen_info, vesapm_off, 0x30);
BOOT_CHECK_OFFSET(screen_info, pages, 0x32);
BOOT_CHECK_OFFSET(screen_info, vesa_attributes, 0x34);
BOOT_CHECK_OFFSET(screen_info, capabilities, 0x36);
BOOT_CHECK_OFFSET(screen_info, ext_lfb_base, 0x3a);
BOOT_CHECK_OFFSET(screen_info, _reserved, 0x3e);

static_assert(sizeof(ist_info) == 16, "ist_info size");
BOOT_CHECK_OFFSET(ist_info, signature, 0x0);
BOOT_CHECK_OFFSET(ist_info, command, 0x4);
BOOT_CHECK_OFFSET(ist_info, event, 0x8);
BOOT_CHECK_OFFSET(ist_info, perf_level, 0xc);

static_assert(sizeof(efi_info) == 32, "efi_info size");
BOOT_CHECK_OFFSET(efi_info, efi_loader_signature, 0x00);
BOOT_CHECK_OFFSET(efi_info, efi_systab, 0x04);
BOOT_CHECK_OFFSET(efi_info, efi_memdesc_size, 0x08);
BOOT_CHECK_OFFSET(efi_info, efi_memdesc_version, 0x0c);
BOOT_CHECK_OFFSET(efi_info, efi_memmap, 0x10);
BOOT_CHECK_OFFSET(efi_info, efi_memmap_size, 0x14);
BOOT_CHECK_OFFSET(efi_info, efi_systab_hi, 0x18);
BOOT_CHECK_OFFSET(efi_info, efi_memmap_hi, 0x1c);

static_assert(sizeof(boot_e820_entry) == 20, "boot_e820_entry size");
BOOT_CHECK_OFFSET(boot_e820_entry, addr, 0);
BOOT_CHECK_OFFSET(boot_e820_entry, size, 8);
BOOT_CHECK_OFFSET(boot_e820_entry, type, 16);

static_assert(sizeof(edd_device_params) == 74, "edd_device_params size");
BOOT_CHECK_OFFSET(edd_device_params, length, 0x00);
BOOT_CHECK_OFFSET(edd_device_params, info_flags, 0x02);
BOOT_CHECK_OFFSET(edd_device_params, num_default_cylinders, 0x04);
BOOT_CHECK_OFFSET(edd_device_params, num_default_heads, 0x08);
BOOT_CHECK_OFFSET(edd_device_params, sectors_per_track, 0x0c);
BOOT_CHECK_OFFSET(edd_device_params, number_of_sectors, 0x10);
BOOT_CHECK_OFFSET(edd_device_params, bytes_per_sector, 0x18);
BOOT_CHECK_OFFSET(edd_device_params, dpte_ptr, 0x1a);
BOOT_CHECK_OFFSET(edd_device_params, key, 0x1e);
BOOT_CHECK_OFFSET(edd_device_params, device_path_info_length, 0x20);
BOOT_CHECK_OFFSET(edd_device_params, reserved2, 0x21);
BOOT_CHECK_OFFSET(edd_device_params, reserved3, 0x22);
BOOT_CHECK_OFFSET(edd_device_params, host_bus_type, 0x24);
BOOT_CHECK_OFFSET(edd_device_params, interface_type, 0x28);
BOOT_CHECK_OFFSET(edd_device_params, interface_path, 0x30);
BOOT_CHECK_OFFSET(edd_device_params, device_path, 0x38);
BOOT_CHECK_OFFSET(edd_device_params, reserved4, 0x48);
BOOT_CHECK_OFFSET(edd_device_params, checksum, 0x49);

static_assert(sizeof(edd_info) == 82, "edd_info size");
BOOT_CHECK_OFFSET(edd_info, device, 0);
BOOT_CHECK_OFFSET(edd_info, version, 1);
BOOT_CHECK_OFFSET(edd_info, interface_support, 2);
BOOT_CHECK_OFFSET(edd_info, legacy_max_cylinder, 4);
BOOT_CHECK_OFFSET(edd_info, legacy_max_head, 6);
BOOT_CHECK_OFFSET(edd_info, legacy_sectors_per_track, 7);
BOOT_CHECK_OFFSET(edd_info, params, 8);

// setup_header offsets are checked as offsets within boot_params (they
// coincide with the offsets within the image file), and its own size.
static_assert(sizeof(setup_header) == 123, "setup_header size");
#define BOOT_CHECK_HDR(member, off) \
    static_assert(0x1f1 + BOOT_OFFSET_OF(setup_header, member) == (off), "setup_header." #member " offset")
BOOT_CHECK_HDR(setup_sects, 0x1f1);
BOOT_CHECK_HDR(root_flags, 0x1f2);
BOOT_CHECK_HDR(syssize, 0x1f4);
BOOT_CHECK_HDR(ram_size, 0x1f8);
BOOT_CHECK_HDR(vid_mode, 0x1fa);
BOOT_CHECK_HDR(root_dev, 0x1fc);
BOOT_CHECK_HDR(boot_flag, 0x1fe);
BOOT_CHECK_HDR(jump, 0x200);
BOOT_CHECK_HDR(header, 0x202);
BOOT_CHECK_HDR(version, 0x206);
BOOT_CHECK_HDR(realmode_swtch, 0x208);
BOOT_CHECK_HDR(start_sys_seg, 0x20c);
BOOT_CHECK_HDR(kernel_version, 0x20e);
BOOT_CHECK_HDR(type_of_loader, 0x210);
BOOT_CHECK_HDR(loadflags, 0x211);
BOOT_CHECK_HDR(setup_move_size, 0x212);
BOOT_CHECK_HDR(code32_start, 0x214);
BOOT_CHECK_HDR(ramdisk_image, 0x218);
BOOT_CHECK_HDR(ramdisk_size, 0x21c);
BOOT_CHECK_HDR(bootsect_kludge, 0x220);
BOOT_CHECK_HDR(heap_end_ptr, 0x224);
BOOT_CHECK_HDR(ext_loader_ver, 0x226);
BOOT_CHECK_HDR(ext_loader_type, 0x227);
BOOT_CHECK_HDR(cmd_line_ptr, 0x228);
BOOT_CHECK_HDR(initrd_addr_max, 0x22c);
BOOT_CHECK_HDR(kernel_alignment, 0x230);
BOOT_CHECK_HDR(relocatable_kernel, 0x234);
BOOT_CHECK_HDR(min_alignment, 0x235);
BOOT_CHECK_HDR(xloadflags, 0x236);
BOOT_CHECK_HDR(cmdline_size, 0x238);
BOOT_CHECK_HDR(hardware_subarch, 0x23c);
BOOT_CHECK_HDR(hardware_subarch_data, 0x240);
BOOT_CHECK_HDR(payload_offset, 0x248);
BOOT_CHECK_HDR(payload_length, 0x24c);
BOOT_CHECK_HDR(setup_data, 0x250);
BOOT_CHECK_HDR(pref_address, 0x258);
BOOT_CHECK_HDR(init_size, 0x260);
BOOT_CHECK_HDR(handover_offset, 0x264);
BOOT_CHECK_HDR(kernel_info_offset, 0x268);
#undef BOOT_CHECK_HDR

static_assert(sizeof(boot_params) == BOOT_PARAMS_SIZE, "boot_params size");
BOOT_CHECK_OFFSET(boot_params, screen_info, 0x000);
BOOT_CHECK_OFFSET(boot_params, apm_bios_info, 0x040);
BOOT_CHECK_OFFSET(boot_params, _pad2, 0x054);
BOOT_CHECK_OFFSET(boot_params, tboot_addr, 0x058);
BOOT_CHECK_OFFSET(boot_params, ist_info, 0x060);
BOOT_CHECK_OFFSET(boot_params, acpi_rsdp_addr, 0x070);
BOOT_CHECK_OFFSET(boot_params, _pad3, 0x078);
BOOT_CHECK_OFFSET(boot_params, hd0_info, 0x080);
BOOT_CHECK_OFFSET(boot_params, hd1_info, 0x090);
BOOT_CHECK_OFFSET(boot_params, sys_desc_table, 0x0a0);
BOOT_CHECK_OFFSET(boot_params, olpc_ofw_header, 0x0b0);
BOOT_CHECK_OFFSET(boot_params, ext_ramdisk_image, 0x0c0);
BOOT_CHECK_OFFSET(boot_params, ext_ramdisk_size, 0x0c4);
BOOT_CHECK_OFFSET(boot_params, ext_cmd_line_ptr, 0x0c8);
BOOT_CHECK_OFFSET(boot_params, _pad4, 0x0cc);
BOOT_CHECK_OFFSET(boot_params, cc_blob_address, 0x13c);
BOOT_CHECK_OFFSET(boot_params, edid_info, 0x140);
BOOT_CHECK_OFFSET(boot_params, efi_info, 0x1c0);
BOOT_CHECK_OFFSET(boot_params, alt_mem_k, 0x1e0);
BOOT_CHECK_OFFSET(boot_params, scratch, 0x1e4);
BOOT_CHECK_OFFSET(boot_params, e820_entries, 0x1e8);
BOOT_CHECK_OFFSET(boot_params, eddbuf_entries, 0x1e9);
BOOT_CHECK_OFFSET(boot_params, edd_mbr_sig_buf_entries, 0x1ea);
BOOT_CHECK_OFFSET(boot_params, kbd_status, 0x1eb);
BOOT_CHECK_OFFSET(boot_params, secure_boot, 0x1ec);
BOOT_CHECK_OFFSET(boot_params, _pad5, 0x1ed);
BOOT_CHECK_OFFSET(boot_params, sentinel, 0x1ef);
BOOT_CHECK_OFFSET(boot_params, _pad6, 0x1f0);
BOOT_CHECK_OFFSET(boot_params, hdr, 0x1f1);
BOOT_CHECK_OFFSET(boot_params, _pad7, 0x26c);
BOOT_CHECK_OFFSET(boot_params, edd_mbr_sig_buffer, 0x290);
BOOT_CHECK_OFFSET(boot_params, e820_table, 0x2d0);
BOOT_CHECK_OFFSET(boot_params, _pad8, 0xcd0);
BOOT_CHECK_OFFSET(boot_params, eddbuf, 0xd00);
BOOT_CHECK_OFFSET(boot_params, _pad9, 0xeec);

static_assert(sizeof(setup_data) == 16, "setup_data header size");
BOOT_CHECK_OFFSET(setup_data, next, 0);
BOOT_CHECK_OFFSET(setup_data, type, 8);
BOOT_CHECK_OFFSET(setup_data, len, 12);
BOOT_CHECK_OFFSET(setup_data, data, 16);

static_assert(sizeof(setup_indirect) == 24, "setup_indirect size");
BOOT_CHECK_OFFSET(setup_indirect, type, 0);
BOOT_CHECK_OFFSET(setup_indirect, reserved, 4);
BOOT_CHECK_OFFSET(setup_indirect, len, 8);
BOOT_CHECK_OFFSET(setup_indirect, addr, 16);

static_assert(sizeof(efi_setup_data) == 96, "efi_setup_data size");
BOOT_CHECK_OFFSET(efi_setup_data, tables, 16);

static_assert(sizeof(cc_setup_data) == 20, "cc_setup_data size");
BOOT_CHECK_OFFSET(cc_setup_data, cc_blob_address, 16);

#undef BOOT_CHECK_OFFSET
