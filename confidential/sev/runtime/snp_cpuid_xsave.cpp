// The XSAVE area size of CPUID leaf 0xd for the guest's own XCR0 (and
// IA32_XSS for the compacted form), added up from the table's per-component
// entries 0xd.2 to 0xd.63.
#include "arch/cc_primitives.h"
#include "confidential/sev/runtime/sev_runtime.h"

#define XSAVE_LEGACY_AND_HEADER 0x240u
#define CPUID_D1_EAX_XSAVEC (1u << 1)
#define CPUID_D1_EAX_XSAVES (1u << 3)
// x87 and SSE live in the legacy area and have no component entry.
#define XFEATURES_LEGACY 0x3ull

bool snp_cpuid_xsave_size(u32 subfn, u32 eax, u32 *size)
{
    u64 xcr0 = (prim_read_cr4() & CR4_OSXSAVE_BIT) ? prim_xgetbv(0) : 1;
    u64 features;
    bool compacted;
    if (subfn == 0) {
        features = xcr0;
        compacted = false;
    } else if (eax & CPUID_D1_EAX_XSAVES) {
        features = xcr0 | prim_rdmsr(MSR_IA32_XSS);
        compacted = true;
    } else if (eax & CPUID_D1_EAX_XSAVEC) {
        features = xcr0;
        compacted = true;
    } else {
        return false;
    }

    u32 total = XSAVE_LEGACY_AND_HEADER;
    u64 found = 0;
    for (u32 i = 0; i < cpuid_table_copy.count; i++) {
        const snp_cpuid_fn *e = &cpuid_table_copy.fn[i];
        if (e->eax_in != 0xd || e->ecx_in < 2 || e->ecx_in > 63)
            continue;
        u64 bit = 1ull << e->ecx_in;
        if (!(features & bit) || (found & bit))
            continue;
        found |= bit;
        if (compacted)
            total += e->eax;
        else if (e->eax + e->ebx > total)
            total = e->eax + e->ebx;
    }
    if (found != (features & ~XFEATURES_LEGACY))
        return false;
    *size = total;
    return true;
}
