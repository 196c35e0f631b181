// Firmware records as the stub sees them, in both widths.
//
// 64-bit firmware: every pointer and UINTN is 8 bytes. 32-bit firmware: each
// pointer and UINTN is 4 bytes, while UINT64 and EFI_PHYSICAL_ADDRESS (and
// the memory descriptor fields) stay 8 bytes. The stub reads every record
// through the layout that efi_is_native_64bit selects; records holding no
// pointer or UINTN are shared by both widths.
#pragma once

#include "lib/types.h"

// Describes the tables, protocols and constants through which firmware is reached, as plain data
// plus one status test. The system table is the root: boottime and runtime lead to the service
// tables, con_out to the text output protocol, and tables to an array of nr_tables entries that
// pair a GUID with an address. Pointers are held as integers of the firmware's width, so code must
// choose the _64_t or _32_t struct before it touches a field. The static assertions pin key sizes
// and offsets, since a shifted member would make the reader fetch a different pointer.
typedef u64 efi_status_t;
typedef u64 efi_physical_addr_t;
// One UTF-16 code unit. It is a plain u16, not the distinct C++ type char16_t, so a u"..." literal
// needs a cast before it can be passed as efi_char16_t text.
typedef u16 efi_char16_t;

// The error flag sits in the top bit of a 64-bit status. 32-bit firmware returns it in bit 31, so
// a raw 0x80000005 must have that bit moved to bit 63 before it equals EFI_BUFFER_TOO_SMALL
// (0x8000000000000005).
#define EFI_ERROR_BIT (1ull << 63)
#define EFI_SUCCESS 0ull
#define EFI_LOAD_ERROR (EFI_ERROR_BIT | 1)
#define EFI_INVALID_PARAMETER (EFI_ERROR_BIT | 2)
#define EFI_UNSUPPORTED (EFI_ERROR_BIT | 3)
#define EFI_BAD_BUFFER_SIZE (EFI_ERROR_BIT | 4)
#define EFI_BUFFER_TOO_SMALL (EFI_ERROR_BIT | 5)
#define EFI_NOT_READY (EFI_ERROR_BIT | 6)
#define EFI_DEVICE_ERROR (EFI_ERROR_BIT | 7)
#define EFI_WRITE_PROTECTED (EFI_ERROR_BIT | 8)
#define EFI_OUT_OF_RESOURCES (EFI_ERROR_BIT | 9)
#define EFI_NOT_FOUND (EFI_ERROR_BIT | 14)
#define EFI_ACCESS_DENIED (EFI_ERROR_BIT | 15)
#define EFI_TIMEOUT (EFI_ERROR_BIT | 18)
#define EFI_ABORTED (EFI_ERROR_BIT | 21)
#define EFI_SECURITY_VIOLATION (EFI_ERROR_BIT | 26)

// Tests the top bit only. UEFI warnings are nonzero codes without that bit, so a false result does
// not mean that s equals EFI_SUCCESS.
static inline bool efi_error(efi_status_t s) { return (s & EFI_ERROR_BIT) != 0; }

// The first three fields are integers in the machine's byte order and data4 is a plain byte
// string. On a little-endian machine the 16 bytes in memory therefore differ from the order in
// which a GUID is printed.
struct efi_guid_t {
    u32 data1;
    u16 data2;
    u16 data3;
    u8 data4[8];
};
static_assert(sizeof(efi_guid_t) == 16);

// Expands to a temporary efi_guid_t. It can bind to a const reference for the length of a call,
// but a pointer that must outlive the expression needs a named object.
#define EFI_GUID(a, b, c, d0, d1, d2, d3, d4, d5, d6, d7) \
    efi_guid_t { (a), (b), (c), { (d0), (d1), (d2), (d3), (d4), (d5), (d6), (d7) } }

// This 24-byte header is the reason for the constant 24 in every service offset rule below.
struct efi_table_hdr_t {
    u64 signature;
    u32 revision;
    u32 headersize;
    u32 crc32;
    u32 reserved;
};
static_assert(sizeof(efi_table_hdr_t) == 24);

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ull

