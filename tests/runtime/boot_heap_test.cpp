// The boot heap: bump allocation, alignment, the exclusive bound, failure that
// sticks until the live count reaches 0, and reclaim.
#include <gtest/gtest.h>

#include "decompressor/runtime/boot_heap.h"

namespace {

class BootHeap : public ::testing::Test {
protected:
    void SetUp() override
    {
        start = (u64)(uptr)boot_heap_area;
        boot_heap_start = start;
        boot_heap_end = start + BOOT_HEAP_SIZE;
        // With next at 0, the first allocation begins at boot_heap_start, so a test may still move
        // the start beforehand.
        boot_heap_next = 0;
        boot_heap_live = 0;
    }
    u64 start = 0;
};

// An empty block leaves the next address where it was, so both calls return the same pointer, yet
// each counts as live.
TEST_F(BootHeap, ZeroSizedBlocksOnAFreshHeap)
{
    EXPECT_EQ((u64)(uptr)boot_heap_alloc(0), start);
    EXPECT_EQ(boot_heap_live, 1);
    EXPECT_EQ((u64)(uptr)boot_heap_alloc(0), start);
    EXPECT_EQ(boot_heap_live, 2);
}

TEST_F(BootHeap, NegativeSizeChangesNothing)
{
    boot_heap_alloc(5);
    u64 next = boot_heap_next;
    EXPECT_EQ(boot_heap_alloc(-1), nullptr);
    EXPECT_EQ(boot_heap_next, next);
    EXPECT_EQ(boot_heap_live, 1);
}

TEST_F(BootHeap, BlocksAreEightByteAligned)
{
    u8 *a = (u8 *)boot_heap_alloc(3);
    u8 *b = (u8 *)boot_heap_alloc(9);
    u8 *c = (u8 *)boot_heap_alloc(1);
    EXPECT_EQ((u64)(uptr)a, start);
    // Alignment is applied when a block is placed, not when it ends: b covers 9 bytes, so c moves
    // from b + 9 up to b + 16, while next stays at c + 1.
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(c, b + 16);
    EXPECT_EQ(boot_heap_next, (u64)(uptr)c + 1);
}

TEST_F(BootHeap, UnalignedStartIsAlignedUp)
{
    boot_heap_start = start + 3;
    EXPECT_EQ((u64)(uptr)boot_heap_alloc(1), start + 8);
}

TEST_F(BootHeap, TheBoundIsExclusive)
{
    EXPECT_EQ(boot_heap_alloc(0x10000), nullptr);
    // The refused request has already moved next, so the heap must be set up again before the
    // largest fitting size, 0xffff, can succeed.
    SetUp();
    EXPECT_EQ((u64)(uptr)boot_heap_alloc(0xffff), start);
    EXPECT_EQ(boot_heap_live, 1);
}

TEST_F(BootHeap, FailureSticksUntilEverythingIsReleased)
{
    void *a = boot_heap_alloc(0x8000);
    void *b = boot_heap_alloc(0x4000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(boot_heap_alloc(0x4000), nullptr); // would end exactly at the bound
    EXPECT_EQ(boot_heap_live, 2);
    EXPECT_EQ(boot_heap_alloc(8), nullptr); // space of the failed request stays consumed
    boot_heap_free(a);
    EXPECT_EQ(boot_heap_alloc(8), nullptr); // one block still live
    boot_heap_free(b);
    EXPECT_EQ(boot_heap_next, start);
    EXPECT_EQ((u64)(uptr)boot_heap_alloc(8), start);
}

TEST_F(BootHeap, ReleasingMoreThanAllocatedReclaimsNothing)
{
    // The count goes 1, 0, -1. The next allocation brings it to 0, but reclaim happens in free, so
    // the block after that lands at start + 16 and ends at start + 32.
    boot_heap_alloc(16);
    boot_heap_free(nullptr);
    boot_heap_free(nullptr);
    EXPECT_EQ(boot_heap_live, -1);
    void *p = boot_heap_alloc(16);
    EXPECT_EQ((u64)(uptr)p, start); // next was reset by the first free
    EXPECT_EQ(boot_heap_live, 0);
    boot_heap_alloc(16);
    EXPECT_EQ(boot_heap_next, start + 32);
}

TEST_F(BootHeap, NoBoundWhenEndIsZero)
{
    // The second block starts at the usual bound, so these pointers are compared and not written
    // through.
    boot_heap_end = 0;
    EXPECT_EQ((u64)(uptr)boot_heap_alloc(0x10000), start);
    EXPECT_NE(boot_heap_alloc(0x10000), nullptr);
}

} // namespace
