// The stub's unaccepted-memory table over the simulated firmware of both
// widths (built from the map, taken over from the firmware, refused, failed
// allocation and installation), and the recording of unaccepted ranges into
// the bitmap with what is accepted at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cc/unaccepted_memory.h"
#include "efi-stub/efi_stub.h"
#include "fakes/efi/fake_efi.h"
#include "unaccepted/unaccepted_support.h"

namespace {

struct desc {
    u32 type;
    u64 start, pages;
};

// A memory-map snapshot as efi_snapshot_memory_map leaves it, with the
// firmware's descriptor stride.
struct snapshot {
    // Words instead of bytes keep the header aligned. map points into this vector, so storage must
    // be declared first and has to live as long as map is used.
    std::vector<u64> storage;
    efi_boot_memory_map *map;
    u64 count;
    snapshot(const std::vector<desc> &descs, u64 stride = 48)
        : storage((sizeof(efi_boot_memory_map) + descs.size() * stride) / 8 + 1, 0),
          map((efi_boot_memory_map *)storage.data()), count(descs.size())
    {
        map->desc_size = stride;
        map->map_size = descs.size() * stride;
        for (size_t i = 0; i < descs.size(); i++) {
            efi_memory_desc_t d{};
            d.type = descs[i].type;
            d.phys_addr = descs[i].start;
            d.num_pages = descs[i].pages;
            // Records are placed by the stride and not by sizeof(d): with the default of 48 the
            // second one starts at byte 48. The reader has to step by desc_size in the same way.
            std::memcpy(map->descriptors + i * stride, &d, sizeof(d));
        }
    }
};

constexpr u64 PAGE = 4096;

// Tests compare the result with the whole console text, so a second message or a changed line
// ending fails them too.
std::string stub_error(const char *text) { return std::string("EFI stub: ERROR: ") + text + "\r\n"; }

// The parameter is the firmware width handed to fake_efi. unaccepted_table is a global, so
// TearDown clears it to keep one test's table out of the next.
class UnacceptedTable : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { reset_platform(); }
    void TearDown() override { unaccepted_table = nullptr; }

    efi_status_t create(fake_efi &fw, snapshot &s)
    {
        // Starts as a status that no test here expects, so a body that fw.run did not execute
        // cannot pass for a result.
        efi_status_t st = EFI_LOAD_ERROR;
        fw.run([&] { st = efi_create_unaccepted_table(s.count, s.map); });
        return st;
    }
};

INSTANTIATE_TEST_SUITE_P(Widths, UnacceptedTable, ::testing::Values(64, 32),
                         [](const auto &i) { return "fw" + std::to_string(i.param); });

TEST_P(UnacceptedTable, MapWithoutUnacceptedMemoryMakesNoTable)
{
    fake_efi fw(GetParam());
    snapshot s({{EFI_CONVENTIONAL_MEMORY, 0x100000, 0x1000}, {EFI_ACPI_RECLAIM_MEMORY, 0x2000000, 4}});
    EXPECT_EQ(create(fw, s), EFI_SUCCESS);
    EXPECT_EQ(unaccepted_table, nullptr);
    EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_POOL), 0u);
    EXPECT_EQ(fw.count(FAKE_BS_INSTALL_CONFIGURATION_TABLE), 0u);
    EXPECT_EQ(fw.find_config_table(UNACCEPTED_MEMORY_TABLE_GUID), 0u);
    EXPECT_EQ(fw.console_text(), "");
}