struct efi_system_table_64_t {
    efi_table_hdr_t hdr;
    u64 fw_vendor;
    u32 fw_revision;
    // Fills 0x24 to 0x27 so that the 8-byte members start at 0x28. The 32-bit table needs no such
    // gap because its members after the header are all 4 bytes wide.
    u32 pad;
    u64 con_in_handle;
    u64 con_in;
    u64 con_out_handle;
    u64 con_out;
    u64 stderr_handle;
    u64 stderr_out;
    u64 runtime;
    u64 boottime;
    u64 nr_tables;
    u64 tables;
};
static_assert(sizeof(efi_system_table_64_t) == 0x78);
static_assert(BOOT_OFFSET_OF(efi_system_table_64_t, con_out) == 0x40);
static_assert(BOOT_OFFSET_OF(efi_system_table_64_t, runtime) == 0x58);
static_assert(BOOT_OFFSET_OF(efi_system_table_64_t, boottime) == 0x60);
static_assert(BOOT_OFFSET_OF(efi_system_table_64_t, nr_tables) == 0x68);
static_assert(BOOT_OFFSET_OF(efi_system_table_64_t, tables) == 0x70);

struct efi_system_table_32_t {
    efi_table_hdr_t hdr;
    u32 fw_vendor;
    u32 fw_revision;
    u32 con_in_handle;
    u32 con_in;
    u32 con_out_handle;
    u32 con_out;
    u32 stderr_handle;
    u32 stderr_out;
    u32 runtime;
    u32 boottime;
    u32 nr_tables;
    u32 tables;
};
static_assert(sizeof(efi_system_table_32_t) == 0x48);
static_assert(BOOT_OFFSET_OF(efi_system_table_32_t, con_out) == 0x2c);
static_assert(BOOT_OFFSET_OF(efi_system_table_32_t, boottime) == 0x3c);
static_assert(BOOT_OFFSET_OF(efi_system_table_32_t, nr_tables) == 0x40);
static_assert(BOOT_OFFSET_OF(efi_system_table_32_t, tables) == 0x44);

// sizeof is the stride of the configuration table array: entry 3 starts at byte 72 here but at
// byte 60 in the 32-bit form. Walking with the wrong struct misreads every entry after the first.
struct efi_config_table_64_t {
    efi_guid_t guid;
    u64 table;
};
static_assert(sizeof(efi_config_table_64_t) == 24);

struct BOOT_PACKED efi_config_table_32_t {
    efi_guid_t guid;
    u32 table;
};
static_assert(sizeof(efi_config_table_32_t) == 20);

// Boot services, by function index k: the function pointer lies at byte
// 24 + 8k of the 64-bit table and 24 + 4k of the 32-bit one.
enum efi_boot_service_index : unsigned {
    EFI_BS_RAISE_TPL = 0,
    EFI_BS_RESTORE_TPL = 1,
    EFI_BS_ALLOCATE_PAGES = 2,
    EFI_BS_FREE_PAGES = 3,
    EFI_BS_GET_MEMORY_MAP = 4,
    EFI_BS_ALLOCATE_POOL = 5,
    EFI_BS_FREE_POOL = 6,
    EFI_BS_CREATE_EVENT = 7,
    EFI_BS_SET_TIMER = 8,
    EFI_BS_WAIT_FOR_EVENT = 9,
    EFI_BS_SIGNAL_EVENT = 10,
    EFI_BS_CLOSE_EVENT = 11,
    EFI_BS_CHECK_EVENT = 12,
    EFI_BS_INSTALL_PROTOCOL_INTERFACE = 13,
    EFI_BS_REINSTALL_PROTOCOL_INTERFACE = 14,
    EFI_BS_UNINSTALL_PROTOCOL_INTERFACE = 15,
    EFI_BS_HANDLE_PROTOCOL = 16,
    // Not callable; it keeps its slot so that the services after it stay at their fixed index.
    EFI_BS_RESERVED = 17,
    EFI_BS_REGISTER_PROTOCOL_NOTIFY = 18,
    EFI_BS_LOCATE_HANDLE = 19,
    EFI_BS_LOCATE_DEVICE_PATH = 20,
    EFI_BS_INSTALL_CONFIGURATION_TABLE = 21,
    EFI_BS_LOAD_IMAGE = 22,
    EFI_BS_START_IMAGE = 23,
    EFI_BS_EXIT = 24,
    EFI_BS_UNLOAD_IMAGE = 25,
    // Takes the key of the latest memory map. An allocation made after GetMemoryMap can make that
    // key stale, and the call then fails with EFI_INVALID_PARAMETER until a new map is fetched.
    EFI_BS_EXIT_BOOT_SERVICES = 26,
    EFI_BS_GET_NEXT_MONOTONIC_COUNT = 27,
    EFI_BS_STALL = 28,
    EFI_BS_SET_WATCHDOG_TIMER = 29,
    EFI_BS_CONNECT_CONTROLLER = 30,
    EFI_BS_DISCONNECT_CONTROLLER = 31,
    EFI_BS_OPEN_PROTOCOL = 32,
    EFI_BS_CLOSE_PROTOCOL = 33,
    EFI_BS_OPEN_PROTOCOL_INFORMATION = 34,
    EFI_BS_PROTOCOLS_PER_HANDLE = 35,
    EFI_BS_LOCATE_HANDLE_BUFFER = 36,
    EFI_BS_LOCATE_PROTOCOL = 37,
    // Takes a variable list of GUID and interface pairs that a null pointer must end.
    EFI_BS_INSTALL_MULTIPLE_PROTOCOL_INTERFACES = 38,
    EFI_BS_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES = 39,
    EFI_BS_CALCULATE_CRC32 = 40,
    EFI_BS_COPY_MEM = 41,
    EFI_BS_SET_MEM = 42,
    EFI_BS_CREATE_EVENT_EX = 43,
    EFI_BS_COUNT = 44,
};

