// The boot GHCB page: its set-up and the generic request through it with the
// classification of the hypervisor's answer.
#include "arch/cc_primitives.h"
#include "confidential/decoder/inat.h"
#include "confidential/sev/sev.h"
#include "confidential/sev/startup/sev_event.h"

// Zero-initialised: the relocated head clears both.
__attribute__((aligned(4096))) ghcb boot_ghcb_area;
// Null until set-up has made the page shared and cleared it; while it is null,
// svsm_perform_validation_call uses the MSR protocol instead.
ghcb *boot_ghcb_ptr;

bool sev_es_setup_boot_ghcb(void)
{
    if (map_page_decrypted((u64)(uptr)&boot_ghcb_area))
        return false;
    // Cleared only after the remap: zeros written through the encrypted mapping would not read
    // back as zeros through the decrypted one.
    __builtin_memset(&boot_ghcb_area, 0, sizeof(boot_ghcb_area));
    inat_tables_init();
    boot_ghcb_ptr = &boot_ghcb_area;

    if (sev_status_word & SEV_STATUS_SNP) {
        u64 pa = (u64)(uptr)&boot_ghcb_area;
        // Page alignment leaves bits 11:0 free for the code: a page at 0x1234000 sends 0x1234012
        // and must get back 0x1234013, the same frame number.
        u64 reply = ghcb_msr_exchange(pa | GHCB_PROTO_REGISTER_REQ);
        if ((reply & GHCB_MSR_CODE_MASK) != GHCB_PROTO_REGISTER_RESP || (reply >> 12) != (pa >> 12))
            sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_REGISTER);
    }
    return true;
}

es_result sev_es_ghcb_hv_call(ghcb *g, es_em_ctxt *ctxt, u64 exit_code, u64 exit_info_1, u64 exit_info_2)
{
    g->ghcb_usage = 0;
    g->protocol_version = ghcb_version;
    GHCB_SET(g, sw_exit_code, exit_code);
    GHCB_SET(g, sw_exit_info_1, exit_info_1);
    GHCB_SET(g, sw_exit_info_2, exit_info_2);

    prim_wrmsr(GHCB_MSR, (u64)(uptr)g);
    prim_vmgexit();

    switch ((u32)g->sw_exit_info_1) {
    case 0:
        return ES_OK;
    case 1: {
        u64 event = g->sw_exit_info_2;
        if (!sev_event_is_requested_exception(event))
            return ES_VMM_ERROR;
        // An event of 0x80000b0d, for example, is a #GP: vector 0x0d, type 3, error code in bits
        // 63:32. With bit 11 clear, ctxt->fi.error_code keeps its old value.
        ctxt->fi.vector = event & SEV_EVENT_VECTOR_MASK;
        if (event & SEV_EVENT_ERROR_CODE_VALID)
            ctxt->fi.error_code = event >> 32;
        return ES_EXCEPTION;
    }
    default:
        return ES_VMM_ERROR;
    }
}
