// SNP's side of memory acceptance: a range is made private in batches of up
// to 64 page-state entries (2 MiB wherever the range allows), each batch
// changed by the hypervisor through the GHCB and then validated before the
// next one is built.
#include "confidential/sev/runtime/snp_psc.h"

// Fills the descriptor from *cur on; returns with *cur past the last entry.
static void snp_build_batch(snp_psc_desc *desc, u64 *cur, u64 end)
{
    __builtin_memset(&desc->hdr, 0, sizeof(desc->hdr));
    u32 n = 0;
    while (n < SNP_PSC_ENTRIES && *cur < end) {
        bool big = !(*cur & (SNP_PAGE_2M - 1)) && end - *cur >= SNP_PAGE_2M;
        desc->entries[n++] =
            (*cur & PSC_ENTRY_GFN_MASK) | SNP_PAGE_STATE_PRIVATE << PSC_ENTRY_OP_SHIFT | (big ? PSC_ENTRY_2M : 0);
        *cur += big ? SNP_PAGE_2M : 0x1000;
    }
    desc->hdr.end_entry = (u16)(n - 1);
    desc->hdr.cur_entry = 0;
}

// The hypervisor works through the shared copy and advances its cur_entry;
// every call must make progress and leave the end where it was, so that the
// number of calls is bounded by the number of entries.
void snp_psc_through_ghcb(ghcb *g, const snp_psc_desc *desc)
{
    g->sw_exit_code = 0;
    __builtin_memset(g->valid_bitmap, 0, sizeof(g->valid_bitmap));
    __builtin_memcpy(g->shared_buffer, desc, sizeof(*desc));
    volatile psc_hdr *shared = (volatile psc_hdr *)g->shared_buffer;
    u16 end = shared->end_entry;
    u16 cur = shared->cur_entry;

    es_em_ctxt ctxt;
    __builtin_memset(&ctxt, 0, sizeof(ctxt));
    while (shared->cur_entry <= shared->end_entry) {
        GHCB_SET(g, sw_scratch, (u64)(uptr)g->shared_buffer);
        if (sev_es_ghcb_hv_call(g, &ctxt, GHCB_EXIT_PSC, 0, 0) != ES_OK || g->sw_exit_info_2 != 0)
            snp_psc_fail();
        if (shared->reserved != 0 || shared->end_entry != end || shared->cur_entry <= cur)
            snp_psc_fail();
        cur = shared->cur_entry;
    }
}

void snp_accept_memory(u64 start, u64 end)
{
    snp_psc_desc desc;
    __builtin_memset(&desc, 0, sizeof(desc));
    if (!boot_ghcb_ptr && !sev_es_setup_boot_ghcb())
        snp_psc_fail();

    u64 cur = start;
    while (cur < end) {
        snp_build_batch(&desc, &cur, end);
        snp_psc_through_ghcb(boot_ghcb_ptr, &desc);
        snp_validate_batch(&desc);
    }
}