struct efi_boot_services_64_t {
    efi_table_hdr_t hdr;
    u64 fn[EFI_BS_COUNT];
};
// Checks the index rule with numbers: HandleProtocol has k = 16, so 24 + 8 * 16 = 152 = 0x98. The
// 32-bit table gives 24 + 4 * 16 = 88 = 0x58.
static_assert(BOOT_OFFSET_OF(efi_boot_services_64_t, fn[EFI_BS_HANDLE_PROTOCOL]) == 0x98);
static_assert(BOOT_OFFSET_OF(efi_boot_services_64_t, fn[EFI_BS_EXIT]) == 0xd8);
static_assert(BOOT_OFFSET_OF(efi_boot_services_64_t, fn[EFI_BS_LOCATE_PROTOCOL]) == 0x140);

struct efi_boot_services_32_t {
    efi_table_hdr_t hdr;
    u32 fn[EFI_BS_COUNT];
};
static_assert(BOOT_OFFSET_OF(efi_boot_services_32_t, fn[EFI_BS_HANDLE_PROTOCOL]) == 0x58);
static_assert(BOOT_OFFSET_OF(efi_boot_services_32_t, fn[EFI_BS_EXIT]) == 0x78);
static_assert(BOOT_OFFSET_OF(efi_boot_services_32_t, fn[EFI_BS_LOCATE_PROTOCOL]) == 0xac);

// Runtime services, same indexing rule (24 + 8k / 24 + 4k).
enum efi_runtime_service_index : unsigned {
    EFI_RT_GET_TIME = 0,
    EFI_RT_SET_TIME = 1,
    EFI_RT_GET_WAKEUP_TIME = 2,
    EFI_RT_SET_WAKEUP_TIME = 3,
    // Can succeed only once per boot, and only after boot services have ended.
    EFI_RT_SET_VIRTUAL_ADDRESS_MAP = 4,
    EFI_RT_CONVERT_POINTER = 5,
    EFI_RT_GET_VARIABLE = 6,
    EFI_RT_GET_NEXT_VARIABLE_NAME = 7,
    EFI_RT_SET_VARIABLE = 8,
    EFI_RT_GET_NEXT_HIGH_MONO_COUNT = 9,
    EFI_RT_RESET_SYSTEM = 10,
    EFI_RT_UPDATE_CAPSULE = 11,
    EFI_RT_QUERY_CAPSULE_CAPS = 12,
    EFI_RT_QUERY_VARIABLE_INFO = 13,
    EFI_RT_COUNT = 14,
};

