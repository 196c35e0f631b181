// Calls into the SVSM that runs at VMPL0 above the guest, and the
// validation of one 4 KiB page, done by PVALIDATE at VMPL0 and by the SVSM
// otherwise.
#include "arch/cc_primitives.h"
#include "confidential/sev/sev.h"
#include "confidential/sev/startup/sev_event.h"

#define FLAGS_IF 0x200ul

namespace {

enum svsm_attempt { SVSM_ATTEMPT_DONE, SVSM_ATTEMPT_REFUSED, SVSM_ATTEMPT_RETRY };

// Hands the call's inputs to the SVSM and records its outputs; returns the
// old call_pending (non-zero: the SVSM did not take the call).
u8 svsm_exchange(svsm_call *call)
{
    svsm_call_regs regs = {call->rax, call->rcx, call->rdx, call->r8, call->r9};
    u8 pending = prim_svsm_call(&regs, &call->caa->call_pending);
    call->rax_out = regs.rax;
    call->rcx_out = regs.rcx;
    call->rdx_out = regs.rdx;
    call->r8_out = regs.r8;
    call->r9_out = regs.r9;
    return pending;
}

svsm_attempt svsm_result(const svsm_call *call)
{
    if (call->rax_out == SVSM_SUCCESS)
        return SVSM_ATTEMPT_DONE;
    if (call->rax_out == SVSM_ERR_INCOMPLETE || call->rax_out == SVSM_ERR_BUSY)
        return SVSM_ATTEMPT_RETRY;
    return SVSM_ATTEMPT_REFUSED;
}

svsm_attempt svsm_attempt_ghcb(ghcb *g, svsm_call *call)
{
    g->sw_exit_code = 0;
    __builtin_memset(g->valid_bitmap, 0, sizeof(g->valid_bitmap));
    g->protocol_version = ghcb_version;
    g->ghcb_usage = 0;
    GHCB_SET(g, sw_exit_code, GHCB_EXIT_SVSM);
    GHCB_SET(g, sw_exit_info_1, 0);
    GHCB_SET(g, sw_exit_info_2, 0);

    prim_wrmsr(GHCB_MSR, (u64)(uptr)g);
    if (svsm_exchange(call))
        return SVSM_ATTEMPT_REFUSED;

    switch ((u32)g->sw_exit_info_1) {
    case 0:
        break;
    case 1:
        if (sev_event_is_requested_exception(g->sw_exit_info_2))
            boot_fatal_printf(SEV_MSG_HV_EXCEPTION);
        return SVSM_ATTEMPT_REFUSED;
    default:
        return SVSM_ATTEMPT_REFUSED;
    }
    return svsm_result(call);
}

svsm_attempt svsm_attempt_msr(svsm_call *call)
{
    u64 saved = prim_rdmsr(GHCB_MSR);
    prim_wrmsr(GHCB_MSR, GHCB_PROTO_VMPL_REQ); // VMPL 0 in bits 63:32
    u8 pending = svsm_exchange(call);
    u64 reply = prim_rdmsr(GHCB_MSR);
    prim_wrmsr(GHCB_MSR, saved);

    if (pending || (reply & GHCB_MSR_CODE_MASK) != GHCB_PROTO_VMPL_RESP || (reply >> 32) != 0)
        return SVSM_ATTEMPT_REFUSED;
    return svsm_result(call);
}

} // namespace

// Attempts until the SVSM is done or refuses. Retries are bounded by
// progress: only attempts in a row that leave the list's cur_index where it
// was count towards SVSM_CALL_ATTEMPTS (every attempt, for a call without a
// list); one that moves it on starts the count afresh.
int svsm_perform_validation_call(svsm_call *call, const svsm_pvalidate_call *list)
{
    u32 mark = list ? list->cur_index : 0;
    for (unsigned idle = 0; idle < SVSM_CALL_ATTEMPTS;) {
        svsm_attempt r = boot_ghcb_ptr ? svsm_attempt_ghcb(boot_ghcb_ptr, call) : svsm_attempt_msr(call);
        if (r == SVSM_ATTEMPT_DONE)
            return 0;
        if (r == SVSM_ATTEMPT_REFUSED)
            return -22;
        u32 index = list ? list->cur_index : 0;
        if (index > mark) {
            mark = index;
            idle = 0;
        } else {
            idle++;
        }
    }
    return -22;
}

int svsm_perform_call_protocol(svsm_call *call) { return svsm_perform_validation_call(call, nullptr); }

static void pvalidate_through_svsm(u64 paddr, bool validate)
{
    svsm_pvalidate_call *list = (svsm_pvalidate_call *)svsm_calling_area->svsm_buffer;
    list->num_entries = 1;
    list->cur_index = 0;
    __builtin_memset(list->rsvd, 0, sizeof(list->rsvd));
    list->entry[0] = (paddr >> 12) << SVSM_ENTRY_PFN_SHIFT | (validate ? SVSM_ENTRY_ACTION_VALIDATE : 0);

    svsm_call call = {};
    call.caa = svsm_calling_area;
    call.rax = SVSM_CORE_PVALIDATE;
    call.rcx = svsm_calling_area_pa + BOOT_OFFSET_OF(svsm_ca, svsm_buffer);
    if (svsm_perform_validation_call(&call, list))
        sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_PVALIDATE);
}

void pvalidate_4k_page(u64 vaddr, u64 paddr, bool validate)
{
    if (guest_vmpl == 0) {
        pvalidate_result r = prim_pvalidate(vaddr, RMP_PAGE_SIZE_4K, validate);
        if (r.rc != 0 || r.carry)
            sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_PVALIDATE);
        return;
    }
    unsigned long flags = prim_read_flags();
    prim_cli();
    pvalidate_through_svsm(paddr, validate);
    if (flags & FLAGS_IF)
        prim_write_flags(prim_read_flags() | FLAGS_IF);
}
