/*
 * Finds the unaccepted-memory table by its GUID and prints its header with the number of set bits
 * in its bitmap. The boot parameters give the system table's address, and the loader signature
 * decides whether 32-bit or 64-bit structures are used to walk it. When the machine facts say that
 * the firmware's tables are not readable, no line is printed at all.
 */
#include "tests/test-kernel/tk_report_unaccepted.h"

#include "efi/efi_records.h"
#include "tests/test-kernel/tk_out.h"

namespace {

constexpr u8 UNACCEPTED_GUID[16] = {0x3c, 0xde, 0xd1, 0xd5, 0x5c, 0x10, 0xf9, 0x44,
                                    0x9e, 0xa9, 0xbc, 0xef, 0x98, 0x12, 0x00, 0x31};
// A bitmap longer than this is counted only this far.
constexpr u64 COUNT_LIMIT = 0x10000;

bool same_guid(const void *p)
{
    const u8 *b = (const u8 *)p;
    for (int i = 0; i < 16; i++)
        if (b[i] != UNACCEPTED_GUID[i])
            return false;
    return true;
}

// The table's address, 0 when none.
u64 find_table(const boot_params *bp)
{
    const efi_info &e = bp->efi_info;
    u64 systab = (u64)e.efi_systab | ((u64)e.efi_systab_hi << 32);
    if (!systab)
        return 0;
    if (e.efi_loader_signature == LOADER_SIG_EFI64) {
        const efi_system_table_64_t *st = (const efi_system_table_64_t *)(uptr)systab;
        const efi_config_table_64_t *t = (const efi_config_table_64_t *)(uptr)st->tables;
        for (u64 i = 0; i < st->nr_tables; i++)
            if (same_guid(&t[i].guid))
                return t[i].table;
    } else if (e.efi_loader_signature == LOADER_SIG_EFI32) {
        const efi_system_table_32_t *st = (const efi_system_table_32_t *)(uptr)systab;
        const efi_config_table_32_t *t = (const efi_config_table_32_t *)(uptr)st->tables;
        for (u32 i = 0; i < st->nr_tables; i++)
            if (same_guid(&t[i].guid))
                return t[i].table;
    }
    // An unknown signature and a list without the GUID both end here.
    return 0;
}

} // namespace

void tk_report_unaccepted(const boot_params *bp, const tk_machine *m)
{
    if (!m->efi_tables_readable)
        return;
    u64 addr = find_table(bp);
    tk_key("unaccepted");
    if (!addr) {
        tk_puts("none");
        tk_end_line();
        return;
    }
    const u32 *words = (const u32 *)(uptr)addr;
    // Version and unit size fill the first 8 bytes, base and bitmap length the next 16, so the
    // bitmap starts at 24.
    const u64 *longs = (const u64 *)(uptr)(addr + 8);
    const u8 *bitmap = (const u8 *)(uptr)(addr + 24);
    u64 size = longs[1];
    u64 set = 0;
    // Each inner round clears the lowest set bit: 0x28 becomes 0x20, then 0, and counts 2.
    for (u64 i = 0; i < size && i < COUNT_LIMIT; i++)
        for (u8 b = bitmap[i]; b; b &= (u8)(b - 1))
            set++;
    const u64 values[] = {words[0], words[1], longs[0], size, set};
    tk_hex_list(values, 5);
    tk_end_line();
}
