// The checks of the confidential-computing blob, the copy of its CPUID
// table and the SVSM named by its secrets page.
#include "arch/cc_primitives.h"
#include "confidential/sev/sev.h"
#include "confidential/sev/startup/cc_blob.h"

#define CPUID_SVSM_LEAF 0x8000001fu
#define CPUID_SVSM_PRESENT_BIT (1u << 28)

static void snp_cpuid_record_range_maxima(void)
{
    for (u32 i = 0; i < cpuid_table_copy.count; i++) {
        const snp_cpuid_fn *fn = &cpuid_table_copy.fn[i];
        if (fn->eax_in == 0x80000000u)
            cpuid_ext_range_max = fn->eax;
        else if (fn->eax_in == 0x40000000u)
            cpuid_hyp_range_max = fn->eax;
        else if (fn->eax_in == 0)
            cpuid_std_range_max = fn->eax;
    }
}

static void snp_copy_cpuid_table(const cc_blob_sev_info *blob)
{
    if (blob->cpuid_phys == 0 || blob->cpuid_len < SNP_CPUID_PAGE_MIN)
        sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_CPUID_TABLE);
    const snp_cpuid_table *table = (const snp_cpuid_table *)(uptr)blob->cpuid_phys;
    u32 count = table->count;
    if (count == 0 || count > SNP_CPUID_COUNT_MAX)
        sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_CPUID_TABLE);
    __builtin_memcpy(&cpuid_table_copy, table, sizeof(cpuid_table_copy));
    snp_cpuid_record_range_maxima();
}

// The SVSM above the guest, from the secrets page; the secrets page is read
// only here, when the guest does not run at VMPL0.
static void snp_setup_svsm(const cc_blob_sev_info *blob)
{
    if (blob->secrets_phys == 0 || blob->secrets_len != SNP_SECRETS_PAGE_SIZE)
        sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_SECRETS_PAGE);
    const u8 *secrets = (const u8 *)(uptr)blob->secrets_phys;
    u64 svsm_size, caa;
    __builtin_memcpy(&svsm_size, secrets + SNP_SECRETS_SVSM_SIZE, sizeof(svsm_size));
    if (svsm_size == 0)
        sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_NO_SVSM);
    u8 vmpl = secrets[SNP_SECRETS_SVSM_GUEST_VMPL];
    if (vmpl == 0)
        sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_SVSM_VMPL0);
    guest_vmpl = vmpl;
    __builtin_memcpy(&caa, secrets + SNP_SECRETS_SVSM_CAA, sizeof(caa));
    // A calling area at address 0 is no calling area.
    if (caa == 0 || (caa & 0xfff))
        sev_es_terminate(TERM_SET_GUEST_OS, TERM_GUEST_SVSM_CAA);
    svsm_calling_area = (svsm_ca *)(uptr)caa;
    svsm_calling_area_pa = caa;

    for (u32 i = 0; i < cpuid_table_copy.count; i++) {
        if (cpuid_table_copy.fn[i].eax_in == CPUID_SVSM_LEAF)
            cpuid_table_copy.fn[i].eax |= CPUID_SVSM_PRESENT_BIT;
    }
}

bool snp_runs_at_vmpl0(void)
{
    return prim_rmpadjust((u64)(uptr)&boot_ghcb_area, RMP_PAGE_SIZE_4K, RMPADJUST_VMPL1_NO_PERMISSIONS) == 0;
}

static const cc_blob_sev_info *sev_checked_cc_blob(u64 address)
{
    // cc_blob_address holds 32 bits: a blob above 4 GiB could not be handed on.
    if (address > 0xffffffffull)
        sev_es_terminate(TERM_SET_GENERAL, TERM_GENERAL_SNP_UNSUPPORTED);
    const cc_blob_sev_info *blob = (const cc_blob_sev_info *)(uptr)address;
    if (blob->magic != CC_BLOB_MAGIC)
        sev_es_terminate(TERM_SET_GENERAL, TERM_GENERAL_SNP_UNSUPPORTED);
    return blob;
}

void snp_take_svsm(u64 address)
{
    if (!snp_runs_at_vmpl0())
        snp_setup_svsm(sev_checked_cc_blob(address));
}

void sev_take_cc_blob(boot_params *bp, u64 address)
{
    const cc_blob_sev_info *blob = sev_checked_cc_blob(address);
    snp_copy_cpuid_table(blob);
    if (!snp_runs_at_vmpl0())
        snp_setup_svsm(blob);
    bp->cc_blob_address = (u32)address;
}
