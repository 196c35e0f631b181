// Random placement over synthetic machines: slot totals and the chosen
// addresses for scripted random numbers, the avoid list, the memory
// descriptions, the option parse and every warning.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "boot/setup_data_chain.h"
#include "decompressor/placement/acpi.h"
#include "decompressor/runtime/boot_heap.h"
#include "decompressor/placement/kaslr.h"
#include "boot/placement_seams.h"
#include "machine.h"

// Runs kaslr_choose_location on synthetic machines and compares slot areas, chosen addresses, boot
// flags and serial output with values worked out by hand. A test describes memory through E820
// records, an EFI map or ACPI tables, sets the command line and random numbers, then calls run()
// and reads the kaslr_* globals the placement left behind. An aligned region of R MiB gives (R -
// image) / 2 + 1 slots, rounded down, which is the arithmetic behind the slot counts below. Tests
// that loop over cases call SetUp() first in each pass, to start from a fresh machine.
bool operator==(const kaslr_slot_area &a, const kaslr_slot_area &b)
{
    return a.addr == b.addr && a.slots == b.slots;
}
// Lets a failed comparison of area vectors print addresses in hex and counts in decimal. It stays
// outside the unnamed namespace because argument-dependent lookup searches the namespace of
// kaslr_slot_area.
std::ostream &operator<<(std::ostream &o, const kaslr_slot_area &a)
{
    return o << "{" << std::hex << a.addr << ", " << std::dec << a.slots << "}";
}
namespace {

constexpr u64 M = 1ull << 20;
constexpr u64 G = 1ull << 30;
// With this size a 256 MiB region holds (256 - 66) / 2 + 1 = 96 slots, a 128 MiB one 32 and a 1
// GiB one 480; these counts recur in the expectations.
constexpr u64 kImage = 0x4200000; // 66 MiB, the driver's rounded footprint

// The members input, output and virt are the arguments of the next placement. The last two also
// receive its results, so a test sets them before run() and reads them afterwards.
struct Kaslr : ::testing::Test {
    machine m;
    u64 input = 0x1800000;
    u64 output = 0x1000000;
    u64 virt = KERNEL_LOAD_PHYS;

