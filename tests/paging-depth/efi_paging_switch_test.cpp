// The paging-depth switch under EFI, on the simulated firmware and the fake
// processor: the trampoline pages prepared under boot services, the new root
// in each direction (firmware in 4-level and in 5-level paging), the
// descriptor table the kernel is entered with, and CR4.PCIDE.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "cc/sev_paging_seams.h"
#include "decompressor/paging/paging_switch.h"
#include "efi-stub/paging/efi_paging_switch.h"
#include "efi-stub/efi_stub.h"
#include "fakes/efi/fake_efi.h"
#include "fakes/fake_cpu.h"

namespace {

constexpr u64 LA57 = 1ul << 12, PAE = 1ul << 5, PCIDE = 1ul << 17;

void reset()
{
    fake_cpu_reset();
    paging_trampoline = nullptr;
    efi_no5lvl = 0;
    efi_memory_attribute = nullptr;
    encryption_mask = 0;
    the_fake_cpu().set_cpuid(0, 0, {0xd, 0x756e6547, 0x6c65746e, 0x49656e69});
    the_fake_cpu().set_cpuid(7, 0, {0, 0, 1u << 16, 0});
    the_fake_cpu().cr4 = PAE;
}

void find_memory_attribute()
{
    efi_guid_t guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;
    u64 protocol = 0;
    efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &guid, (void *)nullptr, &protocol);
    efi_memory_attribute = (void *)(uptr)protocol;
}

TEST(EfiPagingSetup, TrampolinePagesBelow4GiB)
{
    reset();
    fake_efi fw(64);
    fw.enable_memory_attribute();
    efi_status_t status = ~0ull;
    fw.run([&] {
        find_memory_attribute();
        status = efi_setup_5level_paging();
    });
    ASSERT_EQ(status, EFI_SUCCESS);
    ASSERT_NE(paging_trampoline, nullptr);
    u64 address = (u64)(uptr)paging_trampoline;
    EXPECT_EQ(address % 4096, 0u);
    EXPECT_LT(address + 0x2000 - 1, 1ull << 32);
    ASSERT_EQ(fw.live_pages.count(address), 1u);
    EXPECT_EQ(fw.live_pages[address].pages, 2u);
    int alloc = fw.index_of(FAKE_BS_ALLOCATE_PAGES);
    ASSERT_GE(alloc, 0);
    EXPECT_EQ(fw.calls[alloc].args[0], (u64)EFI_ALLOCATE_MAX_ADDRESS);
    EXPECT_EQ(fw.calls[alloc].args[1], (u64)EFI_LOADER_DATA);

    // The template, its far-jump field moved by the page's address, then NOPs.
    const u8 *code = paging_trampoline;
    u32 field, template_field;
    std::memcpy(&field, code + 0x60, 4);
    std::memcpy(&template_field, paging_trampoline_template + 0x60, 4);
    EXPECT_EQ(field, template_field + (u32)address);
    EXPECT_EQ(std::memcmp(code, paging_trampoline_template, 0x60), 0);
    EXPECT_EQ(std::memcmp(code + 0x64, paging_trampoline_template + 0x64, 102 - 0x64), 0);
    for (int i = 102; i < 4096; i++)
        ASSERT_EQ(code[i], 0x90) << i;

    // Only the code page is made executable.
    ASSERT_EQ(fw.attribute_calls.size(), 2u);
    for (auto &c : fw.attribute_calls) {
        EXPECT_EQ(c.base, address);
        EXPECT_EQ(c.length, 4096u);
    }
}

TEST(EfiPagingSetup, NoTrampolineWhereNoSwitchCanHappen)
{
    struct c {
        const char *name;
        int width;
        u32 max_leaf;
        bool la57;
    } cases[] = {
        {"32-bit firmware", 32, 0xd, true},
        {"no LA57", 64, 0xd, false},
        {"leaf 7 beyond the highest leaf", 64, 6, true},
    };
    for (auto &t : cases) {
        reset();
        fake_efi fw(t.width);
        the_fake_cpu().set_cpuid(0, 0, {t.max_leaf, 0, 0, 0});
        the_fake_cpu().set_cpuid(7, 0, {0, 0, t.la57 ? 1u << 16 : 0, 0});
        efi_status_t status = ~0ull;
        fw.run([&] { status = efi_setup_5level_paging(); });
        EXPECT_EQ(status, EFI_SUCCESS) << t.name;
        EXPECT_EQ(paging_trampoline, nullptr) << t.name;
        EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_PAGES), 0u) << t.name;
    }
}

