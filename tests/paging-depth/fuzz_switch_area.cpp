// Fuzzer of the paging switch's area choice over what a loader and the BIOS
// hand it: the BIOS data area words, the EFI signature, the memory table and
// the page tables in use. Input: u16 memory size in KiB, u16 EBDA segment,
// one byte choosing the signature, two u32 table addresses (the kept pages),
// one byte entry count, then 20-byte memory-table records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decompressor/paging/paging_switch.h"

u8 *host_low_memory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 14)
        return 0;
    static std::vector<u8> low(0x100000);
    host_low_memory = low.data();
    std::memcpy(&low[0x413], data, 2);
    std::memcpy(&low[0x40e], data + 2, 2);
    static boot_params bp;
    std::memset(&bp, 0, sizeof(bp));
    const u32 signatures[] = {0, LOADER_SIG_EFI64, LOADER_SIG_EFI32, 0x12345678};
    bp.efi_info.efi_loader_signature = signatures[data[4] & 3];
    u32 keep32[2];
    std::memcpy(keep32, data + 5, 8);
    u64 keep[2] = {(u64)(keep32[0] & 0xfffff000u) % 0x100000, (u64)(keep32[1] & 0xfffff000u) % 0x100000};
    bp.e820_entries = data[13];
    size_t records = (size - 14) / sizeof(boot_e820_entry);
    if (records > BOOT_E820_SLOTS)
        records = BOOT_E820_SLOTS;
    std::memcpy(bp.e820_table, data + 14, records * sizeof(boot_e820_entry));

    u64 ceiling = paging_switch_ceiling(&bp);
    if (ceiling % 4096 || ceiling > LOW_MEMORY_CEILING || ceiling < LOW_MEMORY_FLOOR)
        std::abort();
    u64 area = paging_switch_choose_area(&bp, ceiling, keep, 2);
    if (area % 4096 || area + PAGING_SWITCH_AREA_SIZE > ceiling)
        std::abort();
    for (u64 k : keep)
        if (k >= area && k < area + PAGING_SWITCH_AREA_SIZE)
            std::abort();
    // Either inside one RAM record of the walked part, or the default just
    // below the ceiling (moved below at most two kept pages).
    int n = bp.e820_entries < BOOT_E820_SLOTS ? bp.e820_entries : BOOT_E820_SLOTS;
    bool in_ram = false;
    for (int i = 0; i < n; i++) {
        const boot_e820_entry &e = bp.e820_table[i];
        if (e.type == E820_TYPE_RAM && e.addr <= area && area + PAGING_SWITCH_AREA_SIZE - e.addr <= e.size)
            in_ram = true;
    }
    if (!in_ram && area + PAGING_SWITCH_AREA_SIZE + 2 * PAGING_SWITCH_AREA_SIZE < ceiling)
        std::abort();
    return 0;
}
