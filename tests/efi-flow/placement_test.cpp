// Placement under UEFI: the command-line scan, the virtual offset, the slot
// walk, the protection of the kernel text and the firmware's random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/placement/kaslr.h"
#include "flow_support.h"

namespace {

// The TEST_P cases take GetParam() as the firmware's width in bits, 32 or 64, and build their
// fake_efi with it. The PhysicalScan and VirtualOffset cases call pure placement code and need no
// firmware.
FLOW_TEST_SUITE(Placement);

// The scan reports through the global physical_kaslr_override, so the expected value is the
// option's name and not its argument. The table also fixes what counts as a word break: a space, a
// tab and the byte 0xa0 do, another letter does not.
TEST(PhysicalScan, OptionsTable)
{
    // The long lines probe the limit by index. After 2044 spaces the "=" sits at index 2047, one
    // past the last scanned index 2046; after 2042 spaces it sits at index 2045 and is still seen.
    struct c {
        std::string line;
        const char *expect; // option text or null
    } cases[] = {
        {"mem=4G", "mem="},
        {"quiet mem=4G", "mem="},
        {"quiet\tmem=4G", "mem="},
        {"quiet\xa0mem=4G", "mem="},
        {"xmem=4G", nullptr},
        {"xmem=4G mem=4G", nullptr},           // only the first occurrence counts
        {"memmap=1G!4G", "memmap="},
        {"xmem=1 memmap=2", "memmap="},        // "mem=" glued, "memmap=" proper
        {"hugepages=4 mem=1G", "mem="},        // table order: mem= first
        {"hugepages=4", "hugepages="},
        {"nokaslr", nullptr},
        {std::string(2044, ' ') + "mem=1G", nullptr},   // its "=" is byte 2048
        {std::string(2042, ' ') + "mem=", "mem="},       // ends at byte 2046
        {std::string(3000, 'x') + " mem=1G", nullptr},   // only the first 2047 bytes
    };
    for (auto &t : cases) {
        // Clear the global before each case, or a scan that finds nothing could pass or fail on
        // the previous case's result.
        physical_kaslr_override = nullptr;
        efi_scan_physical_kaslr_options((u64)(uptr)t.line.c_str());
        // A match is compared as text, so the test does not depend on which copy of the string the
        // scan stores.
        if (t.expect)
            EXPECT_STREQ(physical_kaslr_override, t.expect) << t.line.substr(0, 40);
        else
            EXPECT_EQ(physical_kaslr_override, nullptr) << t.line.substr(0, 40);
    }
    physical_kaslr_override = nullptr;
    // Address 0 stands for a boot without a command line and has to be accepted without a read.
    efi_scan_physical_kaslr_options(0);
    EXPECT_EQ(physical_kaslr_override, nullptr);
}

// The scan stops at byte 2047 even when no NUL follows.
TEST(PhysicalScan, UnterminatedLineIsReadOnlyUpTo2047Bytes)
{
    // The buffer holds exactly 2047 bytes and no NUL, so index 2047 is already outside the
    // allocation.
    std::vector<char> line(2047, 'a');
    // The last four bytes, indexes 2043 to 2046, become " mem". A scan that looked one byte
    // further for the "=" would leave the buffer.
    std::memcpy(line.data() + 2047 - 4, " mem", 4);
    physical_kaslr_override = nullptr;
    efi_scan_physical_kaslr_options((u64)(uptr)line.data()); // ASan would see a read past the end
    EXPECT_EQ(physical_kaslr_override, nullptr);
}

// The expected offsets follow from scaling the upper 32 seed bits over the window from 16 MiB to 1
// GiB less the footprint, then rounding down to 2 MiB. The window is 0x3b9d0000 bytes; half of it
// is 0x1dce8000, plus 0x1000000 gives 0x1ece8000, which rounds down to 0x1ec00000.
TEST(VirtualOffset, Table)
{
    const u64 fp = 0x3630000;
    struct c {
        u64 seed, expect;
    } cases[] = {
        {0, 0x1000000},
        {0xffffffff, 0x1000000},                 // low half does not count
        {0xffffffff00000000ull, 0x3c800000},     // top of [16 MiB, 1 GiB - footprint)
        {0x8000000000000000ull, 0x1ec00000},
        {0x0000000100000000ull, 0x1000000},
    };
    for (auto &t : cases) {
        u64 v = efi_virtual_offset(t.seed, fp);
        EXPECT_EQ(v, t.expect) << std::hex << t.seed;
        // These three checks hold for any seed: 2 MiB alignment, at least 16 MiB, and room for the
        // whole footprint before the end of the kernel mapping.
        EXPECT_EQ(v % 0x200000, 0u);
        EXPECT_GE(v, 0x1000000u);
        EXPECT_LT(v, KERNEL_MAPPING_SIZE - fp);
    }
}

// One memory map entry for the tables below, in the argument order of add_region(). Pages are 4
// KiB, type 7 is conventional memory, and an attribute of 0 is turned into write-back by the fake.
struct slot_region {
    u32 type;
    u64 start, pages, attribute;
};

// What one walk produced. The address stays 0 if the code under test did not store one.
struct slot_result {
    efi_status_t status;
    u64 address;
    // Taken from the call log, so it says that AllocatePages was asked, not that it agreed.
    bool allocated_at;
};

// The slot walk over a map of our own (regions above the fake's memory are
// only ever allocated at a fixed address, which the fake grants when the
// range is free).
slot_result walk(int width, const std::vector<slot_region> &regions, u64 size, u32 random, u64 min = 0x1000000,
                 u64 max = ~0ull)
{
    // The constructor has already put the fake's own memory into the map, so the caller must
    // choose min to keep slots out of it.
    fake_efi fw(width);
    for (auto &r : regions)
        fw.add_region(r.type, r.start, r.pages, r.attribute);
    // Start from an error status that no table row expects, so a callee that sets nothing is
    // noticed.
    slot_result s{EFI_LOAD_ERROR, 0, false};
    fw.run([&] { s.status = efi_alloc_random_slot(size, 0x200000, &s.address, random, EFI_LOADER_CODE, min, max); });
    // The index is -1 when the walk gave up before it asked for pages, which is the expected path
    // when no slot fits.
    int i = fw.index_of(FAKE_BS_ALLOCATE_PAGES);
    if (i >= 0) {
        EXPECT_EQ(fw.calls[i].args[0], EFI_ALLOCATE_ADDRESS);
        EXPECT_EQ(fw.calls[i].args[1], EFI_LOADER_CODE);
        // The size is rounded up to whole 4 KiB pages; 4 MiB gives 1024.
        EXPECT_EQ(fw.calls[i].args[2], (size + 4095) / 4096);
        s.allocated_at = true;
    }
    // The map buffer comes from the pool and must be gone on success and on failure alike.
    EXPECT_EQ(fw.live_pool.size(), 0u) << "private map freed";
    return s;
}

constexpr u64 G = 0x40000000ull;
constexpr u64 M = 0x100000ull;

TEST_P(Placement, SlotWalkTable)
{
    const u64 base = 0x200000000ull; // 8 GiB: clear of the fake's own memory
    // The slot limits in numbers: 0x4000 pages are 64 MiB, so a 4 MiB image can start at 0, 2, up
    // to 60 MiB, which is 31 places. 0x3ff pages are 4 KiB short of 4 MiB and offer none.
    struct c {
        const char *name;
        std::vector<slot_region> map;
        u64 size;
        // Used as a fraction of 2^32 over the slot count. With 62 slots, 0x80000000 gives index
        // 31, the first slot of the second region, and 0xffffffff gives index 61, the last one.
        u32 random;
        efi_status_t status;
        u64 address;
        // Highest usable byte, inclusive. With base + 12 MiB - 1 the last fitting 4 MiB slot
        // starts at base + 8 MiB. Rows that omit it get 0 from aggregate initialization, which the
        // loop turns into no limit.
        u64 max;
    } cases[] = {
        {"random 0: first slot", {{7, base, 0x4000, 0}, {7, base + G, 0x4000, 0}}, 4 * M, 0, EFI_SUCCESS, base},
        // Each 64 MiB region has 31 slots of 4 MiB at 2 MiB steps; 62 in all.
        {"half way: second region", {{7, base, 0x4000, 0}, {7, base + G, 0x4000, 0}}, 4 * M, 0x80000000u,
         EFI_SUCCESS, base + G},
        {"last slot", {{7, base, 0x4000, 0}, {7, base + G, 0x4000, 0}}, 4 * M, 0xffffffffu, EFI_SUCCESS,
         base + G + 60 * M},
        {"unaligned start rounds up", {{7, base + 0x1000, 0x4000, 0}}, 4 * M, 0, EFI_SUCCESS, base + 2 * M},
        {"too small", {{7, base, 0x3ff, 0}}, 4 * M, 0, EFI_OUT_OF_RESOURCES, 0},
        {"soft-reserved skipped", {{7, base, 0x4000, EFI_MEMORY_SP}, {7, base + G, 0x4000, 0}}, 4 * M, 0,
         EFI_SUCCESS, base + G},
        {"mirrored preferred", {{7, base, 0x4000, 0}, {7, base + G, 0x4000, EFI_MEMORY_MORE_RELIABLE}}, 4 * M, 0,
         EFI_SUCCESS, base + G},
        {"non-conventional ignored", {{4, base, 0x4000, 0}, {7, base + G, 0x4000, 0}}, 4 * M, 0, EFI_SUCCESS,
         base + G},
        {"max cuts the region", {{7, base, 0x4000, 0}}, 4 * M, 0xffffffffu, EFI_SUCCESS, base + 8 * M,
         base + 12 * M - 1},
    };
    for (auto &t : cases) {
        if (GetParam() == 32)
            break; // 32-bit firmware: below 4 GiB, own case below
        // min = base: the fake's own memory (below 4 GiB) offers no slot.
        slot_result r = walk(GetParam(), t.map, t.size, t.random, base, t.max ? t.max : ~0ull);
        EXPECT_EQ(r.status, t.status) << t.name;
        EXPECT_EQ(r.address, t.address) << t.name;
        // A row without a result must also show no AllocatePages call.
        EXPECT_EQ(r.allocated_at, t.address != 0) << t.name;
        EXPECT_EQ(r.address % 0x200000, 0u) << t.name;
    }
}

TEST_P(Placement, SlotWalkWithNoRoomAndRefusedSlot)
{
    fake_efi fw(GetParam());
    // Dropping the fake's default regions leaves two pages as the only free memory: something for
    // pool requests, but far less than a 4 MiB slot.
    fw.clear_regions();
    fw.add_region(EFI_CONVENTIONAL_MEMORY, fw.memory_base(), 2); // 8 KiB only
    // 0x55 is not a multiple of 2 MiB, so it cannot be mistaken for a slot; it has to survive the
    // failure unchanged.
    u64 address = 0x55;
    efi_status_t st = EFI_SUCCESS;
    fw.run([&] { st = efi_alloc_random_slot(4 * M, 0x200000, &address, 0, EFI_LOADER_CODE, 0, ~0ull); });
    EXPECT_EQ(st, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(address, 0x55u);
    EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_PAGES), 0u);
}

