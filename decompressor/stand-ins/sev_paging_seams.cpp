// Plain-machine behaviour of the confidential-guest calls that the page
// tables and interrupt tables make and that are still to come: no SNP
// features to enforce, no GHCB page, no page-state changes. All weak: the
// definitions of confidential-guest support take their place wherever both
// are linked. (The encryption mask and the blob mapping with its C-bit check
// are in confidential/.)
#include "arch/primitives.h"
#include "cc/sev_paging_seams.h"

__attribute__((weak)) void snp_enforce_features(void) {}
__attribute__((weak)) bool sev_es_is_ghcb_page(u64) { return false; }
__attribute__((weak)) void snp_make_page_shared(u64) {}
__attribute__((weak)) void snp_make_page_private(u64) {}
__attribute__((weak)) void sev_es_unmap_boot_ghcb(void) {}

// A plain machine raises no #VC; should one arrive, stop here.
static BOOT_NORETURN void halt_for_ever(void)
{
    for (;;)
        prim_hlt();
}

extern "C" __attribute__((weak)) void do_vc_no_ghcb(pt_regs *, unsigned long) { halt_for_ever(); }
extern "C" __attribute__((weak)) void do_vc_with_ghcb(pt_regs *, unsigned long) { halt_for_ever(); }
