// The GHCB MSR protocol: one 64-bit value each way through the GHCB MSR,
// used before a GHCB page exists and for termination.
#include "arch/cc_primitives.h"
#include "confidential/sev/sev.h"

u64 ghcb_msr_exchange(u64 request)
{
    prim_wrmsr(GHCB_MSR, request);
    prim_vmgexit();
    return prim_rdmsr(GHCB_MSR);
}

// The set and the reason are masked to their 4 and 8 bits, so that no value
// can spill into another field of the request.
void sev_es_terminate(u32 set, u32 reason)
{
    u64 request = GHCB_PROTO_TERMINATE | ((u64)(set & 0xf) << 12) | ((u64)(reason & 0xff) << 16);
    prim_wrmsr(GHCB_MSR, request);
    prim_vmgexit();
    for (;;)
        prim_hlt();
}

// Leaves whose answer depends on the subleaf: the MSR protocol cannot ask
// for any subleaf but 0 of them, and the SNP CPUID table matches their
// subleaf.
bool cpuid_leaf_is_indexed(u32 fn)
{
    switch (fn) {
    case 0x4: case 0x7: case 0xb: case 0xd: case 0xf: case 0x10: case 0x12: case 0x14:
    case 0x17: case 0x18: case 0x1d: case 0x1e: case 0x1f: case 0x24: case 0x8000001d:
        return true;
    default:
        return false;
    }
}

int __sev_cpuid_hv_msr(cpuid_leaf *leaf)
{
    if (leaf->subfn != 0 && cpuid_leaf_is_indexed(leaf->fn))
        return -22;
    u32 *out[4] = {&leaf->eax, &leaf->ebx, &leaf->ecx, &leaf->edx};
    for (u64 reg = 0; reg < 4; reg++) {
        u64 reply = ghcb_msr_exchange((u64)leaf->fn << 32 | reg << 30 | GHCB_PROTO_CPUID_REQ);
        if ((reply & GHCB_MSR_CODE_MASK) != GHCB_PROTO_CPUID_RESP)
            return -5;
        *out[reg] = (u32)(reply >> 32);
    }
    return 0;
}