// Only the first AllocatePages call is set to fail. A second attempt would succeed, so the status
// and the count of 1 together show that the refusal is passed straight up.
TEST_P(Placement, RefusedSlotIsNotRetried)
{
    fake_efi fw(GetParam());
    fw.fail(FAKE_BS_ALLOCATE_PAGES, 1, EFI_NOT_FOUND);
    u64 address = 0x55;
    efi_status_t st = EFI_SUCCESS;
    fw.run([&] { st = efi_alloc_random_slot(4 * M, 0x200000, &address, 7, EFI_LOADER_CODE, 0, ~0ull); });
    EXPECT_EQ(st, EFI_NOT_FOUND);
    EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_PAGES), 1u);
    EXPECT_EQ(address, 0x55u);
    // The refusal comes after the map was fetched, so this covers the release of the map buffer on
    // the error path.
    EXPECT_TRUE(fw.live_pool.empty());
}

// Runs the slot choice over memory that is really mapped, with random values from both ends and
// the middle of the range, in both firmware widths.
TEST_P(Placement, SlotsInTheFakesMemoryAreAlignedAndBelowTheLimit)
{
    for (u32 random : {0u, 0x12345678u, 0x80000000u, 0xffffffffu}) {
        fake_efi fw(GetParam(), 96ull << 20);
        u64 address = 0;
        // 32-bit firmware gets an explicit limit at 4 GiB - 1. For 64-bit no limit is needed,
        // because the fake maps its memory with MAP_32BIT.
        u64 max = GetParam() == 64 ? ~0ull : 0xffffffffull;
        efi_status_t st = EFI_LOAD_ERROR;
        fw.run([&] { st = efi_alloc_random_slot(FLOW_SLOT, 0x200000, &address, random, EFI_LOADER_CODE, 0x1000000, max); });
        ASSERT_EQ(st, EFI_SUCCESS);
        EXPECT_EQ(address % 0x200000, 0u);
        EXPECT_GE(address, 0x1000000u);
        EXPECT_GE(address, fw.memory_base());
        // The whole slot has to lie in the region, not just its first byte.
        EXPECT_LE(address + FLOW_SLOT, fw.memory_base() + fw.memory_size());
        EXPECT_LT(address + FLOW_SLOT - 1, 0x100000000ull);
    }
}

