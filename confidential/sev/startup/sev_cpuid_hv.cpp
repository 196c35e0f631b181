// CPUID answered by the hypervisor: over the MSR protocol without a GHCB,
// through the GHCB page with one.
#include "arch/cc_primitives.h"
#include "confidential/sev/sev.h"

#define CR4_OSXSAVE (1ul << 18)

static void cpuid_through_ghcb(ghcb *g, es_em_ctxt *ctxt, cpuid_leaf *leaf)
{
    GHCB_SET(g, rax, leaf->fn);
    GHCB_SET(g, rcx, leaf->subfn);
    // Leaf 0xd answers depend on XCR0. XGETBV faults while CR4.OSXSAVE is clear, so 1, the
    // x87-only value, is sent then.
    GHCB_SET(g, xcr0, (prim_read_cr4() & CR4_OSXSAVE) ? prim_xgetbv(0) : 1);

    if (sev_es_ghcb_hv_call(g, ctxt, GHCB_EXIT_CPUID, 0, 0) != ES_OK)
        sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_CPUID_HV);
    if (!ghcb_is_valid(g, GHCB_VALID_BIT(rax)) || !ghcb_is_valid(g, GHCB_VALID_BIT(rbx)) ||
        !ghcb_is_valid(g, GHCB_VALID_BIT(rcx)) || !ghcb_is_valid(g, GHCB_VALID_BIT(rdx)))
        sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_CPUID_HV);

    leaf->eax = (u32)g->rax;
    leaf->ebx = (u32)g->rbx;
    leaf->ecx = (u32)g->rcx;
    leaf->edx = (u32)g->rdx;
}

// Returns only with the leaf filled in; a failure on either path stops the machine. Without a
// GHCB, leaf 7 subleaf 1 is such a failure, since __sev_cpuid_hv_msr refuses non-zero subleaves of
// indexed leaves.
void sev_cpuid_from_hypervisor(ghcb *g, es_em_ctxt *ctxt, cpuid_leaf *leaf)
{
    if (g) {
        cpuid_through_ghcb(g, ctxt, leaf);
        return;
    }
    if (__sev_cpuid_hv_msr(leaf))
        sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_CPUID_HV);
}
