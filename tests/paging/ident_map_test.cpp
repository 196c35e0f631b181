// The identity-mapping walk over host memory: which blocks a range maps,
// the entry flags at each level, mappings it must keep, 5-level paging and
// running out of table pages.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decompressor/paging/ident_map.h"
#include "paging_test_support.h"

namespace {

// A bump allocator over host pages that counts what it hands out.
struct test_pages {
    std::vector<u64 *> pages;
    size_t limit = 64;
};

void *take_page(void *context)
{
    test_pages *t = (test_pages *)context;
    if (t->pages.size() >= t->limit)
        return nullptr;
    u64 *p = (u64 *)std::aligned_alloc(4096, 4096);
    std::memset(p, 0, 4096);
    t->pages.push_back(p);
    return p;
}

class IdentMapTest : public PagingIdtTest {
protected:
    void SetUp() override
    {
        PagingIdtTest::SetUp();
        top = (u64 *)std::aligned_alloc(4096, 4096);
        std::memset(top, 0, 4096);
        info.alloc_pgt_page = take_page;
        info.context = &pages;
        info.page_flag = BOOT_LEAF_FLAGS;
        info.kernpg_flag = BOOT_TABLE_FLAGS;
    }
    void TearDown() override
    {
        for (u64 *p : pages.pages)
            std::free(p);
        std::free(top);
        PagingIdtTest::TearDown();
    }
    u64 *top = nullptr;
    test_pages pages;
    x86_mapping_info info{};
};

TEST_F(IdentMapTest, MapsEveryTwoMegabyteBlockTheRangeTouches)
{
    ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0x100000, 0x400001), 0);
    // Start rounded down, end reaches into the block at 4 MiB.
    for (u64 a : {0x0ULL, 0x1fffffULL, 0x200000ULL, 0x400000ULL, 0x5fffffULL}) {
        leaf_lookup l = find_leaf(top, a);
        ASSERT_EQ(l.level, 2) << std::hex << a;
        EXPECT_EQ(*l.entry, (a & ~0x1fffffULL) | 0x1e3) << std::hex << a;
    }
    EXPECT_FALSE(is_mapped(top, 0x600000));
    EXPECT_EQ(pages.pages.size(), 2u); // one 1 GiB-level and one 2 MiB-level table

    walk_entries w = walk_to(top, 0);
    EXPECT_EQ(*w.top, (u64)(uintptr_t)pages.pages[0] | 0x63 | (1ULL << 58));
    EXPECT_EQ(*w.pud, (u64)(uintptr_t)pages.pages[1] | 0x63); // no bit 58 below the top
}

TEST_F(IdentMapTest, RangesAcrossGigabyteAndTopLevelBoundariesGetTheirOwnTables)
{
    const u64 g512 = 512ULL << 30;
    ASSERT_EQ(kernel_ident_mapping_init(&info, top, g512 - 0x200000, g512 + 0x200000), 0);
    EXPECT_EQ(find_leaf(top, g512 - 1).level, 2);
    EXPECT_EQ(find_leaf(top, g512).level, 2);
    EXPECT_FALSE(is_mapped(top, g512 - 0x200001));
    EXPECT_FALSE(is_mapped(top, g512 + 0x200000));
    EXPECT_TRUE(top[0] & 1);
    EXPECT_TRUE(top[1] & 1);
    EXPECT_EQ(pages.pages.size(), 4u);
}

TEST_F(IdentMapTest, MappingsAlreadyPresentAreKept)
{
    ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0, 0x200000), 0);
    walk_entries w = walk_to(top, 0);
    u64 *table = w.pmd; // the 2 MiB-level table (block 0 is its entry 0)
    // A 4 KiB table in block 1 (as a split leaves it) and a non-present
    // global entry in block 2: both must survive.
    table[1] = 0x123000 | 0x63;
    table[2] = 0x100;
    table[0] = 0x7000000 | 0x1e3; // some other leaf in block 0
    // A 1 GiB leaf at the 1 GiB level for [1 GiB, 2 GiB).
    u64 *pud_table = w.pud; // entry 0 of the 1 GiB-level table
    pud_table[1] = (1ULL << 30) | 0xe3;

    ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0, 0x80000000ULL), 0);
    EXPECT_EQ(table[0], 0x7000000ULL | 0x1e3);
    EXPECT_EQ(table[1], 0x123000ULL | 0x63);
    EXPECT_EQ(table[2], 0x100ULL);
    EXPECT_EQ(table[3], 0x600000ULL | 0x1e3);
    EXPECT_EQ(pud_table[1], (1ULL << 30) | 0xe3);
    EXPECT_EQ(pages.pages.size(), 2u); // nothing new for the 1 GiB leaf
}

TEST_F(IdentMapTest, FiveLevelPagingAddsTheP4dLevel)
{
    set_five_level_paging(true);
    const u64 addr = (3ULL << 48) | (5ULL << 39) | 0x40000000ULL;
    ASSERT_EQ(kernel_ident_mapping_init(&info, top, addr, addr + 0x200000), 0);
    walk_entries w = walk_to(top, addr);
    ASSERT_NE(w.p4d, nullptr);
    EXPECT_EQ(w.top, &top[3]);
    EXPECT_EQ(*w.top & 0xfff, 0x63ULL);
    EXPECT_TRUE(*w.top & (1ULL << 58));
    EXPECT_TRUE(*w.p4d & (1ULL << 58));
    EXPECT_EQ(w.p4d, &((u64 *)(uintptr_t)(*w.top & ~0xfffULL & ~(1ULL << 58)))[5]);
    EXPECT_FALSE(*w.pud & (1ULL << 58));
    EXPECT_EQ(*find_leaf(top, addr).entry, addr | 0x1e3);
    EXPECT_EQ(pages.pages.size(), 3u);
}

TEST_F(IdentMapTest, NoPageForANewTableGivesMinus12AtEveryLevel)
{
    for (size_t limit : {0u, 1u}) {
        SCOPED_TRACE(limit);
        std::memset(top, 0, 4096);
        pages.limit = pages.pages.size() + limit;
        EXPECT_EQ(kernel_ident_mapping_init(&info, top, 0x40000000ULL * 7, 0x40000000ULL * 7 + 1), -12);
    }
}

TEST_F(IdentMapTest, ZeroTableFlagsBecomeThePlainTableFlags)
{
    info.kernpg_flag = 0;
    ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0, 1), 0);
    EXPECT_EQ(info.kernpg_flag, 0x63ULL);
    EXPECT_EQ(top[0] & 0xfff, 0x63ULL);
}

} // namespace
