// The extraction driver in a position-independent program, whose boot heap
// (inside the "running image") lies above 64 TiB: the "too large" check.
#include <gtest/gtest.h>

#include "decompressor/runtime/boot_heap.h"
#include "decompressor/extract/extract.h"
#include "extract_script.h"
#include "machine.h"

namespace {

bool heap_is_high() { return (u64)(uintptr_t)boot_heap_area >= (1ull << 46); }

struct Extract : ::testing::Test {
    machine m;

    void SetUp() override
    {
        g_place = placement_call{};
        g_unpack = unpack_call{};
        g_place.set_output = 0x140000000;
        g_place.set_virt = 0x1000000;
        m.set_cmdline("");
    }
    bool run_to_halt()
    {
        return halts([&] { extract_payload(m.bp, (u8 *)(uintptr_t)0x1000000); });
    }
};

TEST_F(Extract, RunningImageAbove64TiBIsTooLarge)
{
    ASSERT_TRUE(heap_is_high()) << "a position-independent program lies above 64 TiB";
    EXPECT_TRUE(run_to_halt());
    EXPECT_EQ(m.serial, fatal("Destination address too large"));
    EXPECT_FALSE(g_unpack.made);

    // The alignment checks come first.
    m.reset();
    m.set_cmdline("");
    g_place.set_virt = 0x1000001;
    EXPECT_TRUE(run_to_halt());
    EXPECT_EQ(m.serial, fatal("Destination virtual address inappropriately aligned"));
}

} // namespace
