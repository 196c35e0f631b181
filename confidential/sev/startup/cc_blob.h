// Finding and checking the confidential-computing blob of an SNP guest.
#pragma once

#include "boot/bootparam.h"
#include "efi/efi_records.h"
#include "lib/types.h"

// The blob's physical address from the EFI configuration table, else from
// the first setup-data node of type SETUP_DATA_CC_BLOB; 0 for none.
u64 sev_find_cc_blob(const boot_params *bp);
// Checks the blob, copies its CPUID table, sets up the SVSM when the guest
// does not run at VMPL0 and records the blob in bp. Stops the machine on
// every failure.
void sev_take_cc_blob(boot_params *bp, u64 blob);
// Only the SVSM part of that, for acceptance before SEV start-up: below
// VMPL0, guest_vmpl and the calling area from the blob's secrets page, with
// the same checks and stops. Does nothing at VMPL0.
void snp_take_svsm(u64 blob);