// [1 GiB, 1 GiB + 6 MiB) and [5 GiB + 1 MiB, 5 GiB + 3 MiB): base 1 GiB, the
// span rounded to [1 GiB, 5 GiB + 4 MiB), 257 bitmap bytes, all clear.
TEST_P(UnacceptedTable, TableSpansTheUnacceptedDescriptors)
{
    fake_efi fw(GetParam());
    // The higher unaccepted range comes first, so the base must be the minimum over the
    // descriptors and not the first one met. From 1 GiB to 5 GiB + 4 MiB there are 2050 units of 2
    // MiB, and 2050 / 8 rounds up to 257 bytes.
    snapshot s({{EFI_CONVENTIONAL_MEMORY, 0x100000, 0x1000},
                {EFI_UNACCEPTED_MEMORY, 5 * GiB + 1 * MiB, 2 * MiB / PAGE},
                {EFI_CONVENTIONAL_MEMORY, 8 * GiB, 0x1000},
                {EFI_UNACCEPTED_MEMORY, 1 * GiB, 6 * MiB / PAGE}});
    ASSERT_EQ(create(fw, s), EFI_SUCCESS);
    u64 installed = fw.find_config_table(UNACCEPTED_MEMORY_TABLE_GUID);
    ASSERT_NE(installed, 0u);
    const efi_unaccepted_memory *t = (const efi_unaccepted_memory *)(uptr)installed;
    EXPECT_EQ(unaccepted_table, t);
    EXPECT_EQ(t->version, 1u);
    EXPECT_EQ(t->unit_size, 0x200000u);
    EXPECT_EQ(t->phys_base, 1 * GiB);
    EXPECT_EQ(t->size, 257u);
    // Pool memory that survives into the kernel proper; the bitmap is
    // allocated in whole words (257 bytes in 33 words).
    auto &pool = fw.live_pool.at(installed);
    EXPECT_EQ(pool.memory_type, EFI_ACPI_RECLAIM_MEMORY);
    EXPECT_EQ(pool.size, 24u + 264u);
    const u8 *bits = (const u8 *)t->bitmap;
    // Compares all 264 allocated bytes, so the seven padding bytes after the 257 in use must be
    // zero as well.
    EXPECT_EQ(std::vector<u8>(bits, bits + 264), std::vector<u8>(264, 0));
    EXPECT_EQ(fw.console_text(), "");
}

// [1 MiB, 17 MiB): the base rounds down to 0 and the end up to 18 MiB, so
// the nine units take two bitmap bytes.
TEST_P(UnacceptedTable, SpanRoundsOutToWholeUnits)
{
    fake_efi fw(GetParam());
    snapshot s({{EFI_UNACCEPTED_MEMORY, 1 * MiB, 16 * MiB / PAGE}});
    ASSERT_EQ(create(fw, s), EFI_SUCCESS);
    ASSERT_NE(unaccepted_table, nullptr);
    EXPECT_EQ(unaccepted_table->phys_base, 0u);
    EXPECT_EQ(unaccepted_table->size, 2u);
}

TEST_P(UnacceptedTable, FirmwareTableOfVersionOneIsUsedUnchanged)
{
    fake_efi fw(GetParam());
    u64 addr = fw.firmware_alloc(24 + 16, 8);
    // The unit is 4 KiB, unlike the 2 MiB of a table built by the stub, and 16 bytes cover only
    // 512 KiB from 2 GiB. The descriptor at 1 GiB lies outside that, yet the table is taken over
    // as it stands.
    efi_unaccepted_memory header = {1, 0x1000, 0x80000000, 16};
    std::memcpy((void *)(uptr)addr, &header, sizeof(header));
    fw.add_config_table(UNACCEPTED_MEMORY_TABLE_GUID, addr);
    snapshot s({{EFI_UNACCEPTED_MEMORY, 1 * GiB, 6 * MiB / PAGE}});
    EXPECT_EQ(create(fw, s), EFI_SUCCESS);
    EXPECT_EQ(unaccepted_table, (efi_unaccepted_memory *)(uptr)addr);
    EXPECT_EQ(std::memcmp((void *)(uptr)addr, &header, sizeof(header)), 0);
    EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_POOL), 0u);
    EXPECT_EQ(fw.count(FAKE_BS_INSTALL_CONFIGURATION_TABLE), 0u);
}

struct firmware_table_case {
    const char *name;
    table_header header;
};

// Each row spoils one property of an otherwise acceptable header: a unit of 3 MiB is no power of
// two, and one of 2 KiB is smaller than a page. In the last row 2^40 bytes hold 2^43 bits, which
// at 2^21 bytes per unit makes 2^64 and no longer fits in 64 bits.
const firmware_table_case kRefusedFirmwareTables[] = {
    {"version_2", {2, 0x200000, 0, 8}},
    {"unit_0", {1, 0, 0, 8}},
    {"unit_3m", {1, 0x300000, 0, 8}},
    {"unit_2k", {1, 0x800, 0, 8}},
    {"base_off_a_unit_boundary", {1, 0x200000, 0x1000, 8}},
    {"coverage_overflows", {1, 0x200000, 0, 1ull << 40}},
};

// A derived fixture forms a suite of its own, so it needs its own instantiation below.
class RefusedFirmwareTable : public UnacceptedTable {};

