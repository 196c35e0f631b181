// The 64-bit C-bit check and the mapping of the blob before it.
#include <cstring>

#include "decompressor/runtime/active_boot_params.h"
#include "sev_test_support.h"

namespace {

class Cbit : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_sev_guest();
        machine_with_sev(7);
        fake_cpu &cpu = the_fake_cpu();
        cpu.cr3 = 0x1000;
        cpu.cr4 = 0x6b0; // PGE among them
        sev_status_word = 7;
        encryption_mask = 1ull << 47;
    }
    static constexpr uint64_t table = 0x5000;
};

TEST_F(Cbit, NoMaskTouchesNothing)
{
    encryption_mask = 0;
    cbit_check_value = 0x42;
    EXPECT_EQ(sev_verify_cbit(table), table);
    EXPECT_EQ(the_fake_cpu().cr3, 0x1000u);
    EXPECT_EQ(the_fake_cpu().cr4_writes, 0u);
    EXPECT_EQ(cbit_check_value, 0x42u);
    EXPECT_EQ(the_fake_cpu().rdrand_calls, 0u);
}

TEST_F(Cbit, MatchRestoresCr3AndCr4)
{
    std::vector<unsigned long> cr3s;
    unsigned long cr4_at_switch = 0;
    the_fake_cpu().on_write_cr3 = [&](unsigned long v) {
        cr3s.push_back(v);
        if (v == table)
            cr4_at_switch = the_fake_cpu().cr4;
    };
    guest_stop s;
    uint64_t r = 0;
    s = run_guest([&] { r = sev_verify_cbit(table); });
    EXPECT_FALSE(s.halted);
    EXPECT_EQ(r, table);
    EXPECT_EQ(cr3s, (std::vector<unsigned long>{table, 0x1000}));
    EXPECT_EQ(cr4_at_switch, 0x630u);
    EXPECT_EQ(the_fake_cpu().cr4, 0x6b0u);
    EXPECT_EQ(cbit_check_value, 0x0123456789abcdefull);
}

TEST_F(Cbit, StopsWhenTheNewTableShowsOtherBytes)
{
    struct row {
        const char *what;
        std::function<void(unsigned long)> on_write_cr3;
    } rows[] = {
        {"other bytes from the switch on",
         [](unsigned long v) {
             if (v == table)
                 cbit_check_value ^= 1ull << 20;
         }},
        // The new table's view lasts only while it is in CR3: the value
        // must be read back before the old table returns.
        {"other bytes only while the new table is loaded",
         [](unsigned long) { cbit_check_value ^= 1ull << 20; }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        the_fake_cpu().on_write_cr3 = r.on_write_cr3;
        guest_stop s = run_guest([] { sev_verify_cbit(table); });
        EXPECT_TRUE(s.halted);
        ASSERT_EQ(s.halt_stacks.size(), 1u);
        EXPECT_EQ(s.halt_stacks[0], 0xfffffffffffff000ull);
    }
}

// RDRAND is retried without limit and nothing probes for it first: a CPUID
// here would be the first #VC of an SEV-ES guest (guest_sim.sev_es shows
// what that does to the GHCB).
TEST_F(Cbit, RdrandIsRetriedWithoutLimitAndNotProbed)
{
    the_fake_cpu().rdrand_fail_first = 1000;
    unsigned cpuid_before = the_fake_cpu().cpuid_calls;
    guest_stop s = run_guest([] { sev_verify_cbit(table); });
    EXPECT_FALSE(s.halted);
    EXPECT_EQ(the_fake_cpu().rdrand_calls, 1001u);
    EXPECT_EQ(the_fake_cpu().cpuid_calls, cpuid_before);
}

TEST_F(Cbit, BlobMappingBeforeTheCheck)
{
    snp_records rec = make_snp_records();
    rec.blob->cpuid_len = 0x7fffffff; // firmware's length is not what is read
    bp_fixture f = make_boot_params();
    active_boot_params = f.bp;
    uint64_t blob = (uint64_t)(uintptr_t)rec.blob, cpuid = rec.blob->cpuid_phys;
    struct row {
        const char *what;
        uint64_t status;
        uint32_t cc_blob_address;
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
    } rows[] = {
        {"SNP with blob", 7, (uint32_t)blob, {{blob, blob + 40}, {cpuid, cpuid + 3088}}},
        {"SNP without blob", 7, 0, {}},
        {"SEV-ES", 3, (uint32_t)blob, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        the_page_table_calls().identity_ranges.clear();
        sev_status_word = r.status;
        f.bp->cc_blob_address = r.cc_blob_address;
        guest_stop s = run_guest([] { EXPECT_EQ(sev_map_cc_blob_and_verify(table), table); });
        EXPECT_FALSE(s.halted);
        EXPECT_EQ(the_page_table_calls().identity_ranges, r.ranges);
    }
}

} // namespace
