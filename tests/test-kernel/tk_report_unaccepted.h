// The unaccepted-memory table the kernel was handed, if any.
#pragma once

#include "boot/bootparam.h"
#include "tests/test-kernel/tk_report.h"

// "TK unaccepted=none", or "TK unaccepted=version,unit_size,phys_base,size,
// set bits" for the table published under its GUID in the configuration
// table that efi_info's system table names (read only on the machine itself).
void tk_report_unaccepted(const boot_params *bp, const tk_machine *m);