TEST_P(RefusedFirmwareTable, LogsUnknownVersionAndIsUnsupported)
{
    for (const firmware_table_case &c : kRefusedFirmwareTables) {
        // SetUp runs once per test and not once per row, so the platform is reset here, and a new
        // fake gives each row an empty console and fresh call counts.
        reset_platform();
        fake_efi fw(GetParam());
        u64 addr = fw.firmware_alloc(24 + 8, 8);
        std::memcpy((void *)(uptr)addr, &c.header, sizeof(c.header));
        fw.add_config_table(UNACCEPTED_MEMORY_TABLE_GUID, addr);
        snapshot s({{EFI_UNACCEPTED_MEMORY, 1 * GiB, 6 * MiB / PAGE}});
        EXPECT_EQ(create(fw, s), EFI_UNSUPPORTED) << c.name;
        EXPECT_EQ(unaccepted_table, nullptr) << c.name;
        // The same message appears for a bad unit, base or coverage as for an unknown version, so
        // the log does not tell which field was refused.
        EXPECT_EQ(fw.console_text(), stub_error("Unknown version of unaccepted memory table")) << c.name;
        EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_POOL), 0u) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, RefusedFirmwareTable, ::testing::Values(64, 32),
                         [](const auto &i) { return "fw" + std::to_string(i.param); });

