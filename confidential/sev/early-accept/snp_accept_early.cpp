// SEV-SNP acceptance page by page over the GHCB MSR protocol, for the EFI
// road before SEV start-up.
#include "cc/snp_accept_early.h"

#include "arch/cc_primitives.h"
#include "confidential/sev/startup/cc_blob.h"
#include "confidential/sev/sev.h"

// Initialised data, like the rest of the SEV state.
__attribute__((section(".data"))) u8 snp_early_acceptance = 0;

static constexpr u64 PAGE = 0x1000;
static constexpr u64 PSC_PFN_MASK = 0x000ffffffffff000ull; // bits 51:12
static constexpr u64 PSC_OP_PRIVATE = 1ull << 52;

void snp_prepare_early_acceptance(u64 sev_status, u64 cc_blob)
{
    snp_early_acceptance = (sev_status & SEV_STATUS_SNP) != 0;
    // Below VMPL0 every validation goes to the SVSM, which only the blob
    // names; SEV start-up takes the same blob again later.
    if (snp_early_acceptance && cc_blob)
        snp_take_svsm(cc_blob);
}

static void snp_page_private_by_msr(u64 page)
{
    u64 reply = ghcb_msr_exchange((page & PSC_PFN_MASK) | PSC_OP_PRIVATE | GHCB_PROTO_PSC_REQ);
    if ((reply & GHCB_MSR_CODE_MASK) != GHCB_PROTO_PSC_RESP || (reply >> 32) != 0)
        sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_PSC);
}

void snp_accept_memory_early(u64 start, u64 end)
{
    if (start >= end)
        return;
    // The firmware may have registered its own GHCB in the MSR.
    u64 saved = prim_rdmsr(GHCB_MSR);
    u64 page = start & ~(PAGE - 1);
    u64 pages = (end - 1 - page) / PAGE + 1;
    for (u64 i = 0; i < pages; i++, page += PAGE) {
        snp_page_private_by_msr(page);
        pvalidate_4k_page(page, page, true);
    }
    prim_wrmsr(GHCB_MSR, saved);
}
