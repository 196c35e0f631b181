// Finding the ACPI root system description pointer: a loader's value first,
// then the EFI configuration table, then the BIOS areas.
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/placement/acpi.h"
#include "decompressor/placement/acpi_phys.h"
#include "decompressor/placement/efi_info.h"
#include "decompressor/runtime/string_routines.h"

// Finds the physical address of the ACPI root pointer by trying sources in a fixed order and
// returning the first non-zero result. A value already in boot_params is returned as it stands.
// When an EFI record is present, its configuration table is searched by GUID. If that gives
// nothing, or there is no EFI record, the BIOS areas are scanned for a signature with a valid
// checksum. It keeps no state and needs active_boot_params to be set.
#define EBDA_SEGMENT_WORD 0x40e
#define EBDA_SCAN_LENGTH 1024
#define BIOS_AREA_START 0xe0000
#define BIOS_AREA_END 0x100000
#define RSDP_SCAN_STEP 16
#define RSDP_V1_LENGTH 20
#define RSDP_V2_LENGTH 36

static efi_guid_t acpi_20_table_guid(void)
{
    return EFI_GUID(0x8868e871, 0xe4f1, 0x11d3, 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81);
}

static efi_guid_t acpi_10_table_guid(void)
{
    return EFI_GUID(0xeb9d2d30, 0x2d88, 0x11d3, 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d);
}

static u8 byte_sum(const u8 *p, unsigned n)
{
    u8 sum = 0;
    for (unsigned i = 0; i < n; i++)
        sum = (u8)(sum + p[i]);
    return sum;
}

// The first 20 bytes must sum to 0 modulo 256. Revision 2 and later also carry a sum over all 36
// bytes, which covers the XSDT address that the short sum leaves out.
static bool is_rsdp(const u8 *p)
{
    const acpi_table_rsdp *rsdp = (const acpi_table_rsdp *)p;
    if (memcmp(rsdp->signature, "RSD PTR ", 8))
        return false;
    if (byte_sum(p, RSDP_V1_LENGTH))
        return false;
    if (rsdp->revision >= 2 && byte_sum(p, RSDP_V2_LENGTH))
        return false;
    return true;
}

// First RSDP in [start, start + length) at 16-byte steps; 0 for none.
static u64 scan_for_rsdp(u64 start, u64 length)
{
    for (u64 pa = start; pa < start + length; pa += RSDP_SCAN_STEP) {
        if (is_rsdp((const u8 *)acpi_phys(pa)))
            return pa;
    }
    return 0;
}

static u64 bios_find_rsdp(void)
{
    u16 ebda_segment = *(const u16 *)acpi_phys(EBDA_SEGMENT_WORD);
    // Segment 0x40 is the BIOS data area itself, so a value up to that names no EBDA. A segment of
    // 0x9fc0 gives a scan from 0x9fc00 over 1 KiB.
    if (ebda_segment > 0x40) {
        u64 found = scan_for_rsdp((u64)ebda_segment << 4, EBDA_SCAN_LENGTH);
        if (found)
            return found;
    }
    return scan_for_rsdp(BIOS_AREA_START, BIOS_AREA_END - BIOS_AREA_START);
}

static u64 efi_find_rsdp(const boot_params *bp)
{
    if (!efi_system_table_address(bp))
        boot_fatal("EFI support advertised, but unable to locate system table.");

    u64 table = 0;
    u32 count = 0;
    if (efi_config_table_location(bp, &table, &count) || !table)
        boot_fatal("EFI config table not found.");

    // The ACPI 2.0 entry comes first because its pointer can carry the 64-bit XSDT address. A
    // result of 0 sends the caller on to the BIOS scan.
    u64 rsdp = efi_vendor_table_by_guid(bp, table, count, acpi_20_table_guid());
    if (!rsdp)
        rsdp = efi_vendor_table_by_guid(bp, table, count, acpi_10_table_guid());
    return rsdp;
}

u64 find_acpi_rsdp(void)
{
    const boot_params *bp = active_boot_params;
    if (bp->acpi_rsdp_addr)
        return bp->acpi_rsdp_addr;

    if (efi_loader_kind(bp) != EFI_LOADER_NONE) {
        u64 rsdp = efi_find_rsdp(bp);
        if (rsdp)
            return rsdp;
    }
    return bios_find_rsdp();
}
