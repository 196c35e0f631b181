// Finding and checking the confidential-computing blob of an SNP guest.
#pragma once

#include "boot/bootparam.h"
#include "efi/efi_records.h"
#include "lib/types.h"

#define SEV_CC_BLOB_TABLE_GUID \
    EFI_GUID(0x067b1f5f, 0xcf26, 0x44c5, 0x85, 0x54, 0x93, 0xd7, 0x77, 0x91, 0x2d, 0x42)

// The blob's physical address from the EFI configuration table, else from
// the first setup-data node of type SETUP_DATA_CC_BLOB; 0 for none.
u64 sev_find_cc_blob(const boot_params *bp);
// Checks the blob, copies its CPUID table, sets up the SVSM when the guest
// does not run at VMPL0 and records the blob in bp. Stops the machine on
// every failure.
void sev_take_cc_blob(boot_params *bp, u64 blob);
