// The SNP features that the platform may switch on for a guest, and the
// decompressor's refusal of any that the image and the kernel proper do not
// support: a termination request naming them, through the boot GHCB.
#include "arch/cc_primitives.h"
#include "confidential/sev/runtime/sev_runtime.h"

u64 snp_unsupported_status_bits(u64 status)
{
    if (!(status & SEV_STATUS_SNP))
        return 0;
    return status & SNP_UNSUPPORTED_STATUS_MASK;
}

void snp_enforce_features(void)
{
    u64 bits = snp_unsupported_status_bits(sev_status_word);
    if (!bits)
        return;
    if (ghcb_version < 2)
        sev_es_terminate(TERM_SET_GENERAL, TERM_GENERAL_SNP_UNSUPPORTED);
    if (!boot_ghcb_ptr && !sev_es_setup_boot_ghcb())
        sev_es_terminate(TERM_SET_GENERAL, TERM_GENERAL_SNP_UNSUPPORTED);

    ghcb *g = boot_ghcb_ptr;
    g->sw_exit_code = 0;
    __builtin_memset(g->valid_bitmap, 0, sizeof(g->valid_bitmap));
    // The hypervisor reads the request by the page's version and layout:
    // both are written as for every other request.
    g->protocol_version = ghcb_version;
    g->ghcb_usage = 0;
    GHCB_SET(g, sw_exit_code, GHCB_EXIT_TERMINATE_FEATURES);
    GHCB_SET(g, sw_exit_info_1, GHCB_TERMINATE_FEATURES_INFO);
    GHCB_SET(g, sw_exit_info_2, bits);

    prim_wrmsr(GHCB_MSR, (u64)(uptr)g);
    prim_vmgexit();
    for (;;)
        prim_hlt();
}