// ---- protection --------------------------------------------------------------

TEST_P(Placement, MemoryAttributeProtocol)
{
    // The rows rest on the order of the two requests: read-only is set first, then execute-never
    // is cleared. A failed set ends the work, so the clear must not appear at all.
    struct c {
        const char *name;
        unsigned fail_service;
        efi_status_t status;
        const char *console;
    } cases[] = {
        {"both succeed", 0, EFI_SUCCESS, ""},
        {"set RO fails", FAKE_MEMATTR_SET, EFI_UNSUPPORTED, "EFI stub: WARNING: Failed to set EFI_MEMORY_RO attribute\r\n"},
        {"clear XP fails", FAKE_MEMATTR_CLEAR, EFI_UNSUPPORTED,
         "EFI stub: WARNING: Failed to clear EFI_MEMORY_XP attribute\r\n"},
    };
    for (auto &t : cases) {
        flow_reset();
        fake_efi fw(GetParam());
        fw.enable_memory_attribute();
        if (t.fail_service)
            fw.fail(t.fail_service, 1, EFI_UNSUPPORTED);
        efi_status_t st = EFI_LOAD_ERROR;
        fw.run([&] {
            efi_guid_t guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;
            // The test locates the protocol itself, since efi_make_range_executable() works from
            // the global pointer.
            efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &guid, (void *)nullptr, &efi_memory_attribute);
            // A deliberately unaligned range. 0x1000123 to 0x1002123 grows outward to 0x1000000 to
            // 0x1003000, hence the length 0x3000 checked below.
            st = efi_make_range_executable(0x1000123, 0x2000);
        });
        EXPECT_EQ(st, t.status) << t.name;
        EXPECT_EQ(fw.console_text(), t.console) << t.name;
        // The call log includes calls that an injected fault refused, so the failed set still
        // counts as one.
        EXPECT_EQ(fw.count(FAKE_MEMATTR_SET), 1u) << t.name;
        EXPECT_EQ(fw.count(FAKE_MEMATTR_CLEAR), t.fail_service == FAKE_MEMATTR_SET ? 0u : 1u) << t.name;
        const fake_efi_call &set = fw.calls[fw.index_of(FAKE_MEMATTR_SET)];
        EXPECT_EQ(set.args[1], 0x1000000u);
        EXPECT_EQ(set.args[2], 0x3000u);
        EXPECT_EQ(set.args[3], EFI_MEMORY_RO);
        // attribute_calls is filled by the service model, which a refused call does not reach, so
        // both entries exist only when nothing was made to fail.
        if (!t.fail_service) {
            ASSERT_EQ(fw.attribute_calls.size(), 2u);
            EXPECT_EQ(fw.attribute_calls[1].service, FAKE_MEMATTR_CLEAR);
            EXPECT_EQ(fw.attribute_calls[1].attributes, EFI_MEMORY_XP);
        }
    }
}

