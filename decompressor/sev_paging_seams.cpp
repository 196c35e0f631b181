// Plain-machine behaviour of the confidential-guest calls that the page
// tables and interrupt tables make: no encryption bit, nothing to map or
// check, no GHCB page, no page-state changes. Confidential-guest support
// replaces this file.
#include "arch/primitives.h"
#include "decompressor/sev_paging_seams.h"

// Initialised data: set before the self-copy, which must carry it.
__attribute__((section(".data"))) u64 encryption_mask = 0;

u64 sev_map_cc_blob_and_verify(u64 top_table) { return top_table; }
void snp_enforce_features(void) {}
bool sev_es_is_ghcb_page(u64) { return false; }
void snp_make_page_shared(u64) {}
void snp_make_page_private(u64) {}
void sev_es_unmap_boot_ghcb(void) {}

// A plain machine raises no #VC; should one arrive, stop here.
static BOOT_NORETURN void halt_for_ever(void)
{
    for (;;)
        prim_hlt();
}

extern "C" void do_vc_no_ghcb(pt_regs *, unsigned long) { halt_for_ever(); }
extern "C" void do_vc_with_ghcb(pt_regs *, unsigned long) { halt_for_ever(); }
