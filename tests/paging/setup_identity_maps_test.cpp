// Set-up of the boot identity map: the two starting points (the 32-bit
// head's live 4 GiB map, or a loader's table replaced by a new one), what
// gets mapped, and the order against CR3 when setup-data must be read.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "boot/setup_data_chain.h"
#include "decompressor/runtime/active_boot_params.h"
#include "paging_test_support.h"

namespace {

const u64 kPool = (u64)(uintptr_t)boot_page_table_pool;

// The 4 GiB identity map that the 32-bit head builds in the first six pool
// pages.
void build_32bit_head_map()
{
    u64 *p = (u64 *)boot_page_table_pool;
    std::memset(p, 0, 6 * 4096);
    p[0] = (kPool + 4096) | 7;
    for (int i = 0; i < 4; i++)
        p[512 + i] = (kPool + 2 * 4096 + i * 4096) | 7;
    for (u64 n = 0; n < 2048; n++)
        p[1024 + n] = n * 0x200000 | 0x183;
}

class SetupIdentityMapsTest : public PagingIdtTest {
protected:
    void SetUp() override
    {
        PagingIdtTest::SetUp();
        // Whatever the pool held before: set-up must clear what it uses.
        std::memset(boot_page_table_pool, 0xa5, BOOT_PAGE_TABLE_POOL_SIZE);
        loader_top = (u64 *)std::aligned_alloc(4096, 4096);
        std::memset(loader_top, 0, 4096);
        cmdline = (char *)std::aligned_alloc(4096, 4096);
        std::strcpy(cmdline, "console=ttyS0");
        set_cmdline((u64)(uintptr_t)cmdline);
    }
    void TearDown() override
    {
        std::free(loader_top);
        std::free(cmdline);
        PagingIdtTest::TearDown();
    }
    void set_cmdline(u64 a)
    {
        bp.hdr.cmd_line_ptr = (u32)a;
        bp.ext_cmd_line_ptr = (u32)(a >> 32);
    }
    u64 *loader_top = nullptr;
    char *cmdline = nullptr;
};

void expect_maps_image_params_and_cmdline(u64 *top, const boot_params *bp, u64 cmdline)
{
    for (u64 a = (u64)(uintptr_t)_head; a < (u64)(uintptr_t)boot_top_page + 4096; a += 4096)
        ASSERT_TRUE(is_mapped(top, a)) << std::hex << a;
    EXPECT_TRUE(is_mapped(top, (u64)(uintptr_t)bp));
    EXPECT_TRUE(is_mapped(top, (u64)(uintptr_t)bp + 4095));
    EXPECT_TRUE(is_mapped(top, cmdline));
    EXPECT_TRUE(is_mapped(top, cmdline + 2047));
}

TEST_F(SetupIdentityMapsTest, LoaderTableIsReplacedByANewTopTableInThePool)
{
    the_fake_cpu().cr3 = (uintptr_t)loader_top | 0x18; // low flag bits are not address
    setup_identity_maps(&bp);

    EXPECT_EQ(boot_top_table, (u64 *)boot_page_table_pool);
    EXPECT_EQ(the_fake_cpu().cr3, kPool);
    EXPECT_EQ(page_table_allocator.buf, boot_page_table_pool);
    EXPECT_EQ(page_table_allocator.size, 0x20000u);
    EXPECT_EQ(active_boot_params, &bp);
    expect_maps_image_params_and_cmdline(boot_top_table, &bp, (u64)(uintptr_t)cmdline);
    // The loader's table is left as it was, the unused pool is zero.
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(loader_top[i], 0u);
    for (u64 off = page_table_allocator.offset; off < 0x20000; off++)
        ASSERT_EQ(boot_page_table_pool[off], 0) << off;
    EXPECT_EQ(boot_mapping_info.page_flag, 0x1e3u);
    EXPECT_EQ(boot_mapping_info.kernpg_flag, 0x63u);
    EXPECT_EQ(boot_mapping_info.context, &page_table_allocator);
}

TEST_F(SetupIdentityMapsTest, LiveMapOfThe32BitHeadIsKeptAndExtended)
{
    build_32bit_head_map();
    std::vector<u64> head_tables((u64 *)boot_page_table_pool, (u64 *)boot_page_table_pool + 6 * 512);
    the_fake_cpu().cr3 = kPool;
    setup_identity_maps(&bp);

    EXPECT_EQ(boot_top_table, (u64 *)boot_page_table_pool);
    EXPECT_EQ(page_table_allocator.buf, boot_page_table_pool + 0x6000);
    EXPECT_EQ(page_table_allocator.size, 0x1a000u);
    // The first 4 GiB stay as the head made them; entries of the top table
    // beyond entry 0 and of its 1 GiB-level table beyond entry 3 may be new.
    const u64 *now = (u64 *)boot_page_table_pool;
    EXPECT_EQ(now[0], head_tables[0]);
    for (int i = 512; i < 512 + 4; i++)
        EXPECT_EQ(now[i], head_tables[i]);
    for (int i = 1024; i < 6 * 512; i++)
        ASSERT_EQ(now[i], head_tables[i]) << i;
    // Host addresses lie above 4 GiB: they were added in pages taken from
    // the remaining 26.
    expect_maps_image_params_and_cmdline(boot_top_table, &bp, (u64)(uintptr_t)cmdline);
    EXPECT_GT(page_table_allocator.offset, 0u);
    // The pool after the head's tables was cleared before use: the tables
    // taken hold only entries set-up wrote, the rest of the pool is zero.
    const u64 *taken = (u64 *)page_table_allocator.buf;
    for (u64 i = 0; i < page_table_allocator.offset / 8; i++)
        ASSERT_TRUE(taken[i] == 0 || (taken[i] & 0xfff) == 0x63 || (taken[i] & 0xfff) == 0x1e3)
            << i << ": " << std::hex << taken[i];
    for (u64 off = page_table_allocator.offset; off < page_table_allocator.size; off++)
        ASSERT_EQ(page_table_allocator.buf[off], 0) << off;
}

TEST_F(SetupIdentityMapsTest, FiveLevelTableWhoseFirstEntryNamesTheHeadMapCountsAsLive)
{
    build_32bit_head_map();
    set_five_level_paging(true);
    std::memset(boot_top_page, 0, 4096);
    ((u64 *)boot_top_page)[0] = kPool | 0x63;
    the_fake_cpu().cr3 = (uintptr_t)boot_top_page;
    setup_identity_maps(&bp);
    EXPECT_EQ(boot_top_table, (u64 *)boot_top_page);
    EXPECT_EQ(page_table_allocator.size, 0x1a000u);
    expect_maps_image_params_and_cmdline(boot_top_table, &bp, (u64)(uintptr_t)cmdline);
}

TEST_F(SetupIdentityMapsTest, CommandLineAddressZeroMapsTheFirstTwoMegabytes)
{
    set_cmdline(0);
    the_fake_cpu().cr3 = (uintptr_t)loader_top;
    setup_identity_maps(&bp);
    EXPECT_TRUE(is_mapped(boot_top_table, 0));
    EXPECT_TRUE(is_mapped(boot_top_table, 0x1fffff));
    EXPECT_FALSE(is_mapped(boot_top_table, 0x200000));
}

TEST_F(SetupIdentityMapsTest, EverySetupDataNodeIsMappedWithItsData)
{
    // Two nodes; the second one's data runs over a 2 MiB boundary.
    u8 *area = (u8 *)std::aligned_alloc(0x200000, 0x400000);
    setup_data *first = (setup_data *)(area + 0x1000);
    setup_data *second = (setup_data *)(area + 0x200000 - 0x20);
    *first = {};
    *second = {};
    first->next = (u64)(uintptr_t)second;
    first->len = 8;
    second->len = 0x100;
    bp.hdr.setup_data = (u64)(uintptr_t)first;
    the_fake_cpu().cr3 = (uintptr_t)loader_top;
    setup_identity_maps(&bp);
    EXPECT_TRUE(is_mapped(boot_top_table, (u64)(uintptr_t)first));
    EXPECT_TRUE(is_mapped(boot_top_table, (u64)(uintptr_t)second));
    EXPECT_TRUE(is_mapped(boot_top_table, (u64)(uintptr_t)area + 0x200000 + 0xe0));
    std::free(area);
}

TEST_F(SetupIdentityMapsTest, NewTableIsCheckedBeforeItIsLoadedAndFeaturesEnforcedAfter)
{
    the_fake_cpu().cr3 = (uintptr_t)loader_top;
    setup_identity_maps(&bp);
    ASSERT_EQ(the_fake_sev().verify_tables.size(), 1u);
    EXPECT_EQ(the_fake_sev().verify_tables[0], kPool);
    EXPECT_EQ(the_fake_sev().verify_cr3[0], (uintptr_t)loader_top);
    ASSERT_EQ(the_fake_sev().enforce_cr3.size(), 1u);
    EXPECT_EQ(the_fake_sev().enforce_cr3[0], kPool);
}

TEST_F(SetupIdentityMapsTest, EncryptionBitGoesIntoEveryEntryAndOutOfTheAddressMask)
{
    encryption_mask = 1ULL << 47;
    the_fake_cpu().cr3 = (uintptr_t)loader_top;
    setup_identity_maps(&bp);
    EXPECT_EQ(physical_address_mask, 0x000fffffffffffffULL & ~(1ULL << 47));
    EXPECT_EQ(boot_mapping_info.page_flag, (1ULL << 47) | 0x1e3);
    EXPECT_EQ(boot_mapping_info.kernpg_flag, (1ULL << 47) | 0x63);
    walk_entries w = walk_to(boot_top_table, (u64)(uintptr_t)&bp);
    EXPECT_TRUE(*w.top & (1ULL << 47));
    EXPECT_TRUE(*w.pud & (1ULL << 47));
    EXPECT_TRUE(*w.pmd & (1ULL << 47));
}

TEST_F(SetupIdentityMapsTest, PoolExhaustionStopsWithTheMappingMessage)
{
    the_fake_cpu().cr3 = (uintptr_t)loader_top;
    setup_identity_maps(&bp);
    serial_capture_start(&bp);
    // One new 2 MiB-level table per gigabyte: the 32 pages run out.
    bool halted = runs_into_halt([] {
        for (u64 g = 0; g < 64; g++)
            map_identity_range((0x300000000000ULL) + (g << 30), (0x300000000000ULL) + (g << 30) + 1);
    });
    EXPECT_TRUE(halted);
    EXPECT_EQ(serial_text(), "\n\nError: kernel_ident_mapping_init() failed\n\n\n -- System halted");
    EXPECT_EQ(page_table_allocator.offset, page_table_allocator.size);
}

TEST_F(SetupIdentityMapsTest, MapIdentityRangeRoundsOutAndIgnoresEmptyRanges)
{
    the_fake_cpu().cr3 = (uintptr_t)loader_top;
    setup_identity_maps(&bp);
    const u64 base = 0x300000000000ULL;
    u64 used = page_table_allocator.offset;
    map_identity_range(base + 0x200000, base + 0x200000); // empty
    map_identity_range(base + 0x500000, base + 0x200000); // reversed
    EXPECT_EQ(page_table_allocator.offset, used);
    EXPECT_FALSE(is_mapped(boot_top_table, base + 0x200000));
    map_identity_range(base + 0x3fffff, base + 0x400001);
    EXPECT_FALSE(is_mapped(boot_top_table, base + 0x1fffff));
    EXPECT_TRUE(is_mapped(boot_top_table, base + 0x200000));
    EXPECT_TRUE(is_mapped(boot_top_table, base + 0x5fffff));
    EXPECT_FALSE(is_mapped(boot_top_table, base + 0x600000));
}

// ---- setup-data that the loader's table does not map ----
//
// A small model of the MMU: node pages start inaccessible; an access raises
// SIGSEGV, which plays the page fault: CR2 = the address, the handler runs,
// and the access is retried. The retry succeeds only when the table that CR3
// holds now maps the address. A fault that the handler cannot cure in the
// live table would repeat for ever; the model counts the attempts and gives
// up after a few.
struct mmu_model {
    u8 *pages = nullptr;
    size_t bytes = 0;
    int faults = 0;
    int fruitless = 0;
};
mmu_model g_mmu;

void on_segv(int, siginfo_t *info, void *)
{
    u8 *addr = (u8 *)info->si_addr;
    if (addr < g_mmu.pages || addr >= g_mmu.pages + g_mmu.bytes)
        _exit(99);
    g_mmu.faults++;
    the_fake_cpu().cr2 = (uintptr_t)addr;
    pt_regs regs{};
    boot_page_fault_handler(&regs, 0);
    u64 *live = (u64 *)(uintptr_t)(the_fake_cpu().cr3 & ~0xfffUL);
    u8 *page = (u8 *)((uintptr_t)addr & ~0xfffUL);
    if (is_mapped(live, (u64)(uintptr_t)addr) || ++g_mmu.fruitless >= 3)
        mprotect(page, 4096, PROT_READ | PROT_WRITE);
}

TEST_F(SetupIdentityMapsTest, SetupDataOutsideTheLoaderMapIsReadThroughTheLiveTable)
{
    g_mmu = {};
    g_mmu.bytes = 2 * 4096;
    g_mmu.pages = (u8 *)mmap(nullptr, g_mmu.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(g_mmu.pages, MAP_FAILED);
    setup_data *first = (setup_data *)g_mmu.pages;
    setup_data *second = (setup_data *)(g_mmu.pages + 4096 + 0x80);
    *first = {};
    *second = {};
    first->next = (u64)(uintptr_t)second;
    first->len = 16;
    second->len = 16;
    bp.hdr.setup_data = (u64)(uintptr_t)first;
    ASSERT_EQ(mprotect(g_mmu.pages, g_mmu.bytes, PROT_NONE), 0);

    struct sigaction sa {}, old {};
    sa.sa_sigaction = on_segv;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, &old);
    the_fake_cpu().cr3 = (uintptr_t)loader_top;
    setup_identity_maps(&bp);
    sigaction(SIGSEGV, &old, nullptr);
    munmap(g_mmu.pages, g_mmu.bytes);

    EXPECT_EQ(g_mmu.fruitless, 0) << "a fault was mapped into a table that CR3 does not hold";
    EXPECT_EQ(g_mmu.faults, 2);
    EXPECT_EQ(the_fake_cpu().cr3, kPool);
    EXPECT_TRUE(is_mapped(boot_top_table, (u64)(uintptr_t)second));
    // The loader's table was not written.
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(loader_top[i], 0u);
}

} // namespace
