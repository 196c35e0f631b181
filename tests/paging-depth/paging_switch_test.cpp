// The boot-protocol road's paging switch on the fake processor: the wanted
// depth and the parameters, the new top-level table in each direction, the
// copied trampoline, and the low area saved and put back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cc/sev_paging_seams.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/paging/paging_geometry.h"
#include "decompressor/paging/paging_switch.h"
#include "fakes/fake_cpu.h"

namespace {

constexpr u64 LA57 = 1ul << 12, PAE = 1ul << 5;
constexpr u64 AREA = 0x9d000; // RAM [0, 639 KiB), ceiling 0x9f000

struct page {
    u64 *p = (u64 *)std::aligned_alloc(4096, 4096);
    page() { std::memset(p, 0, 4096); }
    ~page() { std::free(p); }
    u64 addr() const { return (u64)(uptr)p; }
};

class PagingSwitch : public ::testing::Test {
protected:
    std::vector<u8> low = std::vector<u8>(0x100000);
    boot_params bp{};
    std::string cmdline = "console=ttyS0";
    page target, top, child;

    void SetUp() override
    {
        fake_cpu_reset();
        pgtable_l5_enabled = 0;
        pgdir_shift = 39;
        ptrs_per_p4d = 1;
        active_boot_params = nullptr;
        encryption_mask = 0;
        host_low_memory = low.data();
        // Low memory as QEMU's SeaBIOS leaves it: 639 KiB, EBDA at 639 KiB.
        for (size_t a = 0; a < low.size(); a++)
            low[a] = (u8)(a * 37 + (a >> 8));
        u16 kib = 639, ebda = 0x9fc0;
        std::memcpy(&low[0x413], &kib, 2);
        std::memcpy(&low[0x40e], &ebda, 2);
        bp.e820_table[0] = {0, 0x9fc00, E820_TYPE_RAM};
        bp.e820_table[1] = {0x100000, 0x1ff00000, E820_TYPE_RAM};
        bp.e820_entries = 2;
        // A hierarchy: top's entry 0 names child, whose words are a pattern
        // of absent entries (so the switch's walk ends there).
        for (int i = 0; i < 512; i++)
            child.p[i] = 0x1000000ull * i + 0x82;
        top.p[0] = child.addr() | 0x67;
        set_cpu(7, true);
        the_fake_cpu().cr4 = PAE;
        the_fake_cpu().cr3 = top.addr();
    }
    void TearDown() override
    {
        host_low_memory = nullptr;
        encryption_mask = 0;
    }