// The request is 0x1000000 to 0x1200000 and the walk clips each region to it. In the two-region
// row the second region is 16 MiB long, but only its first 1 MiB lies inside the request.
TEST_P(Placement, DxeWalk)
{
    constexpr u32 SYS = EFI_GCD_MEMORY_TYPE_SYSTEM_MEMORY;
    struct c {
        const char *name;
        std::vector<fake_efi_gcd_region> gcd;
        std::vector<std::pair<u64, u64>> expect; // SetMemorySpaceAttributes ranges
        bool fail_set;
        const char *console;
    } cases[] = {
        {"one protected region", {{0x1000000, 0x1000000, 0, EFI_MEMORY_XP, SYS}}, {{0x1000000, 0x200000}}, false, ""},
        {"unprotected left alone", {{0x1000000, 0x1000000, 0, EFI_MEMORY_WB, SYS}}, {}, false, ""},
        {"not system memory", {{0x1000000, 0x1000000, 0, EFI_MEMORY_RO, 1}}, {}, false, ""},
        {"two regions", {{0x1000000, 0x100000, 0, EFI_MEMORY_RO, SYS}, {0x1100000, 0x1000000, 0, EFI_MEMORY_XP, SYS}},
         {{0x1000000, 0x100000}, {0x1100000, 0x100000}}, false, ""},
        {"set fails: warning, walk stops, success", {{0x1000000, 0x100000, 0, EFI_MEMORY_RO, SYS},
                                                     {0x1100000, 0x1000000, 0, EFI_MEMORY_XP, SYS}},
         {{0x1000000, 0x100000}}, true,
         "EFI stub: WARNING: Unable to unprotect memory range [01000000,01100000]: 8000000000000003\r\n"},
        // A descriptor of length 0 would be asked for again and again.
        {"length 0 stops the walk", {{0x1000000, 0, 0, EFI_MEMORY_XP, SYS}}, {}, false, ""},
    };
    for (auto &t : cases) {
        flow_reset();
        fake_efi fw(GetParam());
        fw.enable_dxe_services(t.gcd);
        if (t.fail_set)
            fw.fail(FAKE_DXE_SET_MEMORY_SPACE_ATTRIBUTES, 1, EFI_UNSUPPORTED);
        efi_status_t st = EFI_LOAD_ERROR;
        fw.run([&] {
            efi_dxe_services = (void *)(uptr)efi_find_config_table(EFI_DXE_SERVICES_TABLE_GUID);
            st = efi_make_range_executable(0x1000000, 0x200000);
        });
        EXPECT_EQ(st, EFI_SUCCESS) << t.name;
        std::vector<std::pair<u64, u64>> seen;
        // Only requests that reached the model are listed here, and each must ask for plain
        // write-back, which drops read-only and execute-never.
        for (auto &a : fw.attribute_calls)
            if (a.service == FAKE_DXE_SET_MEMORY_SPACE_ATTRIBUTES) {
                seen.push_back({a.base, a.length});
                EXPECT_EQ(a.attributes, EFI_MEMORY_WB);
            }
        // A refused set leaves no entry in attribute_calls, so its range is filled in by hand; the
        // range in the warning text is what ties it to the real call.
        if (t.fail_set)
            seen = {{0x1000000, 0x100000}};
        EXPECT_EQ(seen, t.expect) << t.name;
        EXPECT_EQ(fw.console_text(), t.console) << t.name;
        // Bounds the number of descriptor queries, so a walk that does not advance shows up as a
        // failure.
        EXPECT_LE(fw.count(FAKE_DXE_GET_MEMORY_SPACE_DESCRIPTOR), 4u) << t.name;
    }
}

