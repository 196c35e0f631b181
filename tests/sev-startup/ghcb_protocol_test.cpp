// The GHCB protocol: termination, CPUID over the MSR protocol and through
// the page, the boot GHCB set-up and the request classification.
#include <algorithm>
#include <cstring>

#include "confidential/decoder/inat.h"
#include "sev_test_support.h"

namespace {

class Ghcb : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_sev_guest();
        std::memset(&page, 0, sizeof(page));
        ctxt = {};
    }
    // Its address goes into the GHCB MSR, whose low 12 bits carry the codes of the MSR protocol,
    // so the page has to be aligned to 4096 bytes.
    alignas(4096) ghcb page;
    es_em_ctxt ctxt;
};

TEST_F(Ghcb, TerminationRequestEncodingAndNoRepeat)
{
    // The request is the reason shifted left by 16, the set shifted left by 12, and code 0x100.
    // Set 1 with reason 4 gives 0x40000 + 0x1000 + 0x100 = 0x41100.
    struct row {
        unsigned set, reason;
        uint64_t msr;
    } rows[] = {{0, 0, 0x100}, {0, 2, 0x20100}, {1, 4, 0x41100}, {1, 9, 0x91100}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.msr);
        reset_sev_guest();
        guest_stop s = run_guest([&] { sev_es_terminate(r.set, r.reason); });
        EXPECT_TRUE(s.halted);
        EXPECT_EQ(the_fake_cpu().msrs[GHCB_MSR], r.msr);
        ASSERT_EQ(the_fake_hypervisor().exits.size(), 1u);
        EXPECT_EQ(the_fake_hypervisor().exits[0], r.msr);
    }
    // After a wake-up the loop halts again without a second request.
    reset_sev_guest();
    int hlts = 0;
    // Stands in for a HLT that wakes up. The first two times it returns with the trap disarmed, so
    // the termination loop goes round again; the third time it jumps back into run_guest, as the
    // loop itself has no end.
    the_fake_cpu().on_hlt = [&] {
        if (++hlts == 3)
            std::longjmp(the_halt_trap().env, 1);
        the_halt_trap().armed = false;
    };
    guest_stop s = run_guest([] { sev_es_terminate(1, 2); });
    EXPECT_TRUE(s.halted);
    EXPECT_EQ(the_fake_hypervisor().exits.size(), 1u);
}

TEST_F(Ghcb, CpuidOverTheMsrProtocol)
{
    fake_cpu &cpu = the_fake_cpu();
    cpu.set_cpuid(0x8000001d, {0xa, 0xb, 0xc, 0xd});
    cpu.set_cpuid(0x80000008, {0x3030, 0x2, 0x3, 0x4});

    // A request has room for the leaf and a register number but not for a subleaf. Leaf 7 depends
    // on its subleaf, so it is refused before the MSR is touched.
    cpuid_leaf l7 = {7, 1, 0, 0, 0, 0};
    EXPECT_EQ(__sev_cpuid_hv_msr(&l7), -22);
    EXPECT_TRUE(cpu.msr_writes.empty());

    cpuid_leaf l1d = {0x8000001d, 0, 0, 0, 0, 0};
    EXPECT_EQ(__sev_cpuid_hv_msr(&l1d), 0);
    EXPECT_EQ(l1d.eax, 0xau);
    EXPECT_EQ(l1d.edx, 0xdu);
    // A reference, so it also sees the exits of the later calls: 4 here, 8 after the next leaf.
    const auto &exits = the_fake_hypervisor().exits;
    ASSERT_EQ(exits.size(), 4u);
    // The leaf sits in the upper 32 bits, the register number in bits 30 and 31, the code 0x004 at
    // the bottom. ECX, number 2, is asked for with 0x8000001d80000004.
    for (uint64_t reg = 0; reg < 4; reg++)
        EXPECT_EQ(exits[reg], 0x8000001dull << 32 | reg << 30 | 0x004);

    // A leaf without subleaves is asked without its subleaf.
    cpuid_leaf l8 = {0x80000008, 5, 0, 0, 0, 0};
    EXPECT_EQ(__sev_cpuid_hv_msr(&l8), 0);
    EXPECT_EQ(l8.eax, 0x3030u);
    EXPECT_EQ(exits.size(), 8u);

    // A bad reply for EBX: -5 at once, EAX already filled.
    int n = 0;
    the_fake_hypervisor().msr_responders[msr_proto::CPUID_REQ] = [&](uint64_t) -> uint64_t {
        // The first reply is well formed, with the value in the upper half above code 0x005; the
        // second has the wrong code. A final count of 2 shows that ECX and EDX were not asked for.
        return n++ == 0 ? 0x1234ull << 32 | 0x005 : 0x006;
    };
    cpuid_leaf l0 = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(__sev_cpuid_hv_msr(&l0), -5);
    EXPECT_EQ(l0.eax, 0x1234u);
    EXPECT_EQ(n, 2);
}

