// do_vc_with_ghcb: a fresh request per #VC, the decoder, CPUID (table or
// hypervisor), RDTSC and RDTSCP, and every way it stops the machine.
#include <cstring>

#include "sev_vc_support.h"

namespace {

constexpr uint64_t kHigh = 0xdeadbeef00000000ull;

class VcWithGhcb : public SevVcTest {
protected:
    // The tests that loop over rows call this again for each row. The registers live in the
    // fixture, so they have to be cleared here, or one row's results would be the next row's
    // input.
    void SetUp() override
    {
        SevVcTest::SetUp();
        regs = {};
    }
    // Points RIP at the bytes in the test's own memory, where the handler fetches and decodes
    // them, so the code must outlive the call. Set the other registers before calling; they hold
    // the handler's results afterwards.
    guest_stop vc(const code_bytes &code, uint64_t exit_code)
    {
        regs.ip = code.ip();
        return run_guest([&] { do_vc_with_ghcb(&regs, exit_code); });
    }
    static void expect_vc_termination(const guest_stop &s)
    {
        EXPECT_TRUE(s.halted);
        EXPECT_TRUE(s.term.requested);
        EXPECT_EQ(s.term.set, 0u);
        EXPECT_EQ(s.term.reason, 0u);
    }
    pt_regs regs{};
};

TEST_F(VcWithGhcb, CpuidFromTheTableIsZeroExtendedAndSteppedOver)
{
    // Gives the handler a GHCB that is already in place. Without it the first #VC sets up the boot
    // GHCB, which the last test relies on.
    use_host_ghcb();
    // EBX, ECX and EDX get different values, so a swapped pair of registers would be noticed.
    load_cpuid_table({{0x80000000, 0, 0x8000001e, 1, 2, 3}});
    cpuid_ext_range_max = 0x8000001e;
    regs.ax = kHigh | 0x80000000;
    regs.bx = regs.cx = regs.dx = ~0ull;
    code_bytes code{0x0f, 0xa2};
    guest_stop s = vc(code, 0x72);
    ASSERT_FALSE(s.halted);
    // Stage 2 has no sanity check of the extended maximum.
    EXPECT_EQ(regs.ax, 0x8000001eu);
    EXPECT_EQ(regs.bx, 1u);
    EXPECT_EQ(regs.cx, 2u);
    EXPECT_EQ(regs.dx, 3u);
    EXPECT_EQ(regs.ip, code.ip() + 2);
    EXPECT_TRUE(the_fake_hypervisor().exits.empty());
}

// Without a table the hypervisor gets RAX and RCX whole and XCR0; its
// answer lands in 32-bit registers, so upper halves it leaves are dropped.
TEST_F(VcWithGhcb, CpuidWithoutTableAsksTheHypervisor)
{
    // CR4 bit 18 (OSXSAVE) decides whether XCR0 can be read at all: with it set the fake's 0x207
    // is sent, without it the fixed value 1, although the fake still holds 0x207.
    struct row {
        unsigned long cr4;
        uint64_t xcr0_sent;
    } rows[] = {{1ul << 18, 0x207}, {0, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.cr4);
        SetUp();
        use_host_ghcb();
        the_fake_cpu().cr4 = r.cr4;
        the_fake_hypervisor().xcr0 = 0x207;
        // A copy of the request, needed because the responder writes its answer into the same page
        // and so overwrites RAX and RCX.
        ghcb seen{};
        the_fake_hypervisor().ghcb_responders[GHCB_EXIT_CPUID] = [&](ghcb *g) {
            seen = *g;
            // GHCB_SET also marks the field valid, and the handler accepts only marked registers.
            // Of this value just the low half may arrive, so RAX ends as 0x11.
            GHCB_SET(g, rax, 0x1111111100000011ull);
            GHCB_SET(g, rbx, 0x2222222200000022ull);
            GHCB_SET(g, rcx, 0x3333333300000033ull);
            GHCB_SET(g, rdx, 0x4444444400000044ull);
            g->sw_exit_info_1 = 0;
        };
        regs.ax = kHigh | 0x1;
        regs.cx = kHigh | 0x5;
        code_bytes code{0x0f, 0xa2};
        guest_stop s = vc(code, 0x72);
        ASSERT_FALSE(s.halted);
        EXPECT_EQ(seen.rax, kHigh | 0x1);
        EXPECT_EQ(seen.rcx, kHigh | 0x5);
        EXPECT_EQ(seen.xcr0, r.xcr0_sent);
        EXPECT_EQ(seen.sw_exit_code, 0x72u);
        EXPECT_TRUE(ghcb_is_valid(&seen, GHCB_VALID_BIT(rax)));
        EXPECT_TRUE(ghcb_is_valid(&seen, GHCB_VALID_BIT(rcx)));
        EXPECT_TRUE(ghcb_is_valid(&seen, GHCB_VALID_BIT(xcr0)));
        EXPECT_EQ(regs.ax, 0x11u);
        EXPECT_EQ(regs.bx, 0x22u);
        EXPECT_EQ(regs.cx, 0x33u);
        EXPECT_EQ(regs.dx, 0x44u);
        EXPECT_EQ(regs.ip, code.ip() + 2);
    }
}

// RDTSC and RDTSCP write EDX:EAX (and ECX) zero-extended.
TEST_F(VcWithGhcb, TimeStampCounters)
{
    struct row {
        const char *what;
        code_bytes code;
        uint64_t exit_code;
        bool rcx;
        unsigned length;
    } rows[] = {
        {"RDTSC", code_bytes{0x0f, 0x31}, 0x6e, false, 2},
        {"RDTSCP", code_bytes{0x0f, 0x01, 0xf9}, 0x87, true, 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        use_host_ghcb();
        // Both instructions get the same answer, RCX included. RDTSC has to ignore that RCX, and
        // the all-ones upper halves must not reach the registers.
        the_fake_hypervisor().ghcb_responders[r.exit_code] = [](ghcb *g) {
            GHCB_SET(g, rax, 0xffffffff55667788ull);
            GHCB_SET(g, rdx, 0xffffffff11223344ull);
            GHCB_SET(g, rcx, 0xffffffff00000007ull);
            g->sw_exit_info_1 = 0;
        };
        regs.ax = regs.dx = kHigh;
        // A marker for RCX: it must survive RDTSC, while RDTSCP replaces it with 7.
        regs.cx = 0xcccc;
        guest_stop s = vc(r.code, r.exit_code);
        ASSERT_FALSE(s.halted);
        EXPECT_EQ(regs.ax, 0x55667788u);
        EXPECT_EQ(regs.dx, 0x11223344u);
        EXPECT_EQ(regs.cx, r.rcx ? 7u : 0xccccu);
        EXPECT_EQ(regs.ip, r.code.ip() + r.length);
    }
}

TEST_F(VcWithGhcb, UnservedOrUnanswerableExitsTerminate)
{
    // The first rows pair an exit code with bytes of a different instruction, so the exit code
    // alone must not be enough to serve a request. The undecodable row has sixteen prefix bytes,
    // one more than the 15 an x86 instruction may have in total.
    struct row {
        const char *what;
        code_bytes code;
        uint64_t exit_code;
        std::function<void(ghcb *)> responder;  // for exit_code, when set
    } rows[] = {
        {"RDTSCP exit with another 0f 01 instruction", code_bytes{0x0f, 0x01, 0xf8}, 0x87, nullptr},
        {"RDTSC exit with RDTSCP bytes", code_bytes{0x0f, 0x01, 0xf9}, 0x6e, nullptr},
        {"CPUID exit with other bytes", code_bytes{0x0f, 0x31}, 0x72, nullptr},
        {"MSR exit", code_bytes{0x0f, 0x32}, 0x7c, nullptr},
        {"undecodable bytes", code_bytes{0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                         0x66, 0x66, 0x66, 0x66},
         0x72, nullptr},
        {"RDTSCP answer without RCX", code_bytes{0x0f, 0x01, 0xf9}, 0x87,
         [](ghcb *g) {
             GHCB_SET(g, rax, 1);
             GHCB_SET(g, rdx, 2);
             g->sw_exit_info_1 = 0;
         }},
        {"CPUID answer without RBX", code_bytes{0x0f, 0xa2}, 0x72,
         [](ghcb *g) {
             GHCB_SET(g, rax, 1);
             GHCB_SET(g, rcx, 2);
             GHCB_SET(g, rdx, 3);
             g->sw_exit_info_1 = 0;
         }},
        {"hypervisor error", code_bytes{0x0f, 0x31}, 0x6e, [](ghcb *g) { g->sw_exit_info_1 = 2; }},
        {"hypervisor asks for a #GP", code_bytes{0x0f, 0x31}, 0x6e,
         [](ghcb *g) {
             // Requests exception 13 (0x0d in the low byte). This handler has no way to deliver an
             // exception to the guest, so even a well-formed request ends in termination.
             g->sw_exit_info_1 = 1;
             g->sw_exit_info_2 = 0x80000b0d;
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        use_host_ghcb();
        // Stale state of an earlier request: every #VC starts afresh.
        GHCB_SET(&host_ghcb, rbx, 0x99);
        // RBX and RCX are now marked valid. If the handler did not clear those marks, the two
        // answers that leave out RCX or RBX would look complete and the guest would go on with
        // 0x99.
        GHCB_SET(&host_ghcb, rcx, 0x99);
        if (r.responder)
            the_fake_hypervisor().ghcb_responders[r.exit_code] = r.responder;
        guest_stop s = vc(r.code, r.exit_code);
        expect_vc_termination(s);
        EXPECT_EQ(regs.ip, r.code.ip());
    }
}

// Exception intercepts end the guest before anything is read at RIP.
TEST_F(VcWithGhcb, ExceptionExitCodesTerminateBeforeTheFetch)
{
    // Exception intercepts are numbered 0x40 plus the vector, so 0x40 and 0x5f are the two ends of
    // the range, vectors 0 and 31.
    for (uint64_t code : {0x40ull, 0x41ull, 0x5full}) {
        SCOPED_TRACE(code);
        SetUp();
        // With a GHCB in place, a failed set-up cannot be the cause of the termination.
        use_host_ghcb();
        regs.ip = 0; // a fetch would fault
        guest_stop s = run_guest([&] { do_vc_with_ghcb(&regs, code); });
        expect_vc_termination(s);
    }
}

TEST_F(VcWithGhcb, FirstVcSetsTheGhcbUpOrTerminatesWhenItCannot)
{
    code_bytes code{0x0f, 0x31};
    // The page cannot be mapped without the C-bit.
    the_page_table_calls().decrypt_result = -12;
    guest_stop s = vc(code, 0x6e);
    expect_vc_termination(s);
    EXPECT_EQ(boot_ghcb_ptr, nullptr);

    // Takes back the mapping failure, so the same instruction now gets through the set-up and is
    // answered by the fake's own RDTSC responder.
    SetUp();
    guest_stop ok = vc(code, 0x6e);
    ASSERT_FALSE(ok.halted);
    EXPECT_EQ(boot_ghcb_ptr, &boot_ghcb_area);
    ASSERT_EQ(the_page_table_calls().decrypted.size(), 1u);
    EXPECT_EQ(the_page_table_calls().decrypted[0], (uint64_t)(uintptr_t)&boot_ghcb_area);
    // The last exit carried the page's address in the GHCB MSR, so the request went through the
    // page that was just set up.
    EXPECT_EQ(the_fake_hypervisor().exits.back(), (uint64_t)(uintptr_t)&boot_ghcb_area);
}

} // namespace
