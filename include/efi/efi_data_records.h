// Firmware records of what the stub hands the kernel from the firmware: the
// initial RAM disk's loaders (load-file, file system, device paths), the
// measurement protocols, their event logs, and the random seed table.
//
// Records holding pointers or UINTN exist in both widths; a UINT64 (file
// protocol revisions, open modes, physical addresses) stays 8 bytes wide.
#pragma once

#include "efi/efi_records.h"
#include "lib/types.h"

// ---- device paths -------------------------------------------------------

struct BOOT_PACKED efi_device_path_node {
    u8 type;
    u8 sub_type;
    u16 length;
};
static_assert(sizeof(efi_device_path_node) == 4);

enum : u8 {
    EFI_DEV_MEDIA = 4,
    EFI_DEV_MEDIA_VENDOR = 3,
    EFI_DEV_MEDIA_FILE = 4,
    EFI_DEV_END_PATH = 0x7f,
    EFI_DEV_END_ENTIRE = 0xff,
};

// A vendor media node followed by the end node: the path a loader's
// initial-RAM-disk handle carries.
struct BOOT_PACKED efi_vendor_media_path {
    efi_device_path_node vendor;
    efi_guid_t vendor_guid;
    efi_device_path_node end;
};
static_assert(sizeof(efi_vendor_media_path) == 24);
static_assert(BOOT_OFFSET_OF(efi_vendor_media_path, end) == 20);

// ---- EFI_LOAD_FILE2_PROTOCOL: LoadFile(This, FilePath, BootPolicy, &Size, Buffer)

struct efi_load_file2_protocol_64_t {
    u64 load_file;
};
struct efi_load_file2_protocol_32_t {
    u32 load_file;
};

// ---- EFI_SIMPLE_FILE_SYSTEM_PROTOCOL: u64 Revision, OpenVolume(This, &Root)

struct efi_simple_file_system_64_t {
    u64 revision;
    u64 open_volume;
};
struct efi_simple_file_system_32_t {
    u64 revision;
    u32 open_volume;
};
static_assert(BOOT_OFFSET_OF(efi_simple_file_system_64_t, open_volume) == 8);
static_assert(BOOT_OFFSET_OF(efi_simple_file_system_32_t, open_volume) == 8);

// ---- EFI_FILE_PROTOCOL ------------------------------------------------------
// Open(This, &New, Name, u64 Mode, u64 Attributes), Close(This),
// Read(This, &Size, Buffer), GetInfo(This, &Type, &Size, Buffer).

struct efi_file_protocol_64_t {
    u64 revision;
    u64 open;
    u64 close;
    u64 delete_file;
    u64 read;
    u64 write;
    u64 get_position;
    u64 set_position;
    u64 get_info;
    u64 set_info;
    u64 flush;
};
static_assert(BOOT_OFFSET_OF(efi_file_protocol_64_t, read) == 32);
static_assert(BOOT_OFFSET_OF(efi_file_protocol_64_t, get_info) == 64);

struct efi_file_protocol_32_t {
    u64 revision;
    u32 open;
    u32 close;
    u32 delete_file;
    u32 read;
    u32 write;
    u32 get_position;
    u32 set_position;
    u32 get_info;
    u32 set_info;
    u32 flush;
};
static_assert(BOOT_OFFSET_OF(efi_file_protocol_32_t, open) == 8);
static_assert(BOOT_OFFSET_OF(efi_file_protocol_32_t, read) == 20);
static_assert(BOOT_OFFSET_OF(efi_file_protocol_32_t, get_info) == 36);

#define EFI_FILE_MODE_READ 1ull

// EFI_TIME: 16 bytes.
struct efi_time_t {
    u16 year;
    u8 month, day, hour, minute, second, pad1;
    u32 nanosecond;
    s16 time_zone;
    u8 daylight, pad2;
};
static_assert(sizeof(efi_time_t) == 16);