TEST(EfiPagingSetup, AllocationFailureIsReturned)
{
    reset();
    fake_efi fw(64);
    fw.fail(FAKE_BS_ALLOCATE_PAGES, 1, EFI_OUT_OF_RESOURCES);
    efi_status_t status = EFI_SUCCESS;
    fw.run([&] { status = efi_setup_5level_paging(); });
    EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(paging_trampoline, nullptr);
}

// Pages for tables and the trampoline, below or above 4 GiB.
struct table_page {
    u64 *p;
    size_t size;
    explicit table_page(bool high, size_t pages = 1) : size(pages * 4096)
    {
        void *hint = high ? (void *)(8ull << 30) : nullptr;
        int flags = MAP_PRIVATE | MAP_ANONYMOUS | (high ? 0 : MAP_32BIT);
        p = (u64 *)mmap(hint, size, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (p == MAP_FAILED)
            p = nullptr;
    }
    ~table_page()
    {
        if (p)
            munmap(p, size);
    }
    u64 addr() const { return (u64)(uptr)p; }
};

class EfiPagingSwitch : public ::testing::Test {
protected:
    table_page pages{false, 2};
    u8 *trampoline = nullptr;
    table_page top{false};
    table_page below{false};
    table_page above{true};
    struct seen {
        bool called = false;
        u64 root = 0;
        std::vector<u64> table;
        size_t gdt_loads = 0, segment_loads = 0;
    } at_call;

