// SEV detection and start-up: which of SEV, SEV-ES and SNP is active, the
// blob and CPUID table of an SNP guest, the GHCB protocol version, the SNP
// requirements on the hypervisor and the encryption mask.
#include "arch/cc_primitives.h"
#include "confidential/sev/sev.h"
#include "confidential/sev/startup/cc_blob.h"
#include "decompressor/runtime/early_console.h"

#define CPUID_SEV_LEAF 0x8000001fu
#define CPUID_SEV_BIT (1u << 1)

bool sev_cpuid_reports_sev(void)
{
    cpuid_regs r;
    prim_cpuid(0x80000000u, 0, &r);
    if (r.eax < CPUID_SEV_LEAF)
        return false;
    prim_cpuid(CPUID_SEV_LEAF, 0, &r);
    return (r.eax & CPUID_SEV_BIT) != 0;
}

u64 sev_read_status(void)
{
    if (!sev_cpuid_reports_sev())
        return 0;
    return prim_rdmsr(SEV_STATUS_MSR);
}

static u32 sev_c_bit_position(void)
{
    cpuid_regs r;
    prim_cpuid(CPUID_SEV_LEAF, 0, &r);
    return r.ebx & 0x3f;
}

// The version range over the MSR protocol; the guest speaks 1 to 2 and takes
// the highest both sides share.
static void sev_es_negotiate_protocol(void)
{
    u64 reply = ghcb_msr_exchange(GHCB_PROTO_INFO_REQ);
    u32 highest = (u32)(reply >> 48);
    u32 lowest = (u32)(reply >> 32) & 0xffff;
    u32 chosen = highest < GHCB_VERSION_MAX ? highest : GHCB_VERSION_MAX;
    if ((reply & GHCB_MSR_CODE_MASK) != GHCB_PROTO_INFO_RESP || highest == 0 || lowest > GHCB_VERSION_MAX ||
        chosen < lowest)
        sev_es_terminate(TERM_SET_GENERAL, TERM_GENERAL_PROTOCOL_RANGE);
    ghcb_version = (u16)chosen;
}

static void snp_check_hypervisor(void)
{
    if (ghcb_version < 2)
        sev_es_terminate(TERM_SET_GENERAL, TERM_GENERAL_SNP_UNSUPPORTED);
    u64 reply = ghcb_msr_exchange(GHCB_PROTO_FEATURES_REQ);
    u64 features = reply >> 12;
    if ((reply & GHCB_MSR_CODE_MASK) != GHCB_PROTO_FEATURES_RESP || !(features & GHCB_HV_FEATURE_SNP))
        sev_es_terminate(TERM_SET_GENERAL, TERM_GENERAL_SNP_UNSUPPORTED);
    if (!snp_runs_at_vmpl0() && (guest_vmpl == 0 || !(features & GHCB_HV_FEATURE_MULTI_VMPL)))
        sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_NOT_VMPL0);
}

// The status is read before the blob is looked at: RMPADJUST and the blob's
// termination requests exist only under SNP, so a blob handed to a machine
// without SNP is never checked (and never recorded).
extern "C" void sev_detect_and_enable(boot_params *bp)
{
    if (bp)
        bp->cc_blob_address = 0;
    if (!sev_cpuid_reports_sev())
        return;

    u64 status = prim_rdmsr(SEV_STATUS_MSR);
    u64 blob = bp ? sev_find_cc_blob(bp) : 0;
    if (blob && (status & SEV_STATUS_SNP)) {
        sev_take_cc_blob(bp, blob);
        if (!sev_cpuid_reports_sev())
            boot_fatal(SEV_MSG_BLOB_NOT_CPUID);
    } else if (!sev_cpuid_reports_sev()) {
        return;
    }

    u32 cbit = sev_c_bit_position();
    sev_status_word = status;
    if (!(status & SEV_STATUS_SEV))
        return;
    // A position outside 32-51 would set an address or architectural bit of
    // every entry: stop as a failed C-bit check does.
    if (cbit < SEV_CBIT_MIN || cbit > SEV_CBIT_MAX)
        prim_halt_on_stack(SEV_CBIT_STOP_STACK);

    if (status & SEV_STATUS_ES_BIT)
        sev_es_negotiate_protocol();
    if (status & SEV_STATUS_SNP)
        snp_check_hypervisor();
    else if (blob)
        boot_fatal(SEV_MSG_BLOB_NOT_STATUS);

    encryption_mask = 1ull << cbit;
}
