// Acceptance in an SEV-SNP guest before SEV start-up: on the EFI road the
// final memory map is converted after ExitBootServices, under the
// firmware's page tables and before sev_detect_and_enable, so no boot GHCB
// can be set up. What must be accepted then goes one 4 KiB page at a time:
// a page-state change through the GHCB MSR protocol, then PVALIDATE.
#pragma once

#include "lib/types.h"

// Set (from the SEV status the EFI stub reads at its start) in an SNP guest.
extern u8 snp_early_acceptance;
// sev_status: the SEV status; cc_blob: the confidential-computing blob of
// the firmware's configuration table, 0 for none. Below VMPL0 the blob's
// secrets page names the SVSM that every validation then goes through
// (guest_vmpl and the calling area set as SEV start-up sets them); its
// failures stop the machine as they do there.
void snp_prepare_early_acceptance(u64 sev_status, u64 cc_blob);

// Makes every 4 KiB page meeting [start, end) private and validates it; the
// GHCB MSR holds its earlier value afterwards. Stops the machine on failure:
// termination (1, 1) for a refused page-state change, (1, 2) for a failed
// validation.
void snp_accept_memory_early(u64 start, u64 end);
