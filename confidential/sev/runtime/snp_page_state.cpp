// The page-state changes of single 4 KiB pages that the boot page tables
// make when they flip a page's encryption bit (the GHCB page): always over
// the MSR protocol, a page becoming private before it is validated and
// losing its validation before it becomes shared.
#include "confidential/sev/runtime/snp_psc.h"

bool snp_is_active(void) { return (sev_status_word & SEV_STATUS_SNP) != 0; }

void snp_psc_fail(void) { sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_PSC); }
void snp_validate_fail(void) { sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_PVALIDATE); }

static void snp_psc_msr(u64 address, u64 operation)
{
    u64 reply = ghcb_msr_exchange((address & SNP_PSC_MSR_GFN_MASK) | operation << SNP_PSC_MSR_OP_SHIFT |
                                  GHCB_PROTO_PSC_REQ);
    if ((reply & GHCB_MSR_CODE_MASK) != GHCB_PROTO_PSC_RESP || (reply >> 32) != 0)
        snp_psc_fail();
}

void snp_make_page_private(u64 address)
{
    if (!snp_is_active())
        return;
    snp_psc_msr(address, SNP_PAGE_STATE_PRIVATE);
    pvalidate_4k_page(address, address, true);
}

void snp_make_page_shared(u64 address)
{
    if (!snp_is_active())
        return;
    pvalidate_4k_page(address, address, false);
    snp_psc_msr(address, SNP_PAGE_STATE_SHARED);
}
