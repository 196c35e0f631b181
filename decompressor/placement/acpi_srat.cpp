// The SRAT's non-hot-pluggable memory ranges, which keep the random
// placement of the kernel on memory that can never be removed.
#include "boot/placement_seams.h"
#include "boot/setup_data_chain.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/cmdline_search.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/number_parse.h"
#include "decompressor/placement/acpi.h"
#include "decompressor/placement/acpi_phys.h"
#include "decompressor/runtime/ram_range.h"
#include "decompressor/runtime/string_routines.h"

mem_range immovable_regions[MAX_IMMOVABLE_REGIONS];

#ifdef BOOT_HOST
u8 *host_low_memory;
#endif

#define ACPI_OPTION_BUFFER 10
#define ACPI_RSDP_OPTION_BUFFER 19
#define ACPI_HEADER_LENGTH 36
#define SRAT_SUBTABLES_OFFSET 48
#define ACPI_LEGACY_AREA_END 0x100000ull
#define IDENTITY_LIMIT_4LEVEL (1ull << 47)
#define IDENTITY_LIMIT_5LEVEL (1ull << 56)

// Whether records of the memory table list [pa, pa + size): those in
// boot_params, or those past the 128th in its overflow node.
static bool memory_table_lists(u64 pa, u64 size)
{
    const boot_params *bp = active_boot_params;
    u32 count = bp->e820_entries > BOOT_E820_SLOTS ? BOOT_E820_SLOTS : bp->e820_entries;
    if (e820_range_is_listed(bp->e820_table, count, pa, size))
        return true;
    const setup_data *extra = setup_data_find_type(bp, SETUP_DATA_E820_EXTRA);
    return extra && e820_range_is_listed((const boot_e820_entry *)extra->data,
                                         extra->len / (u32)sizeof(boot_e820_entry), pa, size);
}

// Whether [pa, pa + size) may be read: every byte has a canonical identity-
// mapped address, and the range lies in the first MiB (BIOS data, EBDA and
// ROM areas) or in records of the memory table, of any type (firmware keeps
// its tables in reserved and ACPI records). An address from a broken table
// or a wrong "acpi_rsdp=" fails here instead of faulting; the scan then
// warns and knows no SRAT.
static bool acpi_range_readable(u64 pa, u64 size)
{
    u64 limit = pgtable_l5_enabled ? IDENTITY_LIMIT_5LEVEL : IDENTITY_LIMIT_4LEVEL;
    bool readable = pa < limit && size <= limit - pa &&
                    (pa + size <= ACPI_LEGACY_AREA_END || memory_table_lists(pa, size));
    if (!readable)
        warn(ACPI_MSG_BAD_TABLE_ADDRESS);
    return readable;
}

// The table at pa when its header and then its whole length are readable,
// else null.
static const u8 *acpi_table_at(u64 pa)
{
    if (!acpi_range_readable(pa, ACPI_HEADER_LENGTH))
        return nullptr;
    const u8 *table = (const u8 *)acpi_phys(pa);
    if (!acpi_range_readable(pa, ((const acpi_table_header *)table)->length))
        return nullptr;
    return table;
}

// The RSDP to use: a parsable, non-zero "acpi_rsdp=" value, else the one in
// boot_params.
static u64 srat_rsdp_address(void)
{
    char value[ACPI_RSDP_OPTION_BUFFER] = {};
    if (boot_cmdline_find_option("acpi_rsdp", value, sizeof(value)) >= 0) {
        unsigned long pa = 0;
        if (!boot_kstrtoul(value, 16, &pa) && pa)
            return pa;
    }
    return active_boot_params->acpi_rsdp_addr;
}

static u64 root_entry(const u8 *root, u32 index, u32 entry_size)
{
    const u8 *p = root + ACPI_HEADER_LENGTH + (u64)index * entry_size;
    if (entry_size == 4) {
        u32 v;
        memcpy(&v, p, 4);
        return v;
    }
    u64 v;
    memcpy(&v, p, 8);
    return v;
}

// The SRAT named by the root table, 0 when there is none.
static u64 find_srat(const char *acpi_value, int acpi_len)
{
    u64 rsdp_pa = srat_rsdp_address();
    if (!rsdp_pa || !acpi_range_readable(rsdp_pa, sizeof(acpi_table_rsdp)))
        return 0;
    const acpi_table_rsdp *rsdp = (const acpi_table_rsdp *)acpi_phys(rsdp_pa);

    u64 root_pa;
    u32 entry_size;
    bool force_rsdt = acpi_len == 4 && !strncmp(acpi_value, "rsdt", 4);
    if (!force_rsdt && rsdp->xsdt_physical_address && rsdp->revision > 1) {
        root_pa = rsdp->xsdt_physical_address;
        entry_size = 8;
    } else {
        root_pa = rsdp->rsdt_physical_address;
        entry_size = 4;
    }
    if (!root_pa)
        return 0;

    const u8 *root = acpi_table_at(root_pa);
    if (!root)
        return 0;
    u32 length = ((const acpi_table_header *)root)->length;
    if (length < ACPI_HEADER_LENGTH + entry_size)
        return 0;
    u32 entries = (length - ACPI_HEADER_LENGTH) / entry_size;

    for (u32 i = 0; i < entries; i++) {
        u64 table = root_entry(root, i, entry_size);
        if (!table)
            continue;
        if (!acpi_range_readable(table, ACPI_HEADER_LENGTH))
            return 0;
        if (!memcmp(acpi_phys(table), "SRAT", 4))
            return table;
    }
    return 0;
}

int scan_srat_immovable_regions(void)
{
    char acpi_value[ACPI_OPTION_BUFFER] = {};
    int acpi_len = boot_cmdline_find_option("acpi", acpi_value, sizeof(acpi_value));
    if (acpi_len == 3 && !strncmp(acpi_value, "off", 3))
        return 0;

    u64 srat_pa = find_srat(acpi_value, acpi_len);
    if (!srat_pa)
        return 0;

    const u8 *srat = acpi_table_at(srat_pa);
    if (!srat)
        return 0;
    const u8 *end = srat + ((const acpi_table_header *)srat)->length;
    int count = 0;
    for (const u8 *p = srat + SRAT_SUBTABLES_OFFSET; p + sizeof(acpi_subtable_header) < end;) {
        const acpi_subtable_header *sub = (const acpi_subtable_header *)p;
        if (!sub->length)
            return 0;
        if (sub->type == ACPI_SRAT_TYPE_MEMORY_AFFINITY) {
            const acpi_srat_mem_affinity *ma = (const acpi_srat_mem_affinity *)p;
            if (!(ma->flags & ACPI_SRAT_MEM_HOT_PLUGGABLE) && ma->length) {
                immovable_regions[count].start = ma->base_address;
                immovable_regions[count].size = ma->length;
                count++;
            }
            if (count > MAX_IMMOVABLE_REGIONS - 1)
                return 0;
        }
        p += sub->length;
    }
    return count;
}
