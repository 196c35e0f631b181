// The two call forms against the simulated firmware: the 32-bit layout
// through the gate's stand-in (slots, status widening, 4-byte outputs) and
// the 64-bit layout through ms_abi calls.
#include <gtest/gtest.h>

#include "efi/efi_call.h"
#include "fakes/efi/fake_efi.h"

namespace {

struct status_case {
    efi_status_t firmware; // what the service answers
    efi_status_t seen;     // what the stub sees after widening
};

class MixedStatus : public ::testing::TestWithParam<status_case> {};

TEST_P(MixedStatus, WidensThirtyTwoBitStatus)
{
    fake_efi fw(32);
    fw.fail(FAKE_BS_ALLOCATE_POOL, 1, GetParam().firmware);
    efi_status_t st = ~0ull;
    fw.run([&] {
        u64 buf = 0;
        st = efi_bs_call(EFI_BS_ALLOCATE_POOL, (u32)EFI_LOADER_DATA, (u64)64, &buf);
    });
    EXPECT_EQ(st, GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(Statuses, MixedStatus,
                         ::testing::Values(status_case{EFI_NOT_FOUND, 0x800000000000000eull},
                                           status_case{EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL},
                                           status_case{EFI_SUCCESS, EFI_SUCCESS},
                                           status_case{4, 4}, // a warning keeps its value
                                           status_case{0x7fffffffull, 0x7fffffffull}),
                         [](const ::testing::TestParamInfo<status_case> &i) {
                             return "firmware_" + std::to_string(i.index);
                         });

TEST(MixedGate, ExitReceivesTheNarrowedStatus)
{
    fake_efi fw(32);
    fake_efi_outcome r = fw.run([&] {
        efi_bs_call(EFI_BS_EXIT, fw.image_handle(), (u64)efi_narrow_status(0x8000000000000009ull),
                    (u64)0, nullptr);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0x80000009ull);
    EXPECT_EQ(efi_narrow_status(0x8000000000000002ull), 0x80000002u);
}

TEST(MixedGate, FreePagesTakesTheAddressInTwoSlots)
{
    fake_efi fw(32);
    fw.run([&] {
        u64 addr = 0xffffffff;
        ASSERT_EQ(efi_bs_call(EFI_BS_ALLOCATE_PAGES, (u32)EFI_ALLOCATE_MAX_ADDRESS, (u32)EFI_LOADER_DATA,
                              (u64)3, &addr),
                  EFI_SUCCESS);
        ASSERT_EQ(efi_bs_call(EFI_BS_FREE_PAGES, efi_u64{addr}, (u64)3), EFI_SUCCESS);
        int i = fw.index_of(FAKE_BS_FREE_PAGES);
        ASSERT_GE(i, 0);
        const fake_efi_call &c = fw.calls[i];
        EXPECT_EQ(c.slots[0], (u32)addr);
        EXPECT_EQ(c.slots[1], 0u);
        EXPECT_EQ(c.slots[2], 3u);
        EXPECT_EQ(c.args[0], addr);
    });
    EXPECT_TRUE(fw.live_pages.empty());
}

TEST(MixedGate, OutputsWriteOnlyFourBytes)
{
    fake_efi fw(32);
    fw.run([&] {
        u64 buf = 0xdead000000000000ull;
        ASSERT_EQ(efi_bs_call(EFI_BS_ALLOCATE_POOL, (u32)EFI_LOADER_DATA, (u64)100, &buf), EFI_SUCCESS);
        EXPECT_EQ(buf >> 32, 0xdead0000ull); // the caller must clear the upper half itself
        u64 clean = 0;
        ASSERT_EQ(efi_bs_call(EFI_BS_ALLOCATE_POOL, (u32)EFI_LOADER_DATA, (u64)100, &clean), EFI_SUCCESS);
        EXPECT_TRUE(fw.live_pool.count(clean));
        EXPECT_EQ(efi_bs_call(EFI_BS_FREE_POOL, (void *)(uptr)clean), EFI_SUCCESS);
    });
}

TEST(MixedGate, PointerAboveFourGibIsReported)
{
    fake_efi fw(32);
    fw.expect_clean = false;
    u64 high_local = 0; // on the test's own stack, far above 4 GiB
    ASSERT_GT((u64)(uptr)&high_local, 0xffffffffull);
    EXPECT_EQ(efi_bs_call(EFI_BS_ALLOCATE_POOL, (u32)EFI_LOADER_DATA, (u64)16, &high_local),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(high_local, 0u);
    ASSERT_FALSE(fw.errors.empty());
    EXPECT_NE(fw.errors[0].find("slot 3"), std::string::npos);
}

TEST(MixedGate, ConfigTablesAndMapInThirtyTwoBitLayout)
{
    fake_efi fw(32);
    fw.enable_dxe_services();
    auto *st = (efi_system_table_32_t *)fw.system_table();
    ASSERT_EQ(st->nr_tables, 1u);
    auto *t = (efi_config_table_32_t *)(uptr)st->tables;
    efi_guid_t dxe = EFI_DXE_SERVICES_TABLE_GUID;
    EXPECT_TRUE(fake_efi_guid_equal(t[0].guid, dxe));
    fw.run([&] {
        u64 size = 0, key = 0, dsize = 0;
        u32 ver = 0;
        EXPECT_EQ(efi_bs_call(EFI_BS_GET_MEMORY_MAP, &size, nullptr, &key, &dsize, &ver), EFI_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, 2u * 48);
        std::vector<u8> room(size);
        // the buffer must lie below 4 GiB: take it from the firmware
        u64 buf = 0;
        ASSERT_EQ(efi_bs_call(EFI_BS_ALLOCATE_POOL, (u32)EFI_LOADER_DATA, size + 4 * 48, &buf), EFI_SUCCESS);
        size += 4 * 48;
        EXPECT_EQ(efi_bs_call(EFI_BS_GET_MEMORY_MAP, &size, (void *)(uptr)buf, &key, &dsize, &ver), EFI_SUCCESS);
        EXPECT_EQ(key, fw.map_key());
        EXPECT_EQ(dsize, 48u);
        EXPECT_EQ(ver, 1u);
        EXPECT_EQ(efi_bs_call(EFI_BS_EXIT_BOOT_SERVICES, fw.image_handle(), key), EFI_SUCCESS);
    });
    EXPECT_TRUE(fw.boot_services_exited);
}

TEST(NativeCalls, SixtyFourBitLayoutReachesTheSameModels)
{
    fake_efi fw(64);
    fw.enable_rng({1, 2, 3, 4});
    efi_guid_t rng_guid = EFI_RNG_PROTOCOL_GUID;
    u64 rng = 0;
    ASSERT_EQ(efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &rng_guid, nullptr, &rng), EFI_SUCCESS);
    u8 out[6] = {};
    ASSERT_EQ(efi_call_record(rng, 8, 4, rng, nullptr, (u64)sizeof out, out), EFI_SUCCESS);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    u64 addr = 0;
    EXPECT_EQ(efi_bs_call(EFI_BS_FREE_PAGES, efi_u64{0x123000}, (u64)1), EFI_NOT_FOUND);
    fw.expect_clean = false; // the bad free above is recorded
    EXPECT_EQ(fw.errors.size(), 1u);
    EXPECT_EQ(efi_bs_call(EFI_BS_ALLOCATE_PAGES, (u32)EFI_ALLOCATE_ANY_PAGES, (u32)EFI_LOADER_DATA, (u64)2, &addr),
              EFI_SUCCESS);
    EXPECT_EQ(fw.live_pages.count(addr), 1u);
    fake_efi_outcome r = fw.run([&] { efi_bs_call(EFI_BS_EXIT, fw.image_handle(), EFI_LOAD_ERROR, (u64)0, nullptr); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, EFI_LOAD_ERROR);
}

TEST(NativeCalls, BootServiceAfterExitBootServicesIsMisuse)
{
    fake_efi fw(64);
    fw.expect_clean = false;
    u64 size = 0, key = 0, dsize = 0;
    u32 ver = 0;
    efi_bs_call(EFI_BS_GET_MEMORY_MAP, &size, nullptr, &key, &dsize, &ver);
    std::vector<u8> buf(size);
    efi_bs_call(EFI_BS_GET_MEMORY_MAP, &size, buf.data(), &key, &dsize, &ver);
    ASSERT_EQ(efi_bs_call(EFI_BS_EXIT_BOOT_SERVICES, fw.image_handle(), key), EFI_SUCCESS);
    u64 p = 0;
    EXPECT_EQ(efi_bs_call(EFI_BS_ALLOCATE_POOL, (u32)EFI_LOADER_DATA, (u64)8, &p), EFI_UNSUPPORTED);
    ASSERT_EQ(fw.errors.size(), 1u);
}

} // namespace
