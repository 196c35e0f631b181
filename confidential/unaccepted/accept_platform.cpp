// One acceptance on the platform the guest runs on: a TDX guest (probed
// once through CPUID leaf 0x21) or an SEV-SNP guest; anything else cannot
// accept memory and stops.
#include "arch/primitives.h"
#include "cc/snp_accept_early.h"
#include "cc/unaccepted_memory.h"
#include "decompressor/runtime/early_console.h"
#include "efi/efi_stub_services.h"

u8 accept_platform_probed;
u8 accept_platform_is_tdx;

static constexpr u32 TDX_GUEST_LEAF = 0x21;

// EBX, EDX, ECX of leaf 0x21 spell "IntelTDX    " in a TDX guest.
static bool cpuid_reports_tdx_guest(void)
{
    cpuid_regs r;
    prim_cpuid(TDX_GUEST_LEAF, 0, &r);
    const u32 expected[3] = {0x65746e49 /* "Inte" */, 0x5844546c /* "lTDX" */, 0x20202020 /* "    " */};
    return r.ebx == expected[0] && r.edx == expected[1] && r.ecx == expected[2];
}

void platform_accept_memory(u64 start, u64 end)
{
    if (!accept_platform_probed) {
        accept_platform_is_tdx = cpuid_reports_tdx_guest();
        accept_platform_probed = 1;
    }
    if (accept_platform_is_tdx) {
        if (!tdx_accept_memory(start, end))
            boot_fatal_printf(UNACCEPTED_MSG_TDX_FAILED);
        return;
    }
    // On the EFI road an SNP guest converts its memory map before SEV
    // start-up, under the firmware's page tables: page by page then.
    if (snp_early_acceptance) {
        snp_accept_memory_early(start, end);
        return;
    }
    if (snp_is_active()) {
        snp_accept_memory(start, end);
        return;
    }
    boot_fatal(UNACCEPTED_MSG_UNKNOWN_PLATFORM);
}
