// SEV-SNP acceptance before SEV start-up over the simulated hypervisor: each
// 4 KiB page changed to private through the MSR protocol, then validated,
// the firmware's GHCB MSR value restored, and the failures that stop.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cc/snp_accept_early.h"
#include "sev-startup/sev_test_support.h"

namespace {

// Stands for the GHCB address the firmware left in the MSR; the tests compare against it to prove
// that acceptance puts it back.
constexpr uint64_t FIRMWARE_GHCB = 0x7e000;
constexpr uint64_t PSC_PRIVATE = 1ull << 52;

// One page-state request, with the length of the PVALIDATE log at that moment, which lets a test
// check the order of two separate logs.
struct psc_seen {
    uint64_t request;
    size_t validations_before; // PVALIDATEs made when the request came
};

// Answers page-state requests itself and records them. Several tests call SetUp again for a fresh
// start, so it also clears psc, which would otherwise keep the earlier entries.
class SnpEarlyAccept : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_sev_guest();
        snp_early_acceptance = 0;
        psc.clear();
        the_fake_cpu().msrs[GHCB_MSR] = FIRMWARE_GHCB;
        the_fake_hypervisor().msr_responders[msr_proto::PSC_REQ] = [this](uint64_t req) {
            psc.push_back({req, the_fake_hypervisor().pvalidate_log.size()});
            // Read when the request arrives, so a test can change the answer after SetUp. SetUp
            // does not put the default back.
            return psc_reply;
        };
    }
    std::vector<psc_seen> psc;
    uint64_t psc_reply = msr_proto::PSC_RESP;
};

struct range_case {
    const char *name;
    uint64_t start, end;
    std::vector<uint64_t> pages;
};

// gtest finds this by argument lookup and prints the case's name in failures instead of its raw
// bytes.
void PrintTo(const range_case &c, std::ostream *os) { *os << c.name; }

class SnpEarlyAcceptRanges : public SnpEarlyAccept, public ::testing::WithParamInterface<range_case> {};

TEST_P(SnpEarlyAcceptRanges, ChangesThenValidatesEveryPage)
{
    const range_case &c = GetParam();
    guest_stop s = run_guest([&] { snp_accept_memory_early(c.start, c.end); });
    ASSERT_FALSE(s.halted);
    const auto &pv = the_fake_hypervisor().pvalidate_log;
    ASSERT_EQ(psc.size(), c.pages.size());
    ASSERT_EQ(pv.size(), c.pages.size());
    for (size_t i = 0; i < c.pages.size(); i++) {
        SCOPED_TRACE(i);
        // For page 0x3000 this is 0x3000 | 1 << 52 | 0x014, that is 0x10000000003014: address,
        // private operation and request code in one MSR value.
        EXPECT_EQ(psc[i].request, c.pages[i] | PSC_PRIVATE | msr_proto::PSC_REQ);
        // When page i is requested exactly i pages have been validated, so every page is finished
        // before the next one is changed.
        EXPECT_EQ(psc[i].validations_before, i) << "private before validated";
        EXPECT_EQ(pv[i].vaddr, c.pages[i]);
        EXPECT_EQ(pv[i].page_size, 0u);
        EXPECT_EQ(pv[i].arg, 1u);
    }
    EXPECT_EQ(the_fake_cpu().msrs[GHCB_MSR], FIRMWARE_GHCB);
}