// EFI_FILE_INFO header; the name follows it.
struct efi_file_info_t {
    u64 size;
    u64 file_size;
    u64 physical_size;
    efi_time_t create_time;
    efi_time_t last_access_time;
    efi_time_t modification_time;
    u64 attribute;
};
static_assert(sizeof(efi_file_info_t) == 80);

// ---- EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL: ConvertTextToDeviceNode, ConvertTextToDevicePath

struct efi_device_path_from_text_64_t {
    u64 convert_text_to_device_node;
    u64 convert_text_to_device_path;
};
struct efi_device_path_from_text_32_t {
    u32 convert_text_to_device_node;
    u32 convert_text_to_device_path;
};

// ---- measurement protocols ----------------------------------------------------
// EFI_TCG2_PROTOCOL: GetCapability, GetEventLog(This, u32 Format, &Location,
// &LastEntry, &Truncated), HashLogExtendEvent(This, u64 Flags, u64 Address,
// u64 Length, Event), ...
struct efi_tcg2_protocol_64_t {
    u64 get_capability;
    u64 get_event_log;
    u64 hash_log_extend_event;
    u64 submit_command;
    u64 get_active_pcr_banks;
    u64 set_active_pcr_banks;
    u64 get_result_of_set_active_pcr_banks;
};
struct efi_tcg2_protocol_32_t {
    u32 get_capability;
    u32 get_event_log;
    u32 hash_log_extend_event;
    u32 submit_command;
    u32 get_active_pcr_banks;
    u32 set_active_pcr_banks;
    u32 get_result_of_set_active_pcr_banks;
};
static_assert(BOOT_OFFSET_OF(efi_tcg2_protocol_64_t, hash_log_extend_event) == 16);
static_assert(BOOT_OFFSET_OF(efi_tcg2_protocol_32_t, hash_log_extend_event) == 8);

// EFI_CC_MEASUREMENT_PROTOCOL: GetCapability, GetEventLog, HashLogExtendEvent,
// MapPcrToMrIndex(This, u32 Pcr, &MrIndex).
struct efi_cc_protocol_64_t {
    u64 get_capability;
    u64 get_event_log;
    u64 hash_log_extend_event;
    u64 map_pcr_to_mr_index;
};
struct efi_cc_protocol_32_t {
    u32 get_capability;
    u32 get_event_log;
    u32 hash_log_extend_event;
    u32 map_pcr_to_mr_index;
};
static_assert(BOOT_OFFSET_OF(efi_cc_protocol_64_t, map_pcr_to_mr_index) == 24);
static_assert(BOOT_OFFSET_OF(efi_cc_protocol_32_t, map_pcr_to_mr_index) == 12);

// The event record handed to HashLogExtendEvent: the 18-byte event header
// that both protocols share, then a tagged event.
struct BOOT_PACKED efi_tagged_event_record {
    u32 size;
    u32 header_size;
    u16 header_version;
    u32 pcr_index;
    u32 event_type;
    u32 tagged_event_id;
    u32 tagged_event_data_size;
    u8 tagged_event_data[];
};
static_assert(BOOT_OFFSET_OF(efi_tagged_event_record, pcr_index) == 10);
static_assert(BOOT_OFFSET_OF(efi_tagged_event_record, event_type) == 14);
static_assert(BOOT_OFFSET_OF(efi_tagged_event_record, tagged_event_id) == 18);
static_assert(sizeof(efi_tagged_event_record) == 26);

#define EFI_EVENT_HEADER_SIZE 14u
#define EFI_EVENT_HEADER_VERSION 1u
#define EV_EVENT_TAG 6u
#define EV_NO_ACTION 3u

// Event log formats.
enum : u32 {
    EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1,
    EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2,
};

// TCG 1.2 event (also the layout of a TCG 2 log's log-header event).
struct BOOT_PACKED tcg_pcr_event {
    u32 pcr_idx;
    u32 event_type;
    u8 digest[20];
    u32 event_size;
    u8 event[];
};
static_assert(sizeof(tcg_pcr_event) == 32);

