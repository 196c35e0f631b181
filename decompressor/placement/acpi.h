// The ACPI look-ups of the boot-protocol road: the root system description
// pointer, and the SRAT's non-hot-pluggable memory ranges that restrict the
// random placement of the kernel.
#pragma once

#include "decompressor/placement/mem_range.h"
#include "lib/types.h"

#define MAX_IMMOVABLE_REGIONS 2048

// Filled from index 0 by scan_srat_immovable_regions only; valid up to the
// count that call returned.
extern mem_range immovable_regions[MAX_IMMOVABLE_REGIONS];

// Physical address of the RSDP, 0 when none is found. Reads
// active_boot_params; stops the machine when an EFI record is present but
// names no system table or configuration table.
u64 find_acpi_rsdp(void);

// Number of immovable ranges written to immovable_regions; 0 when the
// look-up is switched off, fails or overflows. A table address that is not
// canonical or lies outside memory (the first MiB and the memory table's
// records, those of its overflow node included) is not read: it is warned
// about and yields 0.
int scan_srat_immovable_regions(void);

#define ACPI_MSG_BAD_TABLE_ADDRESS "ACPI table address outside memory: SRAT not used"

// ACPI records read in place.
struct BOOT_PACKED acpi_table_rsdp {
    char signature[8];
    u8 checksum;
    char oem_id[6];
    u8 revision;
    u32 rsdt_physical_address;
    u32 length;
    u64 xsdt_physical_address;
    u8 extended_checksum;
    u8 reserved[3];
};
static_assert(sizeof(acpi_table_rsdp) == 36, "acpi_table_rsdp layout");
static_assert(BOOT_OFFSET_OF(acpi_table_rsdp, xsdt_physical_address) == 24, "rsdp.xsdt");

struct BOOT_PACKED acpi_table_header {
    char signature[4];
    u32 length;
    u8 revision;
    u8 checksum;
    char oem_id[6];
    char oem_table_id[8];
    u32 oem_revision;
    char asl_compiler_id[4];
    u32 asl_compiler_revision;
};
static_assert(sizeof(acpi_table_header) == 36, "acpi_table_header layout");

struct BOOT_PACKED acpi_table_srat {
    acpi_table_header header;
    u32 table_revision;
    u64 reserved;
};
static_assert(sizeof(acpi_table_srat) == 48, "acpi_table_srat layout");

struct BOOT_PACKED acpi_subtable_header {
    u8 type;
    u8 length;
};

#define ACPI_SRAT_TYPE_MEMORY_AFFINITY 1
#define ACPI_SRAT_MEM_HOT_PLUGGABLE (1u << 1)

struct BOOT_PACKED acpi_srat_mem_affinity {
    acpi_subtable_header header;
    u32 proximity_domain;
    u16 reserved;
    u64 base_address;
    u64 length;
    u32 reserved1;
    u32 flags;
    u64 reserved2;
};
static_assert(sizeof(acpi_srat_mem_affinity) == 40, "acpi_srat_mem_affinity layout");
static_assert(BOOT_OFFSET_OF(acpi_srat_mem_affinity, flags) == 28, "mem_affinity.flags");

#ifdef BOOT_HOST
// Host tests: where the first MiB of the simulated machine (BIOS data area,
// EBDA, BIOS ROM area) lies in host memory; the image reads it in place.
extern u8 *host_low_memory;
#endif