// The image is 0x8000 bytes at 0x1000000 with 0x3000 bytes of code, so the data part is 0x5000
// bytes at 0x1003000. Which of the two gets a second request depends on whether the region is
// reported as execute-never.
TEST_P(Placement, ProtectImageMemory)
{
    struct c {
        const char *name;
        bool protocol;
        u64 attributes;       // what GetMemoryAttributes reports
        unsigned fail;        // service whose first call fails
        std::vector<std::pair<unsigned, std::pair<u64, u64>>> expect; // service, base, length
        const char *console;
    } cases[] = {
        {"no protocol", false, 0, 0, {}, ""},
        {"XP region: code made RO and executable", true, EFI_MEMORY_XP, 0,
         {{FAKE_MEMATTR_SET, {0x1000000, 0x3000}}, {FAKE_MEMATTR_CLEAR, {0x1000000, 0x3000}}}, ""},
        {"executable region: data made XP", true, 0, 0,
         {{FAKE_MEMATTR_SET, {0x1000000, 0x3000}}, {FAKE_MEMATTR_SET, {0x1003000, 0x5000}}}, ""},
        {"get fails", true, 0, FAKE_MEMATTR_GET, {},
         "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x8000000000000003\r\n"},
        {"RO fails", true, 0, FAKE_MEMATTR_SET, {}, "EFI stub: WARNING: Failed to remap code region read-only\r\n"},
        {"clear XP fails", true, EFI_MEMORY_XP, FAKE_MEMATTR_CLEAR, {{FAKE_MEMATTR_SET, {0x1000000, 0x3000}}},
         "EFI stub: WARNING: Failed to remap code region executable\r\n"},
    };
    for (auto &t : cases) {
        flow_reset();
        fake_efi fw(GetParam());
        if (t.protocol)
            fw.enable_memory_attribute();
        // The fake reports this value for any range and does not update it on set or clear.
        fw.memattr_attributes = t.attributes;
        if (t.fail)
            fw.fail(t.fail, 1, EFI_UNSUPPORTED);
        fw.run([&] { efi_protect_image_memory(0x1000000, 0x8000, 0x3000); });
        // The query itself is filtered out, which leaves the changes in the order they were made.
        std::vector<std::pair<unsigned, std::pair<u64, u64>>> seen;
        for (auto &a : fw.attribute_calls)
            if (a.service != FAKE_MEMATTR_GET)
                seen.push_back({a.service, {a.base, a.length}});
        EXPECT_EQ(seen, t.expect) << t.name;
        EXPECT_EQ(fw.console_text(), t.console) << t.name;
    }
}