TEST_F(Ghcb, RequestFieldsAndResultClassification)
{
    // In the second value the low byte is the vector, bit 11 says that an error code is present,
    // bit 31 that the event is valid, and the upper half is the error code. So 0x0000001280000b0d
    // is vector 13 with error code 0x12, while 0x30d in the low bits lacks bit 11 and leaves the
    // preset 0x77 alone.
    struct row {
        const char *what;
        uint64_t info1, info2;
        es_result result;
        uint64_t vector, error_code; // ctxt.fi after the call (preset 0x99, 0x77)
    } rows[] = {
        {"info1 0", 0, 0, ES_OK, 0x99, 0x77},
        {"info1 high half only", 0x100000000ull, 0, ES_OK, 0x99, 0x77},
        {"#GP with error code", 1, 0x0000001280000b0dull, ES_EXCEPTION, 13, 0x12},
        {"#GP without error-code bit", 1, 0x000000128000030dull, ES_EXCEPTION, 13, 0x77},
        {"#UD", 1, 0x80000306ull, ES_EXCEPTION, 6, 0x77},
        {"#GP event not valid", 1, 0x0000001200000b0dull, ES_VMM_ERROR, 0x99, 0x77},
        {"#PF", 1, 0x0000000280000b0eull, ES_VMM_ERROR, 0x99, 0x77},
        {"vector 13 as external interrupt", 1, 0x8000000dull, ES_VMM_ERROR, 0x99, 0x77},
        {"info1 2", 2, 0, ES_VMM_ERROR, 0x99, 0x77},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        reset_sev_guest();
        std::memset(&page, 0, sizeof(page));
        ghcb_version = 2;
        // A leftover value that the call has to replace with 0, as the responder checks.
        page.ghcb_usage = 5;
        ctxt.fi.vector = 0x99;
        ctxt.fi.error_code = 0x77;
        uint64_t seen_code = 0, seen_i1 = 0, seen_i2 = 0;
        bool valid = false;
        // The request is captured here because the answer overwrites the same two info fields
        // before the call returns.
        the_fake_hypervisor().ghcb_responders[0x7b] = [&](ghcb *g) {
            seen_code = g->sw_exit_code;
            seen_i1 = g->sw_exit_info_1;
            seen_i2 = g->sw_exit_info_2;
            // Each 8-byte word of the save area has a valid bit of its own; these three belong to
            // the exit code and the two info fields.
            valid = ghcb_is_valid(g, 114) && ghcb_is_valid(g, 115) && ghcb_is_valid(g, 116);
            EXPECT_EQ(g->ghcb_usage, 0u);
            EXPECT_EQ(g->protocol_version, 2u);
            g->sw_exit_info_1 = r.info1;
            g->sw_exit_info_2 = r.info2;
        };
        EXPECT_EQ(sev_es_ghcb_hv_call(&page, &ctxt, 0x7b, 0x1111, 0x2222), r.result);
        EXPECT_EQ(the_fake_cpu().msrs[GHCB_MSR], (uint64_t)(uintptr_t)&page);
        EXPECT_EQ(seen_code, 0x7bu);
        EXPECT_EQ(seen_i1, 0x1111u);
        EXPECT_EQ(seen_i2, 0x2222u);
        EXPECT_TRUE(valid);
        EXPECT_EQ(ctxt.fi.vector, r.vector);
        EXPECT_EQ(ctxt.fi.error_code, r.error_code);
    }
}

TEST_F(Ghcb, CpuidThroughThePage)
{
    the_fake_cpu().set_cpuid(0xd, 1, {0x1, 0x2, 0x3, 0x4});
    fake_hypervisor &hv = the_fake_hypervisor();
    uint64_t xcr0_seen = 0;
    // A copy of the fake's own responder, taken before the entry is replaced; the wrapper below
    // looks at the request and then lets the copy answer it.
    auto answer = hv.ghcb_responders[GHCB_EXIT_CPUID];
    hv.ghcb_responders[GHCB_EXIT_CPUID] = [&](ghcb *g) {
        EXPECT_TRUE(ghcb_is_valid(g, 125));
        xcr0_seen = g->xcr0;
        answer(g);
    };
    struct row {
        unsigned long cr4;
        uint64_t xcr0;
    } rows[] = {{0, 1}, {1ul << 18, 0x7}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.cr4);
        // Clears the valid bits too, so the second row cannot pass on marks left by the first.
        std::memset(&page, 0, sizeof(page));
        the_fake_cpu().cr4 = r.cr4;
        cpuid_leaf leaf = {0xd, 1, 0, 0, 0, 0};
        guest_stop s = run_guest([&] { sev_cpuid_from_hypervisor(&page, &ctxt, &leaf); });
        EXPECT_FALSE(s.halted);
        EXPECT_EQ(xcr0_seen, r.xcr0);
        EXPECT_EQ(leaf.eax, 1u);
        EXPECT_EQ(leaf.ebx, 2u);
        EXPECT_EQ(leaf.ecx, 3u);
        EXPECT_EQ(leaf.edx, 4u);
    }
}