struct efi_runtime_services_64_t {
    efi_table_hdr_t hdr;
    u64 fn[EFI_RT_COUNT];
};

struct efi_runtime_services_32_t {
    efi_table_hdr_t hdr;
    u32 fn[EFI_RT_COUNT];
};

// AllocatePages types and memory types.
enum : u32 {
    EFI_ALLOCATE_ANY_PAGES = 0,
    // The address argument works both ways: it holds the highest acceptable address on entry and
    // the address obtained on return.
    EFI_ALLOCATE_MAX_ADDRESS = 1,
    // Asks for exactly the given address, so the call fails if that range is not free.
    EFI_ALLOCATE_ADDRESS = 2,
};

// Firmware may also report OEM or OS-defined types far above 15, so code that indexes an array by
// type must check the range first.
enum : u32 {
    EFI_RESERVED_TYPE = 0,
    EFI_LOADER_CODE = 1,
    EFI_LOADER_DATA = 2,
    EFI_BOOT_SERVICES_CODE = 3,
    EFI_BOOT_SERVICES_DATA = 4,
    EFI_RUNTIME_SERVICES_CODE = 5,
    EFI_RUNTIME_SERVICES_DATA = 6,
    EFI_CONVENTIONAL_MEMORY = 7,
    EFI_UNUSABLE_MEMORY = 8,
    EFI_ACPI_RECLAIM_MEMORY = 9,
    EFI_ACPI_MEMORY_NVS = 10,
    EFI_MEMORY_MAPPED_IO = 11,
    EFI_MEMORY_MAPPED_IO_PORT_SPACE = 12,
    EFI_PAL_CODE = 13,
    EFI_PERSISTENT_MEMORY = 14,
    // Such memory must be accepted before it is first touched.
    EFI_UNACCEPTED_MEMORY = 15,
};

// Bit masks for the attribute field of a memory descriptor; several can be set at once, so test
// with & and not with ==.
#define EFI_MEMORY_MORE_RELIABLE 0x10000ull
#define EFI_MEMORY_SP 0x40000ull
// The unit of num_pages, whatever page size the kernel maps with. The ull suffix keeps the product
// in 64 bits: 0x100000 pages are 4 GiB, which would wrap to 0 in 32 bits.
#define EFI_PAGE_SIZE 4096ull

// The same in both widths: every field is a fixed 32- or 64-bit quantity.
struct efi_memory_desc_t {
    u32 type;
    u32 pad;
    u64 phys_addr;
    u64 virt_addr;
    u64 num_pages;
    u64 attribute;
};
// Firmware may use larger descriptors than this, so a map must be walked by its reported
// descriptor size. With 48-byte descriptors entry 2 lies at byte 96, not at 80.
static_assert(sizeof(efi_memory_desc_t) == 40);
static_assert(BOOT_OFFSET_OF(efi_memory_desc_t, phys_addr) == 8);
static_assert(BOOT_OFFSET_OF(efi_memory_desc_t, num_pages) == 24);
static_assert(BOOT_OFFSET_OF(efi_memory_desc_t, attribute) == 32);

// EFI_LOADED_IMAGE_PROTOCOL.
struct efi_loaded_image_64_t {
    u32 revision;
    u32 pad0;
    u64 parent_handle;
    u64 system_table;
    u64 device_handle;
    u64 file_path;
    u64 reserved;
    // Counts bytes, not characters: UTF-16 options of 20 bytes hold 10 code units.
    u32 load_options_size;
    u32 pad1;
    u64 load_options;
    u64 image_base;
    u64 image_size;
    u32 image_code_type;
    u32 image_data_type;
    u64 unload;
};
static_assert(BOOT_OFFSET_OF(efi_loaded_image_64_t, load_options_size) == 0x30);
static_assert(BOOT_OFFSET_OF(efi_loaded_image_64_t, load_options) == 0x38);
static_assert(BOOT_OFFSET_OF(efi_loaded_image_64_t, image_base) == 0x40);
static_assert(sizeof(efi_loaded_image_64_t) == 0x60);