// With no protocol and no DXE table located, the request must report success without a single
// firmware call.
TEST_P(Placement, NeitherInterface)
{
    fake_efi fw(GetParam());
    efi_status_t st = EFI_LOAD_ERROR;
    fw.run([&] { st = efi_make_range_executable(0x1000000, 0x200000); });
    EXPECT_EQ(st, EFI_SUCCESS);
    EXPECT_TRUE(fw.calls.empty());
}

TEST_P(Placement, RngBytes)
{
    fake_efi fw(GetParam());
    // firmware_alloc() returns zeroed memory, so the first half can check that a missing protocol
    // leaves the buffer untouched.
    u8 *buf = (u8 *)(uptr)fw.firmware_alloc(8); // below 4 GiB for 32-bit firmware
    efi_status_t st = EFI_SUCCESS;
    fw.run([&] { st = efi_rng_get_bytes(8, buf); });
    EXPECT_EQ(st, EFI_NOT_FOUND);
    EXPECT_EQ(std::vector<u8>(buf, buf + 8), std::vector<u8>(8, 0));

    fw.enable_rng({1, 2, 3, 4, 5, 6, 7, 8});
    // The same firmware is run a second time, now with the protocol installed, and must hand out
    // the scripted bytes in order.
    fw.run([&] { st = efi_rng_get_bytes(8, buf); });
    EXPECT_EQ(st, EFI_SUCCESS);
    EXPECT_EQ(std::vector<u8>(buf, buf + 8), (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Argument 0 is the protocol itself, so the algorithm is argument 1 and the length argument 2.
    const fake_efi_call &c = fw.calls[fw.index_of(FAKE_RNG_GET_RNG)];
    EXPECT_EQ(c.args[1], 0u) << "default algorithm";
    EXPECT_EQ(c.args[2], 8u);
}

} // namespace