TEST_F(Ghcb, CpuidFailuresEndInReason5)
{
    struct row {
        const char *what;
        std::function<void(ghcb *)> answer; // null: no GHCB, MSR protocol fails
    } rows[] = {
        {"RBX not marked valid",
         [](ghcb *g) {
             GHCB_SET(g, rax, 1);
             GHCB_SET(g, rcx, 1);
             GHCB_SET(g, rdx, 1);
             // Written directly rather than with GHCB_SET: the value is there but its valid bit is
             // not, and that alone must make the answer unusable.
             g->rbx = 1;
             g->sw_exit_info_1 = 0;
         }},
        {"request failed", [](ghcb *g) { g->sw_exit_info_1 = 2; }},
        {"MSR protocol reply bad", nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        reset_sev_guest();
        std::memset(&page, 0, sizeof(page));
        fake_hypervisor &hv = the_fake_hypervisor();
        hv.ghcb_responders[GHCB_EXIT_CPUID] = r.answer;
        // A reply of 0 lacks the response code 0x005, so the MSR protocol fails as well.
        hv.msr_responders[msr_proto::CPUID_REQ] = [](uint64_t) -> uint64_t { return 0; };
        cpuid_leaf leaf = {1, 0, 0, 0, 0, 0};
        // A null page makes the function fall back to the MSR protocol, which is how the last row
        // gets there.
        guest_stop s = run_guest([&] { sev_cpuid_from_hypervisor(r.answer ? &page : nullptr, &ctxt, &leaf); });
        EXPECT_TRUE(s.halted);
        EXPECT_EQ(s.term.set, 1u);
        EXPECT_EQ(s.term.reason, 5u);
    }
}

TEST_F(Ghcb, BootGhcbSetUp)
{
    // A page that cannot be mapped decrypted: false, nothing set.
    the_page_table_calls().decrypt_result = -12;
    EXPECT_FALSE(sev_es_setup_boot_ghcb());
    EXPECT_EQ(boot_ghcb_ptr, nullptr);

    // SEV-ES: mapped decrypted, cleared, decoder tables filled, no
    // registration.
    reset_sev_guest();
    sev_status_word = 3;
    // Filled with a non-zero pattern so that the count of 4096 zero bytes below can only come from
    // the set-up. The decoder table is emptied for the same reason.
    std::memset(&boot_ghcb_area, 0xa5, sizeof(boot_ghcb_area));
    std::memset(opcode_attr_escape, 0, sizeof(opcode_attr_escape));
    EXPECT_TRUE(sev_es_setup_boot_ghcb());
    ASSERT_EQ(the_page_table_calls().decrypted.size(), 1u);
    EXPECT_EQ(the_page_table_calls().decrypted[0], (uint64_t)(uintptr_t)&boot_ghcb_area);
    EXPECT_EQ(boot_ghcb_ptr, &boot_ghcb_area);
    const uint8_t *bytes = (const uint8_t *)&boot_ghcb_area;
    EXPECT_EQ(std::count(bytes, bytes + 4096, 0), 4096);
    EXPECT_NE(opcode_attr_escape[1][0], nullptr);
    EXPECT_TRUE(the_fake_hypervisor().exits.empty());
    EXPECT_EQ((uintptr_t)&boot_ghcb_area % 4096, 0u);
}

TEST_F(Ghcb, SnpRegistersTheBootGhcb)
{
    uint64_t pa = (uint64_t)(uintptr_t)&boot_ghcb_area;
    // The request is the page's address with code 0x012 in the low 12 bits. It is accepted only if
    // the same frame comes back with code 0x013; the second row answers with the frame 0x1000
    // higher.
    struct row {
        const char *what;
        std::function<uint64_t(uint64_t)> reply;
        bool accepted;
    } rows[] = {
        {"frame echoed", [](uint64_t req) { return (req & ~0xfffull) | 0x013; }, true},
        {"another frame", [](uint64_t req) { return (req & ~0xfffull) + 0x1000 + 0x013; }, false},
        {"wrong code", [](uint64_t req) { return (req & ~0xfffull) | 0x012; }, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        reset_sev_guest();
        // Bit 2 is what differs from the value 3 used for SEV-ES above, and it is what makes the
        // set-up register the page.
        sev_status_word = 7;
        the_fake_hypervisor().msr_responders[msr_proto::REGISTER_REQ] = r.reply;
        // A refused registration does not return false like a failed mapping but terminates, so
        // the call has to run under the halt trap.
        guest_stop s = run_guest([] { sev_es_setup_boot_ghcb(); });
        ASSERT_FALSE(the_fake_hypervisor().exits.empty());
        EXPECT_EQ(the_fake_hypervisor().exits[0], pa | 0x012);
        EXPECT_EQ(s.halted, !r.accepted);
        if (!r.accepted) {
            // Set 1 with reason 0, unlike the failed CPUID requests above, which give reason 5.
            EXPECT_EQ(s.term.set, 1u);
            EXPECT_EQ(s.term.reason, 0u);
        }
    }
}

} // namespace