    void SetUp() override
    {
        reset();
        at_call = {};
        ASSERT_NE(pages.p, nullptr);
        ASSERT_NE(top.p, nullptr);
        ASSERT_NE(below.p, nullptr);
        ASSERT_NE(above.p, nullptr);
        ASSERT_GT(above.addr(), 0xffffffffull);
        trampoline = (u8 *)pages.p;
        std::memset(trampoline + 4096, 0xee, 4096); // the allocator's leftovers
        paging_trampoline = trampoline;
        for (int i = 0; i < 512; i++) {
            below.p[i] = 0x40000000ull * i + 0xe3;
            above.p[i] = 0x40000000ull * i + 0x1e3;
        }
        std::memset(top.p, 0, 4096);
        the_fake_cpu().on_paging_trampoline = [this](const void *code, u64 root) {
            EXPECT_EQ(code, trampoline);
            at_call.called = true;
            at_call.root = root;
            const u64 *t = (const u64 *)(uptr)root;
            at_call.table.assign(t, t + 512);
            at_call.gdt_loads = the_fake_cpu().lgdt_log.size();
            at_call.segment_loads = the_fake_cpu().data_segment_loads.size();
        };
    }
    u64 *spare() { return (u64 *)(trampoline + 4096); }
};

// The decision: a switch exactly when "no5lvl" equals the current depth,
// and only with a trampoline.
TEST_F(EfiPagingSwitch, SwitchesExactlyWhenTheDepthIsNotTheWantedOne)
{
    struct c {
        const char *name;
        bool la57_on, no5lvl, trampoline;
        bool switched;
    } cases[] = {
        {"4-level, 5-level allowed", false, false, true, true},
        {"5-level, \"no5lvl\"", true, true, true, true},
        {"4-level, \"no5lvl\"", false, true, true, false},
        {"5-level, 5-level allowed", true, false, true, false},
        {"no trampoline", false, false, false, false},
    };
    for (auto &t : cases) {
        SetUp();
        top.p[0] = below.addr() | 0x67;
        the_fake_cpu().cr3 = top.addr();
        if (t.la57_on)
            the_fake_cpu().cr4 |= LA57;
        efi_no5lvl = t.no5lvl;
        if (!t.trampoline)
            paging_trampoline = nullptr;
        efi_switch_paging_levels();
        EXPECT_EQ(at_call.called, t.switched) << t.name;
        EXPECT_EQ((the_fake_cpu().cr4 & LA57) != 0, t.la57_on != t.switched) << t.name;
        if (!t.switched) {
            EXPECT_EQ(the_fake_cpu().cr3, top.addr()) << t.name;
            EXPECT_TRUE(the_fake_cpu().lgdt_log.empty()) << t.name;
        }
    }
}

// Firmware in 4-level paging, low bits (a PCID) in its CR3: the new root is
// the second page, its only entry the old table's address with 0x67.
TEST_F(EfiPagingSwitch, ToFiveLevelOneEntryNamingTheFirmwareTable)
{
    the_fake_cpu().cr3 = top.addr() | 0x118;
    efi_switch_paging_levels();
    ASSERT_TRUE(at_call.called);
    EXPECT_EQ(at_call.root, (u64)(uptr)spare());
    EXPECT_EQ(at_call.table[0], top.addr() | 0x67);
    for (int i = 1; i < 512; i++)
        ASSERT_EQ(at_call.table[i], 0u) << i;
    EXPECT_EQ(the_fake_cpu().cr3, (u64)(uptr)spare());
    EXPECT_NE(the_fake_cpu().cr4 & LA57, 0u);
}

// Firmware in 5-level paging with "no5lvl": the new root is the table under
// entry 0 (flags and the no-execute bit are no part of its address), used
// in place below 4 GiB, copied into the second page above.
TEST_F(EfiPagingSwitch, ToFourLevelTheTableUnderEntry0)
{
    for (bool high : {false, true}) {
        SetUp();
        table_page &table = high ? above : below;
        top.p[0] = table.addr() | 0x8000000000000067ull;
        the_fake_cpu().cr3 = top.addr() | 0x18;
        the_fake_cpu().cr4 |= LA57;
        efi_no5lvl = 1;
        efi_switch_paging_levels();
        SCOPED_TRACE(high ? "table above 4 GiB" : "table below 4 GiB");
        ASSERT_TRUE(at_call.called);
        u64 want_root = high ? (u64)(uptr)spare() : table.addr();
        EXPECT_EQ(at_call.root, want_root);
        EXPECT_EQ(std::memcmp(at_call.table.data(), table.p, 4096), 0);
        EXPECT_EQ(the_fake_cpu().cr3, want_root);
        EXPECT_EQ(the_fake_cpu().cr4 & LA57, 0u);
    }
}

// An SEV guest's firmware sets the C-bit (here bit 51) in CR3 and in its
// table entries: the table under entry 0 is found at its address without it.
TEST_F(EfiPagingSwitch, ToFourLevelTheCBitIsNoPartOfTheTableAddress)
{
    constexpr u64 C_BIT = 1ull << 51;
    encryption_mask = C_BIT;
    top.p[0] = below.addr() | C_BIT | 0x67;
    the_fake_cpu().cr3 = top.addr() | C_BIT;
    the_fake_cpu().cr4 |= LA57;
    efi_no5lvl = 1;
    efi_switch_paging_levels();
    encryption_mask = 0;
    ASSERT_TRUE(at_call.called);
    EXPECT_EQ(at_call.root, below.addr());
    EXPECT_EQ(std::memcmp(at_call.table.data(), below.p, 4096), 0);
}

// The table loaded before the trampoline runs: null, the two code
// descriptors the trampoline's far transfers use, and a flat data
// descriptor that DS, ES and SS are reloaded from (the firmware's own
// selectors lie beyond this table's limit).
TEST_F(EfiPagingSwitch, DescriptorTableWithDataSelectorsReloaded)
{
    the_fake_cpu().cr3 = top.addr();
    efi_switch_paging_levels();
    ASSERT_TRUE(at_call.called);
    EXPECT_EQ(at_call.gdt_loads, 1u);
    EXPECT_EQ(at_call.segment_loads, 1u);
    ASSERT_EQ(the_fake_cpu().lgdt_log.size(), 1u);
    desc_ptr gdt = the_fake_cpu().lgdt_log[0];
    ASSERT_EQ(gdt.size, 0x1f);
    const u64 *d = (const u64 *)(uptr)gdt.address;
    EXPECT_EQ(d[0], 0u);
    EXPECT_EQ(d[1], 0x00cf9b000000ffffull);
    EXPECT_EQ(d[2], 0x00af9b000000ffffull);
    // Slot 3: present, ring 0, writable data, base 0, limit 4 GiB, 32-bit.
    EXPECT_EQ(d[3], 0x00cf93000000ffffull);
    ASSERT_EQ(the_fake_cpu().data_segment_loads.size(), 1u);
    EXPECT_EQ(the_fake_cpu().data_segment_loads[0], 0x18);
}

// Paging cannot be turned off with CR4.PCIDE set: cleared for the call, set
// again after it (the new CR3 has PCID 0).
TEST_F(EfiPagingSwitch, PcideClearedAroundTheSwitch)
{
    the_fake_cpu().cr3 = top.addr() | 0x123;
    the_fake_cpu().cr4 |= PCIDE;
    efi_switch_paging_levels();
    ASSERT_EQ(the_fake_cpu().trampoline_calls.size(), 1u);
    EXPECT_FALSE(the_fake_cpu().trampoline_calls[0].faulted);
    EXPECT_EQ(the_fake_cpu().cr4, PAE | PCIDE | LA57);
    EXPECT_EQ(the_fake_cpu().cr3 & 0xfff, 0u);
}

} // namespace