// The head of a TCG 2 (crypto-agile) event; digests follow.
struct BOOT_PACKED tcg_pcr_event2_head {
    u32 pcr_idx;
    u32 event_type;
    u32 count;
};
static_assert(sizeof(tcg_pcr_event2_head) == 12);

struct BOOT_PACKED tcg_log_header_event_algs {
    u16 alg_id;
    u16 digest_size;
};

struct BOOT_PACKED tcg_log_header_event_head {
    u8 signature[16];
    u32 platform_class;
    u8 format_version_minor;
    u8 format_version_major;
    u8 format_errata;
    u8 uintn_size;
    u32 num_algs;
    tcg_log_header_event_algs digest_sizes[];
};
static_assert(sizeof(tcg_log_header_event_head) == 28);
// num_algs at byte 0x38 of the log, the size table at 0x3c.
static_assert(sizeof(tcg_pcr_event) + BOOT_OFFSET_OF(tcg_log_header_event_head, num_algs) == 0x38);

struct efi_tcg2_final_events_table {
    u64 version;
    u64 nr_events;
    u8 events[];
};
static_assert(sizeof(efi_tcg2_final_events_table) == 16);

// The published event log table.
struct BOOT_PACKED kestu_efi_tpm_eventlog {
    u32 size;
    u32 final_events_preboot_size;
    u8 version;
    u8 log[];
};
static_assert(BOOT_OFFSET_OF(kestu_efi_tpm_eventlog, log) == 9);
// The allocation adds this much to the log's size.
constexpr u32 EFI_EVENT_LOG_TABLE_HEADER = 12;

// The published random seed table.
struct kestu_efi_random_seed {
    u32 size;
    u8 bits[];
};
static_assert(sizeof(kestu_efi_random_seed) == 4);

// ---- GUIDs ----------------------------------------------------------------

#define KESTU_EFI_INITRD_MEDIA_GUID \
    EFI_GUID(0x5568e427, 0x68fc, 0x4f3d, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68)
#define EFI_LOAD_FILE2_PROTOCOL_GUID \
    EFI_GUID(0x4006c0c1, 0xfcb3, 0x403e, 0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d)
#define EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID \
    EFI_GUID(0x05c99a21, 0xc70f, 0x4ad2, 0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e)
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID \
    EFI_GUID(0x964e5b22, 0x6459, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b)
#define EFI_FILE_INFO_ID \
    EFI_GUID(0x09576e92, 0x6d3f, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b)
#define EFI_TCG2_PROTOCOL_GUID \
    EFI_GUID(0x607f766c, 0x7455, 0x42be, 0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f)
#define EFI_CC_MEASUREMENT_PROTOCOL_GUID \
    EFI_GUID(0x96751a3d, 0x72f4, 0x41a6, 0xa7, 0x94, 0xed, 0x5d, 0x0e, 0x67, 0xae, 0x6b)
#define EFI_TCG2_FINAL_EVENTS_TABLE_GUID \
    EFI_GUID(0x1e2ed096, 0x30e2, 0x4254, 0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25)
#define EFI_CC_FINAL_EVENTS_TABLE_GUID \
    EFI_GUID(0xdd4a4648, 0x2de7, 0x4665, 0x96, 0x4d, 0x21, 0xd9, 0xef, 0x5f, 0xb4, 0x46)
#define TPM_EVENT_LOG_TABLE_GUID \
    EFI_GUID(0xb7799cb0, 0xeca2, 0x4943, 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa)
#define RANDOM_SEED_TABLE_GUID \
    EFI_GUID(0x1ce1e5bc, 0x7ceb, 0x42f2, 0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b)
#define EFI_GLOBAL_VARIABLE_GUID \
    EFI_GUID(0x8be4df61, 0x93ca, 0x11d2, 0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c)
#define SHIM_VARIABLE_GUID \
    EFI_GUID(0x605dab50, 0xe046, 0x4300, 0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23)

#define EFI_VARIABLE_NON_VOLATILE 0x1u
