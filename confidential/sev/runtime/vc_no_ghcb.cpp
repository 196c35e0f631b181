// The #VC handler of the first stage, before the image has moved itself:
// no GHCB page exists yet, so it serves CPUID alone, from the SNP CPUID table
// or over the MSR protocol.
#include "confidential/sev/runtime/sev_runtime.h"
#include "confidential/sev/runtime/vc_emulate.h"

#define CPUID_EXT_MAX_LEAF 0x80000000u
#define CPUID_SEV_LEAF 0x8000001fu

static void vc_no_ghcb_fail(void) { sev_es_terminate(TERM_SET_GENERAL, TERM_GENERAL_VC_UNHANDLED); }

// The SEV code relies on these two answers; a hypervisor that fakes them
// away is not trusted with anything else.
static bool cpuid_answer_sane(const cpuid_leaf *leaf)
{
    if (leaf->fn == CPUID_EXT_MAX_LEAF && leaf->eax < CPUID_SEV_LEAF)
        return false;
    if (leaf->fn == CPUID_SEV_LEAF && !(leaf->eax & (1u << 1)))
        return false;
    return true;
}

extern "C" void do_vc_no_ghcb(pt_regs *regs, unsigned long exit_code)
{
    const u8 *ip = (const u8 *)(uptr)regs->ip;
    if (exit_code != GHCB_EXIT_CPUID || ip[0] != 0x0f || ip[1] != 0xa2)
        vc_no_ghcb_fail();

    cpuid_leaf leaf = {(u32)regs->ax, (u32)regs->cx, 0, 0, 0, 0};
    int r = snp_cpuid(nullptr, nullptr, &leaf);
    if (r == -95)
        r = __sev_cpuid_hv_msr(&leaf);
    if (r != 0)
        vc_no_ghcb_fail();

    regs->ax = leaf.eax;
    regs->bx = leaf.ebx;
    regs->cx = leaf.ecx;
    regs->dx = leaf.edx;
    if (!cpuid_answer_sane(&leaf))
        vc_no_ghcb_fail();
    regs->ip += 2;
}
