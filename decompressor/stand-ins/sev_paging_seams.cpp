// Plain-machine behaviour of the confidential-guest calls that the page
// tables and interrupt tables make: no encryption bit, nothing to map or
// check, no GHCB page, no page-state changes. All weak: the definitions of
// confidential-guest support take their place wherever both are linked.
#include "arch/primitives.h"
#include "cc/sev_paging_seams.h"

// Initialised data: set before the self-copy, which must carry it.
__attribute__((weak, section(".data"))) u64 encryption_mask = 0;

__attribute__((weak)) u64 sev_map_cc_blob_and_verify(u64 top_table) { return top_table; }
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
