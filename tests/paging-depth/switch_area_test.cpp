// Where the boot-protocol paging switch borrows its 8 KiB: the ceiling from
// the loader's signature and the BIOS data area, then the walk over the
// memory table, and the pages the area must not hold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decompressor/paging/paging_switch.h"

namespace {

// Checks two results by value: the ceiling worked out from a loader signature and two BIOS words,
// and the area picked below a given ceiling from a memory table and a list of pages to avoid. The
// ceiling test needs a low_memory alive, since that points host_low_memory at a zeroed 1 MiB
// buffer for its own lifetime and indexes it by physical address. The area tests pass their
// ceiling in directly and create no such buffer.
struct low_memory {
    std::vector<u8> bytes = std::vector<u8>(0x100000);
    low_memory() { host_low_memory = bytes.data(); }
    ~low_memory() { host_low_memory = nullptr; }
    // memcpy keeps odd addresses valid: 0x413 is one, and a direct u16 store there would be
    // misaligned.
    void set16(u64 pa, u16 v) { std::memcpy(&bytes[pa], &v, 2); }
};

TEST(PagingSwitchCeiling, FromSignatureAndBiosDataArea)
{
    struct c {
        const char *name;
        u32 signature;
        // base_kib counts KiB, while ebda_segment is a real-mode segment whose address is 16 times
        // its value: 0x9e80 means 0x9e800, which rounds down to 0x9e000.
        u16 base_kib, ebda_segment;
        u64 ceiling;
    } cases[] = {
        {"EFI 64-bit: the BIOS data area is not read", LOADER_SIG_EFI64, 0x100, 0x7000, 0x9f000},
        {"EFI 32-bit likewise", LOADER_SIG_EFI32, 0x100, 0x7000, 0x9f000},
        {"639 KiB lies above the ceiling, EBDA at 639 KiB not below it", 0, 639, 0x9fc0, 0x9f000},
        {"EBDA at 0x9e800, rounded down", 0, 639, 0x9e80, 0x9e000},
        {"512 KiB, no EBDA", 0, 512, 0, 0x80000},
        {"635 KiB rounded down to 4 KiB", 0, 635, 0, 0x9e000},
        {"64 KiB is not believed", 0, 64, 0, 0x9f000},
        {"128 KiB is", 0, 128, 0, 0x20000},
        {"EBDA at 128 KiB is not above the floor", 0, 600, 0x2000, 0x96000},
        {"EBDA just above the floor", 0, 600, 0x2100, 0x21000},
        {"EBDA below a smaller memory size", 0, 600, 0x9000, 0x90000},
        {"EBDA above the memory size is ignored", 0, 512, 0x9000, 0x80000},
        {"another signature reads the BIOS data area", 0x34364c46, 512, 0, 0x80000},
    };
    low_memory low;
    for (auto &t : cases) {
        // Both words are written for the EFI rows too. There 0x100 KiB would give 0x40000 and
        // segment 0x7000 would give 0x70000, so the expected 0x9f000 shows that neither was used.
        low.set16(0x413, t.base_kib);
        low.set16(0x40e, t.ebda_segment);
        boot_params bp{};
        bp.efi_info.efi_loader_signature = t.signature;
        EXPECT_EQ(paging_switch_ceiling(&bp), t.ceiling) << t.name;
    }
}

struct e820 {
    u64 addr, size;
    u32 type;
};

// Entries are tried from last to first. An entry's end is cut to the ceiling and rounded down to 4
// KiB, and the area is the 8 KiB below that: {0x10000, 0x3800} ends at 0x13800, rounds to 0x13000
// and gives 0x11000. If no entry fits, the 8 KiB under the ceiling are the default.
TEST(PagingSwitchArea, WalkOverTheMemoryTable)
{
    constexpr u32 RAM = E820_TYPE_RAM, RESERVED = 2;
    struct c {
        const char *name;
        std::vector<e820> table;
        u64 ceiling, area;
    } cases[] = {
        {"RAM from 0 to 639 KiB", {{0, 0x9fc00, RAM}, {0x9fc00, 0x400, RESERVED}}, 0x9f000, 0x9d000},
        {"an entry reaching past the ceiling", {{0, 0x200000, RAM}}, 0x9f000, 0x9d000},
        {"an entry ending below the ceiling", {{0, 0x60000, RAM}, {0x60000, 0x40000, RESERVED}}, 0x9f000, 0x5e000},
        {"end rounded down to 4 KiB", {{0x10000, 0x3800, RAM}}, 0x9f000, 0x11000},
        {"exactly 8 KiB", {{0x10000, 0x2000, RAM}}, 0x9f000, 0x10000},
        {"[0x1000, 0x2000) is too small: default", {{0x1000, 0x1000, RAM}}, 0x9f000, 0x9d000},
        {"[0, 0x1000) ends the walk with the default", {{0x10000, 0x10000, RAM}, {0, 0x1000, RAM}}, 0x9f000, 0x9d000},
        {"table order, not address order", {{0x50000, 0x10000, RAM}, {0x10000, 0x10000, RAM}}, 0x9f000, 0x1e000},
        {"entries at or above the ceiling are passed over",
         {{0x10000, 0x10000, RAM}, {0x9f000, 0x1000, RAM}, {0x100000, 0x1000000, RAM}}, 0x9f000, 0x1e000},
        {"entries that are not RAM are passed over", {{0x10000, 0x10000, RAM}, {0x30000, 0x10000, RESERVED}}, 0x9f000, 0x1e000},
        {"too small entries are passed over", {{0x10000, 0x10000, RAM}, {0x30000, 0x1fff, RAM}}, 0x9f000, 0x1e000},
        {"a size that wraps the address space", {{0x10000, ~0ull, RAM}}, 0x9f000, 0x9d000},
        {"no entries: default", {}, 0x80000, 0x7e000},
    };
    for (auto &t : cases) {
        boot_params bp{};
        for (size_t i = 0; i < t.table.size(); i++)
            bp.e820_table[i] = {t.table[i].addr, t.table[i].size, t.table[i].type};
        bp.e820_entries = (u8)t.table.size();
        EXPECT_EQ(paging_switch_choose_area(&bp, t.ceiling, nullptr, 0), t.area) << t.name;
    }
}

// A count above the table's 128 entries starts the walk at entry 127.
TEST(PagingSwitchArea, CountAboveTheTableStartsAtItsLastEntry)
{
    boot_params bp{};
    bp.e820_table[126] = {0x30000, 0x10000, E820_TYPE_RAM};
    bp.e820_table[127] = {0x40000, 0x10000, E820_TYPE_RAM};
    bp.e820_entries = 200;
    // What lies after the table (read as entries 128 and on) looks like RAM.
    boot_e820_entry fake_ram = {0x60000, 0x10000, E820_TYPE_RAM};
    // Index 128 is past the array, so the write goes through a byte pointer, with 0x2d0 as the
    // table's offset in boot_params. Choosing this entry would give 0x6e000 and entry 126 would
    // give 0x3e000, so 0x4e000 identifies entry 127.
    std::memcpy((u8 *)&bp + 0x2d0 + 128 * sizeof(boot_e820_entry), &fake_ram, sizeof(fake_ram));
    EXPECT_EQ(paging_switch_choose_area(&bp, 0x9f000, nullptr, 0), 0x4e000u);
}

// The area is cleared before the switch reads the live top-level table and
// the table it copies: it must hold neither.
TEST(PagingSwitchArea, KeepsClearOfTheTablesInUse)
{
    struct c {
        const char *name;
        std::vector<e820> table;
        // Page addresses the 8 KiB must not overlap. From [0x9d000, 0x9f000), a table at 0x9e000
        // moves the area to 0x9c000, and another at 0x9c000 moves it on to 0x9a000. In the
        // two-entry row, moving below 0x51000 would start at 0x4f000, before the entry's 0x50000,
        // so the walk goes on to the other entry.
        std::vector<u64> keep;
        u64 area;
    } cases[] = {
        {"live table in the top page", {{0, 0x9fc00, E820_TYPE_RAM}}, {0x9e000}, 0x9c000},
        {"live table in the lower page", {{0, 0x9fc00, E820_TYPE_RAM}}, {0x9d000}, 0x9b000},
        {"both tables, one under the other", {{0, 0x9fc00, E820_TYPE_RAM}}, {0x9e000, 0x9c000}, 0x9a000},
        {"the same table twice", {{0, 0x9fc00, E820_TYPE_RAM}}, {0x9e000, 0x9e000}, 0x9c000},
        {"tables elsewhere change nothing", {{0, 0x9fc00, E820_TYPE_RAM}}, {0x9f000, 0x1000000}, 0x9d000},
        {"no room left in the entry: the next one",
         {{0x20000, 0x10000, E820_TYPE_RAM}, {0x50000, 0x3000, E820_TYPE_RAM}}, {0x51000}, 0x2e000},
        {"the default keeps clear too", {}, {0x9d000}, 0x9b000},
    };
    for (auto &t : cases) {
        boot_params bp{};
        for (size_t i = 0; i < t.table.size(); i++)
            bp.e820_table[i] = {t.table[i].addr, t.table[i].size, t.table[i].type};
        bp.e820_entries = (u8)t.table.size();
        EXPECT_EQ(paging_switch_choose_area(&bp, 0x9f000, t.keep.data(), (int)t.keep.size()), t.area) << t.name;
    }
}

} // namespace
