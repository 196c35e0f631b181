// snp_cpuid: the look-up in the SNP CPUID table and the post-processing of
// the leaves whose values depend on the processor or on CR4/XCR0/XSS.
#include <cstring>

#include "sev_vc_support.h"

namespace {

// CR4 bits 22 and 18. CPUID echoes them, PKE in leaf 7 ECX bit 4 and OSXSAVE in leaf 1 ECX bit 27,
// so the row that sets PKE expects ECX 0x10.
constexpr unsigned long PKE = 1ul << 22, OSXSAVE = 1ul << 18;

struct regs4 {
    uint32_t eax, ebx, ecx, edx;
    // Four 32-bit fields leave no padding, so comparing raw bytes compares just the values.
    bool operator==(const regs4 &o) const { return !std::memcmp(this, &o, sizeof(o)); }
};

// An answer planted in the fake processor. Some rows plant one that must stay unused: leaf 5 has 7
// in all four registers, and the expected zeros show that nobody asked for it.
struct hv_answer {
    uint32_t fn, sub;
    cpuid_regs r;
};

struct cpuid_case {
    const char *what;
    // A row lists leaf, subleaf, EAX, EBX, ECX, EDX and then, where given, the XCR0 and XSS
    // inputs. For leaf 0xd subleaves 0 and 1 the entries that count have XCR0 input 1 or 3 and no
    // XSS input, even when the live XCR0 is 7; an entry with input 7 is passed over. Subleaf 2 is
    // matched in spite of such an input.
    std::initializer_list<cpuid_row> table;
    uint32_t std_max, hyp_max, ext_max;
    unsigned long cr4;
    uint64_t xcr0, xss;
    std::initializer_list<hv_answer> hv;
    uint32_t fn, sub;
    int rc;
    regs4 out;
    unsigned hv_requests;  // CPUID requests the hypervisor sees (MSR protocol)
};

class SnpCpuid : public SevVcTest {};

TEST_F(SnpCpuid, TableLookupAndPostProcessing)
{
    // Bit 9 is cleared here so that the APIC bit in the expected EDX can come only from the
    // hypervisor's answer. In EBX just the top byte is replaced: 0x11aa5500 with an answer of
    // 0x07123456 gives 0x07aa5500.
    const uint32_t tbl1_ebx = 0x11aa5500, tbl1_edx = 0x178bf9ff & ~(1u << 9);
    // Save area sizes in EBX start from 0x240 (576) bytes for the legacy area and header. The
    // standard layout takes the highest offset plus size: component 5 at 1088 with 64 bytes gives
    // 1152, although component 2, listed after it, ends at 832. The compacted layout adds sizes
    // up: 576 + 256 = 832, and 16 more for component 11 from XSS gives 848.
    const cpuid_case cases[] = {
        {"first entry of a plain leaf, whatever its subleaf", {{0x80000008, 3, 0x3030, 1, 2, 3}, {0x80000008, 5, 0x2828, 9, 9, 9}},
         0, 0, 0x80000008, 0, 1, 0, {}, 0x80000008, 5, 0, {0x3030, 1, 2, 3}, 0},
        {"indexed leaf matches its subleaf", {{0x4, 0, 0x10, 0, 0, 0}, {0x4, 1, 0x21, 0x22, 0x23, 0x24}},
         0xd, 0, 0, 0, 1, 0, {}, 0x4, 1, 0, {0x21, 0x22, 0x23, 0x24}, 0},
        {"leaf 7.1 absent in range: zeros, then OSPKE from CR4", {{0x7, 0, 0, 0xffff, 0, 0}},
         0xd, 0, 0, PKE, 1, 0, {}, 0x7, 1, 0, {0, 0, 0x10, 0}, 0},
        {"leaf 7.0 OSPKE cleared without CR4.PKE, other bits kept", {{0x7, 0, 1, 2, 0x13, 4}},
         0xd, 0, 0, 0, 1, 0, {}, 0x7, 0, 0, {1, 2, 0x03, 4}, 0},
        {"leaf 5 absent in range: zeros, no request", {{0x0, 0, 0xd, 0, 0, 0}},
         0xd, 0, 0, 0, 1, 0, {{0x5, 0, {7, 7, 7, 7}}}, 0x5, 0, 0, {0, 0, 0, 0}, 0},
        {"leaf 0xb absent in range: EDX from subleaf 0 of the hypervisor", {{0x0, 0, 0xd, 0, 0, 0}},
         0xd, 0, 0, 0, 1, 0, {{0xb, 0, {1, 2, 3, 0x42}}}, 0xb, 1, 0, {0, 0, 0, 0x42}, 1},
        {"leaf 0xb above the standard maximum: no post-processing", {{0x0, 0, 0xa, 0, 0, 0}},
         0xa, 0, 0, 0, 1, 0, {{0xb, 0, {1, 2, 3, 0x42}}}, 0xb, 0, 0, {0, 0, 0, 0}, 0},
        {"leaf 0x8000001e above the extended maximum", {{0x80000000, 0, 0x80000008, 0, 0, 0}},
         0xd, 0x40000010, 0x80000008, 0, 1, 0, {{0x8000001e, 0, {0x12, 0x34, 0x56, 0x78}}}, 0x8000001e, 0, 0,
         {0, 0, 0, 0}, 0},
        {"leaf 0x20000000 in no range", {{0x0, 0, 0xd, 0, 0, 0}},
         0xd, 0, 0x80000008, 0, 1, 0, {}, 0x20000000, 0, 0, {0, 0, 0, 0}, 0},
        {"leaf 0x40000001 without a hypervisor range", {{0x0, 0, 0xd, 0, 0, 0}},
         0xd, 0, 0, 0, 1, 0, {}, 0x40000001, 0, 0, {0, 0, 0, 0}, 0},
        {"leaf 1: APIC ID and APIC bit from the hypervisor, OSXSAVE from CR4", {{0x1, 0, 0x00a00f11, tbl1_ebx, 0x7ed8320b & ~(1u << 27), tbl1_edx}},
         0xd, 0, 0, OSXSAVE, 7, 0, {{0x1, 0, {0xdead, 0x07123456, 0xffffffff, 0xffffffff}}}, 0x1, 0, 0,
         {0x00a00f11, 0x07aa5500, 0x7ed8320b | (1u << 27), tbl1_edx | (1u << 9)}, 1},
        {"leaf 1 without CR4.OSXSAVE keeps the table's OSXSAVE bit", {{0x1, 0, 0, 0, 1u << 27, 0}},
         0xd, 0, 0, 0, 7, 0, {{0x1, 0, {0, 0, 0, 0}}}, 0x1, 0, 0, {0, 0, 1u << 27, 0}, 1},
        {"leaf 0x8000001e: EAX whole, EBX and ECX low bytes from the hypervisor", {{0x8000001e, 0, 1, 0x0000ab00, 0x00001100, 9}},
         0, 0, 0x80000021, 0, 1, 0, {{0x8000001e, 0, {0x12, 0xffffff34, 0xffffff56, 0x77}}}, 0x8000001e, 0, 0,
         {0x12, 0x0000ab34, 0x00001156, 9}, 1},
        {"0xd.0 standard layout for XCR0 7", {{0xd, 0, 7, 0, 0x340, 0, 1}, {0xd, 2, 256, 576, 0, 0}},
         0xd, 0, 0, OSXSAVE, 7, 0, {}, 0xd, 0, 0, {7, 832, 0x340, 0}, 0},
        {"0xd.1 compacted with XSAVEC", {{0xd, 1, 0x2, 0, 0, 0, 1}, {0xd, 2, 256, 576, 0, 0}},
         0xd, 0, 0, OSXSAVE, 7, 0, {}, 0xd, 1, 0, {0x2, 832, 0, 0}, 0},
        {"0xd.1 compacted with XSAVES adds the XSS components", {{0xd, 1, 0xa, 0, 0, 0, 3}, {0xd, 2, 256, 576, 0, 0}, {0xd, 11, 16, 0, 1, 0}},
         0xd, 0, 0, OSXSAVE, 7, 0x800, {}, 0xd, 1, 0, {0xa, 848, 0, 0}, 0},
        {"0xd.0 standard layout takes the highest end", {{0xd, 0, 0, 0, 0, 0, 3}, {0xd, 5, 64, 1088, 0, 0}, {0xd, 2, 256, 576, 0, 0}},
         0xd, 0, 0, OSXSAVE, 0x27, 0, {}, 0xd, 0, 0, {0, 1152, 0, 0}, 0},
        {"only the first of two 0xd.2 entries counts", {{0xd, 1, 0x2, 0, 0, 0, 1}, {0xd, 2, 256, 576, 0, 0}, {0xd, 2, 1000, 576, 0, 0}},
         0xd, 0, 0, OSXSAVE, 7, 0, {}, 0xd, 1, 0, {0x2, 832, 0, 0}, 0},
        {"XCR0 names a component without an entry", {{0xd, 0, 0, 0, 0, 0, 1}},
         0xd, 0, 0, OSXSAVE, 7, 0, {}, 0xd, 0, -22, {}, 0},
        {"0xd.1 with neither XSAVEC nor XSAVES", {{0xd, 1, 0x1, 0, 0, 0, 1}},
         0xd, 0, 0, OSXSAVE, 3, 0, {}, 0xd, 1, -22, {}, 0},
        {"0xd.0 for another XCR0 is passed over: zeros and the computed size", {{0xd, 0, 9, 9, 9, 9, 7}},
         0xd, 0, 0, OSXSAVE, 3, 0, {}, 0xd, 0, 0, {0, 0x240, 0, 0}, 0},
        {"0xd.1 for another XCR0 is passed over for the next",
         {{0xd, 1, 0x8, 9, 9, 9, 7}, {0xd, 1, 0x2, 0, 0, 0, 1}, {0xd, 2, 256, 576, 0, 0}},
         0xd, 0, 0, OSXSAVE, 7, 0, {}, 0xd, 1, 0, {0x2, 832, 0, 0}, 0},
        {"0xd.1 with XSS is passed over for the next",
         {{0xd, 1, 0x8, 9, 9, 9, 3, 0x800}, {0xd, 1, 0x2, 0, 0, 0, 3}, {0xd, 2, 256, 576, 0, 0}},
         0xd, 0, 0, OSXSAVE, 7, 0, {}, 0xd, 1, 0, {0x2, 832, 0, 0}, 0},
        {"0xd.0 with XSS is passed over for the next", {{0xd, 0, 9, 9, 9, 9, 1, 0x100}, {0xd, 0, 5, 0, 6, 0, 3}},
         0xd, 0, 0, 0, 7, 0, {}, 0xd, 0, 0, {5, 0x240, 6, 0}, 0},
        {"without CR4.OSXSAVE XCR0 counts as x87 only", {{0xd, 0, 1, 0, 0, 0, 1}},
         0xd, 0, 0, 0, 7, 0, {}, 0xd, 0, 0, {1, 0x240, 0, 0}, 0},
        {"0xd.2 is an ordinary indexed subleaf", {{0xd, 2, 256, 576, 0, 0, 7}},
         0xd, 0, 0, OSXSAVE, 7, 0, {}, 0xd, 2, 0, {256, 576, 0, 0}, 0},
    };
    for (const cpuid_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Googletest calls SetUp once per test, not per row; without this call the exits of one
        // row would be counted in the next.
        SetUp();
        load_cpuid_table(c.table);
        // The maxima decide what an absent leaf means. Leaf 0xb is zeros plus the hypervisor's EDX
        // when the maximum is 0xd, but plain zeros without a request when it is 0xa.
        cpuid_std_range_max = c.std_max;
        cpuid_hyp_range_max = c.hyp_max;
        cpuid_ext_range_max = c.ext_max;
        fake_cpu &cpu = the_fake_cpu();
        cpu.cr4 = c.cr4;
        cpu.msrs[MSR_IA32_XSS] = c.xss;
        the_fake_hypervisor().xcr0 = c.xcr0;
        for (const hv_answer &a : c.hv)
            cpu.set_cpuid(a.fn, a.sub, a.r);

        // The filler makes a register that snp_cpuid fails to write show up where zeros are
        // expected.
        cpuid_leaf leaf = {c.fn, c.sub, 0xa5a5a5a5, 0xa5a5a5a5, 0xa5a5a5a5, 0xa5a5a5a5};
        guest_stop s = run_guest([&] { EXPECT_EQ(snp_cpuid(nullptr, nullptr, &leaf), c.rc); });
        ASSERT_FALSE(s.halted);
        if (c.rc == 0)
            EXPECT_EQ((regs4{leaf.eax, leaf.ebx, leaf.ecx, leaf.edx}), c.out)
                << std::hex << leaf.eax << " " << leaf.ebx << " " << leaf.ecx << " " << leaf.edx;
        // Over the MSR protocol one CPUID request takes four exits, one for each register, even if
        // only EDX is used in the end.
        EXPECT_EQ(the_fake_hypervisor().exits.size(), 4 * c.hv_requests);
        // XGETBV raises #UD while CR4.OSXSAVE is clear, so XCR0 must not be read then.
        if ((c.cr4 & OSXSAVE) == 0)
            EXPECT_TRUE(the_fake_hypervisor().xgetbv_log.empty());
    }
}

TEST_F(SnpCpuid, NoTableLeavesTheResultsAlone)
{
    cpuid_leaf leaf = {0x1, 0, 1, 2, 3, 4};
    // Without a table the call fails with -95, whereas a leaf missing from an existing table
    // succeeds with zeros. Leaf 1 is a sharp choice, as it would otherwise go to the hypervisor.
    EXPECT_EQ(snp_cpuid(nullptr, nullptr, &leaf), -95);
    EXPECT_EQ(leaf.eax, 1u);
    EXPECT_EQ(leaf.edx, 4u);
    EXPECT_TRUE(the_fake_hypervisor().exits.empty());
}

TEST_F(SnpCpuid, EntriesPastTheCountAreNeverRead)
{
    load_cpuid_table({{0x0, 0, 0xd, 0, 0, 0}, {0x6, 0, 0x66, 0, 0, 0}});
    // Both rows are loaded first, so the leaf 6 entry stays in memory just behind the lowered
    // count. Reading it would return 0x66 instead of 0.
    cpuid_table_copy.count = 1;
    cpuid_std_range_max = 0xd;
    cpuid_leaf leaf = {0x6, 0, 0, 0, 0, 0};
    EXPECT_EQ(snp_cpuid(nullptr, nullptr, &leaf), 0);
    EXPECT_EQ(leaf.eax, 0u);
}

// With a GHCB the values the table cannot hold come through the page, and
// leaf 0xb is asked for subleaf 0 whatever the request's subleaf.
TEST_F(SnpCpuid, HypervisorRequestsGoThroughTheGivenGhcb)
{
    use_host_ghcb();
    load_cpuid_table({{0x0, 0, 0xd, 0, 0, 0}});
    cpuid_std_range_max = 0xd;
    // Starts as all ones so that the zero checked below proves that the responder ran and saw
    // subleaf 0.
    uint64_t seen_rcx = ~0ull;
    the_fake_hypervisor().ghcb_responders[GHCB_EXIT_CPUID] = [&](ghcb *g) {
        seen_rcx = g->rcx;
        EXPECT_EQ(g->rax, 0xbu);
        GHCB_SET(g, rax, 1);
        GHCB_SET(g, rbx, 2);
        GHCB_SET(g, rcx, 3);
        GHCB_SET(g, rdx, 0x99);
        g->sw_exit_info_1 = 0;
    };
    es_em_ctxt ctxt{};
    cpuid_leaf leaf = {0xb, 2, 0, 0, 0, 0};
    EXPECT_EQ(snp_cpuid(&host_ghcb, &ctxt, &leaf), 0);
    EXPECT_EQ(seen_rcx, 0u);
    EXPECT_EQ(leaf.edx, 0x99u);
    // Only EDX is taken from the answer; the responder's EAX of 1 must not get through.
    EXPECT_EQ(leaf.eax, 0u);
    ASSERT_EQ(the_fake_hypervisor().exits.size(), 1u);
    EXPECT_EQ(the_fake_hypervisor().exits[0], (uint64_t)(uintptr_t)&host_ghcb);
}

} // namespace
