// The C-bit check of a new boot page table: a random value written through
// the current map must read back unchanged through the new one, which holds
// only when the new table maps the memory encrypted as well.
#include "arch/cc_primitives.h"
#include "confidential/sev/sev.h"
#include "decompressor/runtime/active_boot_params.h"

#define CR4_PGE (1ul << 7)

// A random 64-bit value, retried until RDRAND reports success. Every
// processor with SEV has RDRAND, so nothing is asked first: a CPUID here
// would raise the first #VC of an SEV-ES guest while the table this check
// guards is not yet live, and that #VC would set up the GHCB on the new
// table while the live one still maps its page encrypted.
static unsigned long cbit_random(void)
{
    unsigned long value;
    while (!prim_rdrand(&value))
        ;
    return value;
}

u64 sev_verify_cbit(u64 top_table)
{
    if (encryption_mask == 0 || sev_status_word == 0)
        return top_table;

    unsigned long cr4 = prim_read_cr4();
    prim_write_cr4(cr4 & ~CR4_PGE);
    unsigned long value = cbit_random();
    volatile u64 *check = &cbit_check_value;
    *check = value;

    unsigned long cr3 = prim_read_cr3();
    prim_write_cr3(top_table);
    u64 seen = *check;
    prim_write_cr3(cr3);
    prim_write_cr4(cr4);

    if (seen != value)
        prim_halt_on_stack(SEV_CBIT_STOP_STACK);
    return top_table;
}

// An SNP guest without a blob (address 0) has nothing to map.
u64 sev_map_cc_blob_and_verify(u64 top_table)
{
    if ((sev_status_word & SEV_STATUS_SNP) && active_boot_params && active_boot_params->cc_blob_address) {
        u64 address = active_boot_params->cc_blob_address;
        const cc_blob_sev_info *blob = (const cc_blob_sev_info *)(uptr)address;
        map_identity_range(address, address + sizeof(cc_blob_sev_info));
        // Only the table's own size is ever read, whatever cpuid_len says.
        map_identity_range(blob->cpuid_phys, blob->cpuid_phys + sizeof(snp_cpuid_table));
    }
    return sev_verify_cbit(top_table);
}
