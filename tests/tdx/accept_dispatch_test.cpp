// The platform dispatch of memory acceptance reaching the TDX walk and, on
// the EFI road before SEV start-up, SNP's page-by-page acceptance, over the
// simulated TDX module and hypervisor.
#include <gtest/gtest.h>

#include "cc/snp_accept_early.h"
#include "cc/unaccepted_memory.h"
#include "fakes/fake_tdx_module.h"
#include "sev-startup/sev_test_support.h"

namespace {

class AcceptDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_sev_guest();
        fake_tdx_module_reset();
        accept_platform_probed = accept_platform_is_tdx = 0;
        snp_early_acceptance = 0;
        the_fake_hypervisor().msr_responders[msr_proto::PSC_REQ] = [this](uint64_t req) {
            psc.push_back(req);
            return msr_proto::PSC_RESP;
        };
    }
    void TearDown() override { snp_early_acceptance = 0; }
    std::vector<uint64_t> psc;
};

TEST_F(AcceptDispatch, TdxGuestAcceptsThroughTheModule)
{
    fake_cpuid_tdx_guest();
    guest_stop s = run_guest([] { platform_accept_memory(0x200000, 0x401000); });
    EXPECT_FALSE(s.halted);
    const auto &a = the_fake_tdx_module().accepts;
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].address, 0x200000u);
    EXPECT_EQ(a[0].level, 1u);
    EXPECT_EQ(a[1].address, 0x400000u);
    EXPECT_EQ(a[1].level, 0u);
}

TEST_F(AcceptDispatch, TdxRefusalStopsWithTheTdxMessage)
{
    fake_cpuid_tdx_guest();
    the_fake_tdx_module().refuse = [](uint64_t, unsigned) { return true; };
    guest_stop s = run_guest([] { platform_accept_memory(0x200000, 0x400000); });
    EXPECT_TRUE(s.halted);
    EXPECT_EQ(s.fatal_printf, "TDX: Failed to accept memory\n");
}

TEST_F(AcceptDispatch, SnpGuestOnTheEfiRoadAcceptsPageByPage)
{
    snp_prepare_early_acceptance(SEV_STATUS_SEV | SEV_STATUS_ES_BIT | SEV_STATUS_SNP, 0);
    guest_stop s = run_guest([] { platform_accept_memory(0x3000, 0x5000); });
    EXPECT_FALSE(s.halted) << s.console;
    EXPECT_EQ(psc, (std::vector<uint64_t>{0x3000 | 1ull << 52 | 0x014, 0x4000 | 1ull << 52 | 0x014}));
    EXPECT_EQ(the_fake_hypervisor().pvalidate_log.size(), 2u);
}

// What the fault was: without the early SNP state the same piece
// stops as an unknown platform.
TEST_F(AcceptDispatch, WithoutEarlySnpStateThePieceHasNoPlatform)
{
    snp_prepare_early_acceptance(SEV_STATUS_SEV | SEV_STATUS_ES_BIT, 0);
    guest_stop s = run_guest([] { platform_accept_memory(0x3000, 0x5000); });
    EXPECT_TRUE(s.halted);
    EXPECT_NE(s.console.find("Cannot accept memory: unknown platform"), std::string::npos);
    EXPECT_TRUE(psc.empty());
}

} // namespace