    void set_cpu(u32 max_leaf, bool la57)
    {
        the_fake_cpu().set_cpuid(0, 0, {max_leaf, 0x756e6547, 0x6c65746e, 0x49656e69});
        the_fake_cpu().set_cpuid(7, 0, {0, 0, la57 ? 1u << 16 : 0, 0});
    }
    void set_cmdline(const char *line)
    {
        u64 a = line ? (u64)(uptr)line : 0;
        bp.hdr.cmd_line_ptr = (u32)a;
        bp.ext_cmd_line_ptr = (u32)(a >> 32);
    }
    void run()
    {
        set_cmdline(cmdline.c_str());
        switch_paging_levels(&bp, target.p);
    }
    const u64 *low_table(u64 pa) { return (const u64 *)&low[pa]; }
};

TEST_F(PagingSwitch, DepthAndParametersFromCommandLineAndProcessor)
{
    struct c {
        const char *name;
        const char *cmdline; // null: no command line
        u32 max_leaf;
        bool cpu_la57, entered_5level;
        bool want_5level;
    } cases[] = {
        {"able processor, 4-level", "console=ttyS0", 7, true, false, true},
        {"able processor, already 5-level", "console=ttyS0", 7, true, true, true},
        {"\"no5lvl\", 4-level: nothing to do", "console=ttyS0 no5lvl", 7, true, false, false},
        {"\"no5lvl\", 5-level: down to 4", "no5lvl", 7, true, true, false},
        {"no command line counts as \"no5lvl\"", nullptr, 7, true, false, false},
        {"no command line, 5-level: down to 4", nullptr, 7, true, true, false},
        {"an empty command line does not", "", 7, true, false, true},
        {"leaf 7 beyond the highest leaf", "console=ttyS0", 6, true, false, false},
        {"no LA57", "console=ttyS0", 0xd, false, false, false},
    };
    for (auto &t : cases) {
        SetUp();
        set_cpu(t.max_leaf, t.cpu_la57);
        if (t.entered_5level)
            the_fake_cpu().cr4 |= LA57;
        u64 cr3 = the_fake_cpu().cr3;
        set_cmdline(t.cmdline);
        switch_paging_levels(&bp, target.p);
        SCOPED_TRACE(t.name);
        EXPECT_EQ(active_boot_params, &bp);
        EXPECT_EQ(pgtable_l5_enabled, t.want_5level ? 1u : 0u);
        EXPECT_EQ(pgdir_shift, t.want_5level ? 48u : 39u);
        EXPECT_EQ(ptrs_per_p4d, t.want_5level ? 512u : 1u);
        EXPECT_EQ((the_fake_cpu().cr4 & LA57) != 0, t.want_5level);
        bool switched = t.want_5level != t.entered_5level;
        ASSERT_EQ(the_fake_cpu().trampoline_calls.size(), switched ? 1u : 0u);
        if (switched) {
            EXPECT_FALSE(the_fake_cpu().trampoline_calls[0].faulted);
            EXPECT_EQ(the_fake_cpu().cr3, target.addr());
        } else {
            EXPECT_EQ(the_fake_cpu().cr3, cr3);
            EXPECT_EQ(low[AREA + 0x1000], (u8)((AREA + 0x1000) * 37 + ((AREA + 0x1000) >> 8)));
        }
    }
}

// What the trampoline finds in the area: the new root in page 0, the
// relocated template in page 1, the rest cleared.
void expect_code_page(const u8 *code, u64 address)
{
    u32 field, template_field;
    std::memcpy(&field, code + 0x60, 4);
    std::memcpy(&template_field, paging_trampoline_template + 0x60, 4);
    EXPECT_EQ(field, template_field + (u32)address);
    EXPECT_EQ(std::memcmp(code, paging_trampoline_template, 0x60), 0);
    EXPECT_EQ(std::memcmp(code + 0x64, paging_trampoline_template + 0x64, 102 - 0x64), 0);
    for (int i = 102; i < 4096; i++)
        ASSERT_EQ(code[i], 0) << i;
}

// The old CR3 carries cache-control bits (PWT, PCD) that are no part of the
// table's address.
TEST_F(PagingSwitch, ToFiveLevelTheNewRootNamesTheOldTable)
{
    the_fake_cpu().cr3 = top.addr() | 0x18;
    bool called = false;
    the_fake_cpu().on_paging_trampoline = [&](const void *code, u64 root) {
        called = true;
        EXPECT_EQ(root, AREA);
        EXPECT_EQ(code, &low[AREA + 0x1000]);
        EXPECT_EQ(paging_switch_area, AREA);
        const u64 *r = low_table(AREA);
        EXPECT_EQ(r[0], top.addr() | 0x67);
        for (int i = 1; i < 512; i++)
            ASSERT_EQ(r[i], 0u) << i;
        expect_code_page(&low[AREA + 0x1000], AREA + 0x1000);
    };
    run();
    ASSERT_TRUE(called);
    EXPECT_EQ(the_fake_cpu().cr3, target.addr());
    EXPECT_EQ(target.p[0], top.addr() | 0x67);
    EXPECT_NE(the_fake_cpu().cr4 & LA57, 0u);
}

// Entry 0 of the 5-level root carries flags (and the no-execute bit); CR3
// carries PWT.
TEST_F(PagingSwitch, ToFourLevelTheNewTopIsACopyOfTheTableUnderEntry0)
{
    cmdline = "no5lvl";
    the_fake_cpu().cr4 |= LA57;
    top.p[0] = child.addr() | 0x8000000000000067ull;
    the_fake_cpu().cr3 = top.addr() | 0x8;
    bool called = false;
    the_fake_cpu().on_paging_trampoline = [&](const void *, u64 root) {
        called = true;
        EXPECT_EQ(root, AREA);
        EXPECT_EQ(std::memcmp(low_table(AREA), child.p, 4096), 0);
        expect_code_page(&low[AREA + 0x1000], AREA + 0x1000);
    };
    run();
    ASSERT_TRUE(called);
    EXPECT_EQ(the_fake_cpu().cr3, target.addr());
    EXPECT_EQ(std::memcmp(target.p, child.p, 4096), 0);
    EXPECT_EQ(the_fake_cpu().cr4 & LA57, 0u);
}

TEST_F(PagingSwitch, TheAreaIsSavedAndPutBackByteForByte)
{
    for (bool to_five : {true, false}) {
        SetUp();
        if (!to_five) {
            cmdline = "no5lvl";
            the_fake_cpu().cr4 |= LA57;
        }
        std::vector<u8> before = low;
        bool called = false;
        the_fake_cpu().on_paging_trampoline = [&](const void *, u64) {
            called = true;
            EXPECT_EQ(std::memcmp(paging_switch_saved, &before[AREA], PAGING_SWITCH_AREA_SIZE), 0);
        };
        run();
        ASSERT_TRUE(called);
        EXPECT_TRUE(low == before) << (to_five ? "to 5-level" : "to 4-level");
    }
}

// A loader whose 5-level root and the table under its entry 0 lie where the
// area would go: the area moves below both, and both are still intact when
// the trampoline runs.
TEST_F(PagingSwitch, TablesInLowMemoryAreNotClearedUnderTheSwitch)
{
    cmdline = "no5lvl";
    the_fake_cpu().cr4 |= LA57;
    constexpr u64 ROOT5 = 0x9e000, ROOT4 = 0x9c000;
    u64 root5[512] = {ROOT4 | 0x67}, root4[512];
    for (int i = 0; i < 512; i++)
        root4[i] = 0x40000000ull * i + 0xe2; // absent entries: the walk ends here
    std::memcpy(&low[ROOT5], root5, 4096);
    std::memcpy(&low[ROOT4], root4, 4096);
    the_fake_cpu().cr3 = ROOT5;
    std::vector<u8> before = low;
    u64 area_seen = 0;
    the_fake_cpu().on_paging_trampoline = [&](const void *, u64 root) {
        area_seen = root;
        EXPECT_EQ(std::memcmp(low_table(root), root4, 4096), 0);
        EXPECT_EQ(std::memcmp(low_table(ROOT5), root5, 4096), 0);
    };
    run();
    EXPECT_EQ(area_seen, 0x9a000u);
    EXPECT_EQ(std::memcmp(target.p, root4, 4096), 0);
    EXPECT_TRUE(low == before);
}

// Every table of the live hierarchy that lies below 1 MiB stays out of the
// area, however deep, also when a table above 1 MiB names it; the 4 KiB-level
// tables are kept but their entries (which map memory) are not followed.
TEST_F(PagingSwitch, EveryLowTableOfTheLiveHierarchyStaysOutOfTheArea)
{
    page high; // a 1 GiB-level table above 1 MiB
    struct low_table {
        u64 at;
        std::vector<std::pair<int, u64>> entries;
    };
    const u64 GIB_PAGE = 0xe3, TABLE = 0x67;
    const struct {
        const char *name;
        bool five_level; // the loader's depth; the switch goes to the other
        std::vector<low_table> tables;
        u64 area;
    } cases[] = {
        {"4-level top 0x9e000, 1 GiB-level table 0x9d000",
         false,
         {{0x9e000, {{0, 0x9d000 | TABLE}}},
          {0x9d000, {{0, 0 | GIB_PAGE}, {1, (1ull << 30) | GIB_PAGE}}}},
         0x9b000},
        {"5-level root, 4-level, 1 GiB and 2 MiB-level tables low, a 4 KiB-level table under a high one",
         true,
         {{0x9e000, {{0, 0x9c000 | TABLE}}},
          {0x9c000, {{0, 0x9b000 | TABLE}, {1, high.addr() | TABLE}}},
          {0x9b000, {{0, 0 | GIB_PAGE}, {1, (1ull << 30) | GIB_PAGE}}},
          {0x99000, {{0, 0x98000 | TABLE}, {1, 0x2000000 | GIB_PAGE}}},
          {0x98000, {{0, 0x97000 | TABLE}}}}, // maps a page: 0x97000 is no table
         0x96000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::memset(high.p, 0, 4096);
        high.p[0] = 0x99000 | TABLE;
        cmdline = c.five_level ? "no5lvl" : "console=ttyS0";
        if (c.five_level)
            the_fake_cpu().cr4 |= LA57;
        for (const auto &t : c.tables) {
            std::memset(&low[t.at], 0, 4096);
            for (const auto &e : t.entries)
                std::memcpy(&low[t.at + 8 * e.first], &e.second, 8);
        }
        the_fake_cpu().cr3 = c.tables[0].at;
        std::vector<u8> before = low;
        u64 area_seen = 0;
        the_fake_cpu().on_paging_trampoline = [&](const void *, u64 root) {
            area_seen = root;
            for (const auto &t : c.tables)
                EXPECT_EQ(std::memcmp(&low[t.at], &before[t.at], 4096), 0) << std::hex << t.at;
        };
        run();
        EXPECT_EQ(area_seen, c.area);
        EXPECT_TRUE(low == before);
    }
}

// An SEV guest's loader sets the C-bit (here bit 51) in CR3 and in every
// entry of its tables. The switch reads each table at its address without
// that bit, in both directions: the 4-level root, the tables under it that
// the area must leave alone, and the 5-level root's entry 0 whose table
// becomes the new 4-level root.
TEST_F(PagingSwitch, TheLoadersCBitIsNoPartOfATableAddress)
{
    constexpr u64 CBIT = 1ull << 51, TABLE = 0x67, GIB_PAGE = 0xe3, MIB2_PAGE = 0xe3;
    page high; // a 1 GiB-level table above 1 MiB
    const struct {
        const char *name;
        bool five_level; // the loader's depth; the switch goes to the other
        u64 area;
    } cases[] = {
        {"4-level loader, up to 5", false, 0x9b000},
        {"5-level loader, down to 4", true, 0x99000}, // below 0x9b000
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        encryption_mask = CBIT;
        std::memset(high.p, 0, 4096);
        auto put = [&](u64 table, int index, u64 entry) { std::memcpy(&low[table + 8 * index], &entry, 8); };
        for (u64 t : {0x9e000ull, 0x9d000ull, 0x9c000ull, 0x9b000ull})
            std::memset(&low[t], 0, 4096);
        if (c.five_level) {
            // 5-level root 0x9e000 -> 4-level table 0x9c000 -> high -> 0x9b000.
            cmdline = "no5lvl";
            the_fake_cpu().cr4 |= LA57;
            put(0x9e000, 0, 0x9c000 | CBIT | TABLE);
            put(0x9c000, 0, high.addr() | CBIT | TABLE);
            high.p[0] = 0x9b000 | CBIT | TABLE;
            put(0x9b000, 0, 0 | CBIT | MIB2_PAGE);
        } else {
            // 4-level root 0x9e000 -> 1 GiB-level table 0x9d000.
            put(0x9e000, 0, 0x9d000 | CBIT | TABLE);
            put(0x9d000, 0, 0 | CBIT | GIB_PAGE);
            put(0x9d000, 1, (1ull << 30) | CBIT | GIB_PAGE);
        }
        the_fake_cpu().cr3 = 0x9e000 | CBIT;
        std::vector<u8> before = low;
        u64 area_seen = 0;
        the_fake_cpu().on_paging_trampoline = [&](const void *, u64 root) { area_seen = root; };
        run();
        EXPECT_EQ(area_seen, c.area);
        EXPECT_TRUE(low == before);
        if (c.five_level) {
            EXPECT_EQ(std::memcmp(target.p, &before[0x9c000], 4096), 0);
        } else {
            EXPECT_EQ(target.p[0], 0x9e000 | CBIT | TABLE);
        }
    }
}

// Paging cannot be turned off while CR4.PCIDE is set.
TEST(PagingTrampolineCall, ClearsPcideForTheCallAndSetsItAgain)
{
    fake_cpu_reset();
    the_fake_cpu().cr4 = PAE | CR4_PCIDE;
    u8 code[16] = {};
    paging_trampoline_call(code, 0x5000);
    ASSERT_EQ(the_fake_cpu().trampoline_calls.size(), 1u);
    EXPECT_FALSE(the_fake_cpu().trampoline_calls[0].faulted);
    EXPECT_EQ(the_fake_cpu().cr4, PAE | CR4_PCIDE | LA57);
    EXPECT_EQ(the_fake_cpu().cr3, 0x5000u);
}

// The template: 102 bytes whose one absolute field, at 0x60, is the offset
// part of a far jump to selector 0x10, holding a target inside the template.
TEST(PagingTrampolineTemplate, FarJumpFieldAtTheFixup)
{
    EXPECT_EQ(paging_trampoline_jump_fixup, 0x60);
    const u8 *t = paging_trampoline_template;
    EXPECT_EQ(t[0x5f], 0xea); // JMP ptr16:32
    u32 target;
    u16 selector;
    std::memcpy(&target, t + 0x60, 4);
    std::memcpy(&selector, t + 0x64, 2);
    EXPECT_EQ(selector, 0x10);
    EXPECT_LT(target, 102u);
    EXPECT_GT(target, 0u);
}

} // namespace
