// Facts of the firmware's configuration tables that the EFI stub publishes
// (initrd, random seed, TPM event log and the firmware's final events),
// read through efi_info's system table after the exit from boot services.
#pragma once

#include "boot/bootparam.h"

// Prints the facts; returns what failed (the first inconsistency) or null.
const char *tk_report_efi_data(const boot_params *bp);