// Partial pages are accepted whole: a start of 0x3800 rounds down to 0x3000, and an end of 0x4800
// still takes in page 0x4000. Equal bounds make no request, and a range starting on a 2 MiB
// boundary is still split into 4 KiB pages.
INSTANTIATE_TEST_SUITE_P(Pieces, SnpEarlyAcceptRanges,
    ::testing::Values(range_case{"two_pages", 0x3000, 0x5000, {0x3000, 0x4000}},
                      range_case{"end_inside_a_page", 0x3000, 0x4800, {0x3000, 0x4000}},
                      range_case{"start_inside_a_page", 0x3800, 0x4000, {0x3000}},
                      range_case{"aligned_2m_piece_still_small_pages", 0x200000, 0x203000,
                                 {0x200000, 0x201000, 0x202000}},
                      range_case{"high_page", 0x1234567000ull, 0x1234568000ull, {0x1234567000ull}},
                      range_case{"empty", 0x5000, 0x5000, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Two ways to refuse: the right reply code with an error in the upper 32 bits, and a different
// reply code. Both must end in termination (1, 1) with an empty PVALIDATE log, since the change to
// private comes first.
TEST_F(SnpEarlyAccept, RefusedPageStateChangeTerminatesBeforeValidating)
{
    struct {
        const char *name;
        uint64_t reply;
    } rows[] = {{"error code", 1ull << 32 | msr_proto::PSC_RESP}, {"wrong reply code", msr_proto::INFO_RESP}};
    for (auto &r : rows) {
        SetUp();
        psc_reply = r.reply;
        guest_stop s = run_guest([] { snp_accept_memory_early(0x3000, 0x5000); });
        EXPECT_TRUE(s.halted) << r.name;
        EXPECT_TRUE(s.term.requested) << r.name;
        EXPECT_EQ(s.term.set, 1u) << r.name;
        EXPECT_EQ(s.term.reason, 1u) << r.name;
        EXPECT_TRUE(the_fake_hypervisor().pvalidate_log.empty()) << r.name;
    }
}

TEST_F(SnpEarlyAccept, FailedValidationTerminates)
{
    // The index is a page frame number, so this is page 0x4000: the first page of the range passes
    // and the second one fails.
    the_fake_hypervisor().validated[0x4] = true; // already valid: carry set
    guest_stop s = run_guest([] { snp_accept_memory_early(0x3000, 0x5000); });
    EXPECT_TRUE(s.halted);
    EXPECT_TRUE(s.term.requested);
    EXPECT_EQ(s.term.set, 1u);
    EXPECT_EQ(s.term.reason, 2u);
}

// Below VMPL0 PVALIDATE is not the guest's to run: each page goes to the
// SVSM that the blob's secrets page names, over the MSR protocol (no GHCB
// exists yet), and the firmware's GHCB MSR value comes back afterwards. At
// VMPL0 the same blob changes nothing.
TEST_F(SnpEarlyAccept, BelowVmpl0ValidatesThroughTheSvsm)
{
    // The records stay usable across the second SetUp, because nothing unmaps their pages and the
    // reset does not touch them.
    snp_records rec = make_snp_records();
    fake_hypervisor &hv = the_fake_hypervisor();
    hv.svsm_caa = (uint64_t)(uintptr_t)rec.caa;
    snp_prepare_early_acceptance(SEV_STATUS_SEV | SEV_STATUS_ES_BIT | SEV_STATUS_SNP, (uint64_t)(uintptr_t)rec.blob);
    guest_stop s = run_guest([] { snp_accept_memory_early(0x3000, 0x5000); });
    ASSERT_FALSE(s.halted);
    EXPECT_EQ(hv.pvalidate_log.size(), 2u);
    EXPECT_TRUE(hv.svsm_log.empty());

    SetUp();
    // Set again because SetUp has reset the hypervisor. The preparation is repeated too, as SetUp
    // also cleared snp_early_acceptance.
    hv.svsm_caa = (uint64_t)(uintptr_t)rec.caa;
    hv.running_vmpl = 2;
    snp_prepare_early_acceptance(SEV_STATUS_SEV | SEV_STATUS_ES_BIT | SEV_STATUS_SNP, (uint64_t)(uintptr_t)rec.blob);
    s = run_guest([] { snp_accept_memory_early(0x3000, 0x5000); });
    ASSERT_FALSE(s.halted) << "termination (" << s.term.set << ", " << s.term.reason << ")";
    ASSERT_EQ(psc.size(), 2u);
    const auto &log = hv.svsm_log;
    ASSERT_EQ(log.size(), 2u);
    for (size_t i = 0; i < log.size(); i++) {
        SCOPED_TRACE(i);
        // The call must use the MSR route, as the reset left boot_ghcb_ptr null.
        EXPECT_FALSE(log[i].through_ghcb);
        EXPECT_EQ(log[i].regs.rax, SVSM_CORE_PVALIDATE);
        EXPECT_EQ(log[i].regs.rcx, (uint64_t)(uintptr_t)rec.caa + 8);
        uint16_t num;
        uint64_t entry;
        // The request starts with a 16-bit entry count, and its first 8-byte entry follows the
        // 8-byte header. Each page travels in a call of its own, so the count is 1 both times.
        std::memcpy(&num, log[i].buffer_head, 2);
        std::memcpy(&entry, log[i].buffer_head + 8, 8);
        EXPECT_EQ(num, 1u);
        // Dropping the low 12 bits leaves the page frame number: 0x3 in the first call, 0x4 in the
        // second.
        EXPECT_EQ(entry >> 12, 0x3 + i);
        EXPECT_EQ(entry & 0x7, 0x4u); // 4 KiB, validate
    }
    EXPECT_TRUE(hv.validated[0x3]);
    EXPECT_TRUE(hv.validated[0x4]);
    EXPECT_EQ(the_fake_cpu().msrs[GHCB_MSR], FIRMWARE_GHCB);
}

TEST_F(SnpEarlyAccept, PreparedOnlyUnderSnp)
{
    // The last row differs from the one before only in the SNP bit, which shows that this bit
    // turns early acceptance on; SEV and SEV-ES without it leave the flag at 0.
    const struct {
        uint64_t status;
        uint8_t early;
    } rows[] = {{0, 0}, {SEV_STATUS_SEV, 0}, {SEV_STATUS_SEV | SEV_STATUS_ES_BIT, 0},
                {SEV_STATUS_SEV | SEV_STATUS_ES_BIT | SEV_STATUS_SNP, 1}};
    for (auto &r : rows) {
        snp_prepare_early_acceptance(r.status, 0);
        EXPECT_EQ(snp_early_acceptance, r.early) << r.status;
    }
}

} // namespace
