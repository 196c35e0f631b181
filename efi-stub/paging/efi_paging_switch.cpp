// The paging-depth switch under EFI (see efi_paging_switch.h).
#include "efi-stub/paging/efi_paging_switch.h"

#include "arch/primitives.h"
#include "decompressor/paging/paging_switch.h"
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/efi_stub.h"

u8 *paging_trampoline;

// Accessed bits set: the processor need not write them into read-only data.
const u64 paging_switch_gdt[PAGING_SWITCH_GDT_ENTRIES] = {
    0,
    0x00cf9b000000ffffULL, // 0x08: 32-bit code, base 0, limit 4 GiB
    0x00af9b000000ffffULL, // 0x10: 64-bit code
    0x00cf93000000ffffULL, // 0x18: data, base 0, limit 4 GiB
};

efi_status_t efi_setup_5level_paging(void)
{
    if (!efi_is_native_64bit || !cpu_has_la57())
        return EFI_SUCCESS;

    u64 address = 0;
    efi_status_t status = efi_alloc_pages_below_limit(0x2000, &address, 0xffffffffULL);
    if (efi_error(status))
        return status;

    u8 *code = (u8 *)(uptr)address;
    memcpy(code, paging_trampoline_template, PAGING_TRAMPOLINE_TEMPLATE_SIZE);
    paging_trampoline = code;
    memset(code + PAGING_TRAMPOLINE_TEMPLATE_SIZE, 0x90, 4096 - PAGING_TRAMPOLINE_TEMPLATE_SIZE);
    paging_trampoline_relocate(code, address);
    efi_make_range_executable(address, 4096);
    return EFI_SUCCESS;
}

// The root for 4-level paging: the table under entry 0 of the 5-level root,
// copied into the second page when the trampoline could not load it from a
// 32-bit register. Under SEV the firmware's C-bit is no part of CR3's or the
// entry's table address.
static u64 four_level_root(u64 top, u64 *spare)
{
    u64 table = paging_table_address(((const u64 *)(uptr)paging_table_address(top))[0]);
    if (table <= 0xffffffffULL)
        return table;
    memcpy(spare, (const void *)(uptr)table, 4096);
    return (u64)(uptr)spare;
}

void efi_switch_paging_levels(void)
{
    u8 current = (prim_read_cr4() & CR4_LA57) ? 1 : 0;
    if (efi_no5lvl != current || !paging_trampoline)
        return;

    u64 *spare = (u64 *)(paging_trampoline + 4096);
    u64 top = prim_read_cr3() & PAGE_TABLE_ADDRESS_MASK;
    u64 root;
    if (!current) {
        memset(spare, 0, 4096);
        spare[0] = top | PAGING_ROOT_ENTRY_FLAGS;
        root = (u64)(uptr)spare;
    } else {
        root = four_level_root(top, spare);
    }

    // The firmware's selectors may lie beyond this table's limit: the data
    // segments are reloaded from it, the trampoline reloads CS.
    desc_ptr gdt = {sizeof(paging_switch_gdt) - 1, (u64)(uptr)paging_switch_gdt};
    prim_lgdt(&gdt);
    prim_load_data_segments(PAGING_SWITCH_DATA_SELECTOR);
    paging_trampoline_call(paging_trampoline, root);
}
