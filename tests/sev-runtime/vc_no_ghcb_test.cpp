// do_vc_no_ghcb: CPUID alone, from the SNP CPUID table or over the MSR
// protocol, with the sanity checks of the two SEV leaves.
#include "sev_vc_support.h"

namespace {

// Put in the upper halves of RAX and RCX, so a handler that took the whole register as leaf or
// subleaf would look for the wrong one.
constexpr uint64_t kHigh = 0xdeadbeef00000000ull;

struct no_ghcb_case {
    const char *what;
    bool table;                 // a CPUID table with leaf 0x8000001f and 0x80000000
    code_bytes code;
    uint64_t exit_code;
    uint32_t fn, sub;
    cpuid_regs hv;              // the hypervisor's answer for fn
    bool halts;                 // termination (0, 0)
    // Compared with whole 64-bit registers, so a match also proves that the upper half was
    // cleared.
    uint32_t eax, ebx, ecx, edx;
};

class VcNoGhcb : public SevVcTest {};

TEST_F(VcNoGhcb, CpuidFromTableOrMsrProtocolAndTerminations)
{
    const no_ghcb_case cases[] = {
        {"table answer", true, code_bytes{0x0f, 0xa2}, 0x72, 0x8000001f, 0, {9, 9, 9, 9}, false, 0x1f, 47, 0, 0},
        {"MSR protocol answer", false, code_bytes{0x0f, 0xa2}, 0x72, 0x8000001f, 0, {0x1b, 51, 0x10, 0x20}, false,
         0x1b, 51, 0x10, 0x20},
        {"not a CPUID instruction", false, code_bytes{0x0f, 0x31}, 0x72, 0x1, 0, {}, true},
        {"another exit code", false, code_bytes{0x0f, 0xa2}, 0x6e, 0x1, 0, {}, true},
        {"highest extended leaf below the SEV leaf", false, code_bytes{0x0f, 0xa2}, 0x72, 0x80000000, 0,
         {0x8000001e, 0, 0, 0}, true},
        {"SEV leaf without the SEV bit", false, code_bytes{0x0f, 0xa2}, 0x72, 0x8000001f, 0, {0x1, 47, 0, 0}, true},
        {"subleaf the MSR protocol cannot ask", false, code_bytes{0x0f, 0xa2}, 0x72, 0x7, 1, {}, true},
        {"table cannot size XSAVE", true, code_bytes{0x0f, 0xa2}, 0x72, 0xd, 1, {}, true},
    };
    for (const no_ghcb_case &c : cases) {
        SCOPED_TRACE(c.what);
        // GoogleTest calls SetUp once per test, but the table and the two range limits below are
        // set only for some rows. The second row needs them gone again, or it would be answered
        // from the first row's table without an exit.
        SetUp();
        if (c.table) {
            load_cpuid_table({{0x80000000, 0, 0x80000021, 0, 0, 0}, {0x8000001f, 0, 0x1f, 47, 0, 0},
                              {0xd, 1, 0x1, 0, 0, 0, 1}});
            cpuid_std_range_max = 0xd;
            cpuid_ext_range_max = 0x80000021;
        }
        // In the first row these are all 9 while the table holds 0x1f and 47, so an answer from
        // the wrong source shows.
        the_fake_cpu().set_cpuid(c.fn, c.hv);
        pt_regs regs{};
        regs.ip = c.code.ip();
        regs.ax = kHigh | c.fn;
        regs.cx = kHigh | c.sub;
        regs.bx = regs.dx = ~0ull;
        guest_stop s = run_guest([&] { do_vc_no_ghcb(&regs, c.exit_code); });
        if (c.halts) {
            EXPECT_TRUE(s.halted);
            EXPECT_TRUE(s.term.requested);
            EXPECT_EQ(s.term.set, 0u);
            EXPECT_EQ(s.term.reason, 0u);
            continue;
        }
        ASSERT_FALSE(s.halted);
        EXPECT_EQ(regs.ax, c.eax);
        EXPECT_EQ(regs.bx, c.ebx);
        EXPECT_EQ(regs.cx, c.ecx);
        EXPECT_EQ(regs.dx, c.edx);
        EXPECT_EQ(regs.ip, c.code.ip() + 2);
        // The MSR protocol returns one register per exit, hence four for a CPUID; the table needs
        // none.
        EXPECT_EQ(the_fake_hypervisor().exits.size(), c.table ? 0u : 4u);
    }
}

TEST_F(VcNoGhcb, BadMsrReplyTerminates)
{
    // An answer carries code 0x005 in its low bits, so 0x006 is refused at the first register.
    the_fake_hypervisor().msr_responders[msr_proto::CPUID_REQ] = [](uint64_t) -> uint64_t { return 0x006; };
    code_bytes code{0x0f, 0xa2};
    pt_regs regs{};
    regs.ip = code.ip();
    regs.ax = 0x1;
    guest_stop s = run_guest([&] { do_vc_no_ghcb(&regs, 0x72); });
    EXPECT_TRUE(s.halted);
    EXPECT_EQ(s.term.set, 0u);
    EXPECT_EQ(s.term.reason, 0u);
    // RIP moves past the instruction only on success, so here it still points at the CPUID.
    EXPECT_EQ(regs.ip, code.ip());
}

} // namespace