TEST_P(UnacceptedTable, AllocationFailureReturnsTheFirmwareStatus)
{
    fake_efi fw(GetParam());
    fw.fail(FAKE_BS_ALLOCATE_POOL, 1, EFI_OUT_OF_RESOURCES);
    snapshot s({{EFI_UNACCEPTED_MEMORY, 1 * GiB, 6 * MiB / PAGE}});
    EXPECT_EQ(create(fw, s), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(unaccepted_table, nullptr);
    // Nothing may be published once the allocation has failed.
    EXPECT_EQ(fw.count(FAKE_BS_INSTALL_CONFIGURATION_TABLE), 0u);
    EXPECT_EQ(fw.console_text(), stub_error("Failed to allocate unaccepted memory config table"));
}

TEST_P(UnacceptedTable, InstallFailureFreesTheTable)
{
    fake_efi fw(GetParam());
    fw.fail(FAKE_BS_INSTALL_CONFIGURATION_TABLE, 1, EFI_OUT_OF_RESOURCES);
    snapshot s({{EFI_UNACCEPTED_MEMORY, 1 * GiB, 6 * MiB / PAGE}});
    EXPECT_EQ(create(fw, s), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(unaccepted_table, nullptr);
    // An empty pool rules out a leak, and the single FreePool call below shows that the release
    // went through the firmware once.
    EXPECT_TRUE(fw.live_pool.empty());
    EXPECT_EQ(fw.count(FAKE_BS_FREE_POOL), 1u);
    EXPECT_EQ(fw.find_config_table(UNACCEPTED_MEMORY_TABLE_GUID), 0u);
    EXPECT_EQ(fw.console_text(), stub_error("Failed to install unaccepted memory config table!"));
}

// Two rows overflow plainly: "end_wraps" puts two pages at the last page of the address space, and
// 2^53 pages of 2^12 bytes make 2^65. The other two address rows fit until they are rounded. An
// end 4 KiB below the top rounds up to 2^64, and a 4 MiB range starting 12 MiB below the top needs
// one bitmap byte, whose eight units cover 16 MiB.
struct bad_map_case {
    const char *name;
    std::vector<desc> descs;
    u64 stride;
};

// Descriptors whose end leaves the address space, and a stride shorter than
// the descriptor record, are refused before anything is allocated.
const bad_map_case kBadMaps[] = {
    {"end_wraps", {{EFI_UNACCEPTED_MEMORY, ~0ull - 0xfff, 2}}, 48},
    {"byte_count_overflows", {{EFI_UNACCEPTED_MEMORY, 1 * GiB, 1ull << 53}}, 48},
    {"end_rounds_past_the_top", {{EFI_UNACCEPTED_MEMORY, ~0ull - 1 * MiB + 1, 1 * MiB / PAGE - 1}}, 48},
    {"coverage_past_the_top", {{EFI_UNACCEPTED_MEMORY, ~0ull - 12 * MiB + 1, 4 * MiB / PAGE}}, 48},
    {"stride_below_the_record", {{EFI_UNACCEPTED_MEMORY, 1 * GiB, 16}}, 32},
};

class BadMap : public UnacceptedTable {};

// The zero AllocatePool count shows that the map is checked in full before any memory is
// requested, so a refusal leaves nothing to free.
TEST_P(BadMap, IsRefusedBeforeAllocation)
{
    for (const bad_map_case &c : kBadMaps) {
        reset_platform();
        fake_efi fw(GetParam());
        snapshot bad(c.descs, c.stride);
        EXPECT_EQ(create(fw, bad), EFI_INVALID_PARAMETER) << c.name;
        EXPECT_EQ(unaccepted_table, nullptr) << c.name;
        EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_POOL), 0u) << c.name;
        EXPECT_EQ(fw.console_text(), stub_error("Unusable memory map for the unaccepted memory table")) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, BadMap, ::testing::Values(64, 32),
                         [](const auto &i) { return "fw" + std::to_string(i.param); });

// Leaving boot services with unaccepted memory in the firmware's map: the
// table is published before ExitBootServices, and the conversion records the
// descriptor's whole units in it and reports the memory as RAM.
TEST_P(UnacceptedTable, ExitBootPublishesTheTableAndTheConversionFillsIt)
{
    fake_efi fw(GetParam());
    fw.add_region(EFI_UNACCEPTED_MEMORY, 1 * GiB, 8 * MiB / PAGE);
    boot_params *bp = (boot_params *)(uptr)fw.firmware_alloc(sizeof(boot_params), 4096);
    // With snp set, acceptances are logged in g_platform.snp_calls, so the empty log checked below
    // means that no memory was accepted on the way out.
    g_platform.snp = true;
    efi_status_t st = EFI_LOAD_ERROR;
    fw.run([&] { st = exit_boot(fw.image_handle(), bp); });
    ASSERT_EQ(st, EFI_SUCCESS);
    u64 installed = fw.find_config_table(UNACCEPTED_MEMORY_TABLE_GUID);
    ASSERT_NE(installed, 0u);
    // InstallConfigurationTable is a boot service and cannot be called after ExitBootServices, so
    // the table has to be in place first, even though its bits are filled in later.
    EXPECT_LT(fw.index_of(FAKE_BS_INSTALL_CONFIGURATION_TABLE, 1), fw.index_of(FAKE_BS_EXIT_BOOT_SERVICES));
    const efi_unaccepted_memory *t = (const efi_unaccepted_memory *)(uptr)installed;
    EXPECT_EQ(t->phys_base, 1 * GiB);
    EXPECT_EQ(t->size, 1u);
    EXPECT_EQ(t->bitmap[0], 0x0fu); // four 2 MiB units, none accepted at once
    EXPECT_TRUE(g_platform.snp_calls.empty());
    // Looks for one RAM entry that contains the whole 8 MiB. The entry may be larger, for instance
    // after merging with a neighbour, but a range split over two entries would not count.
    bool ram = false;
    for (u32 i = 0; i < bp->e820_entries; i++)
        ram |= bp->e820_table[i].addr <= 1 * GiB && bp->e820_table[i].addr + bp->e820_table[i].size >= 1 * GiB + 8 * MiB &&
               bp->e820_table[i].type == E820_TYPE_RAM;
    EXPECT_TRUE(ram);
}

// ---- efi_record_unaccepted_range ----------------------------------------------

struct record_case {
    const char *name;
    u64 base; // of a one-byte bitmap of 2 MiB units: 16 MiB covered
    // Half-open byte range [start, end).
    u64 start, end;
    // Compared exactly, so the order of the pieces and their limits both matter.
    std::vector<range> accepted;
    // Bit 0 stands for the unit at base, bit 1 for the next one.
    u8 bits;
};

// In the first row the piece up to the 4 MiB boundary is accepted and the units at 4 and 6 MiB
// become bits 1 and 2, hence 0x06. A range shorter than two units is accepted whole even if it
// contains an aligned unit: 4 to 7 MiB is accepted, 4 to 8 MiB is recorded. With base 8 MiB the
// coverage ends at 24 MiB, so of 20 to 30 MiB only bits 6 and 7 are marked (0xc0) and the rest is
// accepted. An end below the start does nothing.
const record_case kRecords[] = {
    {"unaligned_start_accepted_at_once", 2 * MiB, 2 * MiB + 4 * KiB, 8 * MiB, {{2 * MiB + 4 * KiB, 4 * MiB}}, 0x06},
    {"shorter_than_two_units_accepted_whole", 2 * MiB, 0, 3 * MiB, {{0, 3 * MiB}}, 0},
    {"one_aligned_unit_is_still_too_short", 2 * MiB, 4 * MiB, 7 * MiB, {{4 * MiB, 7 * MiB}}, 0},
    {"two_aligned_units_recorded", 2 * MiB, 4 * MiB, 8 * MiB, {}, 0x06},
    {"unaligned_end_accepted_at_once", 8 * MiB, 8 * MiB + 4 * KiB, 17 * MiB,
     {{8 * MiB + 4 * KiB, 10 * MiB}, {16 * MiB, 17 * MiB}}, 0x0e},
    {"lower_part_below_the_base", 8 * MiB, 2 * MiB, 12 * MiB, {{2 * MiB, 8 * MiB}}, 0x03},
    {"wholly_below_the_base", 8 * MiB, 0, 6 * MiB, {{0, 6 * MiB}}, 0},
    {"upper_part_past_the_coverage", 8 * MiB, 20 * MiB, 30 * MiB, {{24 * MiB, 30 * MiB}}, 0xc0},
    {"wholly_past_the_coverage", 8 * MiB, 30 * MiB, 40 * MiB, {{30 * MiB, 40 * MiB}}, 0},
    {"the_whole_coverage", 8 * MiB, 8 * MiB, 24 * MiB, {}, 0xff},
    {"empty_range", 8 * MiB, 10 * MiB, 10 * MiB, {}, 0},
    {"wrapped_end", 8 * MiB, 10 * MiB, 4 * KiB, {}, 0},
};

void PrintTo(const record_case &c, std::ostream *os) { *os << c.name; }

// Recording needs no firmware, so the cases run directly on a table in heap memory and not once
// per width.
class RecordRange : public ::testing::TestWithParam<record_case> {
protected:
    void SetUp() override { reset_platform(); }
    void TearDown() override { unaccepted_table = nullptr; }
};

TEST_P(RecordRange, MarksWholeUnitsAndAcceptsTheRest)
{
    const record_case &c = GetParam();
    // 32 zeroed bytes: the 24-byte header and one word of bitmap. The zeroing matters because the
    // test checks the final bits and not the change.
    std::unique_ptr<u64[]> storage(new u64[4]());
    efi_unaccepted_memory *t = (efi_unaccepted_memory *)storage.get();
    *t = {1, 0x200000, c.base, 1};
    unaccepted_table = t;
    g_platform.snp = true;
    efi_record_unaccepted_range(c.start, c.end);
    EXPECT_EQ(g_platform.snp_calls, c.accepted);
    EXPECT_EQ(t->bitmap[0], c.bits);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordRange, ::testing::ValuesIn(kRecords),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(RecordIntoFirmwareTable, WritesNoByteBeyondABitmapThatEndsInsideAWord)
{
    // A firmware's table used unchanged: 9 bitmap bytes (72 units from
    // 8 MiB) in exactly 24 + 9 bytes of heap. The last eight units fill the
    // last byte; address sanitizing sees any access past it.
    reset_platform();
    std::vector<u8> storage(24 + 9);
    efi_unaccepted_memory *t = (efi_unaccepted_memory *)storage.data();
    *t = {1, 0x200000, 8 * MiB, 9};
    unaccepted_table = t;
    g_platform.snp = true;
    // The start is 128 MiB above the base, which is unit 64, and coverage ends at unit 72. Units
    // 64 to 71 are exactly byte 8 of the bitmap, and the last 4 KiB lie past the coverage and are
    // accepted at once.
    efi_record_unaccepted_range(8 * MiB + 128 * MiB, 8 * MiB + 144 * MiB + 4 * KiB);
    EXPECT_EQ(g_platform.snp_calls, (std::vector<range>{{8 * MiB + 144 * MiB, 8 * MiB + 144 * MiB + 4 * KiB}}));
    EXPECT_EQ(storage[24 + 8], 0xffu);
    // A unit index computed from the wrong base would mark bits in these eight bytes.
    EXPECT_EQ(std::vector<u8>(storage.begin() + 24, storage.begin() + 32), std::vector<u8>(8, 0));
    // A plain TEST has no TearDown, and storage is freed on return, so the global must be cleared
    // here or it would dangle.
    unaccepted_table = nullptr;
}

// Relies on unaccepted_table being null on entry, which is why the tests above that set it also
// clear it. Without a bitmap nothing can be deferred, so even this aligned range of four units is
// accepted in one piece.
TEST(RecordWithoutTable, AcceptsTheRangeAtOnce)
{
    reset_platform();
    g_platform.snp = true;
    efi_record_unaccepted_range(4 * MiB, 12 * MiB);
    EXPECT_EQ(g_platform.snp_calls, (std::vector<range>{{4 * MiB, 12 * MiB}}));
}

} // namespace
