// The first-touch page-fault handler: absent addresses are mapped by the
// 2 MiB block, every other fault ends in the report and the fatal stop.
#include <cstdio>
#include <cstring>

#include "paging_test_support.h"

namespace {

class PageFaultTest : public PagingIdtTest {
protected:
    void SetUp() override
    {
        PagingIdtTest::SetUp();
        loader_top = (u64 *)std::aligned_alloc(4096, 4096);
        std::memset(loader_top, 0, 4096);
        the_fake_cpu().cr3 = (uintptr_t)loader_top;
        setup_identity_maps(&bp);
        serial_capture_start(&bp);
        cr3_after_setup = the_fake_cpu().cr3;
    }
    void TearDown() override
    {
        std::free(loader_top);
        PagingIdtTest::TearDown();
    }
    // Runs the handler for a fault at address with error code; true when it
    // stopped the machine.
    bool fault(u64 address, unsigned long error_code, u64 ip = 0)
    {
        the_fake_cpu().cr2 = address;
        regs = pt_regs{};
        regs.ip = ip;
        regs.orig_ax = error_code;
        return runs_into_halt([&] { boot_page_fault_handler(&regs, error_code); });
    }
    u64 *loader_top = nullptr;
    unsigned long cr3_after_setup = 0;
    pt_regs regs{};
};

std::string hex16(u64 v)
{
    char b[17];
    std::snprintf(b, sizeof(b), "%016llx", (unsigned long long)v);
    return b;
}

TEST_F(PageFaultTest, AbsentReadsAndWritesMapTheBlockAroundTheAddress)
{
    struct {
        unsigned long error_code;
        u64 address;
    } cases[] = {
        {0x0, 0x7fe00123ULL},          // read of an absent page
        {0x2, 0x123456789abcULL},      // write of an absent page
        {0x10, 0x2000000000ULL + 8},   // instruction fetch of an absent page
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.error_code);
        u64 block = c.address & ~0x1fffffULL;
        ASSERT_FALSE(is_mapped(boot_top_table, c.address));
        EXPECT_FALSE(fault(c.address, c.error_code));
        leaf_lookup l = find_leaf(boot_top_table, c.address);
        ASSERT_EQ(l.level, 2);
        EXPECT_EQ(*l.entry, block | 0x1e3);
        EXPECT_FALSE(is_mapped(boot_top_table, block - 1));
        EXPECT_FALSE(is_mapped(boot_top_table, block + 0x200000));
    }
    EXPECT_EQ(serial_text(), "");
    EXPECT_EQ(the_fake_cpu().cr3, cr3_after_setup); // no flush, no switch
}

TEST_F(PageFaultTest, FaultsNoMappingCanCureAreReported)
{
    struct {
        unsigned long error_code;
        const char *what;
    } cases[] = {
        {0x3, "write to a present read-only page"},
        {0x4, "user mode"},
        {0x8, "reserved bit"},
        {0x1, "read protection violation"},
        {0xa, "reserved bit on a write"},
    };
    const u64 ip = (u64)(uintptr_t)_head + 0x1234;
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        serial_capture_start(&bp);
        u64 used = page_table_allocator.offset;
        ASSERT_TRUE(fault(0x40312345ULL, c.error_code, ip));
        EXPECT_EQ(serial_text(), "Unexpected page-fault:\nError Code: " + hex16(c.error_code) +
                                     "\nCR2: 0x0000000040200000"
                                     "\nRIP relative to _head: 0x0000000000001234\n"
                                     "\n\nStopping.\n\n\n -- System halted");
        EXPECT_EQ(page_table_allocator.offset, used);
        EXPECT_FALSE(is_mapped(boot_top_table, 0x40312345ULL));
    }
}

TEST_F(PageFaultTest, FaultOnTheGhcbPageIsReportedNotMapped)
{
    the_fake_sev().ghcb_page = 0x5000000;
    ASSERT_TRUE(fault(0x5000ff8, 0x2, (u64)(uintptr_t)_head + 0x40));
    EXPECT_EQ(serial_text(), "Page-fault on GHCB page:\nError Code: 0000000000000002"
                             "\nCR2: 0x0000000005000000"
                             "\nRIP relative to _head: 0x0000000000000040\n"
                             "\n\nStopping.\n\n\n -- System halted");
    EXPECT_FALSE(is_mapped(boot_top_table, 0x5000ff8));
    // The page next to it is served as usual.
    EXPECT_FALSE(fault(0x5001000, 0x2));
}

TEST_F(PageFaultTest, ErrorCodeIsJudgedBeforeTheGhcbPage)
{
    // A protection violation inside the GHCB page is an unexpected fault
    // first of all.
    the_fake_sev().ghcb_page = 0x5000000;
    ASSERT_TRUE(fault(0x5000010, 0x3, (u64)(uintptr_t)_head + 0x40));
    EXPECT_EQ(serial_text(), "Unexpected page-fault:\nError Code: 0000000000000003"
                             "\nCR2: 0x0000000005000000"
                             "\nRIP relative to _head: 0x0000000000000040\n"
                             "\n\nStopping.\n\n\n -- System halted");
}

TEST_F(PageFaultTest, ABlockAlreadySplitIntoPagesIsNotOverwritten)
{
    u8 *block = (u8 *)std::aligned_alloc(0x200000, 0x200000);
    const u64 addr = (u64)(uintptr_t)block;
    map_identity_range(addr, addr + 1);
    ASSERT_EQ(map_page_not_present(addr + 0x3000), 0); // splits the leaf
    walk_entries w = walk_to(boot_top_table, addr);
    const u64 split = *w.pmd;
    ASSERT_FALSE(split & 0x80);
    // A fault in the not-present page of that block: the 2 MiB-level entry
    // is present, so nothing changes (the caller made the page absent).
    EXPECT_FALSE(fault(addr + 0x3008, 0x0));
    EXPECT_EQ(*w.pmd, split);
    EXPECT_FALSE(is_mapped(boot_top_table, addr + 0x3000));
    EXPECT_TRUE(is_mapped(boot_top_table, addr + 0x4000));
    std::free(block);
}

TEST_F(PageFaultTest, NoPageLeftForTheBlockStopsWithTheMappingMessage)
{
    page_table_allocator.offset = page_table_allocator.size;
    ASSERT_TRUE(fault(0x350000000000ULL, 0x0));
    EXPECT_EQ(serial_text(), "\n\nError: kernel_ident_mapping_init() failed\n\n\n -- System halted");
}

} // namespace