// UEFI aligns every member naturally, in both widths: image_size (UINT64)
// therefore starts at 0x28 on 32-bit firmware.
struct efi_loaded_image_32_t {
    u32 revision;
    u32 parent_handle;
    u32 system_table;
    u32 device_handle;
    u32 file_path;
    u32 reserved;
    u32 load_options_size;
    u32 load_options;
    u32 image_base;
    // Written out so that image_size lands at 0x28 even where the compiler aligns u64 to 4 bytes
    // inside a struct, as 32-bit x86 does.
    u32 pad0;
    u64 image_size;
    u32 image_code_type;
    u32 image_data_type;
    u32 unload;
};
static_assert(BOOT_OFFSET_OF(efi_loaded_image_32_t, load_options_size) == 0x18);
static_assert(BOOT_OFFSET_OF(efi_loaded_image_32_t, load_options) == 0x1c);
static_assert(BOOT_OFFSET_OF(efi_loaded_image_32_t, image_base) == 0x20);
static_assert(BOOT_OFFSET_OF(efi_loaded_image_32_t, image_size) == 0x28);

// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL: OutputString is the second member.
struct efi_simple_text_output_64_t {
    u64 reset;
    u64 output_string;
};
struct efi_simple_text_output_32_t {
    u32 reset;
    u32 output_string;
};
// Only the leading members of the protocol are declared, so sizeof these structs is not the size
// of the firmware's object.
static_assert(BOOT_OFFSET_OF(efi_simple_text_output_64_t, output_string) == 8);
static_assert(BOOT_OFFSET_OF(efi_simple_text_output_32_t, output_string) == 4);

// GUIDs of the firmware interfaces the stub and its tests use.
#define EFI_LOADED_IMAGE_PROTOCOL_GUID \
    EFI_GUID(0x5b1b31a1, 0x9562, 0x11d2, 0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b)
#define EFI_DXE_SERVICES_TABLE_GUID \
    EFI_GUID(0x05ad34ba, 0x6f02, 0x4214, 0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9)
#define EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID \
    EFI_GUID(0xf4560cf6, 0x40ec, 0x4a4b, 0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89)
#define MEMORY_ACCEPTANCE_PROTOCOL_GUID \
    EFI_GUID(0xc5a010fe, 0x38a7, 0x4531, 0x8a, 0x4a, 0x05, 0x00, 0xd2, 0xfd, 0x16, 0x49)
#define EFI_RNG_PROTOCOL_GUID \
    EFI_GUID(0x3152bca5, 0xeade, 0x433d, 0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44)
// Names an algorithm to pass to GetRNG, not a protocol that can be located.
#define EFI_RNG_ALGORITHM_RAW \
    EFI_GUID(0xe43176d7, 0xb6e8, 0x4827, 0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61)
// The configuration table of an SEV-SNP guest's confidential-computing blob.
#define SEV_CC_BLOB_TABLE_GUID \
    EFI_GUID(0x067b1f5f, 0xcf26, 0x44c5, 0x85, 0x54, 0x93, 0xd7, 0x77, 0x91, 0x2d, 0x42)

#define EFI_DXE_SERVICES_SIGNATURE 0x565245535f455844ull

// DXE services table: function k at byte 24 + 8k / 24 + 4k, like the
// boot services.
enum efi_dxe_service_index : unsigned {
    EFI_DXE_ADD_MEMORY_SPACE = 0,
    EFI_DXE_ALLOCATE_MEMORY_SPACE = 1,
    EFI_DXE_FREE_MEMORY_SPACE = 2,
    EFI_DXE_REMOVE_MEMORY_SPACE = 3,
    EFI_DXE_GET_MEMORY_SPACE_DESCRIPTOR = 4,
    EFI_DXE_SET_MEMORY_SPACE_ATTRIBUTES = 5,
    EFI_DXE_GET_MEMORY_SPACE_MAP = 6,
    // Counts the services declared here; the firmware's table continues after them, so this is no
    // measure of its length.
    EFI_DXE_COUNT = 7,
};

