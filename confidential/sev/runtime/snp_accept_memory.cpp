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

// The shared header as one read: the hypervisor may write it at any time,
// so each round checks and acts on this one copy.
static psc_hdr psc_read_shared_header(const ghcb *g)
{
    u64 raw = *(const volatile u64 *)g->shared_buffer;
    psc_hdr h;
    __builtin_memcpy(&h, &raw, sizeof(h));
    return h;
}

// Where the hypervisor stands: the entry at cur_entry and, inside a 2 MiB
// entry that it processes in part, that entry's cur_page.
static u32 psc_position(const ghcb *g, u16 cur_entry)
{
    const volatile u64 *entries = (const volatile u64 *)(g->shared_buffer + sizeof(psc_hdr));
    return (u32)cur_entry << PSC_ENTRY_CUR_PAGE_BITS | (u32)(entries[cur_entry] & PSC_ENTRY_CUR_PAGE_MASK);
}

// The hypervisor works through the shared copy, advancing cur_entry, or
// only the cur_page of a 2 MiB entry it processes in part; every call must
// move that position on and leave the end where it was, so that the number
// of calls is bounded by the number of pages.
void snp_psc_through_ghcb(ghcb *g, const snp_psc_desc *desc)
{
    g->sw_exit_code = 0;
    __builtin_memset(g->valid_bitmap, 0, sizeof(g->valid_bitmap));
    __builtin_memcpy(g->shared_buffer, desc, sizeof(*desc));
    u16 end = desc->hdr.end_entry;
    u32 position = (u32)desc->hdr.cur_entry << PSC_ENTRY_CUR_PAGE_BITS; // the guest's entries: cur_page 0

    es_em_ctxt ctxt;
    __builtin_memset(&ctxt, 0, sizeof(ctxt));
    for (psc_hdr h = desc->hdr; h.cur_entry <= end;) {
        GHCB_SET(g, sw_scratch, (u64)(uptr)g->shared_buffer);
        if (sev_es_ghcb_hv_call(g, &ctxt, GHCB_EXIT_PSC, 0, 0) != ES_OK || g->sw_exit_info_2 != 0)
            snp_psc_fail();
        h = psc_read_shared_header(g);
        if (h.reserved != 0 || h.end_entry != end)
            snp_psc_fail();
        if (h.cur_entry > end)
            break;
        u32 next = psc_position(g, h.cur_entry);
        if (next <= position)
            snp_psc_fail();
        position = next;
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
