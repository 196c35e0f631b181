// Attribute changes of single pages: the split of a 2 MiB leaf, the entry
// changes, cache flushes and the order of page-state changes around them.
#include <cstring>

#include "paging_test_support.h"

namespace {

class PageAttributesTest : public PagingIdtTest {
protected:
    void SetUp() override
    {
        PagingIdtTest::SetUp();
        loader_top = (u64 *)std::aligned_alloc(4096, 4096);
        std::memset(loader_top, 0, 4096);
    }
    // Set-up with the given encryption bit, then a 2 MiB host block mapped
    // as one leaf.
    void prepare(u64 mask)
    {
        encryption_mask = mask;
        the_fake_cpu().cr3 = (uintptr_t)loader_top;
        setup_identity_maps(&bp);
        block = (u8 *)std::aligned_alloc(0x200000, 0x200000);
        base = (u64)(uintptr_t)block;
        map_identity_range(base, base + 1);
        ASSERT_EQ(find_leaf(boot_top_table, base).level, 2);
        the_fake_cpu().clflush_log.clear();
        cr3_writes_before = the_fake_cpu().cr3_writes;
    }
    void TearDown() override
    {
        std::free(block);
        std::free(loader_top);
        PagingIdtTest::TearDown();
    }
    u64 *loader_top = nullptr;
    u8 *block = nullptr;
    u64 base = 0;
    unsigned cr3_writes_before = 0;
};

TEST_F(PageAttributesTest, FirstChangeSplitsTheLeafOnceIntoPagesWithTheSameFlags)
{
    prepare(0);
    u64 used = page_table_allocator.offset;
    ASSERT_EQ(map_page_not_present(base + 0x5000), 0);
    EXPECT_EQ(page_table_allocator.offset, used + 4096);
    walk_entries w = walk_to(boot_top_table, base);
    u64 *ptes = (u64 *)(uintptr_t)(*w.pmd & ~0xfffULL);
    EXPECT_EQ(*w.pmd & 0xfff, 0x63u);
    for (u64 i = 0; i < 512; i++) {
        u64 want = (base + i * 4096) | (i == 5 ? 0x162 : 0x163);
        ASSERT_EQ(ptes[i], want) << i;
    }
    // The TLB is flushed after the split and again after the entry change.
    EXPECT_EQ(the_fake_cpu().cr3_writes - cr3_writes_before, 2u);
    // A second change in the same block reuses the 4 KiB table: one flush.
    ASSERT_EQ(map_page_not_present(base + 0x1ff000), 0);
    EXPECT_EQ(page_table_allocator.offset, used + 4096);
    EXPECT_EQ(the_fake_cpu().cr3_writes - cr3_writes_before, 3u);
    EXPECT_EQ(ptes[511], (base + 0x1ff000) | 0x162);
    EXPECT_EQ(ptes[510], (base + 0x1fe000) | 0x163);
}

TEST_F(PageAttributesTest, WithoutAnEncryptionBitDecryptAndEncryptOnlySplit)
{
    prepare(0);
    ASSERT_EQ(map_page_decrypted(base + 0x2000), 0);
    ASSERT_EQ(map_page_encrypted(base + 0x2000), 0);
    leaf_lookup l = find_leaf(boot_top_table, base + 0x2000);
    ASSERT_EQ(l.level, 1);
    EXPECT_EQ(*l.entry, (base + 0x2000) | 0x163);
    EXPECT_TRUE(the_fake_cpu().clflush_log.empty());
    EXPECT_EQ(the_fake_cpu().mfence_count, 0u);
    EXPECT_TRUE(the_fake_sev().page_state_changes.empty());
}

TEST_F(PageAttributesTest, DecryptingFlushesThePageAndChangesItsStateBeforeTheEntry)
{
    const u64 c = 1ULL << 47;
    prepare(c);
    const u64 page = base + 0x7000;
    ASSERT_EQ(map_page_decrypted(page + 0x10), 0);
    EXPECT_EQ(the_fake_cpu().mfence_count, 1u);
    ASSERT_EQ(the_fake_cpu().clflush_log.size(), 64u);
    for (size_t i = 0; i < 64; i++)
        EXPECT_EQ(the_fake_cpu().clflush_log[i], page + i * 64);
    ASSERT_EQ(the_fake_sev().page_state_changes.size(), 1u);
    auto change = the_fake_sev().page_state_changes[0];
    EXPECT_TRUE(change.shared);
    EXPECT_EQ(change.page, page);
    EXPECT_TRUE(change.pte_at_call & c); // still encrypted when the state changed
    EXPECT_EQ(*find_leaf(boot_top_table, page).entry, page | 0x163);

    // And back: the entry gains the bit first, then the page turns private.
    the_fake_sev().page_state_changes.clear();
    ASSERT_EQ(map_page_encrypted(page), 0);
    ASSERT_EQ(the_fake_sev().page_state_changes.size(), 1u);
    change = the_fake_sev().page_state_changes[0];
    EXPECT_FALSE(change.shared);
    EXPECT_TRUE(change.pte_at_call & c);
    EXPECT_EQ(*find_leaf(boot_top_table, page).entry, page | c | 0x163);
}

TEST_F(PageAttributesTest, NoPageForTheSplitGivesMinus12AndLeavesTheLeaf)
{
    prepare(0);
    walk_entries w = walk_to(boot_top_table, base);
    const u64 leaf = *w.pmd;
    page_table_allocator.offset = page_table_allocator.size;
    EXPECT_EQ(map_page_not_present(base), -12);
    EXPECT_EQ(*w.pmd, leaf);
    EXPECT_EQ(the_fake_cpu().cr3_writes, cr3_writes_before);
}

} // namespace
