// CPUID of an SNP guest answered from the CPUID table that firmware handed
// over (copied by start-up into cpuid_table_copy), with the few values that
// depend on the processor or on the guest's control registers fixed up
// afterwards.
#include "arch/cc_primitives.h"
#include "confidential/sev/runtime/sev_runtime.h"

#define CPUID_1_EBX_APIC_ID 0xff000000u
#define CPUID_1_ECX_OSXSAVE (1u << 27)
#define CPUID_1_EDX_APIC (1u << 9)
#define CPUID_7_ECX_OSPKE (1u << 4)

// Leaf 0xd subleaves 0 and 1 describe XSAVE for one XCR0/XSS pair; the
// table holds them for XCR0 = x87 (1) or x87|SSE (3) and no XSS, and the
// size is worked out for the running XCR0 afterwards.
static bool entry_matches(const snp_cpuid_fn *e, const cpuid_leaf *leaf)
{
    if (e->eax_in != leaf->fn)
        return false;
    if (!cpuid_leaf_is_indexed(leaf->fn))
        return true;
    if (e->ecx_in != leaf->subfn)
        return false;
    if (leaf->fn == 0xd && (e->ecx_in == 0 || e->ecx_in == 1))
        return (e->xcr0_in == 1 || e->xcr0_in == 3) && e->xss_in == 0;
    return true;
}

static bool snp_cpuid_lookup(cpuid_leaf *leaf)
{
    for (u32 i = 0; i < cpuid_table_copy.count; i++) {
        const snp_cpuid_fn *e = &cpuid_table_copy.fn[i];
        if (entry_matches(e, leaf)) {
            leaf->eax = e->eax;
            leaf->ebx = e->ebx;
            leaf->ecx = e->ecx;
            leaf->edx = e->edx;
            return true;
        }
    }
    return false;
}

static bool in_covered_range(u32 fn)
{
    return fn <= cpuid_std_range_max || (fn >= 0x40000000u && fn <= cpuid_hyp_range_max) ||
           (fn >= 0x80000000u && fn <= cpuid_ext_range_max);
}

static cpuid_leaf ask_hypervisor(ghcb *g, es_em_ctxt *ctxt, u32 fn, u32 subfn)
{
    cpuid_leaf hv = {fn, subfn, 0, 0, 0, 0};
    sev_cpuid_from_hypervisor(g, ctxt, &hv);
    return hv;
}

static int snp_cpuid_postprocess(ghcb *g, es_em_ctxt *ctxt, cpuid_leaf *leaf)
{
    unsigned long cr4 = prim_read_cr4();
    switch (leaf->fn) {
    case 0x1: {
        cpuid_leaf hv = ask_hypervisor(g, ctxt, leaf->fn, leaf->subfn);
        leaf->ebx = (hv.ebx & CPUID_1_EBX_APIC_ID) | (leaf->ebx & ~CPUID_1_EBX_APIC_ID);
        leaf->edx = (hv.edx & CPUID_1_EDX_APIC) | (leaf->edx & ~CPUID_1_EDX_APIC);
        if (cr4 & CR4_OSXSAVE_BIT)
            leaf->ecx |= CPUID_1_ECX_OSXSAVE;
        break;
    }
    case 0x7:
        leaf->ecx &= ~CPUID_7_ECX_OSPKE;
        if (cr4 & CR4_PKE)
            leaf->ecx |= CPUID_7_ECX_OSPKE;
        break;
    case 0xb:
        leaf->edx = ask_hypervisor(g, ctxt, 0xb, 0).edx;
        break;
    case 0xd:
        if (leaf->subfn == 0 || leaf->subfn == 1) {
            u32 size;
            if (!snp_cpuid_xsave_size(leaf->subfn, leaf->eax, &size))
                return -22;
            leaf->ebx = size;
        }
        break;
    case 0x8000001e: {
        cpuid_leaf hv = ask_hypervisor(g, ctxt, leaf->fn, leaf->subfn);
        leaf->eax = hv.eax;
        leaf->ebx = (leaf->ebx & ~0xffu) | (hv.ebx & 0xff);
        leaf->ecx = (leaf->ecx & ~0xffu) | (hv.ecx & 0xff);
        break;
    }
    default:
        break;
    }
    return 0;
}

int snp_cpuid(ghcb *g, es_em_ctxt *ctxt, cpuid_leaf *leaf)
{
    if (cpuid_table_copy.count == 0)
        return -95;
    if (!snp_cpuid_lookup(leaf)) {
        leaf->eax = leaf->ebx = leaf->ecx = leaf->edx = 0;
        if (!in_covered_range(leaf->fn))
            return 0;
    }
    return snp_cpuid_postprocess(g, ctxt, leaf);
}
