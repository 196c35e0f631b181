// The SNP feature test and its termination request, and the end of the boot
// GHCB before the kernel proper runs.
#include <cstring>

#include "decompressor/runtime/cpu_features.h"
#include "sev_vc_support.h"

namespace {

// The three low status bits, 0x7 together; the tests add unsupported bits to them.
constexpr uint64_t SNP = SEV_STATUS_SEV | SEV_STATUS_ES_BIT | SEV_STATUS_SNP;

class SnpFeatures : public SevVcTest {};

TEST_F(SnpFeatures, UnsupportedStatusBits)
{
    // Bits count as unsupported only while the SNP bit is set: 0xf yields 0x8, but 0x8 alone
    // yields 0. The all-ones row pins the whole mask, since 0xfffffffffffdbc78 is the complement
    // of 0x24387.
    struct row {
        uint64_t status, unsupported;
    } rows[] = {
        {0x7, 0},
        {0x24387, 0},      // exactly the supported bits
        {0x8, 0},          // bit 3 without SNP
        {0xf, 0x8},
        {0x10007, 0x10000},
        {~0ull, 0xfffffffffffdbc78ull},
        {~0ull & ~SEV_STATUS_SNP, 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(snp_unsupported_status_bits(r.status), r.unsupported) << std::hex << r.status;
}

TEST_F(SnpFeatures, SupportedGuestsGoOn)
{
    // The first value has an unsupported bit but no SNP, the second has just supported bits, and
    // the third is a guest without SEV.
    for (uint64_t status : {0x3ull | 0x10000, 0x24387ull, 0ull}) {
        SetUp();
        sev_status_word = status;
        guest_stop s = run_guest([] { snp_enforce_features(); });
        EXPECT_FALSE(s.halted) << std::hex << status;
        EXPECT_TRUE(the_fake_hypervisor().exits.empty());
    }
}

// The request names the bits in sw_exit_info_2; the page carries the
// protocol version and the standard layout like every other request, and
// valid bits of an earlier request are gone.
TEST_F(SnpFeatures, TerminationRequestThroughTheGhcbNamesTheBits)
{
    use_host_ghcb();
    sev_status_word = SNP | 0x10000 | 0x8;
    // Stale contents that the request has to replace: a wrong version and usage, and a valid bit
    // for RAX that must not survive.
    host_ghcb.protocol_version = 0x5555;
    host_ghcb.ghcb_usage = 0x77777777;
    GHCB_SET(&host_ghcb, rax, 1);
    unsigned hlts = 0;
    // The first two HLTs find the trap disarmed and return, so the guest has to halt again in a
    // loop; the third is caught and ends the run. A single HLT without a loop would not reach the
    // count of 3.
    the_fake_cpu().on_hlt = [&] {
        if (++hlts < 3)
            the_halt_trap().armed = false;
        else
            the_halt_trap().armed = true;
    };
    ghcb sent{};
    // The page is copied at the moment of the exit, so the checks see what the hypervisor was
    // given and not what the page holds later.
    the_fake_hypervisor().ghcb_responders[GHCB_EXIT_TERMINATE_FEATURES] = [&](ghcb *g) { sent = *g; };
    guest_stop s = run_guest([] { snp_enforce_features(); });
    EXPECT_TRUE(s.halted);
    EXPECT_EQ(hlts, 3u);
    ASSERT_EQ(the_fake_hypervisor().exits.size(), 1u);
    EXPECT_EQ(the_fake_hypervisor().exits[0], (uint64_t)(uintptr_t)&host_ghcb);
    EXPECT_EQ(sent.sw_exit_code, 0x8000fffeu);
    // Reason 2 sits above the four bits of reason set 0, giving 0x20. It is the same pair that the
    // MSR protocol path sends.
    EXPECT_EQ(sent.sw_exit_info_1, 0x20u);
    EXPECT_EQ(sent.sw_exit_info_2, 0x10008u);
    EXPECT_EQ(sent.protocol_version, 2u);
    EXPECT_EQ(sent.ghcb_usage, 0u);
    uint8_t expect_valid[16] = {};
    for (unsigned bit : {GHCB_VALID_BIT(sw_exit_code), GHCB_VALID_BIT(sw_exit_info_1), GHCB_VALID_BIT(sw_exit_info_2)})
        expect_valid[bit / 8] |= (uint8_t)(1u << (bit % 8));
    EXPECT_EQ(std::memcmp(sent.valid_bitmap, expect_valid, 16), 0);
}

TEST_F(SnpFeatures, NoUsableGhcbTerminatesOverTheMsrProtocol)
{
    struct row {
        const char *what;
        uint16_t version;
        int map_result;
    } rows[] = {{"protocol version 1", 1, 0}, {"GHCB page cannot be mapped", 2, -12}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        sev_status_word = SNP | 0x10000;
        ghcb_version = r.version;
        // Set after SetUp, like the version, so that the fixture's own initialisation does not
        // undo it. Either failure leaves no page to name the bits in, so only set and reason are
        // reported.
        the_page_table_calls().decrypt_result = r.map_result;
        guest_stop s = run_guest([] { snp_enforce_features(); });
        EXPECT_TRUE(s.halted);
        EXPECT_TRUE(s.term.requested);
        EXPECT_EQ(s.term.set, 0u);
        EXPECT_EQ(s.term.reason, 2u);
    }
}

TEST_F(SnpFeatures, GhcbSetUpForTheRequestWhenMissing)
{
    sev_status_word = SNP | 0x10000;
    guest_stop s = run_guest([] { snp_enforce_features(); });
    EXPECT_TRUE(s.halted);
    const auto &exits = the_fake_hypervisor().exits;
    ASSERT_EQ(exits.size(), 2u);
    uint64_t page = (uint64_t)(uintptr_t)&boot_ghcb_area;
    // A page must be registered with the hypervisor before an SNP guest uses it as GHCB, hence two
    // exits: the address combined with the request code, then the bare address for the termination
    // itself.
    EXPECT_EQ(exits[0], page | msr_proto::REGISTER_REQ);
    EXPECT_EQ(exits[1], page);
    EXPECT_EQ(boot_ghcb_area.sw_exit_info_2, 0x10000u);
}

// ---- the teardown ----

class GhcbTeardown : public SevVcTest {
protected:
    void SetUp() override
    {
        SevVcTest::SetUp();
        machine_with_sev(SEV_STATUS_SEV | SEV_STATUS_ES_BIT);
        // Leaf 0 reports 1 as the highest leaf, which keeps leaf 1, where RDRAND is announced,
        // within range.
        the_fake_cpu().set_cpuid(0, {1, 0x68747541, 0x444d4163, 0x69746e65});
    }
};

TEST_F(GhcbTeardown, PointerClearedBeforeThePageIsMappedEncryptedThenUnmapped)
{
    boot_ghcb_ptr = &boot_ghcb_area;
    guest_stop s = run_guest([] { sev_es_unmap_boot_ghcb(); });
    ASSERT_FALSE(s.halted);
    EXPECT_EQ(boot_ghcb_ptr, nullptr);
    const auto &calls = the_teardown_calls().calls;
    uint64_t page = (uint64_t)(uintptr_t)&boot_ghcb_area;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].encrypt);
    EXPECT_EQ(calls[0].address, page);
    // Recorded during the call itself. Once the page is encrypted the hypervisor can no longer
    // read it, so no #VC may still find the pointer set.
    EXPECT_TRUE(calls[0].ghcb_ptr_null);
    EXPECT_FALSE(calls[1].encrypt);
    EXPECT_EQ(calls[1].address, page);
}

TEST_F(GhcbTeardown, NoGhcbMeansNoTestAtAll)
{
    // RDRAND is taken away so that a check made in spite of the missing GHCB would halt the guest.
    the_fake_cpu().set_cpuid(1, {0, 0, 0, 0}); // no RDRAND
    guest_stop s = run_guest([] { sev_es_unmap_boot_ghcb(); });
    EXPECT_FALSE(s.halted);
    EXPECT_EQ(the_fake_cpu().cpuid_calls, 0u);
    EXPECT_TRUE(the_teardown_calls().calls.empty());
}

TEST_F(GhcbTeardown, Failures)
{
    struct row {
        const char *what;
        bool rdrand;
        int encrypt, unmap;
        const char *message;
        // How far the teardown gets before it stops: a missing RDRAND is noticed before any
        // mapping changes, and a failed encryption prevents the unmapping.
        size_t calls;
    } rows[] = {
        {"no RDRAND", false, 0, 0, "RDRAND instruction not supported - no trusted source of randomness available", 0},
        {"cannot map encrypted", true, -12, 0, "Can't map GHCB page encrypted", 1},
        {"cannot unmap", true, 0, -12, "Can't unmap GHCB page", 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        if (!r.rdrand)
            the_fake_cpu().set_cpuid(1, {0, 0, 0, 0});
        the_teardown_calls().encrypt_result = r.encrypt;
        the_teardown_calls().unmap_result = r.unmap;
        boot_ghcb_ptr = &boot_ghcb_area;
        guest_stop s = run_guest([] { sev_es_unmap_boot_ghcb(); });
        EXPECT_TRUE(s.halted);
        EXPECT_NE(s.console.find(r.message), std::string::npos) << s.console;
        EXPECT_EQ(the_teardown_calls().calls.size(), r.calls);
        // This failure comes before the pointer is cleared.
        if (!r.rdrand)
            EXPECT_EQ(boot_ghcb_ptr, &boot_ghcb_area);
    }
}

} // namespace