struct efi_dxe_services_64_t {
    efi_table_hdr_t hdr;
    u64 fn[EFI_DXE_COUNT];
};
static_assert(BOOT_OFFSET_OF(efi_dxe_services_64_t, fn[EFI_DXE_GET_MEMORY_SPACE_DESCRIPTOR]) == 0x38);
static_assert(BOOT_OFFSET_OF(efi_dxe_services_64_t, fn[EFI_DXE_SET_MEMORY_SPACE_ATTRIBUTES]) == 0x40);

// The functions end at 24 + 4 * 7 = 52, but sizeof is 56 where u64 is 8-byte aligned, because the
// header's signature sets the alignment of the whole struct.
struct efi_dxe_services_32_t {
    efi_table_hdr_t hdr;
    u32 fn[EFI_DXE_COUNT];
};
static_assert(BOOT_OFFSET_OF(efi_dxe_services_32_t, fn[EFI_DXE_GET_MEMORY_SPACE_DESCRIPTOR]) == 0x28);
static_assert(BOOT_OFFSET_OF(efi_dxe_services_32_t, fn[EFI_DXE_SET_MEMORY_SPACE_ATTRIBUTES]) == 0x2c);

#define EFI_GCD_MEMORY_TYPE_SYSTEM_MEMORY 2u

// EFI_GCD_MEMORY_SPACE_DESCRIPTOR.
struct efi_gcd_memory_space_desc_64_t {
    u64 base_address;
    u64 length;
    u64 capabilities;
    u64 attributes;
    u32 gcd_memory_type;
    u32 pad;
    u64 image_handle;
    u64 device_handle;
};
static_assert(sizeof(efi_gcd_memory_space_desc_64_t) == 56);
static_assert(BOOT_OFFSET_OF(efi_gcd_memory_space_desc_64_t, gcd_memory_type) == 32);

// The handles shrink to 4 bytes and image_handle moves up to byte 36, where the 64-bit form has
// padding. The trailing pad rounds the record to 48 bytes, against 56.
struct efi_gcd_memory_space_desc_32_t {
    u64 base_address;
    u64 length;
    u64 capabilities;
    u64 attributes;
    u32 gcd_memory_type;
    u32 image_handle;
    u32 device_handle;
    u32 pad;
};
static_assert(BOOT_OFFSET_OF(efi_gcd_memory_space_desc_32_t, gcd_memory_type) == 32);
static_assert(BOOT_OFFSET_OF(efi_gcd_memory_space_desc_32_t, device_handle) == 40);

// Attribute bits add up and do not replace one another: setting XP on a read-only range leaves it
// read-only, so making it writable also takes a Clear of RO.
#define EFI_MEMORY_WB 0x8ull
#define EFI_MEMORY_XP 0x4000ull
#define EFI_MEMORY_RO 0x20000ull

// EFI_MEMORY_ATTRIBUTE_PROTOCOL: Get, Set, Clear (This, base, length, ...).
struct efi_memory_attribute_protocol_64_t {
    u64 get_memory_attributes;
    u64 set_memory_attributes;
    u64 clear_memory_attributes;
};
struct efi_memory_attribute_protocol_32_t {
    u32 get_memory_attributes;
    u32 set_memory_attributes;
    u32 clear_memory_attributes;
};
static_assert(BOOT_OFFSET_OF(efi_memory_attribute_protocol_64_t, clear_memory_attributes) == 16);
static_assert(BOOT_OFFSET_OF(efi_memory_attribute_protocol_32_t, clear_memory_attributes) == 8);

// EFI_RNG_PROTOCOL: GetInfo(This, &size, list), GetRNG(This, algorithm, length, buffer).
struct efi_rng_protocol_64_t {
    u64 get_info;
    u64 get_rng;
};
struct efi_rng_protocol_32_t {
    u32 get_info;
    u32 get_rng;
};
static_assert(BOOT_OFFSET_OF(efi_rng_protocol_64_t, get_rng) == 8);
static_assert(BOOT_OFFSET_OF(efi_rng_protocol_32_t, get_rng) == 4);

// LocateHandleBuffer search types.
enum : u32 {
    EFI_LOCATE_ALL_HANDLES = 0,
    EFI_LOCATE_BY_REGISTER_NOTIFY = 1,
    // Selects handles by protocol GUID; the search key argument is ignored for this type.
    EFI_LOCATE_BY_PROTOCOL = 2,
};