    // Also called by hand between cases. With these defaults the decompressor's own range runs
    // from 24 MiB to output + init_size, which is 16 + 32 = 48 MiB.
    void SetUp() override
    {
        m.reset();
        input = 0x1800000;
        output = 0x1000000;
        virt = KERNEL_LOAD_PHYS;
        m.setup_heap();
        m.bp->hdr.init_size = 0x2000000;
        m.set_cmdline("");
    }
    // The input length passed is 0, so the end of the decompressor's range comes from output +
    // init_size; a test that moves the range sets those two.
    void run(u64 size = kImage) { kaslr_choose_location(input, 0, &output, size, &virt); }
    // Replaces the whole script, including the log of purposes. The physical slot draws first and
    // the virtual offset second; with no physical slot to choose from, the first value goes to the
    // virtual offset.
    void randoms(std::vector<uint64_t> v)
    {
        the_random() = scripted_random{};
        the_random().values = std::move(v);
    }
    // Copies out the filled part of the table; entries from kaslr_slot_area_count on are not
    // looked at.
    std::vector<kaslr_slot_area> areas() const
    {
        return std::vector<kaslr_slot_area>(kaslr_slot_areas, kaslr_slot_areas + kaslr_slot_area_count);
    }
    // True when some candidate slot of the image overlaps [start, start + size).
    bool some_slot_overlaps(u64 start, u64 size, u64 image = kImage) const
    {
        for (u32 i = 0; i < kaslr_slot_area_count; i++)
            for (u64 k = 0; k < kaslr_slot_areas[i].slots; k++) {
                // Slots lie 2 MiB apart while the image may be longer, so neighbouring candidates
                // can overlap each other. Each is tested as a half-open range: one that merely
                // touches the given range does not count.
                u64 s = kaslr_slot_areas[i].addr + k * KERNEL_ALIGN_UNIT;
                if (s < start + size && start < s + image)
                    return true;
            }
        return false;
    }
    // An SRAT naming the given immovable ranges, reached through the RSDP.
    void srat(const std::vector<std::pair<u64, u64>> &ranges)
    {
        // An SRAT has a 36-byte ACPI header and 12 reserved bytes, followed here by one 40-byte
        // memory affinity record per range.
        uint32_t len = 48 + 40 * (uint32_t)ranges.size();
        auto *t = (uint8_t *)m.arena.alloc(len, 8);
        memcpy(t, "SRAT", 4);
        memcpy(t + 4, &len, 4);
        for (size_t i = 0; i < ranges.size(); i++) {
            // Zeroed, so the hot-pluggable flag is clear, which is what makes the range immovable.
            acpi_srat_mem_affinity a{};
            a.header.type = 1;
            a.header.length = 40;
            a.base_address = ranges[i].first;
            a.length = ranges[i].second;
            memcpy(t + 48 + 40 * i, &a, 40);
        }
        // The XSDT is a 36-byte header and one 8-byte table address, 44 bytes in all.
        auto *x = (uint8_t *)m.arena.alloc(44, 8);
        uint32_t xlen = 44;
        memcpy(x, "XSDT", 4);
        memcpy(x + 4, &xlen, 4);
        u64 tp = pa(t);
        memcpy(x + 36, &tp, 8);
        auto *r = m.arena.make<acpi_table_rsdp>();
        // The RSDP has a 64-bit XSDT address only from revision 2 on.
        r->revision = 2;
        r->xsdt_physical_address = pa(x);
        m.bp->acpi_rsdp_addr = pa(r);
        m.add_e820(pa(t), len, E820_TYPE_ACPI);
        m.add_e820(pa(x), xlen, E820_TYPE_ACPI);
        m.add_e820(pa(r), sizeof(*r), E820_TYPE_ACPI);
    }
};

using areas_t = std::vector<kaslr_slot_area>;

TEST_F(Kaslr, SlotTotalsAndChosenAddressesForGivenRandomNumbers)
{
    // The 256 MiB region gives slots 0 to 95 and the 128 MiB one slots 96 to 127, so physical
    // number 100 is slot 4 of the second. The virtual offsets number (1008 - 66) / 2 + 1 = 472.
    // Each number is taken modulo its count: 224 % 128 = 96 is the first slot at 8 GiB.
    const struct {
        uint64_t physical, virtual_;
        u64 phys, virt;
    } cases[] = {
        {0, 0, 4 * G, 0x1000000},
        {100, 7, 8 * G + 4 * 2 * M, 0x1000000 + 7 * 2 * M},
        {95, 471, 4 * G + 95 * 2 * M, 0x1000000 + 471 * 2 * M}, // last slots of both
        {127, 472, 8 * G + 31 * 2 * M, 0x1000000},              // the virtual count wraps
        {128 + 96, ~0ull, 8 * G, 0x1000000 + (~0ull % 472) * 2 * M},
    };
    for (const auto &c : cases) {
        SetUp();
        m.add_e820(0, 0x9f000);
        // Ends at 16 MiB, exactly where placement may begin here, so it adds no slot.
        m.add_e820(0x100000, 15 * M);
        m.add_e820(4 * G, 256 * M);
        m.add_e820(6 * G, 256 * M, E820_TYPE_RESERVED);
        m.add_e820(8 * G, 128 * M);
        output = 0x1000000;
        randoms({c.physical, c.virtual_});
        run();
        EXPECT_EQ(kaslr_slot_total, 128u);
        EXPECT_EQ(areas(), (areas_t{{4 * G, 96}, {8 * G, 32}}));
        EXPECT_EQ(output, c.phys) << c.physical;
        EXPECT_EQ(virt, c.virt) << c.virtual_;
        EXPECT_EQ(m.serial, "");
        EXPECT_TRUE(m.bp->hdr.loadflags & LOADFLAG_RANDOMIZED);
        EXPECT_EQ(the_random().purposes, (std::vector<std::string>{"Physical", "Virtual"}));
    }
}

TEST_F(Kaslr, VirtualOffsetIsAlignedAndKeepsTheKernelBelowOneGiB)
{
    for (u64 size : {(u64)(2 * M), (u64)kImage, (u64)0x3f000000}) {
        // 0x3f000000 is the 1 GiB mapping less the 16 MiB below the lowest virtual address. At the
        // largest size one slot is left: any number then gives 16 MiB, and the image ends exactly
        // at 1 GiB.
        u64 slots = (0x3f000000 - size) / (2 * M) + 1;
        for (u64 r : {(u64)0, (u64)1, slots - 1, slots, (u64)0x123456789abcdef, ~(u64)0}) {
            SetUp();
            // No RAM is described, so the physical side draws nothing and the one number goes to
            // the virtual offset.
            randoms({r});
            run(size);
            EXPECT_EQ(virt % (2 * M), 0u);
            EXPECT_GE(virt, 0x1000000u);
            EXPECT_LE(virt + size, KERNEL_MAPPING_SIZE) << std::hex << size << " " << r;
            EXPECT_EQ(virt, 0x1000000 + (r % slots) * 2 * M);
        }
    }
}

TEST_F(Kaslr, NokaslrChangesNothingAndSaysSo)
{
    for (const char *line : {(const char *)"nokaslr", (const char *)"root=/dev/sda nokaslr quiet", (const char *)nullptr}) {
        SetUp();
        if (line)
            m.set_cmdline(line);
        else
            m.bp->hdr.cmd_line_ptr = 0; // no command line counts as the word
        m.add_e820(4 * G, G);
        // Not a multiple of 2 MiB, so even a mere rounding of the output would show.
        output = 0x1234000;
        virt = KERNEL_LOAD_PHYS;
        run();
        EXPECT_EQ(m.serial, "\n\nKASLR disabled: 'nokaslr' on cmdline.\n\n");
        EXPECT_EQ(output, 0x1234000u);
        EXPECT_EQ(virt, KERNEL_LOAD_PHYS);
        EXPECT_FALSE(m.bp->hdr.loadflags & LOADFLAG_RANDOMIZED);
        EXPECT_TRUE(the_random().purposes.empty());
    }
}

// The walk runs but finds no slot, because RAM ends at the 16 MiB minimum. The output keeps its
// value, yet the virtual offset is still random and the load flag still set: the two choices are
// independent.
TEST_F(Kaslr, NoRoomAboveTheMinimumWarnsTwiceInOrder)
{
    m.add_e820(0, 0x9f000);
    m.add_e820(0x100000, 15 * M);
    randoms({5});
    run();
    EXPECT_EQ(m.serial, warning("Invalid physical address chosen!\n") +
                            warning("Physical KASLR disabled: no suitable memory region!"));
    EXPECT_EQ(output, 0x1000000u);
    EXPECT_EQ(virt, 0x1000000 + 5 * 2 * M);
    EXPECT_EQ(the_random().purposes, std::vector<std::string>{"Virtual"});
    EXPECT_TRUE(m.bp->hdr.loadflags & LOADFLAG_RANDOMIZED);
}

// A 66 MiB image cannot fit under a 64 MiB limit, so the regions are not walked at all. The
// absence of the "Invalid physical address" warning tells this case from a walk that found
// nothing.
TEST_F(Kaslr, ImageLargerThanTheLimitSkipsTheWalkWithOneWarning)
{
    m.set_cmdline("mem=64M");
    m.add_e820(0, 4 * G);
    randoms({3});
    run();
    EXPECT_EQ(m.serial, warning("Physical KASLR disabled: no suitable memory region!"));
    EXPECT_EQ(kaslr_slot_area_count, 0u);
    EXPECT_EQ(output, 0x1000000u);
    EXPECT_EQ(virt, 0x1000000 + 3 * 2 * M);
}

// A head output of 17 MiB is rounded up to the next 2 MiB boundary, 18 MiB; one of 6 GiB is cut to
// 512 MiB.
TEST_F(Kaslr, MinimumIsTheHeadOutputCappedAt512MiB)
{
    m.add_e820(0x100000, 0x20000000);
    output = 0x1100000; // rounded up to 18 MiB
    input = 0x10000000;
    run(2 * M);
    EXPECT_EQ(kaslr_slot_areas[0].addr, 0x1200000u);

    SetUp();
    m.add_e820(0x100000, 4 * G);
    output = 6 * G;
    input = 6 * G;
    run(2 * M);
    EXPECT_EQ(kaslr_slot_areas[0].addr, 512 * M);
}

TEST_F(Kaslr, EachAvoidListMemberAndSetupDataNodeIsAvoided)
{
    // A RAM region around the arena, where boot_params, the command line
    // and the setup-data nodes lie; the initial RAM disk and the
    // decompressor's range are put inside it too.
    u64 base = (m.arena.base() & ~(2 * M - 1));
    // Placement starts at 512 MiB at the latest, so above this a missing slot is due to the avoid
    // list and not to the minimum.
    ASSERT_GE(base, 512 * M);
    m.set_cmdline("console=ttyS0 root=/dev/vda");
    setup_data *plain = m.add_setup_data(0x1234, 3 * 4096);
    // An indirect node stands for two ranges, the node itself and the data it points at; both are
    // checked below.
    setup_data *ind = m.add_setup_data(SETUP_DATA_INDIRECT, sizeof(setup_indirect));
    auto *si = (setup_indirect *)ind->data;
    si->type = SETUP_DATA_E820_EXTRA;
    si->addr = base + 300 * M;
    si->len = 4096;
    setup_data *ind_self = m.add_setup_data(SETUP_DATA_INDIRECT, sizeof(setup_indirect));
    auto *si2 = (setup_indirect *)ind_self->data;
    si2->type = SETUP_DATA_INDIRECT; // names no data
    si2->addr = base + 400 * M;
    si2->len = 4096;

    u64 initrd = base + 200 * M + 0x1234;
    m.bp->hdr.ramdisk_image = (u32)initrd;
    m.bp->ext_ramdisk_image = (u32)(initrd >> 32);
    m.bp->hdr.ramdisk_size = 0x5000;
    input = base + 100 * M;
    output = base + 96 * M;
    m.bp->hdr.init_size = 8 * M; // decompressor: [base + 100M, base + 104M)
    m.add_e820(base - 128 * M, 640 * M);
    const u64 image = 4 * M;
    run(image);

    // The command line counts with its terminator: 27 characters and 1 make 28. The last row must
    // be overlapped by a slot, since a self-typed indirect node adds only itself to the avoided
    // ranges.
    const struct {
        const char *what;
        u64 start, size;
        bool avoided;
    } members[] = {
        {"decompressor", input, 4 * M, true},
        {"initrd", initrd, 0x5000, true},
        {"cmdline", m.bp->hdr.cmd_line_ptr, 28, true},
        {"boot_params", pa(m.bp), 4096, true},
        {"setup-data node", pa(plain), 16 + 3 * 4096, true},
        {"indirect node", pa(ind), 16 + sizeof(setup_indirect), true},
        {"indirect data", base + 300 * M, 4096, true},
        {"data of a self-typed indirect node", base + 400 * M, 4096, false},
    };
    // With no slots at all, the rows that expect no overlap would pass without proving anything.
    EXPECT_GT(kaslr_slot_total, 100u);
    for (const auto &mem : members)
        EXPECT_EQ(some_slot_overlaps(mem.start, mem.size, image), !mem.avoided) << mem.what;
    // The initrd's cut, exactly: the slots end where it starts and resume at
    // the first 2 MiB boundary after it.
    bool before = false, after = false;
    // The last slot before the cut starts at base + 196 MiB and its 4 MiB image ends at base + 200
    // MiB. One step further would run past the initrd's start, which lies only 0x1234 bytes above
    // that.
    for (const auto &a : areas()) {
        before |= a.addr + (a.slots - 1) * 2 * M + image == base + 200 * M;
        after |= a.addr == base + 202 * M;
    }
    EXPECT_TRUE(before);
    EXPECT_TRUE(after);
}

TEST_F(Kaslr, SetupDataNodeIsAvoidedWithItsSixteenByteHeader)
{
    // RAM [b0, b0 + 8 MiB) with one node of 64 data bytes near the 2 MiB
    // boundary B = b0 + 2 MiB; the node counts from its header on.
    const uint32_t len = 64;
    const struct {
        const char *what;
        u64 node_offset;  // from b0
    } cases[] = {
        // Data ends 8 bytes before B: the header takes the node 8 bytes
        // past B, so the slots resume only at B + 2 MiB.
        {"the header takes the node's end past B", 2 * M + 8 - 16 - len},
        // The header alone lies before B, the data after it: the slot
        // [b0, B) is out as well.
        {"the header alone reaches into the slot before B", 2 * M - 16},
    };
    for (const auto &c : cases) {
        SetUp();
        // The 2 MiB alignment puts b0 and B on slot boundaries; with a 2 MiB image, each aligned 2
        // MiB piece is then exactly one slot.
        auto *block = (uint8_t *)m.arena.alloc(8 * M, 2 * M);
        const u64 b0 = pa(block);
        ASSERT_GE(b0, 64 * M); // clear of the decompressor's range
        // The node takes 16 + 64 = 80 bytes: [B - 72, B + 8) in the first case and [B - 16, B +
        // 64) in the second.
        auto *node = (setup_data *)(block + c.node_offset);
        node->type = 0x1234;
        node->len = len;
        ASSERT_EQ(setup_data_append(m.bp, node), 0);
        m.add_e820(b0, 8 * M);
        run(2 * M);
        // The slots at b0 and at B are both lost, and the remaining 4 MiB hold two.
        EXPECT_EQ(areas(), (areas_t{{b0 + 4 * M, 2}})) << c.what;
    }
}

TEST_F(Kaslr, FirstOverlapOfTwoWithOneStartIsTheEarlierInOrder)
{
    // Two "memmap" ranges with the same start: the one listed first wins,
    // whichever is larger.
    const u64 c = 4 * G + 256 * M;
    const struct {
        const char *line;
        u64 size;
    } cases[] = {
        {"memmap=64M$0x110000000 memmap=2M$0x110000000", 64 * M},
        {"memmap=2M$0x110000000 memmap=64M$0x110000000", 2 * M},
    };
    for (const auto &t : cases) {
        SetUp();
        m.set_cmdline(t.line);
        m.add_e820(4 * G, G);
        run();
        // The query reads the avoid list that run() filled, so it has to follow the placement.
        mem_range o{};
        ASSERT_TRUE(kaslr_first_overlap(4 * G, 5 * G, &o)) << t.line;
        EXPECT_EQ(o.start, c) << t.line;
        EXPECT_EQ(o.size, t.size) << t.line;
    }
}

TEST_F(Kaslr, EmptyHeaderOnlyNodeAndZeroSizedRangesSplitRegions)
{
    // Pure numbers above 4 GiB: a zero-sized memmap range strictly inside
    // the region splits it; one at its very start does not.
    m.set_cmdline("memmap=0$0x110000000 memmap=0$0x100000000");
    m.add_e820(4 * G, 1 * G);
    run(2 * M);
    // There are 256 / 2 = 128 slots before the split and 768 / 2 = 384 after it. Together they
    // equal the 512 of the whole region, so only the separate areas reveal the split.
    EXPECT_EQ(areas(), (areas_t{{4 * G, 128}, {4 * G + 256 * M, 384}}));
}

// No next pointer in this chain is zero, so the walk needs another way to end or run() would not
// return. The expected areas show that the indirect data of the first node is still cut out.
TEST_F(Kaslr, CyclicSetupDataChainEndsTheWalk)
{
    setup_data *a = m.add_setup_data(SETUP_DATA_INDIRECT, sizeof(setup_indirect));
    auto *si = (setup_indirect *)a->data;
    si->type = 1;
    si->addr = 4 * G + 200 * M;
    si->len = M;
    setup_data *b = m.add_setup_data(0x77, 0);
    b->next = pa(a); // a -> b -> a -> ...
    m.add_e820(4 * G, G);
    run();
    EXPECT_EQ(areas(), (areas_t{{4 * G, 68}, {4 * G + 202 * M, 379}}));
}

TEST_F(Kaslr, IndirectDataIsCutExactly)
{
    setup_data *ind = m.add_setup_data(SETUP_DATA_INDIRECT, sizeof(setup_indirect));
    auto *si = (setup_indirect *)ind->data;
    si->type = 1;
    si->addr = 4 * G + 200 * M;
    si->len = M;
    m.add_e820(4 * G, G);
    run();
    // Before the cut there are (200 - 66) / 2 + 1 = 68 slots. The data ends at 201 MiB, the next
    // boundary is 202 MiB, and (1024 - 202 - 66) / 2 + 1 = 379 slots follow.
    EXPECT_EQ(areas(), (areas_t{{4 * G, 68}, {4 * G + 202 * M, 379}}));
}

// Ranges given with $, # or ! fill the table. A bare size or a start of 0 lowers the memory limit
// instead, and the lowest value stays; an @ range changes nothing. An item that does not parse
// ends its list but keeps what came before it, and a lone -- ends the options.
TEST_F(Kaslr, MemmapForms)
{
    const u64 kDefaultLimit = 1ull << 46;
    const struct {
        const char *line;
        std::vector<mem_range> reserved;
        u64 limit;
        // Set when a list still has items after the table is full, whatever they are: a trailing
        // 2G does not lower the limit either. A separate fifth memmap= after four ranges leaves it
        // false.
        bool overflow;
    } cases[] = {
        {"memmap=64M$0x10000000", {{0x10000000, 64 * M}}, kDefaultLimit, false},
        {"memmap=64M#0x20000000 memmap=1M!0x30000000", {{0x20000000, 64 * M}, {0x30000000, M}},
         kDefaultLimit, false},
        {"memmap=1G", {}, G, false},
        {"memmap=1G$0", {}, G, false},
        {"memmap=1G@0x100000000", {}, kDefaultLimit, false},
        {"memmap=exactmap,64M$1G", {}, kDefaultLimit, false},
        {"memmap=2G,1G,3G", {}, G, false},
        {"memmap=0", {}, kDefaultLimit, false},
        {"memmap=junk,1M$1G", {}, kDefaultLimit, false},
        {"memmap=1M$1G,junk,1M$2G", {{G, M}}, kDefaultLimit, false},
        {"memmap", {}, kDefaultLimit, false},
        {"memmap=1M$1G,1M$2G,1M$3G,1M$4G,1M$5G", {{G, M}, {2 * G, M}, {3 * G, M}, {4 * G, M}},
         kDefaultLimit, true},
        {"memmap=1M$1G,1M$2G,1M$3G,1M$4G,2G", {{G, M}, {2 * G, M}, {3 * G, M}, {4 * G, M}},
         kDefaultLimit, true},
        {"memmap=1M$1G,1M$2G,1M$3G,1M$4G memmap=1M$5G",
         {{G, M}, {2 * G, M}, {3 * G, M}, {4 * G, M}}, kDefaultLimit, false},
        {"memmap=1M$1G,1M$2G memmap=1M$3G,1M$4G,1M$5G",
         {{G, M}, {2 * G, M}, {3 * G, M}, {4 * G, M}}, kDefaultLimit, true},
        {"memmap=1M$1G -- memmap=1M$2G", {{G, M}}, kDefaultLimit, false},
        {"  \"memmap=1M$3G\"", {{3 * G, M}}, kDefaultLimit, false},
    };
    for (const auto &c : cases) {
        SetUp();
        m.set_cmdline(c.line);
        run();
        EXPECT_EQ(kaslr_memmap_count, (int)c.reserved.size()) << c.line;
        for (size_t i = 0; i < 4; i++) {
            mem_range want = i < c.reserved.size() ? c.reserved[i] : mem_range{0, 0};
            // The memmap ranges occupy four entries of the avoid list from index 4 on; those not
            // filled must be zero.
            EXPECT_EQ(kaslr_avoid_list[4 + i].start, want.start) << c.line << " slot " << i;
            EXPECT_EQ(kaslr_avoid_list[4 + i].size, want.size) << c.line << " slot " << i;
        }
        EXPECT_EQ(kaslr_mem_limit, c.limit) << c.line;
        EXPECT_EQ(kaslr_memmap_overflow, c.overflow) << c.line;
    }
}

TEST_F(Kaslr, MemmapOverflowTurnsPhysicalPlacementOff)
{
    m.set_cmdline("memmap=1M$1G,1M$2G,1M$3G,1M$4G,1M$5G");
    // The five ranges lie below this RAM, so it is the overflow and not a cut that leaves no slot.
    m.add_e820(8 * G, 4 * G);
    randoms({9});
    run();
    EXPECT_EQ(m.serial, warning("Physical KASLR disabled: no suitable memory region!"));
    EXPECT_EQ(output, 0x1000000u);
    EXPECT_EQ(virt, 0x1000000 + 9 * 2 * M);
}

TEST_F(Kaslr, ReservedMemmapRangeIsCutOut)
{
    m.set_cmdline("memmap=64M$0x110000000");
    m.add_e820(4 * G, G);
    run();
    // The cut ends 320 MiB into the region, and (1024 - 320 - 66) / 2 + 1 = 320 slots follow it.
    EXPECT_EQ(areas(), (areas_t{{4 * G, 96}, {4 * G + 320 * M, 320}}));
}

TEST_F(Kaslr, MemLimits)
{
    // The lowest mem= wins in either order. The word nopentium and a bare mem are passed over,
    // while a zero or unreadable size ends the whole parse, so a memmap= behind it is not counted.
    const struct {
        const char *line;
        u64 limit;
        int memmaps;
    } cases[] = {
        {"mem=4G", 4 * G, 0},
        {"mem=8G mem=4G", 4 * G, 0},
        {"mem=4G mem=8G", 4 * G, 0},
        {"mem=nopentium", 1ull << 46, 0},
        {"mem=nopentium memmap=1M$1G", 1ull << 46, 1},
        {"mem=0 memmap=1M$1G", 1ull << 46, 0},
        {"mem=junk memmap=1M$1G mem=1G", 1ull << 46, 0},
        {"mem memmap=1M$1G", 1ull << 46, 1},
    };
    for (const auto &c : cases) {
        SetUp();
        m.set_cmdline(c.line);
        run();
        EXPECT_EQ(kaslr_mem_limit, c.limit) << c.line;
        EXPECT_EQ(kaslr_memmap_count, c.memmaps) << c.line;
    }
}

TEST_F(Kaslr, MemLimitKeepsTheKernelEndBelowIt)
{
    m.set_cmdline("mem=4G");
    m.add_e820(3 * G + 512 * M, 4 * G + 512 * M); // 3.5 GiB to 8 GiB
    randoms({223});
    run();
    // Only 3.5 to 4 GiB counts, giving (512 - 66) / 2 + 1 = 224 slots. Number 223 is the last, 446
    // MiB in, and its image ends exactly at the limit.
    EXPECT_EQ(areas(), (areas_t{{3 * G + 512 * M, 224}}));
    EXPECT_EQ(output, 4 * G - kImage);
}

TEST_F(Kaslr, FiveLevelPagingRaisesTheLimit)
{
    pgtable_l5_enabled = 1;
    run();
    // Put back before the check, since the flag is a global and would outlive this test.
    pgtable_l5_enabled = 0;
    EXPECT_EQ(kaslr_mem_limit, 1ull << 52);
}

TEST_F(Kaslr, HugepageReservations)
{
    const u64 s = 3 * G + 512 * M; // RAM from 3.5 GiB to 8 GiB
    // A hugepages= count applies only while the latest hugepagesz= is 1G. Aligned 1 GiB pages are
    // taken from the bottom: two of them cover 4 to 6 GiB, leaving 224 slots below and (2048 - 66)
    // / 2 + 1 = 992 above. Uncut, the region has (4608 - 66) / 2 + 1 = 2272. Nine pages take the
    // four that exist and leave the lower 224 slots.
    const struct {
        const char *line;
        areas_t areas;
        std::string serial;
    } cases[] = {
        {"hugepagesz=1G hugepages=2", {{s, 224}, {6 * G, 992}}, ""},
        {"hugepages=2 hugepagesz=1G", {{s, 2272}}, ""},
        {"hugepagesz=1G hugepagesz=2M hugepages=2", {{s, 2272}}, ""},
        {"hugepagesz=1G hugepagesz=1G hugepages=2", {{s, 224}, {6 * G, 992}},
         warning("Repeatedly set hugeTLB page size of 1G!\n")},
        {"hugepagesz=1G hugepages=9", {{s, 224}}, ""},
        // The armed flag stays set: the last "hugepages" counts.
        {"hugepagesz=1G hugepages=1 hugepages=2", {{s, 224}, {6 * G, 992}}, ""},
        {"hugepagesz=1G hugepages=2 hugepages=0", {{s, 2272}}, ""},
        {"hugepagesz=1G hugepages", {{s, 2272}}, ""},
        {"hugepagesz=1G default_hugepages=2", {{s, 2272}}, ""},
    };
    for (const auto &c : cases) {
        SetUp();
        m.add_e820(s, 4 * G + 512 * M);
        m.set_cmdline(c.line);
        run();
        EXPECT_EQ(areas(), c.areas) << c.line;
        EXPECT_EQ(m.serial, c.serial) << c.line;
    }
}

// The first region gives up four pages and the fifth comes from 16 GiB, which leaves 128 MiB, or
// 32 slots, and brings the outstanding count to 0.
TEST_F(Kaslr, HugepageReservationCarriesIntoLaterRegions)
{
    m.set_cmdline("hugepagesz=1G hugepages=5");
    m.add_e820(4 * G, 4 * G);
    m.add_e820(16 * G, G + 128 * M);
    run();
    EXPECT_EQ(areas(), (areas_t{{17 * G, 32}}));
    EXPECT_EQ(kaslr_gb_pages_reserved, 0u);
}

TEST_F(Kaslr, E820WalkTakesRamOnlyAndAtMost128Entries)
{
    // Record 5 is the one RAM record inside the table: 1 GiB at 4 + 5 = 9 GiB, hence 480 slots.
    for (int i = 0; i < BOOT_E820_SLOTS; i++)
        m.add_e820(4 * G + (u64)i * G, G, i == 5 ? E820_TYPE_RAM : E820_TYPE_RESERVED);
    // A RAM record just past the table, in the padding behind it.
    boot_e820_entry past{64 * G * 4, 4 * G, E820_TYPE_RAM};
    memcpy((uint8_t *)m.bp + 0x2d0 + 128 * 20, &past, sizeof(past));
    // The count claims two records more than the table holds. A walk that followed it would add an
    // area at 256 GiB.
    m.bp->e820_entries = 130;
    run();
    EXPECT_EQ(areas(), (areas_t{{9 * G, 480}}));
}

TEST_F(Kaslr, EfiMapMirroredAndSoftReservedMemory)
{
    auto desc = [](uint32_t type, u64 start, u64 bytes, u64 attr) {
        efi_memory_desc_t d{};
        d.type = type;
        d.phys_addr = start;
        d.num_pages = bytes / 4096;
        d.attribute = attr;
        return d;
    };
    const u64 MR = EFI_MEMORY_MORE_RELIABLE, SP = EFI_MEMORY_SP;
    // Types 7 and 15 are conventional and unaccepted memory. The mirrored 4 KiB descriptor in the
    // second case is far too small for an image, yet its attribute alone rules out the plain
    // region at 4 GiB.
    const struct {
        const char *what;
        std::vector<efi_memory_desc_t> map;
        areas_t areas;
    } cases[] = {
        {"conventional and unaccepted used, soft-reserved and others skipped",
         {desc(7, 4 * G, 256 * M, 0), desc(7, 8 * G, 256 * M, SP), desc(15, 12 * G, 128 * M, 0),
          desc(4, 16 * G, 256 * M, 0)},
         {{4 * G, 96}, {12 * G, 32}}},
        {"one mirrored descriptor of any type: only mirrored memory",
         {desc(7, 4 * G, 256 * M, 0), desc(3, 6 * G, 4096, MR), desc(15, 12 * G, 128 * M, MR)},
         {{12 * G, 32}}},
        {"mirrored but soft-reserved", {desc(7, 4 * G, 256 * M, MR | SP)}, {}},
    };
    for (const auto &c : cases) {
        SetUp();
        m.add_e820(20 * G, G); // never read on an EFI boot
        m.set_efi_map("EL64", c.map);
        run();
        EXPECT_EQ(areas(), c.areas) << c.what;
    }
}

TEST_F(Kaslr, EfiMapStrideAndSignatures)
{
    efi_memory_desc_t d{};
    d.type = 7;
    d.phys_addr = 4 * G;
    d.num_pages = 256 * M / 4096;
    // The descriptors lie 48 bytes apart although the struct has 40, so the walk must step by the
    // size the map states. The 32-bit signature is accepted like the 64-bit one.
    m.set_efi_map("EL32", {d, d}, 48);
    ((efi_memory_desc_t *)(uintptr_t)(m.bp->efi_info.efi_memmap + 48))->phys_addr = 8 * G;
    run();
    EXPECT_EQ(areas(), (areas_t{{4 * G, 96}, {8 * G, 96}}));
}

// An EFI signature with an unusable map yields no slots: the walk does not fall back to the E820
// table, even though that describes enough RAM.
TEST_F(Kaslr, ZeroDescriptorSizeIsNoUsableMap)
{
    efi_memory_desc_t d{};
    d.type = 7;
    d.phys_addr = 4 * G;
    d.num_pages = 256 * M / 4096;
    m.set_efi_map("EL64", {d, d});
    m.bp->efi_info.efi_memdesc_size = 0;
    m.add_e820(4 * G, G); // not taken instead
    randoms({1});
    run();
    EXPECT_EQ(kaslr_slot_area_count, 0u);
    EXPECT_EQ(m.serial, warning("Invalid physical address chosen!\n") +
                            warning("Physical KASLR disabled: no suitable memory region!"));
    EXPECT_EQ(output, 0x1000000u);
}

TEST_F(Kaslr, SratRestrictsPlacementToImmovableMemory)
{
    // The range at 32 GiB has no RAM behind it: it counts among the three immovable regions but
    // adds no slot.
    srat({{5 * G, 256 * M}, {7 * G, 128 * M}, {32 * G, G}});
    m.add_e820(4 * G, 4 * G);
    m.add_e820(16 * G, G); // outside every immovable range
    randoms({100});
    run();
    EXPECT_EQ(immovable_region_count, 3);
    EXPECT_EQ(areas(), (areas_t{{5 * G, 96}, {7 * G, 32}}));
    // Slots 0 to 95 lie at 5 GiB, so number 100 is slot 4 of the range at 7 GiB.
    EXPECT_EQ(output, 7 * G + 4 * 2 * M);

    SetUp();
    srat({{5 * G, 256 * M}, {7 * G, 128 * M}, {32 * G, G}});
    m.add_e820(4 * G, 4 * G);
    m.add_e820(16 * G, G);
    // With ACPI off the SRAT has no effect and both RAM regions count in full: (4096 - 66) / 2 + 1
    // = 2016 slots and 480.
    m.set_cmdline("acpi=off");
    run();
    EXPECT_EQ(immovable_region_count, 0);
    EXPECT_EQ(areas(), (areas_t{{4 * G, 2016}, {16 * G, 480}}));
}

// Gaps of 128 MiB keep the 120 regions separate areas. Those past the hundredth are left out of
// the total too, so no random number can select them.
TEST_F(Kaslr, SlotAreaTableStopsAtOneHundred)
{
    for (int i = 0; i < 120; i++)
        m.add_e820(4 * G + (u64)i * 256 * M, 128 * M);
    run();
    EXPECT_EQ(kaslr_slot_area_count, 100u);
    EXPECT_EQ(kaslr_slot_total, 100u * 32);
}

TEST_F(Kaslr, CommandLineCopyIsReleasedAndItsAllocationFailureIsFatal)
{
    m.set_cmdline("memmap=1M$1G");
    run();
    // A live count of 0 shows that the parse freed its copy of the command line.
    EXPECT_EQ(boot_heap_live, 0);

    SetUp();
    m.set_cmdline("memmap=1M$1G");
    // The copy needs 12 characters and a terminator, 13 bytes, which do not fit in 8. The heap is
    // shrunk after SetUp(), which sets it up anew.
    boot_heap_end = boot_heap_start + 8; // no room for the copy
    EXPECT_TRUE(halts([&] { run(); }));
    EXPECT_EQ(m.serial, fatal("Failed to allocate space for tmp_cmdline"));
}

} // namespace
