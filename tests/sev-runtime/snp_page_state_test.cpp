// snp_make_page_private / snp_make_page_shared over the MSR protocol and the
// RMP model, and sev_es_is_ghcb_page.
#include "sev_vc_support.h"

namespace {

class SnpPageState : public SevVcTest {
protected:
    void SetUp() override
    {
        SevVcTest::SetUp();
        sev_status_word = SEV_STATUS_SEV | SEV_STATUS_ES_BIT | SEV_STATUS_SNP;
    }
    // Page-aligned, as the request format needs: the low 12 bits carry the request code and the
    // operation starts at bit 52. Sharing this page is therefore 0x0020000123456014, with
    // operation 2 and code 0x014; making it private uses operation 1.
    static constexpr uint64_t kPage = 0x123456000ull;
};

TEST_F(SnpPageState, NothingHappensWithoutSnp)
{
    sev_status_word = SEV_STATUS_SEV | SEV_STATUS_ES_BIT;
    snp_make_page_shared(kPage);
    snp_make_page_private(kPage);
    EXPECT_FALSE(snp_is_active());
    EXPECT_TRUE(the_fake_hypervisor().exits.empty());
    EXPECT_TRUE(the_fake_hypervisor().pvalidate_log.empty());
}

// A page becomes private before it is validated, and loses its validation
// before it becomes shared; the RMP model refuses either step out of order.
TEST_F(SnpPageState, SharedAndBackToPrivate)
{
    fake_hypervisor &hv = the_fake_hypervisor();
    // The model is keyed by page number, here 0x123456. The page starts out validated, like
    // private memory in use.
    hv.validated[kPage >> 12] = true;
    guest_stop s = run_guest([] { snp_make_page_shared(kPage); });
    ASSERT_FALSE(s.halted);
    ASSERT_EQ(hv.exits.size(), 1u);
    EXPECT_EQ(hv.exits[0], 0x0020000123456014ull);
    EXPECT_TRUE(hv.shared.count(kPage >> 12));
    EXPECT_FALSE(hv.validated[kPage >> 12]);
    ASSERT_EQ(hv.pvalidate_log.size(), 1u);
    EXPECT_EQ(hv.pvalidate_log[0].vaddr, kPage);
    EXPECT_EQ(hv.pvalidate_log[0].page_size, 0u);
    // PVALIDATE with 0 withdraws the validation and with 1 grants it; page size 0 means 4 KiB.
    EXPECT_EQ(hv.pvalidate_log[0].arg, 0u);

    s = run_guest([] { snp_make_page_private(kPage); });
    ASSERT_FALSE(s.halted);
    // The fakes are not reset between the two halves, so the second request is entry 1 of both
    // logs.
    ASSERT_EQ(hv.exits.size(), 2u);
    EXPECT_EQ(hv.exits[1], 0x0010000123456014ull);
    EXPECT_FALSE(hv.shared.count(kPage >> 12));
    EXPECT_TRUE(hv.validated[kPage >> 12]);
    ASSERT_EQ(hv.pvalidate_log.size(), 2u);
    EXPECT_EQ(hv.pvalidate_log[1].arg, 1u);
}

TEST_F(SnpPageState, RefusedChangesTerminate)
{
    struct row {
        const char *what;
        // The low 12 bits must be the reply code 0x015 and the upper 32 bits hold the error, so
        // 0x0000000100000015 is a proper reply that reports error 1.
        uint64_t reply;
        bool make_private;
    } rows[] = {
        {"wrong reply code", 0x016, true},
        {"error in the reply", 0x0000000100000015ull, true},
        {"error in the reply, shared", 0x0000000100000015ull, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        // Start from the opposite state: a page about to be shared is still validated, one about
        // to become private is not.
        the_fake_hypervisor().validated[kPage >> 12] = !r.make_private;
        the_fake_hypervisor().msr_responders[msr_proto::PSC_REQ] = [&](uint64_t) { return r.reply; };
        guest_stop s = run_guest([&] { r.make_private ? snp_make_page_private(kPage) : snp_make_page_shared(kPage); });
        EXPECT_TRUE(s.halted);
        EXPECT_EQ(s.term.set, 1u);
        EXPECT_EQ(s.term.reason, 1u);
        // Private: no validation of a page whose change failed.
        if (r.make_private)
            EXPECT_TRUE(the_fake_hypervisor().pvalidate_log.empty());
    }
}

TEST_F(SnpPageState, GhcbPageTest)
{
    uint64_t page = (uint64_t)(uintptr_t)&boot_ghcb_area;
    struct row {
        uint64_t address;
        bool in;
    } rows[] = {{page, true}, {page + 0xfff, true}, {page - 1, false}, {page + 0x1000, false}};
    for (const row &r : rows)
        EXPECT_EQ(sev_es_is_ghcb_page(r.address), r.in) << std::hex << r.address;
}

} // namespace
